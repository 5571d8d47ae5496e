// PPM decoding of arbitrary bytes (never reading outside them, never
// growing past the stated bound), and a round trip of arbitrary bytes at
// the level the first byte picks.
//
// With ORB_FUZZ_WRITE_SEEDS set, writes PPM blocks of a few texts at
// several levels into that folder and exits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <filesystem>
#include <string>

#include "engine/base/ppm_codec.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kMaxDecoded = 1 << 20;

void WriteSeeds(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string texts[] = {
      "abracadabra abracadabra abracadabra",
      "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog.",
      std::string(200, 'a') + std::string(50, 'b'),
      std::string("\x00\x01\x02\xff\xfe\x00\x01\x02\xff\xfe", 10),
  };
  int n = 0;
  for (const std::string& text : texts) {
    for (int level : {1, 5, 9}) {
      std::vector<uint8_t> out;
      orb::PpmCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), level, out);
      orb::fuzz::WriteFile(dir + "/ppm_" + std::to_string(n++), out.data(), out.size());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string seeds = orb::fuzz::SeedOutputDir();
  if (!seeds.empty()) {
    WriteSeeds(seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return -1;
  std::vector<uint8_t> out;
  if (orb::PpmDecompress(data, size, kMaxDecoded, out) && out.size() > kMaxDecoded) {
    std::fprintf(stderr, "ppm_codec: decoded %zu bytes, past the bound\n", out.size());
    std::abort();
  }
  // The round trip: the first byte picks the level (also out of range).
  const int level = static_cast<int>(data[0] % 12) - 1;
  std::vector<uint8_t> packed;
  orb::PpmCompress(data + 1, size - 1, level, packed);
  std::vector<uint8_t> back;
  if (!orb::PpmDecompress(packed.data(), packed.size(), size - 1, back) ||
      back != std::vector<uint8_t>(data + 1, data + size)) {
    std::fprintf(stderr, "ppm_codec: round trip at level %d failed\n", level);
    std::abort();
  }
  return 0;
}
