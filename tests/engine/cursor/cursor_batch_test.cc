// Batch updates: on a disk table the changes made in a batch are applied
// together when it ends and dropped when it is cancelled; in-memory tables
// apply each change at once and take them back from an undo log.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk/integrity_tables.h"
#include "engine/platform/codepage.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/engine/cursor/disk_cursor_rows.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using cursortest::CreateRowsDatabase;
using cursortest::MakeFileSession;
using cursortest::TRowCursor;
using testing::DiskScratch;
using Rows = std::vector<std::pair<int32_t, int32_t>>;

// Table T of a single-user file with rows 1..3 (VAL = 10 * ID) and a
// unique index on ID.
class DiskBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = FDir.File("db.orb");
    CreateRowsDatabase(FPath);
    Connect();
    for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(FRows->Insert(id, id * 10), 0);
    TORBIndexDefs indexes;
    TORBIndexDef* index = indexes.AddCreated();
    index->SetName(std::string_view("BY_ID"));
    index->SetColumnCount(1);
    index->GetIndexColumn(0)->SetFieldName(u"ID");
    index->FUnique = true;
    FRows->Cursor().AddIndex(*index);
  }
  void TearDown() override { Disconnect(); }

  void Connect() {
    FSession = MakeFileSession(FPath, false);
    FSession->SetConnected(true);
    FRows = std::make_unique<TRowCursor>(*FSession);
  }
  void Disconnect() {
    FRows.reset();
    if (FSession != nullptr) FSession->SetConnected(false);
    FSession.reset();
  }
  // The rows as a new connection reads them.
  Rows Reopened() {
    Disconnect();
    Connect();
    return FRows->Rows();
  }
  void ExpectClean() {
    Disconnect();
    const TORBIntegrityReport report = CheckDatabaseWithTables(PathToWide(FPath), {});
    std::string lines;
    for (const std::string& line : report.Lines()) lines += line + "\n";
    EXPECT_TRUE(report.IsOk()) << lines;
  }
  // Inserts row 4, fails on a duplicate of row 1, updates row 2 and
  // deletes row 3, inside a batch.
  void ChangeInBatch() {
    TORBLocalCursor& cursor = FRows->Cursor();
    cursor.BeginBatchUpdate();
    EXPECT_TRUE(cursor.FBatchUpdate);
    ASSERT_EQ(FRows->Insert(4, 40), 0);
    EXPECT_NE(FRows->Insert(1, 99), 0);
    ASSERT_TRUE(FRows->MoveTo(2));
    ASSERT_EQ(FRows->Edit(), 0);
    ASSERT_EQ(FRows->Post(22), 0);
    ASSERT_TRUE(FRows->MoveTo(3));
    ASSERT_EQ(FRows->Delete(), 0);
    EXPECT_EQ(FRows->Rows(), (Rows{{1, 10}, {2, 22}, {4, 40}}));
  }

  DiskScratch FDir;
  std::string FPath;
  std::unique_ptr<TORBLocalSession> FSession;
  std::unique_ptr<TRowCursor> FRows;
};

TEST_F(DiskBatchTest, EndAppliesEveryChangeOfTheBatch) {
  ChangeInBatch();
  FRows->Cursor().EndBatchUpdate();
  EXPECT_FALSE(FRows->Cursor().FBatchUpdate);
  EXPECT_EQ(Reopened(), (Rows{{1, 10}, {2, 22}, {4, 40}}));
  ExpectClean();
}

TEST_F(DiskBatchTest, CancelDropsEveryChangeAndTheTableGoesOn) {
  ChangeInBatch();
  TORBLocalCursor& cursor = FRows->Cursor();
  cursor.CancelBatchUpdate();
  EXPECT_FALSE(cursor.FBatchUpdate);
  EXPECT_EQ(FRows->Rows(), (Rows{{1, 10}, {2, 20}, {3, 30}}));
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  // Row counts, free slots and the index are back: the same rows can be
  // changed again outside a batch.
  ASSERT_EQ(FRows->Insert(4, 41), 0);
  EXPECT_NE(FRows->Insert(3, 99), 0);
  EXPECT_EQ(Reopened(), (Rows{{1, 10}, {2, 20}, {3, 30}, {4, 41}}));
  ExpectClean();
}

TEST_F(DiskBatchTest, ClosingTheTableCancelsAnOpenBatch) {
  FRows->Cursor().BeginBatchUpdate();
  ASSERT_EQ(FRows->Insert(4, 40), 0);
  EXPECT_EQ(Reopened(), (Rows{{1, 10}, {2, 20}, {3, 30}}));
  ExpectClean();
}

