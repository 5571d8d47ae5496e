// SQL scripts from the fuzzer, run by the processor against a small disk
// database (a fresh copy of one prepared file per input) and the process's
// MEMORY database (emptied after every input). A script ends with its
// result or an engine error; the disk file stays consistent.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/cursor/local_cursor.h"
#include "engine/disk/integrity_tables.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_processor.h"
#include "fuzz/fuzz_support.h"

namespace {

// Longer scripts, or scripts of more commands, can multiply rows (a
// doubling INSERT ... SELECT, a join of joins) past the time one input may
// take; they are skipped, not run.
constexpr size_t kMaxScriptBytes = 1024;
constexpr int kMaxCommands = 6;
constexpr int kMaxJoinedTables = 6;

// The tables every script starts with, on disk and in memory.
constexpr const char* kSetupScript =
    "CREATE TABLE t (id AUTOINC PRIMARY KEY, a INTEGER, b VARCHAR(20), c DOUBLE, d MEMO, "
    "e DATE, f BOOLEAN, g TIMESTAMP, h BLOB, i WIDEMEMO, j NUMERIC(10,2), k TIME, l BYTES(4));"
    "CREATE INDEX ta ON t (a);"
    "CREATE INDEX tb ON t (b DESC NOCASE);"
    "CREATE TABLE u (k INTEGER, v VARCHAR(10), w LARGEINT, PRIMARY KEY (k, v));"
    "INSERT INTO t (a, b, c, d, e, f, g, j, k) VALUES (1, 'one', 1.5, 'memo one', '2024-01-02', TRUE,"
    " '2024-01-02 10:11:12', 12.25, '10:00:00'), (2, 'Two', -2.25, NULL, NULL, FALSE, NULL, -1, NULL),"
    " (NULL, 'two', NULL, 'x', '1999-12-31', NULL, NULL, NULL, NULL), (4, NULL, 1e10, NULL, NULL, TRUE, NULL, 0, NULL);"
    "INSERT INTO u VALUES (1, 'x', 10), (2, 'y', NULL), (3, 'y', 20), (4, 'z', 30)";

constexpr const char* kMemorySetupScript =
    "CREATE TABLE MEMORY m (a INTEGER, b VARCHAR(10), c MEMO);"
    "INSERT INTO MEMORY m VALUES (1, 'a', 'memo'), (2, NULL, NULL), (NULL, 'c', '')";

std::vector<char> gTemplate;
std::string gPath;

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<orb::TORBLocalSession> Connect() {
  auto session = std::make_unique<orb::TORBLocalSession>();
  session->FDatabaseFileName = orb::Utf8ToWide(gPath);
  session->SetConnected(true);
  return session;
}

void DropMemoryTables(orb::TORBSQLProcessor& processor) {
  orb::TORBBaseSession* memory = processor.FContext.SessionFor(true);
  std::vector<std::u16string> names;
  memory->GetTablesList(names);
  for (const std::u16string& name : names) {
    orb::TORBLocalCursor cursor;
    cursor.FSession = memory;
    cursor.FTableName = name;
    cursor.DeleteTable();
  }
}

size_t CountWordCaseless(std::string_view text, std::string_view word) {
  size_t n = 0;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && (text[i + j] | 0x20) == (word[j] | 0x20)) ++j;
    if (j == word.size()) ++n;
  }
  return n;
}

bool WithinBounds(std::string_view script) {
  if (script.size() > kMaxScriptBytes) return false;
  size_t commands = 1;
  size_t joined = 0;
  for (char ch : script) {
    if (ch == ';') ++commands;
    if (ch == ',') ++joined;
  }
  joined += CountWordCaseless(script, "join") + CountWordCaseless(script, "select");
  return commands <= kMaxCommands && joined <= kMaxJoinedTables * 4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPath = orb::fuzz::ScratchFile("sql.orb");
  {
    orb::TORBLocalSession session;
    session.FDatabaseFileName = orb::Utf8ToWide(gPath);
    session.CreateDatabase();
  }
  {
    std::unique_ptr<orb::TORBLocalSession> session = Connect();
    orb::TORBSQLProcessor processor(*session);
    processor.ExecuteScript(std::string_view(kSetupScript));
  }
  gTemplate = ReadBytes(gPath);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  if (!WithinBounds(script)) return -1;
  orb::fuzz::WriteFile(gPath, reinterpret_cast<const uint8_t*>(gTemplate.data()), gTemplate.size());
  {
    std::unique_ptr<orb::TORBLocalSession> session = Connect();
    orb::TORBSQLProcessor processor(*session);
    processor.ExecuteScript(std::string_view(kMemorySetupScript));
    try {
      processor.ExecuteScript(script);
    } catch (const orb::Exception&) {
    }
    try {
      processor.ExecuteScript(std::string_view("ROLLBACK"));
    } catch (const orb::Exception&) {
    }
    DropMemoryTables(processor);
  }
  // Whatever the script did, the file it leaves is sound.
  const orb::TORBIntegrityReport report = orb::CheckDatabaseWithTables(orb::Utf8ToWide(gPath), {});
  if (!report.IsOk()) {
    for (const std::string& line : report.Lines()) std::fprintf(stderr, "integrity: %s\n", line.c_str());
    std::abort();
  }
  return 0;
}
