// Repair of damaged files: pages overwritten with garbage (record, BLOB and
// index pages) and files left by writers killed in the middle of a commit
// whose journal was lost. The repaired file checks ok, is no longer marked
// as needing repair, keeps every row that can still be read and logs what
// it dropped.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "engine/disk/integrity_tables.h"
#include "engine/disk/rollback_journal.h"
#include "engine/maint/database_rebuild.h"
#include "engine/table/page_header.h"
#include "tests/engine/maint/maint_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using testing::DiskScratch;
using testing::ReadAll;
using testing::WriteAll;

constexpr size_t kPageSize = 4096;

// The data lines (rows) of a snapshot, each prefixed by its table.
std::multiset<std::string> Rows(const std::string& snapshot) {
  std::multiset<std::string> rows;
  std::istringstream in(snapshot);
  std::string line;
  std::string table;
  while (std::getline(in, line)) {
    if (line.rfind("table ", 0) == 0) {
      table = line;
    } else if (line.rfind(" field", 0) != 0 && line.rfind(" index", 0) != 0 &&
               line.rfind(" constraints", 0) != 0 && line.rfind(" rows", 0) != 0) {
      rows.insert(table + ":" + line);
    }
  }
  return rows;
}

// Offsets of the pages of type `type` (pages follow the file header, the
// first at the first page signature).
std::vector<size_t> PagesOfType(const std::vector<uint8_t>& bytes, uint16_t type) {
  std::vector<size_t> pages;
  const uint8_t* start = static_cast<const uint8_t*>(std::memchr(bytes.data(), 'O', bytes.size()));
  size_t base = 0;
  for (; start != nullptr && base + 4 <= bytes.size(); ++base) {
    if (std::memcmp(bytes.data() + base, "ORBP", 4) == 0) break;
  }
  for (size_t at = base; at + kPageSize <= bytes.size(); at += kPageSize) {
    const uint8_t* p = bytes.data() + at;
    if (std::memcmp(p, "ORBP", 4) != 0) continue;
    if (static_cast<uint16_t>(p[8] | p[9] << 8) == type) pages.push_back(at);
  }
  return pages;
}

bool CheckedOk(const std::string& path) {
  const TORBIntegrityReport report = CheckDatabaseWithTables(PathToWide(path), TORBIntegrityCheckOptions());
  for (const std::string& line : report.Lines()) ADD_FAILURE() << line;
  return report.IsOk();
}

TORBDatabaseCopyResult Repair(const std::string& path) {
  TORBRebuildOptions options;
  options.IgnoreErrors = true;
  return RebuildDatabaseFile(path, options);
}

TEST(RepairTest, DamagedPagesLoseOnlyWhatTheyHeld) {
  struct Case {
    const char* what;
    uint16_t page_type;
    // Rows the damage may cost at most.
    size_t may_lose;
    bool logs;
  };
  const Case cases[] = {
      {"record page", kPageTypeTableRecord, 200, false},
      {"BLOB page", kPageTypeTableBlob, 0, true},
      {"index page", kPageTypeTableIndex, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskScratch scratch;
    const std::string path = scratch.File("damaged.orb");
    mainttest::CreateSampleDatabase(path, 300, 3000);
    const std::multiset<std::string> before = Rows(mainttest::Snapshot(path));
    std::vector<uint8_t> bytes = ReadAll(path);
    const std::vector<size_t> pages = PagesOfType(bytes, c.page_type);
    ASSERT_FALSE(pages.empty());
    const size_t page = pages[pages.size() / 2];
    for (size_t i = TORBDiskPageHeader::kSize; i < kPageSize; ++i) {
      bytes[page + i] = static_cast<uint8_t>(0xA5 ^ (i * 31));
    }
    WriteAll(path, bytes);

    const TORBDatabaseCopyResult result = Repair(path);
    EXPECT_TRUE(result.Completed) << result.Log;
    if (c.logs) {
      EXPECT_NE(result.Log, "");
    }
    EXPECT_TRUE(CheckedOk(path));
    EXPECT_FALSE(mainttest::Connect(path, "", true)->FRepairNeeded);
    const std::multiset<std::string> after = Rows(mainttest::Snapshot(path));
    // BLOB damage empties a field but keeps its row. A record page holds
    // no checksum: what its damaged bytes still read as is kept, so only
    // the loss is bounded (by the rows one page holds).
    size_t lost = 0;
    for (const std::string& row : before) {
      if (after.count(row) == 0) ++lost;
    }
    if (c.page_type == kPageTypeTableBlob) {
      EXPECT_EQ(after.size(), before.size());
    } else {
      EXPECT_LE(lost, c.may_lose);
    }
    // A second repair finds nothing more to drop.
    const TORBDatabaseCopyResult again = Repair(path);
    EXPECT_TRUE(again.Completed);
    EXPECT_EQ(again.Log, "");
    EXPECT_EQ(Rows(mainttest::Snapshot(path)), after);
  }
}

TEST(RepairTest, WritersKilledInTheMiddleOfACommitWithTheirJournalLost) {
  std::mt19937 random(1213);
  std::uniform_int_distribution<long> delay_us(0, 100000);
  int marked = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    DiskScratch scratch;
    const std::string path = scratch.File("killed.orb");
    mainttest::CreateSampleDatabase(path, 50, 500);
    const std::multiset<std::string> committed = Rows(mainttest::Snapshot(path));
    {
      testing::ChildProcess child("orb_maint_writer_child", {path});
      ASSERT_EQ(child.ReadLine(), "ready");
      const long us = delay_us(random);
      timespec pause{0, us * 1000};
      nanosleep(&pause, nullptr);
      child.Kill();
    }
    ::unlink(TORBRollbackJournal::PathFor(path).c_str());
    if (mainttest::Connect(path, "", true)->FRepairNeeded) ++marked;

    const TORBDatabaseCopyResult result = Repair(path);
    EXPECT_TRUE(result.Completed) << result.Log;
    EXPECT_TRUE(CheckedOk(path));
    EXPECT_FALSE(mainttest::Connect(path, "", true)->FRepairNeeded);
    // Rows committed before the writer started are all there.
    const std::multiset<std::string> after = Rows(mainttest::Snapshot(path));
    for (const std::string& row : committed) {
      if (row.find("table NUMS") != 0) continue;
      EXPECT_EQ(after.count(row), 1u) << row;
    }
  }
  RecordProperty("marked", marked);
}

}  // namespace
}  // namespace orb
