// orbdb export: the script rebuilds the database through orbdb sql, and
// the PostgreSQL and SQLite scripts load into those servers with every
// value intact.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using test::CliResult;
using test::CliStdio;
using test::RunOrbdb;

// Every field type, with the values that are easy to lose on the way:
// the last digit of a double, milliseconds, quotes and line ends, text
// outside the code page, bytes that are not text, a null in every field.
constexpr const char* kSetup =
    "CREATE TABLE T (id INTEGER PRIMARY KEY, c CHAR(6), v VARCHAR(40) DEFAULT 'it''s' NOT NULL, "
    "w WIDEVARCHAR(20), s16 SMALLINT, big LARGEINT, u32 CARDINAL, f32 SINGLE, f64 DOUBLE, money CURRENCY, "
    "yes BOOLEAN, d DATE, t TIME, dt DATETIME, fixed BYTES(4), var VARBYTES(8), bin BLOB, m MEMO, "
    "wm WIDEMEMO, INDEX byname (v DESC, c));"
    "CREATE TABLE \"other one\" (\"select\" INTEGER);"
    "INSERT INTO T values (1, 'ab', 'O''Brien', 'Ωmega ☃', -32768, -9223372036854775807, 4294967295, 0.1, "
    "0.30000000000000004, 12.3456, TRUE, DATE '2024-02-29', TIME '23:59:59.123', "
    "TIMESTAMP '2024-05-17 12:30:15.123', MimeToBin('AAEC/w=='), MimeToBin('AP8A'), "
    "MimeToBin('AAECAwQFBgcICQ=='), 'line one\r\nline ''two''', '日本語 Ω');"
    "INSERT INTO T (id, v) values (2, 'only');"
    "INSERT INTO \"other one\" values (7);";

// Each test gets its own DiskScratch folder. The helpers check with EXPECT, not ASSERT, so a
// failing CLI step is recorded with its stderr and the test keeps going.
class ExportCommandTest : public ::testing::Test {
 protected:
  // Creates source.orb in the scratch folder and fills it by passing kSetup to `orbdb sql -c`. It
  // returns the path even if either step failed.
  std::string MakeSource() {
    const std::string file = FScratch.File("source.orb");
    EXPECT_EQ(0, RunOrbdb({"create", file}).status);
    const CliResult r = RunOrbdb({"sql", file, "-c", kSetup});
    EXPECT_EQ(0, r.status) << r.err;
    return file;
  }
  // Prepends "export" to the arguments. Without -o the script is what the command writes to
  // standard output.
  static std::string Export(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"export"};
    all.insert(all.end(), args.begin(), args.end());
    const CliResult r = RunOrbdb(all);
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }
  // The dump of one table is the form in which source and copy are compared.
  static std::string Dump(const std::string& file, const std::string& table) {
    const CliResult r = RunOrbdb({"dump", file, table});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }

  testing::DiskScratch FScratch;
};

TEST_F(ExportCommandTest, ScriptRebuildsTheDatabaseThroughSql) {
  const std::string source = MakeSource();
  const std::string script = Export({source});
  // The datetime keeps its milliseconds, and the table name with a space is written in single
  // quotes in the INSERT.
  EXPECT_NE(std::string::npos, script.find("'2024-05-17 12:30:15.123'")) << script;
  EXPECT_NE(std::string::npos, script.find("INSERT INTO 'other one' values (7);")) << script;

  const std::string copy = FScratch.File("copy.orb");
  ASSERT_EQ(0, RunOrbdb({"create", copy}).status);
  CliStdio stdio;
  stdio.input = script;
  // The script goes to `orbdb sql` on its standard input, loading into a freshly created, empty
  // database.
  const CliResult loaded = RunOrbdb({"sql", copy}, stdio);
  ASSERT_EQ(0, loaded.status) << loaded.err;
  for (const char* table : {"T", "other one"}) EXPECT_EQ(Dump(source, table), Dump(copy, table)) << table;
  // Exporting the copy must give the same bytes as exporting the source, so the export and load
  // round trip is stable.
  EXPECT_EQ(script, Export({copy}));
  // One table by name; the rows only.
  const std::string only = Export({source, "other one", "--no-structure"});
  // Naming a table and passing --no-structure leaves only that table's rows, inside one
  // transaction, with CR LF line ends and a trailing blank line.
  EXPECT_EQ("START TRANSACTION;\r\nINSERT INTO 'other one' values (7);\r\nCOMMIT;\r\n\r\n", only);
}

