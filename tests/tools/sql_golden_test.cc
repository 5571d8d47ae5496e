// orbdb sql end to end: a script (tests/tools/golden/sql_select.sql) run by
// the real binary on a new database file; its output must equal the
// expected files beside it, aligned and with --tsv.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/cli.h"

namespace orb {
namespace {

using test::RunOrbdb;

class SqlGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "orb_sql_golden_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    FDir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  // The script's output on a new file, run with `options`.
  test::CliResult RunScript(const std::string& name, const std::vector<std::string>& options) {
    const std::string file = FDir + "/" + name + ".orb";
    EXPECT_EQ(RunOrbdb({"create", file}).status, 0);
    std::vector<std::string> args = {"sql", file};
    args.insert(args.end(), options.begin(), options.end());
    test::CliStdio stdio;
    stdio.input = test::ReadWholeFile(Golden("sql_select.sql"));
    return RunOrbdb(args, stdio);
  }
  static std::string Golden(const std::string& name) { return std::string(ORB_TEST_SOURCE_DIR) + "/tools/golden/" + name; }
  std::string FDir;
};

TEST_F(SqlGoldenTest, AlignedAndTabSeparatedOutputOfAScript) {
  const test::CliResult aligned = RunScript("aligned", {});
  EXPECT_EQ(aligned.status, 0) << aligned.err;
  EXPECT_EQ(aligned.out, test::ReadWholeFile(Golden("sql_select.expected")));
  const test::CliResult tsv = RunScript("tsv", {"--tsv"});
  EXPECT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out, test::ReadWholeFile(Golden("sql_select.tsv.expected")));
}

TEST_F(SqlGoldenTest, RowsBeforeAFailingStatementArePrinted) {
  const std::string file = FDir + "/fail.orb";
  ASSERT_EQ(RunOrbdb({"create", file}).status, 0);
  const test::CliResult r = RunOrbdb(
      {"sql", file, "--tsv", "-c", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); SELECT a FROM t;\nSELECT b FROM t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_NE(r.err.find("10305"), std::string::npos) << r.err;
  EXPECT_NE(RunOrbdb({"sql", file, "-c", "SELECT 1.0 / 3, 2.5E-7, TRUE"}).out.find("0.3333333333333333 | 2.5e-07 | t"),
            std::string::npos);
}

}  // namespace
}  // namespace orb
