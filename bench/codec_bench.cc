// Buffer codec speed and size: zlib, bzip2, xz (when liblzma is found) and
// PPM on the text that Debian systems ship and on random bytes.
//
// Inputs, each skipped when its source is missing:
//   licence/<name>  each file of /usr/share/common-licenses (English)
//   licences        all of them in one buffer (English)
//   manual          the user manual of vim, /usr/share/vim/vim*/doc/usr_*.txt
//                   (English prose)
//   manpages        section-1 manual pages, unpacked, first 1 MiB (roff)
//   c_headers       the C headers under /usr/include, first 1 MiB (C)
//   random          1 MiB of random bytes
// Each input is compressed and decompressed whole, as one block, by zlib -9,
// bzip2 -9, xz -9 and PPM at levels 1, 6 and 9 (1 and 6 on the large
// inputs only). Counters: `bytes` is the compressed size, `ratio` the
// compressed size over the input size; the rate is input bytes per second
// of CPU time.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/compression.h"

#ifdef ORB_BENCH_HAVE_LZMA
#include <lzma.h>
#endif

namespace {

namespace fs = std::filesystem;

// Cap for the gathered inputs and size of the random one: 1 MiB.
constexpr size_t kLargeSize = 1 << 20;

// A missing or unreadable file yields an empty string, which `add` then skips.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The content of a gzip file; empty when it does not unpack.
std::string Gunzip(const std::string& packed) {
  z_stream zs{};
  // 16 + MAX_WBITS tells zlib to expect a gzip header and trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {};
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Stops on the first non-OK code. Only Z_STREAM_END counts as success, so a truncated or corrupt
  // file yields an empty string.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// Missing directories give an empty list, and a walk error keeps the files found so far. Sorting
// fixes the order, so the concatenated inputs and their 1 MiB cut are the same on every run.
std::vector<fs::path> SortedFiles(const fs::path& dir, const std::function<bool(const fs::path&)>& keep) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && keep(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// `large` marks the 1 MiB inputs, the only ones timed with PPM levels 1 and 6.
struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
  bool large;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  // Empty text adds nothing, which is how a missing source drops its input.
  auto add = [&](std::string name, const std::string& text, bool large) {
    if (!text.empty()) inputs.push_back({std::move(name), std::vector<uint8_t>(text.begin(), text.end()), large});
  };
  // Licences: each distinct file (several names are links to one text).
  std::string licences;
  std::set<fs::path> seen;
  for (const fs::path& p : SortedFiles("/usr/share/common-licenses", [](const fs::path&) { return true; })) {
    std::error_code ec;
    // Resolving links lets the set keep each distinct text once. The input is named after the link
    // target's file name.
    const fs::path real = fs::canonical(p, ec);
    if (ec || !seen.insert(real).second) continue;
    const std::string text = ReadFile(p);
    add("licence/" + real.filename().string(), text, false);
    licences += text;
  }
  add("licences", licences, false);
  std::string manual;
  for (const fs::path& p : SortedFiles("/usr/share/vim", [](const fs::path& p) {
         // Keeps usr_*.txt files whose parent directory is named doc, at any depth under
         // /usr/share/vim.
         const std::string f = p.filename().string();
         return p.parent_path().filename() == "doc" && f.rfind("usr_", 0) == 0 && p.extension() == ".txt";
       })) {
    manual += ReadFile(p);
  }
  add("manual", manual, true);
  std::string pages;
  for (const fs::path& p :
       SortedFiles("/usr/share/man/man1", [](const fs::path& p) { return p.extension() == ".gz"; })) {
    // Gathering stops once at least 1 MiB is collected, and substr then trims to exactly 1 MiB. A
    // page that does not unpack adds nothing.
    if (pages.size() >= kLargeSize) break;
    pages += Gunzip(ReadFile(p));
  }
  add("manpages", pages.substr(0, kLargeSize), true);
  std::string headers;
  for (const fs::path& p : SortedFiles("/usr/include", [](const fs::path& p) { return p.extension() == ".h"; })) {
    if (headers.size() >= kLargeSize) break;
    headers += ReadFile(p);
  }
  add("c_headers", headers.substr(0, kLargeSize), true);
  // A fixed seed makes the random input identical on every run. Each generator output is truncated
  // to one char.
  std::mt19937 rng(2);
  std::string random(kLargeSize, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  add("random", random, true);
  return inputs;
}

// decompress receives the expected output size. Both functions return false on failure.
struct Codec {
  std::string name;
  std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)> compress;
  std::function<bool(const std::vector<uint8_t>&, size_t, std::vector<uint8_t>&)> decompress;
  bool large_only;
};

Codec EngineCodec(std::string name, orb::TORBCompressionAlgorithm alg, uint8_t mode, bool large_only) {
  return {std::move(name),
          [alg, mode](const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
            return orb::ORBInternalCompressBuffer(alg, mode, in.data(), static_cast<int64_t>(in.size()), out);
          },
          [alg](const std::vector<uint8_t>& in, size_t size, std::vector<uint8_t>& out) {
            // The expected size goes in as the output size, and a decode counts only if the engine
            // reports that exact size back.
            int64_t out_size = static_cast<int64_t>(size);
            return orb::ORBInternalDecompressBuffer(alg, in.data(), static_cast<int64_t>(in.size()), out, out_size) &&
                   out_size == static_cast<int64_t>(size);
          },
          large_only};
}

std::vector<Codec> Codecs() {
  std::vector<Codec> codecs = {
      EngineCodec("zlib-9", orb::acaZLIB, 9, false),
      EngineCodec("bzip2-9", orb::acaBZIP, 9, false),
  };
#ifdef ORB_BENCH_HAVE_LZMA
  codecs.push_back({"xz-9",
                    [](const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
                      // The bound sizes the buffer for the worst case, so a single encode call
                      // always has room; the buffer is then trimmed to the bytes written.
                      out.resize(lzma_stream_buffer_bound(in.size()));
                      size_t pos = 0;
                      if (lzma_easy_buffer_encode(9, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(), &pos,
                                                  out.size()) != LZMA_OK) {
                        return false;
                      }
                      out.resize(pos);
                      return true;
                    },
                    [](const std::vector<uint8_t>& in, size_t size, std::vector<uint8_t>& out) {
                      out.resize(size);
                      // No memory limit and no decoder flags. Success also requires that exactly
                      // `size` bytes came out.
                      uint64_t limit = UINT64_MAX;
                      size_t in_pos = 0, out_pos = 0;
                      return lzma_stream_buffer_decode(&limit, 0, nullptr, in.data(), &in_pos, in.size(), out.data(),
                                                       &out_pos, out.size()) == LZMA_OK &&
                             out_pos == size;
                    },
                    false});
#endif
  // Levels 1 and 6 run on large inputs only; level 9 runs on every input.
  codecs.push_back(EngineCodec("ppm-1", orb::acaPPM, 1, true));
  codecs.push_back(EngineCodec("ppm-6", orb::acaPPM, 6, true));
  codecs.push_back(EngineCodec("ppm-9", orb::acaPPM, 9, false));
  return codecs;
}

void Register() {
  // Both vectors are static, so the pointers captured below stay valid for as long as the
  // benchmarks run. The inputs are read only once.
  static const std::vector<Input> inputs = Inputs();
  static const std::vector<Codec> codecs = Codecs();
  for (const Input& input : inputs) {
    for (const Codec& codec : codecs) {
      if (codec.large_only && !input.large) continue;
      const Input* in = &input;
      const Codec* c = &codec;
      benchmark::RegisterBenchmark(("BM_Compress/" + input.name + "/" + codec.name).c_str(),
                                   [in, c](benchmark::State& state) {
                                     // The output buffer is reused across iterations; the counters
                                     // below describe the last iteration's output.
                                     std::vector<uint8_t> out;
                                     for (auto _ : state) {
                                       if (!c->compress(in->bytes, out)) {
                                         state.SkipWithError("compress failed");
                                         break;
                                       }
                                       benchmark::DoNotOptimize(out.data());
                                     }
                                     // Bytes processed per iteration is the input size, which
                                     // gives the input bytes-per-second rate.
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->bytes.size()));
                                     state.counters["bytes"] = static_cast<double>(out.size());
                                     state.counters["ratio"] =
                                         static_cast<double>(out.size()) / static_cast<double>(in->bytes.size());
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2);
      benchmark::RegisterBenchmark(("BM_Decompress/" + input.name + "/" + codec.name).c_str(),
                                   [in, c](benchmark::State& state) {
                                     std::vector<uint8_t> packed, out;
                                     // Compression happens once, outside the timing loop. Each
                                     // timed iteration decodes and then compares against the
                                     // input, so the comparison is part of the measured time.
                                     if (!c->compress(in->bytes, packed)) {
                                       state.SkipWithError("compress failed");
                                       return;
                                     }
                                     for (auto _ : state) {
                                       if (!c->decompress(packed, in->bytes.size(), out) || out != in->bytes) {
                                         state.SkipWithError("decode failed");
                                         break;
                                       }
                                     }
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->bytes.size()));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2);
    }
  }
}

// Registration runs during static initialization of this file, before the benchmark runner lists
// its benchmarks.
const bool kRegistered = (Register(), true);

}  // namespace
