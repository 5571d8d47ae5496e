// orbdb import: a table from another database file, rows from CSV.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/disk_scratch.h"
#include "tools/orbdb/copy_text.h"
#include "tools/orbdb/csv_reader.h"

namespace orb {
namespace {

using test::CliResult;
using test::CliStdio;
using test::RunOrbdb;

// Each test gets its own scratch directory through FScratch, and Create and Dump both run the
// orbdb binary, so every check here compares what the command line prints or how it exits.
class ImportCommandTest : public ::testing::Test {
 protected:
  // Creates `name` in the scratch directory and, when `sql` is non-empty, runs it there as one
  // script. A failure is recorded with EXPECT, so the test goes on and still gets the path back.
  std::string Create(const std::string& name, const std::string& sql = "") {
    const std::string file = FScratch.File(name);
    EXPECT_EQ(0, RunOrbdb({"create", file}).status);
    if (!sql.empty()) {
      const CliResult r = RunOrbdb({"sql", file, "-c", sql});
      EXPECT_EQ(0, r.status) << r.err;
    }
    return file;
  }
  // Two tables count as equal in these tests when their dumps match byte for byte, so this text is
  // what every comparison uses.
  static std::string Dump(const std::string& file, const std::string& table) {
    const CliResult r = RunOrbdb({"dump", file, table});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }
  testing::DiskScratch FScratch;
};

TEST_F(ImportCommandTest, TableFromAnotherDatabaseFile) {
  const std::string source = Create(
      "s.orb",
      "CREATE TABLE T (id INTEGER PRIMARY KEY, v VARCHAR(10) NOT NULL, at TIMESTAMP, raw BLOB);"
      "INSERT INTO T values (1, 'a', TIMESTAMP '2024-05-17 12:30:15.123', MimeToBin('AAEC'));"
      "INSERT INTO T values (2, 'b', NULL, NULL);");
  const std::string destination = Create("d.orb");
  // Without --from-table the table is read from the source under the name it is written to, T
  // here.
  CliResult r = RunOrbdb({"import", destination, "T", "--from", source});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(Dump(source, "T"), Dump(destination, "T"));
  // A second import under a name the destination already has fails with status 1; only
  // --overwrite, further down, lets it replace the table.
  r = RunOrbdb({"import", destination, "T", "--from", source});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("already exists")) << r.err;
  r = RunOrbdb({"import", destination, "Again", "--from", source, "--from-table", "T"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(Dump(source, "T"), Dump(destination, "Again"));
  r = RunOrbdb({"import", destination, "T", "--from", source, "--overwrite"});
  EXPECT_EQ(0, r.status) << r.err;
  // The file written as its own source: refused, nothing changed.
  const std::vector<uint8_t> before = testing::ReadAll(destination);
  r = RunOrbdb({"import", destination, "X", "--from", destination});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("is the input file")) << r.err;
  EXPECT_EQ(before, testing::ReadAll(destination));
}

TEST_F(ImportCommandTest, RowsFromCsv) {
  const std::string file = Create("a.orb");
  const std::string csv = FScratch.File("rows.csv");
  {
    // Binary mode keeps the CR LF line ends as written. The last record has no line end, and the
    // reader must still take it.
    std::ofstream out(csv, std::ios::binary);
    out << "id,name,note,day\r\n"
           "1,\"Smith, \"\"Jo\"\"\",\"two\r\nlines\",2024-02-29\r\n"
           "2,,,\r\n"
           "3,plain,\"\",1999-12-31";
  }
  CliResult r =
      RunOrbdb({"import", file, "T", "--csv", csv, "--fields", "id INTEGER, name VARCHAR(20), note MEMO, day DATE"});
  ASSERT_EQ(0, r.status) << r.err;
  // An empty unquoted field and the quoted empty string both load as NULL (\N). The quoted CR LF
  // inside row 1 comes back escaped as \r\n in the dump's text.
  EXPECT_EQ("id\tname\tnote\tday\n"
            "1\tSmith, \"Jo\"\ttwo\\r\\nlines\t2024-02-29\n"
            "2\t\\N\t\\N\t\\N\n"
            "3\tplain\t\\N\t1999-12-31\n",
            Dump(file, "T"));
  // A bad record stops the import with its line; nothing of it stays.
  CliStdio stdio;
  // Record 3 has a quote inside an unquoted field, which the reader refuses. Row 4, read from
  // record 2, must not stay either.
  stdio.input = "id,name\n4,ok\n5,bad\"quote\n";
  r = RunOrbdb({"import", file, "T", "--csv", "-"}, stdio);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("line 3")) << r.err;
  const std::string after = Dump(file, "T");
  // Four line ends mean the header and rows 1 to 3 only, so row 4 went with the failed import.
  EXPECT_EQ(4, std::count(after.begin(), after.end(), '\n')) << after;
  r = RunOrbdb({"import", file, "T", "--csv", file});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("is the input file")) << r.err;
  // Naming neither --from nor --csv is a usage error, with status 2 rather than the 1 of a failed
  // import.
  EXPECT_EQ(2, RunOrbdb({"import", file, "T"}).status);
}

TEST(CsvReaderTest, RecordsAsRfc4180Describes) {
  struct Case {
    std::string input;
    // F() and F("") are distinct values here. An unquoted empty field reads as F() and a quoted
    // empty one as F(""), as the ",\"\"," case shows.
    std::vector<std::vector<orbdb::CsvField>> records;  // empty with `bad`
    bool bad = false;
  };
  using F = orbdb::CsvField;
  const Case cases[] = {
      {"a,b\r\nc,d\r\n", {{F("a"), F("b")}, {F("c"), F("d")}}},
      {"a,b\nc,d", {{F("a"), F("b")}, {F("c"), F("d")}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {{F("x,y"), F("say \"hi\"")}}},
      {"\"one\r\ntwo\",z\r\n", {{F("one\r\ntwo"), F("z")}}},
      {",\"\",\n", {{F(), F(""), F()}}},
      {"a\rb,c\n", {{F("a\rb"), F("c")}}},
      {"\"open\n", {}, true},
      {"a\"b\n", {}, true},
      {"\"a\"b\n", {}, true},
  };
  for (const Case& c : cases) {
    size_t at = 0;
    // The reader pulls bytes through this callback, which returns 0 once `at` reaches the end of
    // the input.
    orbdb::TCsvReader reader([&](char* buffer, size_t size) {
      // Two bytes a read, so that fields cross buffer ends.
      const size_t n = std::min<size_t>({size, 2, c.input.size() - at});
      c.input.copy(buffer, n, at);
      at += n;
      return n;
    });
    std::vector<std::vector<orbdb::CsvField>> records;
    std::vector<orbdb::CsvField> fields;
    // A CopyFormatError thrown anywhere in the loop marks the case as bad, and the records read
    // before it are not compared.
    try {
      while (reader.Next(fields)) records.push_back(fields);
      EXPECT_FALSE(c.bad) << c.input;
      EXPECT_EQ(c.records, records) << c.input;
    } catch (const orbdb::CopyFormatError&) {
      EXPECT_TRUE(c.bad) << c.input;
    }
  }
}

}  // namespace
}  // namespace orb
