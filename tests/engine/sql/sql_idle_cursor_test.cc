#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/sql/sql_fixture.h"
#include "tests/support/cli.h"

namespace orb::test {
namespace {

using SqlIdleCursorTest = SqlTest;

// Values of the first column of a query's rows, as text.
std::vector<std::string> Column(SqlTest& test, TORBSQLProcessor& processor, const std::string& sql) {
  (void)test;
  processor.ExecuteScript(sql);
  std::vector<std::string> values;
  TORBSQLResult* result = processor.Result();
  while (result->Next()) values.push_back(result->Value(0).IsNull() ? "<null>" : result->Value(0).AsAnsiString());
  return values;
}

// INSERT keeps its target open for the transaction; whichever way the
// transaction ends, the table's structure can then change, the next INSERT
// writes the new structure, and the table can be dropped.
TEST_F(SqlIdleCursorTest, TheTableIsFreeForDefinitionChangesOnceTheTransactionEnds) {
  const std::vector<std::pair<std::string, std::function<void()>>> endings = {
      {"COMMIT statement", [&] { Run("COMMIT"); }},
      {"ROLLBACK statement", [&] { Run("ROLLBACK"); }},
      {"session commit", [&] { FSession->Commit(false); }},
      {"session rollback", [&] { FSession->Rollback(); }},
  };
  for (size_t i = 0; i < endings.size(); ++i) {
    const auto& [name, end] = endings[i];
    SCOPED_TRACE(name);
    const std::string table = "t" + std::to_string(i);
    Run("CREATE TABLE " + table + " (a INTEGER)");
    Run("START TRANSACTION");
    Run("INSERT INTO " + table + " VALUES (1)");
    Run("INSERT INTO " + table + " VALUES (2); INSERT INTO " + table + " VALUES (3)");
    end();
    const bool committed = name.find("ommit") != std::string::npos || name.find("OMMIT") != std::string::npos;
    EXPECT_EQ(Column(*this, *FProcessor, "SELECT COUNT(*) FROM " + table),
              std::vector<std::string>{committed ? "3" : "0"});
    Run("ALTER TABLE " + table + " ADD (b VARCHAR(10))");
    Run("START TRANSACTION");
    Run("INSERT INTO " + table + " VALUES (5, 'x')");
    Run("COMMIT");
    EXPECT_EQ(Column(*this, *FProcessor, "SELECT b FROM " + table + " WHERE a = 5"), std::vector<std::string>{"x"});
    Run("START TRANSACTION");
    Run("INSERT INTO " + table + " VALUES (6, 'y')");
    end();
    Run("DROP TABLE " + table);
    EXPECT_NE(CodeOf("SELECT COUNT(*) FROM " + table), 0);
  }
}

// Rows written through a table left open are seen by the statements in
// between, a failing INSERT leaves the rows before it, and the rows reach
// the file.
TEST_F(SqlIdleCursorTest, StatementsBetweenInsertsAndFailuresSeeEveryRow) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Run("CREATE TABLE u (c INTEGER)");
  Run("START TRANSACTION");
  Run("INSERT INTO t VALUES (1, 1)");
  Run("INSERT INTO u VALUES (7)");
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"1"});
  Run("INSERT INTO t VALUES (2, 2)");
  EXPECT_EQ(Run("UPDATE t SET a = 10 WHERE b = 1"), 1);
  EXPECT_NE(CodeOf("INSERT INTO t VALUES (3, 3, 3)"), 0);
  EXPECT_NE(CodeOf("INSERT INTO t (nosuch) VALUES (3)"), 0);
  Run("INSERT INTO t VALUES (4, 4)");
  EXPECT_EQ(Run("DELETE FROM t WHERE b = 2"), 1);
  // UPDATE and DELETE leave the table open too: the next ones, after one
  // that fails, see every change.
  EXPECT_EQ(Run("UPDATE t SET b = b + 100"), 2);
  EXPECT_NE(CodeOf("UPDATE t SET nosuch = 1"), 0);
  EXPECT_EQ(Run("UPDATE t SET b = b + 100 WHERE b > 100"), 2);
  EXPECT_EQ(Run("DELETE FROM t WHERE b = 500"), 0);
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT b FROM t ORDER BY b"), (std::vector<std::string>{"201", "204"}));
  Run("INSERT INTO u VALUES (8)");
  Run("COMMIT");
  FProcessor.reset();
  FSession->SetConnected(false);
  FSession = OpenSession(false);
  FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT a FROM t ORDER BY a"), (std::vector<std::string>{"4", "10"}));
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT c FROM u ORDER BY c"), (std::vector<std::string>{"7", "8"}));
  Run("DROP TABLE t");
  Run("DROP TABLE u");
}

// A processor that goes while its transaction is open closes the tables
// it kept, so the session can roll back and disconnect.
TEST_F(SqlIdleCursorTest, TheProcessorClosesKeptTablesWhenItGoes) {
  Run("CREATE TABLE t (a INTEGER)");
  Run("START TRANSACTION");
  Run("INSERT INTO t VALUES (1)");
  FProcessor.reset();
  FSession->Rollback();
  FSession->SetConnected(false);
  FSession = OpenSession(false);
  FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
  Run("DROP TABLE t");
}

// Multi-user: while this process's transaction writes the table (and
// keeps it open), another process cannot change its structure; once the
// transaction ends it can, and the session, still connected, writes the
// new structure.
TEST_F(SqlIdleCursorTest, AnotherProcessChangesTheTableOnlyOutsideTheTransaction) {
  Run("CREATE TABLE t (a INTEGER)");
  FProcessor.reset();
  FSession->SetConnected(false);
  FSession = std::make_unique<TORBLocalSession>();
  FSession->FDatabaseFileName = FScratch.WFile("sql.orb");
  FSession->FMultiUser = true;
  FSession->SetConnected(true);
  FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  const std::string path = FScratch.File("sql.orb");
  const std::vector<std::string> alter = {"sql", path, "-c", "ALTER TABLE t ADD (b VARCHAR(5))"};

  Run("START TRANSACTION");
  Run("INSERT INTO t VALUES (1)");
  EXPECT_NE(RunOrbdb(alter).status, 0);
  Run("INSERT INTO t VALUES (2)");
  Run("COMMIT");
  const CliResult altered = RunOrbdb(alter);
  EXPECT_EQ(altered.status, 0) << altered.err;
  Run("START TRANSACTION");
  Run("INSERT INTO t VALUES (3, 'x')");
  Run("COMMIT");
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT a FROM t ORDER BY a"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(*this, *FProcessor, "SELECT b FROM t WHERE a = 3"), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace orb::test
