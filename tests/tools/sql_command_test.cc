/*
 * Runs orbdb sql on a new database file in each test, with the script given by -c or on standard
 * input, and then checks the file through dump, tables and check in later processes. The tests
 * show that the first failing statement stops a script with its engine code and line number. They
 * also show that auto-increment keys keep counting across scripts, transactions and processes. An
 * ordinary unique field refuses only keys already stored, and updates, ALTER TABLE and DROP TABLE
 * last beyond the process that made them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/cli.h"

namespace orb {
namespace {

using test::RunOrbdb;

// Each test works on an empty db.orb in a temporary directory of its own, removed in TearDown.
class SqlCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "orb_sql_cli_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    FDir = templ;
    FFile = FDir + "/db.orb";
    ASSERT_EQ(RunOrbdb({"create", FFile}).status, 0);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string FDir;
  std::string FFile;
};

TEST_F(SqlCommandTest, ScriptsFromTheOptionAndFromStandardInputChangeTheFile) {
  const test::CliResult made = RunOrbdb({"sql", FFile, "-c", "CREATE TABLE t (a INTEGER, b VARCHAR(5))"});
  EXPECT_EQ(made.status, 0) << made.err;
  test::CliStdio stdio;
  // The INSERT spans two lines. Only it prints a result, "INSERT 2"; the CREATE INDEX prints
  // nothing.
  stdio.input = "INSERT INTO t VALUES (1, 'x'),\n (2, 'y');\nCREATE INDEX ia ON t (a);\n";
  const test::CliResult filled = RunOrbdb({"sql", FFile}, stdio);
  EXPECT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(filled.out, "INSERT 2\n");
  const test::CliResult dumped = RunOrbdb({"dump", FFile, "t"});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_NE(dumped.out.find("1\tx"), std::string::npos) << dumped.out;
  EXPECT_NE(dumped.out.find("2\ty"), std::string::npos) << dumped.out;
}

TEST_F(SqlCommandTest, TheFirstErrorStopsTheScriptWithItsCodeAndLine) {
  test::CliStdio stdio;
  // The second statement names an unknown field type, so table a stays, table c is never made, and
  // no rows exist.
  stdio.input = "CREATE TABLE a (x INTEGER);\nCREATE TABLE b (x NOSUCH);\nCREATE TABLE c (x INTEGER);\n";
  const test::CliResult failed = RunOrbdb({"sql", FFile}, stdio);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("30232"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("line 2"), std::string::npos) << failed.err;
  const test::CliResult tables = RunOrbdb({"tables", FFile});
  // The tables command lists each table with its row count, tab separated.
  EXPECT_EQ(tables.out, "a\t0\n");
}

// On a shared file (the default) rows posted under a primary key or a
// unique index on an auto-increment field each take a new value: in one
// script, inside a transaction, and in a later process.
TEST_F(SqlCommandTest, AutoIncrementKeysTakeNewValuesOnASharedFile) {
  struct Case {
    std::string Table;
    std::string Create;
    bool InTransaction;
  };
  // The key is held by a primary key in p and pt and by a unique index in u and ut. The tables
  // ending in t post their rows inside a transaction.
  const Case cases[] = {
      {"p", "CREATE TABLE p (id AUTOINC PRIMARY KEY, a INTEGER)", false},
      {"pt", "CREATE TABLE pt (id AUTOINC PRIMARY KEY, a INTEGER)", true},
      {"u", "CREATE TABLE u (id AUTOINC, a INTEGER); CREATE UNIQUE INDEX u_id ON u (id)", false},
      {"ut", "CREATE TABLE ut (id AUTOINC, a INTEGER); CREATE UNIQUE INDEX ut_id ON ut (id)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    std::string script = c.Create + ";";
    if (c.InTransaction) script += " START TRANSACTION;";
    for (int a = 1; a <= 3; ++a) script += " INSERT INTO " + c.Table + " (a) VALUES (" + std::to_string(a) + ");";
    if (c.InTransaction) script += " COMMIT";
    const test::CliResult filled = RunOrbdb({"sql", FFile, "-c", script});
    EXPECT_EQ(filled.status, 0) << filled.err;
    // A separate process must go on numbering from 4. The ids then match the a values 1 to 4 in
    // the dump.
    const test::CliResult later = RunOrbdb({"sql", FFile, "-c", "INSERT INTO " + c.Table + " (a) VALUES (4)"});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(RunOrbdb({"dump", FFile, c.Table}).out, "id\ta\n1\t1\n2\t2\n3\t3\n4\t4\n");
  }
}

// On a shared file an ordinary unique field refuses a key already stored
// (the script stops there; its transaction leaves nothing) and takes new
// ones.
TEST_F(SqlCommandTest, AUniqueFieldOnASharedFileRefusesOnlyAKeyAlreadyStored) {
  const test::CliResult filled = RunOrbdb(
      {"sql", FFile, "-c", "CREATE TABLE k (v INTEGER UNIQUE); INSERT INTO k VALUES (1); INSERT INTO k VALUES (2); "
                           "INSERT INTO k VALUES (3)"});
  EXPECT_EQ(filled.status, 0) << filled.err;
  // Each script first stores a new key and then a stored one. Outside a transaction 4 stays;
  // inside one, 5 is undone with the duplicate. The final dump of 1 to 4 shows both.
  for (const char* script : {"INSERT INTO k VALUES (4); INSERT INTO k VALUES (1)",
                             "START TRANSACTION; INSERT INTO k VALUES (5); INSERT INTO k VALUES (2); COMMIT"}) {
    SCOPED_TRACE(script);
    const test::CliResult refused = RunOrbdb({"sql", FFile, "-c", script});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("30320"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(RunOrbdb({"dump", FFile, "k"}).out, "v\n1\n2\n3\n4\n");
}

// A shared file, each script in a process of its own: rows changed in
// place, a table rebuilt around its rows, and tables dropped that an
// earlier process made.
TEST_F(SqlCommandTest, ChangesRebuildsAndDropsOnASharedFile) {
  const test::CliResult made = RunOrbdb(
      {"sql", FFile, "-c", "CREATE TABLE t (a INTEGER, b VARCHAR(5)); CREATE TABLE gone (x INTEGER); "
                           "INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The UPDATE turns (1,x) and (3,z) into 10 and 30 and leaves (2,y), which the DELETE then
  // removes. The added field c takes its default 7 on both remaining rows.
  const test::CliResult changed = RunOrbdb(
      {"sql", FFile, "-c", "UPDATE t SET a = a * 10 WHERE b <> 'y'; DELETE FROM t WHERE a = 2; "
                           "ALTER TABLE t ADD (c INTEGER DEFAULT 7); ALTER TABLE t RENAME b TO label"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  const test::CliResult dropped = RunOrbdb({"sql", FFile, "-c", "DROP TABLE gone"});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(RunOrbdb({"dump", FFile, "t"}).out, "a\tlabel\tc\n10\tx\t7\n30\tz\t7\n");
  // Only t remains, with its 2 rows; the drop in a third process removed gone.
  EXPECT_EQ(RunOrbdb({"tables", FFile}).out, "t\t2\n");
  EXPECT_EQ(RunOrbdb({"check", FFile}).out, "ok\n");
}

}  // namespace
}  // namespace orb
