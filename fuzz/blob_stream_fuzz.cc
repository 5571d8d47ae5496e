// A packed BLOB from the fuzzer: a 32-byte BLOB descriptor (its stored
// form starting right behind it) and the stored form, as `orbdb blob pack`
// writes it. The stream is opened as stored and opened for repair, and read
// to its stated size (a bounded part of it), whole and from the middle.
// Every step ends with the bytes or an engine error.
//
// With ORB_FUZZ_WRITE_SEEDS set, writes packed BLOBs of every codec into
// that folder and exits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/compression.h"
#include "engine/base/orb_exception.h"
#include "engine/base/stream_compressed_blob.h"
#include "engine/base/stream_memory.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int64_t kMaxReadBytes = 1 << 20;
constexpr size_t kDescriptorSize = orb::TORBBLOBDescriptor::kSize;

std::vector<uint8_t> Pack(orb::TORBCompressionAlgorithm algorithm, int32_t block_size, const std::string& content) {
  orb::TORBMemoryStream out;
  const std::vector<uint8_t> zeros(kDescriptorSize, 0);
  orb::SaveDataToStream(zeros.data(), kDescriptorSize, out, 1);
  orb::TORBBLOBDescriptor d;
  d.BlockSize = block_size;
  d.StartPosition = kDescriptorSize;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = algorithm == orb::acaNone ? 0 : 6;
  {
    orb::TORBCompressedBLOBStream blob(out, d, true, false);
    orb::SaveDataToStream(content.data(), static_cast<int64_t>(content.size()), blob, 1);
    d = blob.BLOBDescriptor();
  }
  uint8_t raw[kDescriptorSize];
  d.SaveTo(raw);
  std::vector<uint8_t> bytes(out.Memory(), out.Memory() + out.GetSize());
  std::copy(raw, raw + kDescriptorSize, bytes.begin());
  return bytes;
}

void WriteSeeds(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "line " + std::to_string(i * i) + " of a text that repeats itself\n";
    return t;
  }();
  const std::string binary_text = [] {
    std::string b;
    for (int i = 0; i < 300; ++i) b += static_cast<char>((i * 37) ^ (i >> 3));
    return b;
  }();
  int n = 0;
  for (uint8_t a = orb::acaNone; a <= orb::acaPPM; ++a) {
    for (int32_t block : {0, 256}) {
      for (const std::string* content : {&text, &binary_text}) {
        const std::vector<uint8_t> packed = Pack(static_cast<orb::TORBCompressionAlgorithm>(a), block, *content);
        orb::fuzz::WriteFile(dir + "/packed_" + std::to_string(n++), packed.data(), packed.size());
      }
    }
  }
}

void Decode(const uint8_t* data, size_t size, bool repair) {
  const orb::TORBBLOBDescriptor d = orb::TORBBLOBDescriptor::LoadFrom(data);
  orb::TORBMemoryStream stored(std::vector<uint8_t>(data, data + size));
  orb::TORBCompressedBLOBStream blob(stored, d, false, repair);
  const int64_t stated = blob.GetSize();
  std::vector<uint8_t> content(static_cast<size_t>(std::clamp<int64_t>(stated, 0, kMaxReadBytes)));
  orb::LoadDataFromStream(content.data(), static_cast<int64_t>(content.size()), blob, 1);
  // Random access: the second half again, after a seek.
  const int64_t middle = static_cast<int64_t>(content.size()) / 2;
  blob.Seek(middle, orb::soBeginning);
  std::vector<uint8_t> tail(content.size() - static_cast<size_t>(middle));
  orb::LoadDataFromStream(tail.data(), static_cast<int64_t>(tail.size()), blob, 1);
  if (!std::equal(tail.begin(), tail.end(), content.begin() + middle)) {
    std::fprintf(stderr, "blob_stream: a read after a seek differs from the first read\n");
    std::abort();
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
  if (size < kDescriptorSize) return -1;
  for (bool repair : {false, true}) {
    try {
      Decode(data, size, repair);
    } catch (const orb::Exception&) {
    }
  }
  return 0;
}
