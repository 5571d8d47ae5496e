// A transaction whose changed pages far exceed what its session keeps in
// memory: the rest wait in the session's spill file, come back when read,
// reach the database when it commits and vanish when it rolls back.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/integrity_tables.h"
#include "tests/engine/cursor/disk_cursor_rows.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using cursortest::CreateRowsDatabase;
using cursortest::MakeFileSession;
using cursortest::TRowCursor;
using testing::DiskScratch;
using testing::ReadAll;
using testing::WriteAll;

// Rows of one transaction: several hundred pages of records and of the
// record page index, against a limit of 16 pages in memory.
constexpr int32_t kRows = 60000;
constexpr int64_t kLimitBytes = 16 * 4096;

std::vector<std::pair<int32_t, int32_t>> Expected(int32_t first_val) {
  std::vector<std::pair<int32_t, int32_t>> rows;
  for (int32_t i = 0; i < kRows; ++i) rows.emplace_back(i, first_val + i * 7);
  return rows;
}

class CursorSpillTest : public ::testing::Test {
 protected:
  void Create(const std::string& name) {
    FPath = FDir.File(name);
    CreateRowsDatabase(FPath);
  }
  std::unique_ptr<TORBLocalSession> Connect(bool multi_user) {
    auto session = MakeFileSession(FPath, multi_user);
    session->SetConnected(true);
    TORBDiskPageManager* pm = session->DiskDatabaseData()->DiskPageManager();
    pm->SetPrivatePageBytes(kLimitBytes);
    return session;
  }
  // Inserts the rows in one transaction; the session's changed pages in
  // memory stay at the limit while most of them are out.
  void InsertAll(TORBLocalSession& session, TRowCursor& rows, int32_t first_val) {
    session.StartTransaction();
    TORBDiskPageManager* pm = session.DiskDatabaseData()->DiskPageManager();
    int32_t most_in_memory = 0;
    for (const auto& [id, val] : Expected(first_val)) {
      ASSERT_EQ(rows.Insert(id, val), 0);
      const TORBSessionPageInfo* info = pm->FindSessionInfo(session.GetSessionID());
      ASSERT_NE(info, nullptr);
      most_in_memory = std::max(most_in_memory, info->DirtyPages.Count());
    }
    const TORBSessionPageInfo* info = pm->FindSessionInfo(session.GetSessionID());
    EXPECT_GT(TORBPageManager::SpilledPageCount(*info), 4 * pm->PrivatePageLimit());
    // A few pages over the limit: the spill runs before the next page is
    // got or added, and the pages in use stay.
    EXPECT_LE(most_in_memory, pm->PrivatePageLimit() + 8);
  }
  void ExpectClean() {
    const TORBIntegrityReport report = CheckDatabaseWithTables(PathToWide(FPath), {});
    std::string lines;
    for (const std::string& line : report.Lines()) lines += line + "\n";
    EXPECT_TRUE(report.IsOk()) << lines;
  }

  DiskScratch FDir;
  std::string FPath;
};

// Rows read inside the transaction come back from the spill file; the
// commit writes every one of them, and the file checks out.
TEST_F(CursorSpillTest, CommitWritesEverySpilledPage) {
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user ? "shared file" : "single user");
    Create(multi_user ? "shared.orb" : "single.orb");
    auto session = Connect(multi_user);
    {
      TRowCursor rows(*session);
      InsertAll(*session, rows, multi_user ? 5 : 3);
      EXPECT_EQ(rows.Rows(), Expected(multi_user ? 5 : 3));
      session->Commit(false);
      EXPECT_FALSE(session->DiskDatabaseData()->DiskPageManager()->HasAnyPendingChanges());
    }
    session->SetConnected(false);
    ExpectClean();
    auto reader = MakeFileSession(FPath, false);
    reader->SetConnected(true);
    {
      TRowCursor rows(*reader);
      EXPECT_EQ(rows.Rows(), Expected(multi_user ? 5 : 3));
    }
    reader->SetConnected(false);
  }
}

// Rolled back, the transaction leaves the rows as they were and the file
// exactly as the same rollback leaves it with every page in memory (the
// page numbers it took come back as free pages in either case): the
// spilled pages never reach the file.
TEST_F(CursorSpillTest, RollbackLeavesTheFileAsWithoutSpilling) {
  Create("db.orb");
  {
    auto session = Connect(false);
    TRowCursor rows(*session);
    ASSERT_EQ(rows.Insert(-1, -1), 0);
  }
  const std::string unbounded = FDir.File("unbounded.orb");
  WriteAll(unbounded, ReadAll(FPath));
  for (const bool bounded : {true, false}) {
    auto session = MakeFileSession(bounded ? FPath : unbounded, false);
    session->SetConnected(true);
    TORBDiskPageManager* pm = session->DiskDatabaseData()->DiskPageManager();
    pm->SetPrivatePageBytes(bounded ? kLimitBytes : 0);
    {
      TRowCursor rows(*session);
      session->StartTransaction();
      for (const auto& [id, val] : Expected(11)) ASSERT_EQ(rows.Insert(id, val), 0);
      const TORBSessionPageInfo* info = pm->FindSessionInfo(session->GetSessionID());
      EXPECT_EQ(TORBPageManager::SpilledPageCount(*info) > 0, bounded);
      session->Rollback();
      EXPECT_EQ(rows.Rows(), (std::vector<std::pair<int32_t, int32_t>>{{-1, -1}}));
    }
    session->SetConnected(false);
  }
  EXPECT_TRUE(ReadAll(FPath) == ReadAll(unbounded));
  ExpectClean();
}

}  // namespace
}  // namespace orb
