// A session of this process stays connected to a shared database file
// while another process (orbdb) changes the structure of its tables: the
// next statement or cursor that opens a changed table works with the
// structure the other process committed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "tests/engine/sql/sql_fixture.h"
#include "tests/support/cli.h"

namespace orb::test {
namespace {

class SqlSharedStructureTest : public SqlTest {
 protected:
  void SetUp() override {
    FProcessor.reset();
    FSession->SetConnected(false);
    FSession = std::make_unique<TORBLocalSession>();
    FSession->FDatabaseFileName = FScratch.WFile("sql.orb");
    FSession->FMultiUser = true;
    FSession->SetConnected(true);
    FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  }

  // Runs `sql` in another process on the same file.
  void Elsewhere(const std::string& sql) {
    const CliResult r = RunOrbdb({"sql", FScratch.File("sql.orb"), "-c", sql});
    ASSERT_EQ(r.status, 0) << sql << ": " << r.err;
  }

  // Every row of a query, its values joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    FProcessor->ExecuteScript(sql);
    std::vector<std::string> rows;
    TORBSQLResult* result = FProcessor->Result();
    while (result->Next()) {
      std::string row;
      for (int32_t i = 0; i < result->ColumnCount(); ++i) {
        if (i > 0) row += "|";
        const TORBVariant& v = result->Value(i);
        row += v.IsNull() ? "<null>" : v.AsAnsiString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  using Strings = std::vector<std::string>;
};

// Fields added and dropped elsewhere: INSERT and SELECT here, through SQL
// and through a cursor, use the new layout, also inside a transaction.
TEST_F(SqlSharedStructureTest, FieldsChangedByAnotherProcess) {
  Run("CREATE TABLE t (a INTEGER)");
  Run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(Rows("SELECT a FROM t"), Strings{"1"});

  {
    // A cursor open here keeps the other process from rebuilding the table
    // under it.
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
    const CliResult r = RunOrbdb({"sql", FScratch.File("sql.orb"), "-c", "ALTER TABLE t ADD (b VARCHAR(5))"});
    EXPECT_NE(r.status, 0);
    ASSERT_EQ(cursor->FFieldDefs.GetCount(), 1);
    EXPECT_EQ(ColumnValues(*cursor, 0), Strings{"1"});
  }
  Elsewhere("ALTER TABLE t ADD (b VARCHAR(5))");
  Run("INSERT INTO t VALUES (2, 'x')");
  EXPECT_EQ(Rows("SELECT a, b FROM t ORDER BY a"), (Strings{"1|<null>", "2|x"}));
  {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
    ASSERT_EQ(cursor->FFieldDefs.GetCount(), 2);
    EXPECT_EQ(ColumnValues(*cursor, 1), (Strings{"<null>", "x"}));
  }

  Elsewhere("ALTER TABLE t DROP COLUMN a");
  EXPECT_NE(CodeOf("INSERT INTO t VALUES (3, 'y')"), 0);
  Run("START TRANSACTION");
  Run("INSERT INTO t VALUES ('y')");
  Run("INSERT INTO t VALUES ('z')");
  Run("COMMIT");
  EXPECT_EQ(Rows("SELECT * FROM t ORDER BY b"), (Strings{"<null>", "x", "y", "z"}));
  std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
  ASSERT_EQ(cursor->FFieldDefs.GetCount(), 1);
  EXPECT_EQ(ColumnValues(*cursor, 0), (Strings{"<null>", "x", "y", "z"}));
}

// A table dropped and created again elsewhere with another structure, a
// table created elsewhere, and a table dropped elsewhere.
TEST_F(SqlSharedStructureTest, TablesDroppedAndCreatedByAnotherProcess) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Run("CREATE TABLE gone (a INTEGER)");
  Run("INSERT INTO t VALUES (1, 2)");
  Run("INSERT INTO gone VALUES (1)");
  EXPECT_EQ(Rows("SELECT * FROM t"), Strings{"1|2"});
  EXPECT_EQ(Rows("SELECT * FROM gone"), Strings{"1"});

  Elsewhere("DROP TABLE t; CREATE TABLE t (s VARCHAR(10), n INTEGER, m INTEGER); INSERT INTO t VALUES ('p', 1, 2)");
  Elsewhere("DROP TABLE gone");
  Elsewhere("CREATE TABLE fresh (k INTEGER); INSERT INTO fresh VALUES (9)");
  Run("INSERT INTO t VALUES ('q', 3, 4)");
  EXPECT_EQ(Rows("SELECT s, n, m FROM t ORDER BY s"), (Strings{"p|1|2", "q|3|4"}));
  EXPECT_EQ(Rows("SELECT k FROM fresh"), Strings{"9"});
  EXPECT_NE(CodeOf("SELECT * FROM gone"), 0);
  // A table of the dropped one's name can be created here again.
  Run("CREATE TABLE gone (z VARCHAR(3))");
  Run("INSERT INTO gone VALUES ('w')");
  EXPECT_EQ(Rows("SELECT z FROM gone"), Strings{"w"});
  // And the other process sees what this one did.
  const CliResult r = RunOrbdb({"sql", FScratch.File("sql.orb"), "--tsv", "-c", "SELECT z FROM gone"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("w"), std::string::npos) << r.out;
}

// An index created elsewhere serves lookups here and is kept up to date by
// this process's rows; one dropped elsewhere is gone here.
TEST_F(SqlSharedStructureTest, IndexesChangedByAnotherProcess) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5))");
  for (int i = 1; i <= 20; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
  EXPECT_EQ(Rows("SELECT b FROM t WHERE a = 7"), Strings{"v7"});

  // The other process cannot add or drop an index under a cursor open here
  // (this process would go on writing rows without the new index's keys,
  // or into the dropped index's pages).
  const auto refused_while_open = [&](const std::string& sql, int32_t indexes) {
    SCOPED_TRACE(sql);
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
    const CliResult r = RunOrbdb({"sql", FScratch.File("sql.orb"), "-c", sql});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("exclusive mode"), std::string::npos) << r.err;
    Run("INSERT INTO t VALUES (30, 'v30')");
    Run("DELETE FROM t WHERE a = 30");
    EXPECT_EQ(cursor->GetIndexDefs().GetCount(), indexes);
  };
  refused_while_open("CREATE INDEX ib ON t (b)", 0);
  Elsewhere("CREATE INDEX ia ON t (a)");
  Run("INSERT INTO t VALUES (21, 'v21')");
  {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
    ASSERT_EQ(cursor->FIndexDefs.GetCount(), 1);
    cursor->SetIndexName(u"ia");
    EXPECT_EQ(ColumnValues(*cursor, 0).size(), 21u);
  }
  EXPECT_EQ(Rows("SELECT b FROM t WHERE a = 21"), Strings{"v21"});
  EXPECT_EQ(Rows("SELECT b FROM t WHERE a = 7"), Strings{"v7"});
  // The other process's lookups through the index find this process's row.
  const CliResult r = RunOrbdb({"sql", FScratch.File("sql.orb"), "--tsv", "-c", "SELECT b FROM t WHERE a = 21"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("v21"), std::string::npos) << r.out;

  refused_while_open("DROP INDEX t.ia", 1);
  Elsewhere("DROP INDEX t.ia");
  Run("INSERT INTO t VALUES (22, 'v22')");
  std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
  EXPECT_EQ(cursor->FIndexDefs.GetCount(), 0);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), Strings{"22"});
}

// A table renamed elsewhere is found here under its new name only.
TEST_F(SqlSharedStructureTest, TableRenamedByAnotherProcess) {
  Run("CREATE TABLE t (a INTEGER)");
  Run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(Rows("SELECT a FROM t"), Strings{"1"});

  Elsewhere("RENAME TABLE t TO u");
  EXPECT_NE(CodeOf("SELECT a FROM t"), 0);
  EXPECT_NE(CodeOf("INSERT INTO t VALUES (2)"), 0);
  Run("INSERT INTO u VALUES (2)");
  EXPECT_EQ(Rows("SELECT a FROM u ORDER BY a"), (Strings{"1", "2"}));
  Run("CREATE TABLE t (c VARCHAR(2))");
  Run("INSERT INTO t VALUES ('c')");
  EXPECT_EQ(Rows("SELECT c FROM t"), Strings{"c"});
}

}  // namespace
}  // namespace orb::test