TEST_F(ExportCommandTest, OutputThatIsTheDatabaseIsRefusedUntouched) {
  const std::string source = MakeSource();
  // Bytes of the database before each refused attempt, compared afterwards.
  const std::vector<uint8_t> before = testing::ReadAll(source);
  CliResult r = RunOrbdb({"export", source, "-o", source});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("is the input file")) << r.err;
  EXPECT_EQ(before, testing::ReadAll(source));
  const std::string link = FScratch.File("link.orb");
  std::filesystem::create_symlink(source, link);
  // A symbolic link to the database must be refused like the path itself; this check uses the long
  // form of the option.
  EXPECT_EQ(1, RunOrbdb({"export", source, "--output", link}).status);
  CliStdio append;
  append.append_output_to = source;  // orbdb export FILE >> FILE
  // Here standard output itself is opened for appending to the database file, so the refusal
  // cannot come from the -o path comparison.
  r = RunOrbdb({"export", source}, append);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(before, testing::ReadAll(source));
  // A file of its own is written.
  const std::string out = FScratch.File("out.sql");
  ASSERT_EQ(0, RunOrbdb({"export", source, "-o", out}).status);
  // Writing to a separate file must give the same text the command prints to standard output.
  EXPECT_EQ(Export({source}), test::ReadWholeFile(out));
}

// Runs `command` through the shell; its standard output, and its exit
// status in `status`.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  // Standard error is merged into the returned text, so a failure message shows up in the output.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int st = pclose(pipe);
  // The status is -1 when popen fails or the command did not exit normally, for example when a
  // signal ended it.
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The conditions every loaded row 1 meets, one query per field so that a
// failure names the field; `bytes(hex)` is the dialect's bytes literal.
std::vector<std::string> RowOneChecks(std::string (*bytes)(const std::string&)) {
  // Identifiers are double-quoted. char_nl() and CAST(0.1 AS REAL) are placeholders that each test
  // rewrites for its own dialect before running the check.
  return {"\"c\" = 'ab'",
          "\"v\" = 'O''Brien'",
          "\"w\" = 'Ωmega ☃'",
          "\"s16\" = -32768",
          "\"big\" = -9223372036854775807",
          "\"u32\" = 4294967295",
          "\"f32\" = CAST(0.1 AS REAL)",
          "\"f64\" = 0.30000000000000004",
          "\"money\" = 12.3456",
          "\"yes\" = TRUE",
          "\"d\" = '2024-02-29'",
          "\"t\" = '23:59:59.123'",
          "\"dt\" = '2024-05-17 12:30:15.123'",
          "\"fixed\" = " + bytes("000102ff"),
          "\"var\" = " + bytes("00ff000000000000"),  // VARBYTES keep no length
          "\"bin\" = " + bytes("00010203040506070809"),
          "\"m\" = 'line one' || char_nl() || 'line ''two'''",
          "\"wm\" = '日本語 Ω'"};
}

// For example, PgBytes("00ff") gives '\x00ff'::bytea, the PostgreSQL hex form of a bytea literal.
std::string PgBytes(const std::string& hex) { return "'\\x" + hex + "'::bytea"; }
// For example, LiteBytes("00ff") gives X'00ff', the SQLite blob literal.
std::string LiteBytes(const std::string& hex) { return "X'" + hex + "'"; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. For example, replacing " with \" in a"b gives a\"b and then stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(ExportCommandTest, SQLiteLoadsTheSQLiteScript) {
  int status = 0;
  Shell("command -v sqlite3", status);
  if (status != 0) GTEST_SKIP() << "sqlite3 is not installed (scripts/install-deps.sh installs it)";
  const std::string source = MakeSource();
  const std::string script_path = FScratch.File("lite.sql");
  ASSERT_EQ(0, RunOrbdb({"export", source, "--dialect", "sqlite", "-o", script_path}).status);
  const std::string db = FScratch.File("lite.db");
  // -bail makes sqlite3 stop and fail at the first statement that errors. The script is fed
  // through a shell redirect.
  const std::string out = Shell("sqlite3 -bail " + db + " < " + script_path, status);
  ASSERT_EQ(0, status) << out;
  auto query = [&](const std::string& sql) {
    int st = 0;
    // Double quotes in the statement are escaped because the statement travels inside a
    // double-quoted shell argument.
    std::string text = Shell("sqlite3 -bail " + db + " \"" + Replace(sql, "\"", "\\\"") + "\"", st);
    EXPECT_EQ(0, st) << sql << ": " << text;
    return text;
  };
  EXPECT_EQ("2\n", query("SELECT count(*) FROM \"T\""));
  EXPECT_EQ("7\n", query("SELECT \"select\" FROM \"other one\""));
  for (std::string check : RowOneChecks(LiteBytes)) {
    // SQLite builds the CR LF pair with char(13, 10).
    check = Replace(check, "char_nl()", "char(13, 10)");
    check = Replace(check, "CAST(0.1 AS REAL)", "0.1");  // a SINGLE goes out as its shortest text
    EXPECT_EQ("1\n", query("SELECT count(*) FROM \"T\" WHERE \"id\" = 1 AND " + check)) << check;
  }
  // Row 2 sets only id and v, so every other field checked here must load as NULL.
  EXPECT_EQ("1\n", query("SELECT count(*) FROM \"T\" WHERE \"id\" = 2 AND \"v\" = 'only' AND \"c\" IS NULL AND "
                         "\"bin\" IS NULL AND \"dt\" IS NULL AND \"yes\" IS NULL"));
}

