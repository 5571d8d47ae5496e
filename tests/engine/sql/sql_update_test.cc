#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/table_locks.h"
#include "engine/expr/expression_nodes.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_modify.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;

// UPDATE and DELETE on a disk table (false) and on an in-memory table
// (true): every table of the processor lives in memory then.
class SqlModifyTest : public SqlTest, public ::testing::WithParamInterface<bool> {
 protected:
  SqlModifyTest() {
    FProcessor->FContext.FInMemory = GetParam();
    Run("CREATE TABLE t (id INTEGER, k INTEGER, s VARCHAR(10))");
    Run("INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'), (4, 40, 'd')");
  }
  ~SqlModifyTest() override {
    // The in-memory database outlives the processor's session.
    if (GetParam()) Run("DROP TABLE t; DROP TABLE IF EXISTS u");
  }
  Strings Col(int32_t field_no, const std::u16string& table = u"t") {
    return ColumnValues(*OpenTable(table, FProcessor->FContext.SessionFor(false)), field_no);
  }
};

TEST_P(SqlModifyTest, UpdateReadsTheRowItChangesAndCountsItsRows) {
  EXPECT_EQ(Run("UPDATE t SET k = k + 1"), 4);
  EXPECT_EQ(Col(1), (Strings{"11", "21", "31", "41"}));
  // Every value reads the row as it was: the two fields swap.
  EXPECT_EQ(Run("UPDATE t SET k = id, id = k WHERE id <= 2"), 2);
  EXPECT_EQ(Col(0), (Strings{"11", "21", "3", "4"}));
  EXPECT_EQ(Col(1), (Strings{"1", "2", "31", "41"}));
  // Qualified by the alias or the table; AS is optional.
  EXPECT_EQ(Run("UPDATE t AS x SET x.s = UPPER(x.s) || 'z' WHERE x.k > 30"), 2);
  EXPECT_EQ(Run("UPDATE t y SET s = 'q' WHERE t.id = 3 OR y.id = 11"), 2);
  EXPECT_EQ(Col(2), (Strings{"q", "b", "q", "Dz"}));
  EXPECT_EQ(Run("UPDATE t SET s = NULL WHERE id = 99"), 0);
  EXPECT_EQ(Run("UPDATE t SET s = NULL WHERE s = 'b'; UPDATE t SET k = 0 WHERE s IS NULL"), 2);
  EXPECT_EQ(Col(1), (Strings{"1", "0", "31", "41"}));
}

TEST_P(SqlModifyTest, UpdateMovingRowsAlongTheirIndexChangesEachOnce) {
  Run("CREATE UNIQUE INDEX uk ON t (k)");
  EXPECT_EQ(Run("UPDATE t SET k = k + 5 WHERE k > 0"), 4);
  EXPECT_EQ(Col(1), (Strings{"15", "25", "35", "45"}));
  // Past the next row's key: a scan that followed the index would meet the
  // rows again.
  EXPECT_EQ(Run("UPDATE t SET k = k + 100 WHERE k >= 15"), 4);
  EXPECT_EQ(Col(1), (Strings{"115", "125", "135", "145"}));
  EXPECT_EQ(Run("UPDATE t SET k = k - 1000 WHERE k > 120 AND k < 140"), 2);
  EXPECT_EQ(Col(1), (Strings{"115", "-875", "-865", "145"}));
}

TEST_P(SqlModifyTest, AFailingRowLeavesTheTableAsItWas) {
  Run("CREATE UNIQUE INDEX uk ON t (k)");
  // Row 1 moves to 11, row 2 would take 30, which row 3 holds.
  EXPECT_THROW(Run("UPDATE t SET k = k + 10 - id + 1, s = 'x'"), EORBEngineError);
  EXPECT_EQ(Col(1), (Strings{"10", "20", "30", "40"}));
  EXPECT_EQ(Col(2), (Strings{"a", "b", "c", "d"}));
  // The indexes were put back too: every old key is found, no new one.
  EXPECT_EQ(Run("UPDATE t SET s = 'y' WHERE k = 20 OR k = 11"), 1);
  Run("CREATE TABLE u (a INTEGER NOT NULL, b INTEGER)");
  Run("INSERT INTO u VALUES (1, 1), (2, NULL), (3, 3)");
  EXPECT_THROW(Run("UPDATE u SET a = b"), EORBEngineError);
  EXPECT_EQ(Col(0, u"u"), (Strings{"1", "2", "3"}));
  // A value that does not fit stops the statement the same way.
  EXPECT_EQ(CodeOf("UPDATE t SET s = 'longer' || s || s || s || s || s WHERE id >= 3"), kErrFieldValueTooLong);
  EXPECT_EQ(Col(2), (Strings{"a", "y", "c", "d"}));
  // A multi-row INSERT keeps the rows posted before the failing one.
  EXPECT_THROW(Run("INSERT INTO t VALUES (5, 50, 'e'), (6, 20, 'f')"), EORBEngineError);
  EXPECT_EQ(Col(0), (Strings{"1", "2", "3", "4", "5"}));
}

