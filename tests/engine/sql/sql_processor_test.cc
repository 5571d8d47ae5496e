/*
 * Tests how the SQL processor handles whole scripts, using the shared SqlTest fixture. A blank
 * script or a bad first word raises its own code. A statement that is not supported yet raises a
 * coded error and leaves the tables as they were. Commands run in order, and the first failure
 * stops the script while the commands before it stay applied. A named parameter can give a table
 * name. CodeOf runs a script and returns the code it raised, and FCommandsDone shows how many
 * commands finished.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/expr/sql_params.h"
#include "engine/sql/sql_processor.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using SqlProcessorTest = SqlTest;

TEST_F(SqlProcessorTest, ScriptsWithoutCommandsAndUnknownFirstTokensRaiseTheirCodes) {
  struct Case {
    std::string sql;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"", kErrBlankScript},
      {"   \n\t ", kErrBlankScript},
      {"HELLO world", kErrSQLTokenExpected},
      {"WHERE a = 1", kErrSQLKeywordExpected},
      {"CREATE", kErrCreateObjectEnd},
      {"CREATE VIEW v", kErrCreateObjectType},
      {"CREATE UNIQUE TABLE t (a INTEGER)", 30267},
      {"DROP", kErrDropObjectEnd},
      {"DROP COLUMN c", kErrDropObjectType},
      {"ALTER", kErrAlterObjectEnd},
      {"ALTER INDEX i", kErrAlterObjectType},
      {"RENAME", kErrRenameEnd},
  };
  // The script is streamed after the assertion, so a failing case names its own text.
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
}

TEST_F(SqlProcessorTest, StatementsNotYetRunRaiseACodedErrorAndChangeNothing) {
  Run("CREATE TABLE t (a INTEGER)");
  for (const char* sql : {"SELECT * INTO \"other.orb\".u FROM t"}) {
    const std::string message = RaisedMessage([&] { Run(sql); });
    EXPECT_EQ(CodeOf(sql), kErrSQLNotSupported) << sql;
    EXPECT_NE(message.find("is not supported yet"), std::string::npos) << message;
  }
  // The failed INTO must leave t in place and must not create u.
  EXPECT_TRUE(FSession->TableExists(u"t"));
  EXPECT_FALSE(FSession->TableExists(u"u"));
}

TEST_F(SqlProcessorTest, RunsCommandsInOrderAndAnErrorLeavesTheEarlierOnesApplied) {
  Run("CREATE TABLE a (x INTEGER); CREATE TABLE b (x INTEGER);");
  EXPECT_EQ(FProcessor->FCommandsDone, 2);
  EXPECT_TRUE(FSession->TableExists(u"a"));
  EXPECT_TRUE(FSession->TableExists(u"b"));

  // The third command fails: the two before it stay, the fourth never runs.
  EXPECT_EQ(CodeOf("DROP TABLE a; CREATE TABLE c (x INTEGER); CREATE TABLE b (y INTEGER); CREATE TABLE d (x INTEGER)"),
            30247);
  // FCommandsDone counts only finished commands: DROP a and CREATE c. The CREATE of b fails
  // because the first script already made b, so d is never created.
  EXPECT_EQ(FProcessor->FCommandsDone, 2);
  EXPECT_FALSE(FSession->TableExists(u"a"));
  EXPECT_TRUE(FSession->TableExists(u"c"));
  EXPECT_FALSE(FSession->TableExists(u"d"));

  // A parse error stops the script the same way.
  EXPECT_EQ(CodeOf("CREATE TABLE e (x INTEGER); CREATE TABLE f (x NOSUCHTYPE); CREATE TABLE g (x INTEGER)"), 30232);
  // e exists although the second command fails to parse, so the parse error ends the script
  // without undoing what ran before it.
  EXPECT_TRUE(FSession->TableExists(u"e"));
  EXPECT_FALSE(FSession->TableExists(u"f"));
  EXPECT_FALSE(FSession->TableExists(u"g"));
}

TEST_F(SqlProcessorTest, ParameterAsTableName) {
  TORBSQLParams params;
  TORBSQLParam* name = params.AddCreated();
  name->Name = u"tab";
  name->SetAsAnsiString("PT");
  // The text of :tab gives the table name, so the table created is PT.
  FProcessor->ExecuteScript(std::string_view("CREATE TABLE :tab (x INTEGER)"), &params);
  EXPECT_TRUE(FSession->TableExists(u"PT"));
}

}  // namespace
}  // namespace orb::test
