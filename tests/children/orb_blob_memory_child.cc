// Test helper: writes one memo of <mib> MiB through a cursor's BLOB stream
// into a new database file, posts it, then reads it back through a BLOB
// stream, a MiB at a time each way, and reports the peak resident memory.
//
//   orb_blob_memory_child <path> <mib>
//     prints "baseline <kB>" (peak resident memory once the table is
//     open), "progress" every 16 MiB moved, "written <hash>", "read <bytes>
//     <hash>" and "peak <kB>"; an engine error prints "error <code> <text>".
//
// The content is generated on the fly (xorshift64, one 64-bit word at a
// time) and hashed (FNV-1a over the words) on both ways.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/orb_exception.h"
#include "tests/engine/cursor/disk_cursor_rows.h"
#include "tests/support/child_io.h"

// Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MB
// before they are reused; a small one keeps the peak about the engine.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

using orb::test::Say;

constexpr size_t kChunk = size_t{1} << 20;

int64_t PeakKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

uint64_t Hash(uint64_t hash, const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  return hash;
}

int Run(const std::string& path, int64_t mib) {
  using namespace orb;
  using namespace orb::cursortest;
  auto session = MakeFileSession(path, false);
  session->CreateDatabase();
  session->SetConnected(true);
  CreateNotesTable(*session);
  {
    TNoteCursor notes(*session);
    TORBLocalCursor& c = notes.Cursor();
    std::vector<uint8_t> chunk(kChunk);
    Say("baseline " + std::to_string(PeakKB()));

    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t hash = 14695981039346656037ull;
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    TORBLocalBLOBStream* out = c.InternalCreateBlobStream(true, false, kNoteText, bomWrite, false);
    for (int64_t i = 0; i < mib; ++i) {
      for (size_t k = 0; k < kChunk; k += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(chunk.data() + k, &state, 8);
      }
      hash = Hash(hash, chunk.data(), kChunk);
      if (out->Write(chunk.data(), static_cast<int64_t>(kChunk)) != static_cast<int64_t>(kChunk)) return 1;
      if (i % 16 == 15) Say("progress");
    }
    c.InternalCloseBLOB(out);
    c.InternalPost(true);
    if (c.FErrorCode != 0) {
      Say("error " + std::to_string(c.FErrorCode) + " post");
      return 1;
    }
    Say("written " + std::to_string(hash));

    c.InternalFirst();
    if (c.GetRecordBuffer(grmNext) != grrOK) return 1;
    TORBLocalBLOBStream* in = c.InternalCreateBlobStream(false, false, kNoteText, bomRead, true);
    if (in == nullptr) return 1;
    hash = 14695981039346656037ull;
    int64_t total = 0;
    for (int64_t i = 0;; ++i) {
      const int64_t read = in->Read(chunk.data(), static_cast<int64_t>(kChunk));
      if (read <= 0) break;
      hash = Hash(hash, chunk.data(), static_cast<size_t>(read));
      total += read;
      if (i % 16 == 15) Say("progress");
    }
    c.InternalCloseBLOB(in);
    Say("read " + std::to_string(total) + " " + std::to_string(hash));
  }
  session->SetConnected(false);
  Say("peak " + std::to_string(PeakKB()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    return Run(argv[1], std::atoll(argv[2]));
  } catch (const orb::EORBException& e) {
    Say("error " + std::to_string(e.NativeError()) + " " + e.what());
    return 1;
  }
}
