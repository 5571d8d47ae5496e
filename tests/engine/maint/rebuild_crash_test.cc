// A process rebuilding a database file is killed at random moments: the
// file always opens afterwards, checks ok and holds all its data.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <string>

#include "engine/disk/integrity_tables.h"
#include "engine/maint/database_rebuild.h"
#include "tests/engine/maint/maint_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

TEST(RebuildCrashTest, KilledAtRandomMomentsLeavesTheOldOrTheNewFileWhole) {
  testing::DiskScratch scratch;
  const std::string path = scratch.File("crash.orb");
  mainttest::CreateSampleDatabase(path, 200, 4000);
  const std::string before = mainttest::Snapshot(path);
  std::mt19937 random(20261213);
  int page_sizes_seen = 0;
  int32_t last_page_size = -1;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    {
      testing::ChildProcess child("orb_maint_compact_child", {path});
      // Up to two and a half rebuilds after the first, however fast this
      // build runs: kills land inside a rebuild and between two.
      const std::string ready = child.ReadLine();
      ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
      const long rebuild_us = std::max(1000L, std::stol(ready.substr(6)));
      const long us = std::uniform_int_distribution<long>(0, rebuild_us * 5 / 2)(random);
      timespec pause{us / 1000000, (us % 1000000) * 1000};
      nanosleep(&pause, nullptr);
      child.Kill();
    }
    TORBIntegrityCheckOptions check;
    const TORBIntegrityReport report = CheckDatabaseWithTables(PathToWide(path), check);
    for (const std::string& line : report.Lines()) ADD_FAILURE() << line;
    ASSERT_EQ(mainttest::Snapshot(path), before);
    auto session = mainttest::Connect(path, "", true);
    if (session->FPageSize != last_page_size) ++page_sizes_seen;
    last_page_size = session->FPageSize;
  }
  // The kills fell both before and after replacements.
  EXPECT_GT(page_sizes_seen, 1);
}

}  // namespace
}  // namespace orb