// A PostgreSQL cluster of its own in a temporary folder, listening on a
// socket there only, run by an unprivileged user (the server refuses to
// run as root). Stopped and removed when it goes.
class ThrowawayPostgres {
 public:
  // Empty when the cluster runs; else why not.
  std::string Start(const std::string& dir) {
    int status = 0;
    // Version-sorted, so the highest installed server version is picked. The newline from ls is
    // stripped in the next step.
    FBin = Shell("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1", status);
    while (!FBin.empty() && FBin.back() == '\n') FBin.pop_back();
    if (FBin.empty() || access((FBin + "/initdb").c_str(), X_OK) != 0)
      return "the PostgreSQL server is not installed (scripts/install-deps.sh installs package postgresql)";
    FDir = dir;
    mkdir(dir.c_str(), 0700);
    // When the test runs as root, every server command is prefixed with setpriv so that it runs as
    // nobody.
    if (geteuid() == 0) {
      Shell("id -u nobody", status);
      if (status != 0) return "running as root and no user 'nobody' to run the PostgreSQL server as";
      Shell("command -v setpriv", status);
      if (status != 0) return "running as root and no setpriv (package util-linux) to run the server as 'nobody'";
      FAs = "setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env ";
      // The server's user reaches its folder through the test's.
      chmod(std::filesystem::path(dir).parent_path().c_str(), 0711);
      if (chown(dir.c_str(), 65534, 65534) != 0) return "cannot give the cluster folder to user 'nobody'";
    }
    std::string out =
        Shell(FAs + FBin + "/initdb -D " + dir + "/data -U postgres -A trust -E UTF8 --no-locale", status);
    if (status != 0) return "initdb failed: " + out;
    // -w waits until the server accepts connections. -k puts the socket in the cluster folder, and
    // an empty listen_addresses opens no TCP port, so -p only names the socket.
    out = Shell(FAs + FBin + "/pg_ctl -D " + dir + "/data -w -l " + dir + "/log -o \"-k " + dir +
                    " -c listen_addresses='' -p 54329 -c fsync=off\" start",
                status);
    // The server log is appended to the reason for easier diagnosis.
    if (status != 0) return "the server did not start: " + out + test::ReadWholeFile(dir + "/log");
    // Set only after a successful start, so the destructor stops only a server this object
    // started.
    FRunning = true;
    return {};
  }
  ~ThrowawayPostgres() {
    int status = 0;
    // Immediate mode stops the server without waiting for a clean shutdown.
    if (FRunning) Shell(FAs + FBin + "/pg_ctl -D " + FDir + "/data -m immediate stop", status);
  }
  // psql on the cluster, stopping at the first error.
  std::string Psql(const std::string& arguments, int& status) const {
    // -X skips any psqlrc, and ON_ERROR_STOP makes psql exit non-zero at the first failing
    // statement. The connection goes through the socket in FDir.
    return Shell(FAs + FBin + "/psql -X -q -v ON_ERROR_STOP=1 -h " + FDir + " -p 54329 -U postgres -d postgres " +
                     arguments,
                 status);
  }

 private:
  // FAs stays empty unless the test runs as root, and then prefixes every server command.
  std::string FBin, FDir, FAs;
  bool FRunning = false;
};

TEST_F(ExportCommandTest, PostgreSQLLoadsThePostgreSQLScript) {
  const std::string source = MakeSource();
  const std::string script_path = FScratch.File("pg.sql");
  // The export is checked before looking for a server, so an export failure is reported even where
  // PostgreSQL is missing.
  ASSERT_EQ(0, RunOrbdb({"export", source, "--dialect", "postgresql", "-o", script_path}).status);
  ThrowawayPostgres server;
  const std::string why_not = server.Start(FScratch.File("pg"));
  if (!why_not.empty()) GTEST_SKIP() << "PostgreSQL loading test skipped: " << why_not;
  int status = 0;
  std::string out = server.Psql("< " + script_path, status);
  ASSERT_EQ(0, status) << out;
  auto query = [&](const std::string& sql) {
    int st = 0;
    // -At prints unaligned output without headers, so a count comes back as a bare "2" and a
    // newline.
    std::string text = server.Psql("-At -c \"" + Replace(sql, "\"", "\\\"") + "\"", st);
    EXPECT_EQ(0, st) << sql << ": " << text;
    return text;
  };
  EXPECT_EQ("2\n", query("SELECT count(*) FROM \"T\""));
  EXPECT_EQ("7\n", query("SELECT \"select\" FROM \"other one\""));
  for (std::string check : RowOneChecks(PgBytes)) {
    check = Replace(check, "char_nl()", "E'\\\\r\\\\n'");
    EXPECT_EQ("1\n", query("SELECT count(*) FROM \"T\" WHERE \"id\" = 1 AND " + check)) << check;
  }
  EXPECT_EQ("1\n", query("SELECT count(*) FROM \"T\" WHERE \"id\" = 2 AND \"v\" = 'only' AND \"c\" IS NULL AND "
                         "\"bin\" IS NULL AND \"dt\" IS NULL AND \"yes\" IS NULL"));
}

}  // namespace
}  // namespace orb