TEST_F(DiskBatchTest, InsideATransactionTheBatchLeavesTheChangesToIt) {
  FSession->StartTransaction();
  TORBLocalCursor& cursor = FRows->Cursor();
  cursor.BeginBatchUpdate();
  EXPECT_FALSE(cursor.FBatchUpdate);
  ASSERT_EQ(FRows->Insert(4, 40), 0);
  cursor.CancelBatchUpdate();
  FSession->Commit(false);
  EXPECT_EQ(Reopened(), (Rows{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
}

// In-memory tables change in place: ending the batch keeps the changes, its
// cancel plays the batch's undo log back (records, indexes and memo
// values), and no later rollback counts the batch's changes.
using test::AddIndexDef;
using test::kID;
using test::kNote;
using test::Row;

class MemoryBatchTest : public test::CursorTest {
 protected:
  void SetUp() override {
    TORBIndexDefs indexes;
    AddIndexDef(indexes, "BY_ID", {u"ID"}, true);
    CreateStandardTable(indexes);
    TORBLocalCursor& c = Open();
    std::vector<Row> rows = FiveRows();
    rows[1].Note = "note of two";
    rows[2].Note = "note of three";
    InsertRows(c, rows);
  }
  // Inserts 6, updates 2 (id to 20, a new note) twice, deletes 3 and
  // fails to insert a second 1.
  void ChangeInBatch(TORBLocalCursor& c) {
    c.BeginBatchUpdate();
    ASSERT_EQ(Insert(c, {6, "frank", 1, true, "note of six", 1}), 0);
    for (const std::string note : {"first", "second"}) {
      ASSERT_TRUE(MoveToID(c, note == "first" ? 2 : 20));
      BeginEdit(c);
      ASSERT_EQ(c.FErrorCode, 0);
      SetInt(c, kID, 20);
      WriteMemo(c, kNote, note, false);
      c.InternalPost(false);
      ASSERT_EQ(c.FErrorCode, 0);
    }
    ASSERT_TRUE(MoveToID(c, 3));
    c.InternalDelete();
    ASSERT_EQ(c.FErrorCode, 0);
    EXPECT_TRUE(Refused(c, {1, "again", 1, true, "", 1}));
  }
  // A key the unique index holds: refused by status or by the index.
  static bool Refused(TORBLocalCursor& c, const Row& row) {
    try {
      return Insert(c, row) != 0;
    } catch (const EORBException&) {
      c.InternalCancel(true);
      return true;
    }
  }
  std::vector<std::string> Notes(TORBLocalCursor& c) {
    std::vector<std::string> notes;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) notes.push_back(ReadMemo(c, kNote));
    return notes;
  }
};

TEST_F(MemoryBatchTest, EndKeepsTheChanges) {
  TORBLocalCursor& c = Open();
  ChangeInBatch(c);
  c.EndBatchUpdate();
  EXPECT_FALSE(c.FBatchUpdate);
  c.SetIndexName(u"BY_ID");
  EXPECT_EQ(Walk(c), (std::vector<int32_t>{1, 4, 5, 6, 20}));
  FSession.StartTransaction();
  EXPECT_NO_THROW(FSession.Rollback());
}

TEST_F(MemoryBatchTest, CancelTakesBackRecordsIndexesAndMemos) {
  TORBLocalCursor& c = Open();
  const std::vector<std::string> notes = Notes(c);
  ChangeInBatch(c);
  c.CancelBatchUpdate();
  EXPECT_FALSE(c.FBatchUpdate);
  std::vector<int32_t> ids = Walk(c);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // The index holds the old keys and none of the batch's.
  c.SetIndexName(u"BY_ID");
  EXPECT_EQ(Walk(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  std::vector<std::string> after = Notes(c);
  std::vector<std::string> before = notes;
  std::sort(after.begin(), after.end());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(after, before);
  // The keys the batch took are free again, the old ones taken.
  EXPECT_EQ(Insert(c, {6, "frank", 1, true, "", 1}), 0);
  EXPECT_EQ(Insert(c, {20, "x", 1, true, "", 1}), 0);
  EXPECT_TRUE(Refused(c, {3, "x", 1, true, "", 1}));
  // Closing the table cancels an open batch the same way.
  c.BeginBatchUpdate();
  ASSERT_EQ(Insert(c, {7, "gina", 1, true, "", 1}), 0);
  c.CloseTable();
  TORBLocalCursor& reopened = Open();
  EXPECT_EQ(reopened.GetRecordCount(), 7);
}
}  // namespace
}  // namespace orb
