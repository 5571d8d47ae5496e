// Thousands of mutated statements run by the processor on one database:
// each ends with its result or a coded engine error, never with a crash,
// another exception or a hang, and the file stays consistent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/disk/integrity_tables.h"
#include "tests/engine/sql/sql_fixture.h"
#include "tests/support/sql_mutator.h"

namespace orb::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStatements = 800;
#else
constexpr int kStatements = 4000;
#endif

// ORB_SQL_FUZZ_SEED and ORB_SQL_FUZZ_COUNT run other or more statements.
uint32_t FuzzSeed() {
  const char* seed = std::getenv("ORB_SQL_FUZZ_SEED");
  return seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261213u;
}
int FuzzCount() {
  const char* count = std::getenv("ORB_SQL_FUZZ_COUNT");
  return count != nullptr ? std::atoi(count) : kStatements;
}

class SqlFuzzTest : public SqlTest {};

TEST_F(SqlFuzzTest, MutatedStatementsEndInAResultOrACodedError) {
  Run(FuzzSetupScript());
  TSqlMutator mutator(FuzzSeed());
  const int statements = FuzzCount();
  int coded_errors = 0;
  int results = 0;
  for (int i = 0; i < statements; ++i) {
    const std::string statement = mutator.Next();
    try {
      Run(statement);
      ++results;
    } catch (const EORBException& e) {
      ASSERT_NE(e.NativeError(), 0) << "statement " << i << ": " << ShortForMessage(statement);
      ++coded_errors;
    } catch (const std::exception& e) {
      FAIL() << "statement " << i << " raised " << e.what() << ": " << ShortForMessage(statement);
    } catch (...) {
      FAIL() << "statement " << i << " raised an unknown exception: " << ShortForMessage(statement);
    }
  }
  // Both outcomes occur: the mutations are neither all valid nor all noise.
  EXPECT_GT(results, statements / 50);
  EXPECT_GT(coded_errors, statements / 5);
  // A transaction a statement left open goes; then the file is checked.
  try {
    Run("ROLLBACK");
  } catch (const EORBException&) {
  }
  // The in-memory tables the statements made go: the in-memory database
  // lives as long as the process, beyond this test.
  TORBBaseSession* memory = FProcessor->FContext.SessionFor(true);
  std::vector<std::u16string> memory_tables;
  memory->GetTablesList(memory_tables);
  for (const std::u16string& name : memory_tables) {
    TORBLocalCursor cursor;
    cursor.FSession = memory;
    cursor.FTableName = name;
    cursor.DeleteTable();
  }
  FProcessor.reset();
  FSession->SetConnected(false);
  FSession.reset();
  const TORBIntegrityReport report = CheckDatabaseWithTables(FScratch.WFile("sql.orb"), {});
  for (const std::string& line : report.Lines()) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace orb::test