TEST_P(SqlModifyTest, DeleteRemovesTheMatchingRows) {
  Run("CREATE INDEX ik ON t (k)");
  EXPECT_EQ(Run("DELETE FROM t WHERE k > 15 AND k < 35"), 2);
  EXPECT_EQ(Col(0), (Strings{"1", "4"}));
  EXPECT_EQ(Run("DELETE FROM t x WHERE x.id = 99"), 0);
  EXPECT_EQ(Run("DELETE FROM t"), 2);
  EXPECT_EQ(Col(0), Strings{});
}

TEST_P(SqlModifyTest, ATransactionKeepsOrDropsTheChanges) {
  Run("START TRANSACTION; UPDATE t SET k = 0; DELETE FROM t WHERE id = 1");
  EXPECT_EQ(Col(1), (Strings{"0", "0", "0"}));
  if (GetParam()) {
    // The in-memory database cannot roll back: commit instead.
    Run("COMMIT");
    return;
  }
  Run("ROLLBACK");
  EXPECT_EQ(Col(1), (Strings{"10", "20", "30", "40"}));
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SqlModifyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "memory" : "disk"; });

class SqlModifyParseTest : public SqlTest {
 protected:
  SqlModifyParseTest() { Run("CREATE TABLE t (id INTEGER, k INTEGER)"); }
};

TEST_F(SqlModifyParseTest, ErrorsNameTheirPlace) {
  struct Case {
    std::string sql;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"UPDATE", kErrUpdateEnd},
      {"UPDATE 1 SET k = 1", kErrUpdateTableExpected},
      {"UPDATE t k = 1", kErrUpdateSetExpected},
      {"UPDATE t SET", kErrUpdateEnd},
      {"UPDATE t SET k 1", kErrUpdateEqualExpected},
      {"UPDATE t SET k =", kErrUpdateEnd},
      {"UPDATE t SET k = 1 id = 2", kErrUpdateSeparator},
      {"UPDATE t SET k = 1 WHERE", kErrUpdateEnd},
      {"UPDATE t SET (k, id = (SELECT 1))", kErrUpdateRowParenthesis},
      {"UPDATE t SET (k, id) (SELECT 1)", kErrUpdateRowEqual},
      {"UPDATE t SET nosuch = 1", kErrSQLInsertFieldNotFound},
      {"UPDATE t x SET y.k = 1", kErrSQLInsertFieldNotFound},
      {"UPDATE t x SET k = y.k", kErrFieldNotFound},
      {"DELETE t", kErrDeleteFromExpected},
      {"DELETE FROM", kErrDeleteEnd},
      {"DELETE FROM t WHERE", kErrDeleteEnd},
      {"DELETE FROM t WHERE id = 1 id", kErrDDLTrailingToken},
  };
  Run("INSERT INTO t VALUES (1, 1)");
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
  EXPECT_EQ(ColumnValues(*OpenTable(u"t"), 1), Strings{"1"});
}

// Two sessions of one shared file: the other one holds the table's write
// lock, so the statement gives up after its configured attempts.
TEST_F(SqlModifyParseTest, ATableLockedByAnotherSessionRaisesAfterTheConfiguredWait) {
  Run("INSERT INTO t VALUES (1, 1)");
  FProcessor.reset();
  FSession->SetConnected(false);
  auto shared_session = [this] {
    auto session = std::make_unique<TORBLocalSession>();
    session->FDatabaseFileName = FScratch.WFile("sql.orb");
    session->FMultiUser = true;
    session->SetConnected(true);
    return session;
  };
  FSession = shared_session();
  FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  FProcessor->FContext.FTableLockWait = {3, 1};
  std::unique_ptr<TORBLocalSession> other = shared_session();
  {
    std::unique_ptr<TORBLocalCursor> holder = OpenTable(u"t", other.get());
    ASSERT_TRUE(holder->LockTable(ltRW, 1, 0, true));
    EXPECT_EQ(CodeOf("UPDATE t SET k = 2"), kErrModifyTableLocked);
    EXPECT_EQ(CodeOf("DELETE FROM t"), kErrModifyTableLocked);
    holder->UnlockTable(ltRW, true);
  }
  EXPECT_EQ(Run("UPDATE t SET k = k + 1"), 1);
  EXPECT_EQ(ColumnValues(*OpenTable(u"t", other.get()), 1), Strings{"2"});
  // A table is rebuilt and dropped on a shared file too: the old table
  // rebuilding leaves aside goes, and so does the dropped one.
  Run("ALTER TABLE t ADD (n INTEGER); DROP TABLE t");
  std::vector<std::u16string> tables;
  FSession->GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  other->SetConnected(false);
}

}  // namespace
}  // namespace orb::test
