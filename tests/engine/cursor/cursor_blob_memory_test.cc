// A memo far larger than the memory a process may spend on it goes
// through a cursor's BLOB stream both ways: the value waits in temporary
// files and the table's pages, never whole in memory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using testing::ChildProcess;
using testing::DiskScratch;

// Size of the memo. The sanitizer build runs several times slower and
// takes a smaller one, still twice the memory allowed.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kMemoMiB = 128;
#else
constexpr int64_t kMemoMiB = 320;
#endif
// Peak resident memory the round trip may add to that of the open table.
constexpr int64_t kAllowedKB = 64 * 1024;

// Slow: writes and reads a few hundred MiB (see kMemoMiB).
TEST(CursorBlobMemoryTest, LargeMemoRoundTripsInBoundedMemory) {
  DiskScratch dir;
  ChildProcess child("orb_blob_memory_child", {dir.File("memo.orb"), std::to_string(kMemoMiB)});
  std::string written, read;
  int64_t baseline = -1, peak = -1;
  for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) {
    if (line.rfind("baseline ", 0) == 0) baseline = std::atoll(line.c_str() + 9);
    if (line.rfind("written ", 0) == 0) written = line.substr(8);
    if (line.rfind("read ", 0) == 0) read = line.substr(5);
    if (line.rfind("peak ", 0) == 0) peak = std::atoll(line.c_str() + 5);
    EXPECT_NE(line.rfind("error", 0), 0u) << line;
  }
  EXPECT_EQ(child.Release(), 0);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(read, std::to_string(kMemoMiB << 20) + " " + written);
  ASSERT_GT(baseline, 0);
  EXPECT_LT(peak - baseline, kAllowedKB) << "baseline " << baseline << " kB, peak " << peak << " kB";
}

}  // namespace
}  // namespace orb
