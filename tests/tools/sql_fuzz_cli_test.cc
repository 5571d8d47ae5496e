// Mutated statements through the orbdb sql command: every one exits 0 or
// with status 1 and the engine's message, never by a signal, and the file
// still passes orbdb check.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/cli.h"
#include "tests/support/sql_mutator.h"

namespace orb {
namespace {

using test::RunOrbdb;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStatements = 60;
#else
constexpr int kStatements = 250;
#endif

TEST(SqlFuzzCliTest, MutatedStatementsExitCleanlyAndLeaveTheFileConsistent) {
  std::string templ = (std::filesystem::temp_directory_path() / "orb_sql_fuzz_XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const std::string file = templ + "/db.orb";
  ASSERT_EQ(RunOrbdb({"create", file}).status, 0);
  const test::CliResult setup = RunOrbdb({"sql", file, "-c", test::FuzzSetupScript()});
  ASSERT_EQ(setup.status, 0) << setup.err;
  test::TSqlMutator mutator(7);
  for (int i = 0; i < kStatements; ++i) {
    std::string statement = mutator.Next();
    // An argument cannot hold a NUL: those go through standard input.
    test::CliResult r;
    if (statement.find('\0') != std::string::npos) {
      test::CliStdio stdio;
      stdio.input = statement;
      r = RunOrbdb({"sql", file, "--tsv"}, stdio);
    } else {
      r = RunOrbdb({"sql", file, "--tsv", "-c", statement});
    }
    ASSERT_TRUE(r.status == 0 || r.status == 1)
        << "statement " << i << " ended with status " << r.status << ": " << test::ShortForMessage(statement)
        << "\n" << r.err;
    if (r.status == 1) {
      EXPECT_FALSE(r.err.empty()) << test::ShortForMessage(statement);
    }
  }
  const test::CliResult check = RunOrbdb({"check", file});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "ok\n");
  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
}

}  // namespace
}  // namespace orb
