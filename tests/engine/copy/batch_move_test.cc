/*
 * Drives BatchMove from table S into a destination table in each move type. For each type it
 * checks the rows left behind, the appended, updated and deleted counts, and that no transaction
 * is left open. The fixture builds a fresh database with S (ids 1 to 4) and D (ids 2, 3, 9), so
 * ids 2 and 3 are in both, 1 and 4 only in S and 9 only in D. Move opens S on a cursor of its own
 * for each call, and Rows renders a table as text to compare.
 */
#include "engine/copy/batch_move.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/session/local_session.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_result.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

class BatchMoveTest : public ::testing::Test {
 protected:
  BatchMoveTest() {
    FSession = std::make_unique<TORBLocalSession>();
    FSession->FDatabaseFileName = FScratch.WFile("a.orb");
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
    Run("CREATE TABLE S (id INTEGER PRIMARY KEY, v VARCHAR(10), note MEMO);"
        "INSERT INTO S values (1, 's1', 'm1'); INSERT INTO S values (2, 's2', NULL);"
        "INSERT INTO S values (3, 's3', 'm3'); INSERT INTO S values (4, 's4', NULL);"
        "CREATE TABLE D (id INTEGER PRIMARY KEY, v VARCHAR(10), note MEMO);"
        "INSERT INTO D values (2, 'old2', 'x'); INSERT INTO D values (3, 'old3', NULL);"
        "INSERT INTO D values (9, 'old9', NULL)");
  }
  // The processor was built on the session, so it is released before the session disconnects.
  ~BatchMoveTest() override {
    FProcessor.reset();
    FSession->SetConnected(false);
  }
  void Run(const std::string& sql) { FProcessor->ExecuteScript(sql); }
  // Writes each row as "id v note;" with "-" for NULL, so D starts as "2 old2 x;3 old3 -;9 old9
  // -;".
  std::string Rows(const std::string& table) {
    Run("SELECT id, v, note FROM " + table + " ORDER BY id");
    std::string text;
    TORBSQLResult* result = FProcessor->Result();
    while (result->Next()) {
      for (int32_t i = 0; i < 3; ++i)
        text += (i ? " " : "") + (result->Value(i).IsNull() ? std::string("-") : result->Value(i).AsAnsiString());
      text += ";";
    }
    return text;
  }
  TORBBatchMoveResult Move(const std::u16string& table, TORBBatchMoveType type, const TORBCopyProgress& progress = {}) {
    TORBLocalCursor source;
    source.FSession = FSession.get();
    source.FTableName = u"S";
    source.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    // The cursor reads into this buffer, so it is made the current record buffer before BatchMove
    // and freed on both the normal and the thrown path.
    uint8_t* buffer = source.AllocateRecordBuffer();
    source.FCurrentRecordBuffer = buffer;
    TORBBatchMoveResult result;
    try {
      result = BatchMove(source, *FSession, table, type, {}, progress);
    } catch (...) {
      source.FreeRecordBuffer(buffer);
      throw;
    }
    source.FreeRecordBuffer(buffer);
    source.CloseTable();
    return result;
  }

  testing::DiskScratch FScratch;
  std::unique_ptr<TORBLocalSession> FSession;
  std::unique_ptr<TORBSQLProcessor> FProcessor;
};

TEST_F(BatchMoveTest, EachMoveType) {
  struct Case {
    TORBBatchMoveType type;
    const char* rows;
    int64_t appended, updated, deleted;
  };
  // With ids 2 and 3 in both tables: append adds only 1 and 4, update rewrites only 2 and 3, copy
  // replaces D with all four rows of S, delete removes the matching 2 and 3 leaving 9, and
  // synchronize adds 1 and 4, rewrites 2 and 3 and deletes 9.
  const Case cases[] = {
      {bmtAppend, "1 s1 m1;2 old2 x;3 old3 -;4 s4 -;9 old9 -;", 2, 0, 0},
      {bmtAppendUpdate, "1 s1 m1;2 s2 -;3 s3 m3;4 s4 -;9 old9 -;", 2, 2, 0},
      {bmtCopy, "1 s1 m1;2 s2 -;3 s3 m3;4 s4 -;", 4, 0, 0},
      {bmtDelete, "9 old9 -;", 0, 0, 2},
      {bmtUpdate, "2 s2 -;3 s3 m3;9 old9 -;", 0, 2, 0},
      {bmtSynchronize, "1 s1 m1;2 s2 -;3 s3 m3;4 s4 -;", 2, 2, 1},
  };
  for (const Case& c : cases) {
    // D is reset before each case because every move changes it.
    Run("DELETE FROM D; INSERT INTO D values (2, 'old2', 'x'); INSERT INTO D values (3, 'old3', NULL);"
        "INSERT INTO D values (9, 'old9', NULL)");
    const TORBBatchMoveResult result = Move(u"D", c.type);
    EXPECT_TRUE(result.Completed);
    EXPECT_EQ(c.rows, Rows("D")) << int(c.type);
    EXPECT_EQ(c.appended, result.Appended) << int(c.type);
    EXPECT_EQ(c.updated, result.Updated) << int(c.type);
    EXPECT_EQ(c.deleted, result.Deleted) << int(c.type);
    EXPECT_FALSE(FSession->GetInTransaction());
  }
}

TEST_F(BatchMoveTest, MissingTableIsCreatedAndStoppedMoveChangesNothing) {
  Move(u"Fresh", bmtAppend);
  EXPECT_EQ(Rows("S"), Rows("Fresh"));
  const std::string before = Rows("D");
  // The total is the 4 rows of S plus the 3 of D. Answering false once done reaches 2 stops the
  // move, and D must then read exactly as before.
  const TORBBatchMoveResult result = Move(u"D", bmtSynchronize, [](int64_t done, int64_t total) {
    EXPECT_EQ(7, total);  // both tables are walked
    return done < 2;
  });
  EXPECT_FALSE(result.Completed);
  EXPECT_EQ(before, Rows("D"));
  EXPECT_FALSE(FSession->GetInTransaction());
}

}  // namespace
}  // namespace orb
