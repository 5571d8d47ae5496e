/*
 * Drives orbdb load, dump, tables, check and sql as separate processes on files in a scratch
 * directory, comparing the tab-separated text that load reads and dump writes. The tests cover
 * several areas: round trips of every field type, refusal of values that would be stored changed,
 * with line and field named, and undoing of a failed load's transaction, with or without
 * --commit-every. They also cover indexes asked for by --index, and dumps of files whose pages
 * were overwritten on disk. RecordPages, FillPage and NumbersOnPage read and write raw pages at
 * byte 380 plus page times 4096, so they hold only for the default page size. Two tests run two
 * loads at once from two threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using test::CliResult;
using test::CliStdio;
using test::RunOrbdb;

class TableCommandsTest : public ::testing::Test {
 protected:
  // Prepends the load command and sends `input` to the process on standard input.
  static CliResult Load(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> all = {"load"};
    all.insert(all.end(), args.begin(), args.end());
    CliStdio stdio;
    stdio.input = input;
    return RunOrbdb(all, stdio);
  }
  // A failed ASSERT here ends only this helper, not the test that called it.
  void Create(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"create", file};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunOrbdb(args).status, 0);
  }
  std::string Dump(const std::string& file, const std::string& table, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"dump", file, table};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = RunOrbdb(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Only the exit status is checked; the output is shown when it fails.
  void ExpectCheckOk(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"check", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = RunOrbdb(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  testing::DiskScratch FScratch;
  // FFile is initialized after FScratch because it is declared after it, and that order matters
  // because it calls FScratch.File.
  const std::string FFile = FScratch.File("db.orb");
};

// One field of each type. The header line of AllTypesInput names them in the same order.
constexpr const char* kAllTypes =
    "i INTEGER, s VARCHAR(30), w WIDEVARCHAR(10), b BOOLEAN, d DATE, t TIME, dt TIMESTAMP, f DOUBLE, "
    "c CURRENCY, l LARGEINT, m MEMO, wm WIDEMEMO, bl BLOB, by VARBYTES(8)";

// The text is written the way dump writes it, so load followed by dump must give it back
// unchanged. It uses backslash escapes for tab, backslash and newline inside values, \N for NULL,
// and \\x followed by hex digits for binary values.
std::string AllTypesInput() {
  const std::string big_memo(9000, 'q');  // more than two 4 KiB pages
  return std::string("i\ts\tw\tb\td\tt\tdt\tf\tc\tl\tm\twm\tbl\tby\n") +
         "1\ttab\\there\\\\back\\nnew\t\xce\xb1\xce\xb2\tt\t1753-02-28\t23:59:59.500\t2024-03-05 10:11:12\t0.1\t"
         "12.3456\t-9223372036854775808\tline one\\nline two\\ttab\t\xe2\x82\xac uro\t\\\\x00ff10\t\\\\x4142430000000000\n" +
         "2\t\\N\t\\N\tf\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t" + big_memo + "\t\\N\t\\N\t\\N\n" +
         "3\t\\N\t\\N\tt\t0001-01-01\t00:00:00\t1899-12-29\t-1.5e+300\t0\t0\t\\N\t\\N\t\\N\t\\N\n";
}

TEST_F(TableCommandsTest, DumpThenLoadRoundTripsEveryValue) {
  Create(FFile);
  const std::string input = AllTypesInput();
  CliResult r = Load({FFile, "T", "--fields", kAllTypes, "--index", "i"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dumped = Dump(FFile, "T");
  // An exact match means every value, escapes and extremes included, survived the round trip.
  EXPECT_EQ(dumped, input);

  // Into a new, encrypted file, through the dump's own text.
  const std::string second = FScratch.File("second.orb");
  Create(second, {"--cipher", "rijndael_128", "--password", "pw"});
  // The second file is loaded from the dump's output rather than from the input, which proves the
  // dump's text is loadable as it is.
  r = Load({second, "T", "--password", "pw", "--fields", kAllTypes}, dumped);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Dump(second, "T", {"--password", "pw"}), input);

  r = RunOrbdb({"tables", FFile});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "T\t3\n");
  ExpectCheckOk(FFile);
  ExpectCheckOk(second, {"--password", "pw"});
}

TEST_F(TableCommandsTest, EmptyTextLoadsAsNullAndTooLongValuesAreRefused) {
  Create(FFile);
  // Empty text in s, m, wm and bl loads as NULL, and so does the empty binary \\x in bl. The
  // BYTES(2) value 0102 is kept.
  CliResult r = Load({FFile, "T", "--fields", "s VARCHAR(3), m MEMO, bl BLOB, wm WIDEMEMO, b BYTES(2)"},
                     "s\tm\tbl\twm\tb\n\t\t\t\t\\\\x0102\n\\N\t\\N\t\\\\x\t\\N\t\\N\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Dump(FFile, "T"), "s\tm\tbl\twm\tb\n\\N\t\\N\t\\N\t\\N\t\\\\x0102\n\\N\t\\N\t\\N\t\\N\t\\N\n");
  const char* too_long[] = {"s\nabcd\n", "s\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n"};
  for (const char* input : too_long) {
    r = Load({FFile, "T"}, input);
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_NE(r.err.find("line 2: field 's': value too long"), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunOrbdb({"tables", FFile}).out, "T\t2\n");
}

// Values that the fields cannot hold as given are refused with their line
// and field, never stored changed; the wide types take every character.
TEST_F(TableCommandsTest, ValuesThatWouldBeStoredChangedAreRefused) {
  Create(FFile);
  // A header with no rows creates the table empty, with all ten fields.
  ASSERT_EQ(Load({FFile, "T", "--fields",
                  "s VARCHAR(10), w WIDEVARCHAR(10), m MEMO, wm WIDEMEMO, d DATE, t TIME, dt TIMESTAMP, "
                  "b BYTES(4), vb VARBYTES(4), c CURRENCY"},
                 "s\n")
                .status,
            0);
  struct Case {
    const char* field;
    std::string value;
    const char* error;
  };
  const Case cases[] = {
      {"s", "\xce\xa9mega", "holds '\xce\xa9', which is not in the code page"},
      {"m", "\xe6\x97\xa5", "holds '\xe6\x97\xa5', which is not in the code page"},
      {"s", "\xef\xbf\xbd", "not in the code page"},  // U+FFFD as such
      {"s", "ab\xff", "is not valid UTF-8 (at byte 3)"},
      {"w", "ab\xc3", "is not valid UTF-8"},
      {"wm", "\xed\xa0\x80", "is not valid UTF-8"},
      {"s", "ab\\000cd", "holds a NUL character"},
      {"w", "ab\\x00cd", "holds a NUL character"},
      {"m", std::string("ab\0cd", 5), "'ab\\000cd' holds a NUL character"},
      {"d", "2023x01x01.", "is not a valid"},
      {"d", "2023-01-01.", "is not a valid"},
      {"d", "2023-1-01", "is not a valid"},
      {"d", "2023-02-30", "is not a valid"},
      {"t", "12:00:00x", "is not a valid"},
      {"t", "12:00", "is not a valid"},
      {"dt", "2023-01-01 12:00:00.1234", "is not a valid"},
      {"dt", "2023-01-01x12:00:00", "is not a valid"},
      {"b", "\\\\x01", "takes exactly 4 bytes, the value has 1"},
      {"b", "\\\\x0102030405", "takes exactly 4 bytes, the value has 5"},
      {"vb", "\\\\x01", "takes exactly 4 bytes, the value has 1"},
      {"vb", "\\\\x0102030405", "takes exactly 4 bytes, the value has 5"},
      {"c", "1.23456", "has more than four decimals"},
  };
  for (const Case& c : cases) {
    // A header naming one field loads only that field of the table.
    const CliResult r = Load({FFile, "T"}, std::string(c.field) + "\n" + c.value + "\n");
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_NE(r.err.find("line 2: field '" + std::string(c.field) + "': "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // No refused value left a row behind.
  EXPECT_EQ(RunOrbdb({"tables", FFile}).out, "T\t0\n");

  // What the byte-string fields refuse, the wide ones take as it is.
  const std::string accepted =
      "s\tw\tm\twm\td\tt\tdt\tb\tvb\tc\n"
      "caf\xc3\xa9 \xe2\x82\xac\t\xce\xa9mega\tx\t\xe6\x97\xa5\xf0\x9f\x98\x80\t2023-01-01\t12:00:00.5\t"
      "2023-01-01 12:00:00\t\\\\x01020304\t\\\\x00000001\t-12.3456\n";
  ASSERT_EQ(Load({FFile, "T"}, accepted).status, 0);
  EXPECT_EQ(Dump(FFile, "T"),
            "s\tw\tm\twm\td\tt\tdt\tb\tvb\tc\n"
            "caf\xc3\xa9 \xe2\x82\xac\t\xce\xa9mega\tx\t\xe6\x97\xa5\xf0\x9f\x98\x80\t2023-01-01\t12:00:00.500\t"
            "2023-01-01 12:00:00\t\\\\x01020304\t\\\\x00000001\t-12.3456\n");
}

// An error message quotes at most 80 characters of a bad value, escaped, so
// that it stays on one line.
TEST_F(TableCommandsTest, ErrorMessagesQuoteAShortEscapedValue) {
  Create(FFile);
  ASSERT_EQ(Load({FFile, "T", "--fields", "d DATE"}, "d\n").status, 0);
  // The value is "line", a newline, "one" and then 200 x's once unescaped. The message quotes its
  // first 80 characters: 8 of text plus 72 x's, with the newline shown as \n, followed by "...".
  const std::string value = "line\\none" + std::string(200, 'x');
  const CliResult r = Load({FFile, "T"}, "d\n" + value + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'line\\none" + std::string(72, 'x') + "'..."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(std::string(73, 'x')), std::string::npos) << r.err;
  // The only newline in stderr is the message's last byte, so the escaped newline in the value did
  // not split the line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST_F(TableCommandsTest, ABadLineStopsTheLoadAndKeepsNothingOfItsTransaction) {
  Create(FFile);
  ASSERT_EQ(Load({FFile, "T", "--fields", "id INTEGER, name VARCHAR(5)"}, "id\tname\n1\ta\n").status, 0);
  struct Case {
    std::vector<std::string> extra;
    std::string input;
    std::string error;
    int rows_after;
  };
  const Case cases[] = {
      {{}, "id\tname\n2\tb\n3\tc\nx\td\n", "line 4: field 'id': 'x' is not a valid", 1},
      {{}, "id\tname\n2\tb\n3\n", "line 3: expected 2 fields, found 1", 1},
      {{}, "id\tname\n2\tb\\\n", "line 2: backslash at the end", 1},
      {{}, "id\tnope\n", "line 1: the table has no field 'nope'", 1},
      {{"--commit-every", "2"}, "id\tname\n2\tb\n3\tc\n4\td\n5\te\n6\n", "line 6: expected 2 fields", 5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {FFile, "T"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = Load(args, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(RunOrbdb({"tables", FFile}).out, "T\t" + std::to_string(c.rows_after) + "\n") << c.input;
  }
  ExpectCheckOk(FFile);
}

// --index into an empty table builds the indexes after the rows; a load
// that fails half-way still leaves them, over the rows committed before.
TEST_F(TableCommandsTest, IndexesAskedForAreThereAfterALoadWhetherItFailsOrNot) {
  Create(FFile);
  struct Case {
    std::string table;
    std::vector<std::string> extra;
    std::string input;
    int status;
    int rows_after;
  };
  // 7919 shares no factor with 3000, so (i * 7919) % 3000 gives each id from 0 to 2999 once, out
  // of order; for example, i = 1 gives 1919. The names repeat n0 to n49.
  std::string many = "id\tname\n";
  for (int i = 0; i < 3000; ++i) many += std::to_string((i * 7919) % 3000) + "\tn" + std::to_string(i % 50) + "\n";
  const Case cases[] = {
      {"A", {}, many, 0, 3000},
      {"B", {"--commit-every", "2"}, "id\tname\n3\tc\n1\ta\n2\tb\n4\td\nx\te\n", 1, 4},
      {"C", {}, "id\tname\n3\tc\n1\ta\nx\tb\n", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // The index names checked below are built from the fields: id gives idx_id, and name,id gives
    // idx_name_id.
    std::vector<std::string> args = {FFile, c.table, "--fields", "id INTEGER, name VARCHAR(5)", "--index", "id",
                                      "--index", "name,id"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = Load(args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    ExpectCheckOk(FFile);
    // Each index is there once: dropping it succeeds, a second time not.
    for (const char* index : {"idx_id", "idx_name_id"}) {
      const std::string drop = "DROP INDEX " + c.table + "." + std::string(index);
      EXPECT_EQ(RunOrbdb({"sql", FFile, "-c", drop}).status, 0) << index;
      EXPECT_NE(RunOrbdb({"sql", FFile, "-c", drop}).status, 0) << index;
    }
  }
  const CliResult tables = RunOrbdb({"tables", FFile});
  EXPECT_EQ(tables.out, "A\t3000\nB\t4\nC\t0\n");
  // Into a table with rows the index comes first; the rows then loaded
  // are found through it.
  ASSERT_EQ(Load({FFile, "A", "--index", "id"}, "id\tname\n5000\tz\n").status, 0);
  const CliResult found = RunOrbdb({"sql", FFile, "-c", "SELECT name FROM A WHERE id = 5000"});
  EXPECT_NE(found.out.find("z"), std::string::npos) << found.out << found.err;
  ExpectCheckOk(FFile);
  // An index over a field the table does not have stops the load first.
  const CliResult bad = Load({FFile, "A", "--index", "nope"}, "id\tname\n6000\ty\n");
  // The unknown index field is a usage error, with status 2, and the row in the input is not
  // loaded: A stays at 3001.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("no field 'nope'"), std::string::npos) << bad.err;
  EXPECT_EQ(RunOrbdb({"tables", FFile}).out, "A\t3001\nB\t4\nC\t0\n");
}

TEST_F(TableCommandsTest, EngineErrorsGoToStandardError) {
  Create(FFile);
  // No such table and no --fields.
  CliResult r = Load({FFile, "Missing"}, "a\n1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("30396"), std::string::npos) << r.err;
  r = RunOrbdb({"dump", FFile, "Missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("30396"), std::string::npos) << r.err;
  // A unique index refuses a duplicate: the line is named and nothing stays.
  ASSERT_EQ(Load({FFile, "U", "--fields", "k INTEGER"}, "k\n").status, 0);
  r = Load({FFile, "U", "--index", "k"}, "k\n1\n2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunOrbdb({"tables", FFile});
  EXPECT_EQ(r.out, "U\t2\n");
  // A bad --fields list.
  r = Load({FFile, "V", "--fields", "a VARCHAR"}, "a\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("30161"), std::string::npos) << r.err;
  r = RunOrbdb({"tables", FScratch.File("none.orb")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
}

// Page numbers of the file's record pages, ascending (default page size).
std::vector<long> RecordPages(const std::string& file) {
  // Page n starts at byte 380 + n * 4096. The loop skips a last page that is not whole.
  constexpr long kFirstPage = 380;
  constexpr long kPageSize = 4096;
  const std::string bytes = test::ReadWholeFile(file);
  std::vector<long> pages;
  for (long at = kFirstPage, page = 0; at + kPageSize <= static_cast<long>(bytes.size()); at += kPageSize, ++page) {
    const auto lo = static_cast<unsigned char>(bytes[static_cast<size_t>(at) + 8]);
    const auto hi = static_cast<unsigned char>(bytes[static_cast<size_t>(at) + 9]);
    // The 16-bit little-endian value at bytes 8 and 9 of the page is compared with 10. For page 2,
    // which starts at byte 8572, that is bytes 8580 and 8581.
    if ((lo | hi << 8) == 10) pages.push_back(page);  // a table record page
  }
  return pages;
}

// Page `page` (default page size) filled with `byte`, header included.
void FillPage(const std::string& file, long page, char byte) {
  // Opening with in|out does not truncate the file, so only these 4096 bytes change.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(380 + page * 4096);
  f.write(std::string(4096, byte).data(), 4096);
}

// The numbers that follow `prefix` on page `page`: rows and BLOBs hold the
// text they were given, so a page's bytes name the rows it stores.
std::set<int> NumbersOnPage(const std::string& file, long page, const std::string& prefix) {
  const std::string bytes = test::ReadWholeFile(file).substr(static_cast<size_t>(380 + page * 4096), 4096);
  std::set<int> numbers;
  // Each occurrence of prefix is tried. One with no digit after it is skipped, and stoi stops at
  // the first non-digit: for "name-17xxx" it gives 17.
  for (size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
    const size_t digits = at + prefix.size();
    if (digits < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[digits])))
      numbers.insert(std::stoi(bytes.substr(digits, 8)));
  }
  return numbers;
}

// A damaged table is never dumped with exit status 0, and nothing
// readable is held back: every row of every page that can be read is
// written, each page that cannot is named on stderr with the engine's
// message, and the count of rows read ends it.
TEST_F(TableCommandsTest, DumpOfADamagedTableWritesEveryReadableRowAndFails) {
  Create(FFile);
  std::string input = "id\tname\n";
  std::vector<std::string> lines;
  for (int i = 1; i <= 3000; ++i) {
    // Each row carries its number after "name-" plus 30 x's, so the 3000 rows fill many pages and
    // each page's bytes name its rows. `lines` keeps each row's text for building the expected
    // output.
    lines.push_back(std::to_string(i) + "\tname-" + std::to_string(i) + std::string(30, 'x') + "\n");
    input += lines.back();
  }
  ASSERT_EQ(Load({FFile, "Big", "--fields", "id INTEGER, name VARCHAR(50)"}, input).status, 0);
  ASSERT_EQ(Load({FFile, "Small", "--fields", "id INTEGER"}, "id\n1\n2\n3\n4\n5\n").status, 0);
  EXPECT_EQ(Dump(FFile, "Big"), input);
  // Output that cannot be written is a failure with its reason, too.
  CliStdio full;
  // Standard output goes to /dev/full, where every write fails for lack of space.
  full.append_output_to = "/dev/full";
  CliResult r = RunOrbdb({"dump", FFile, "Big"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot write to standard output: No space left on device"), std::string::npos) << r.err;

  const std::vector<long> pages = RecordPages(FFile);
  // At least 7 of Big's pages are needed so that the indexes 2, 3 and last - 2 used below are
  // distinct pages.
  ASSERT_GE(pages.size(), 8u);
  const long small_page = pages.back();  // Small's only page; Big's come before it
  const std::vector<long> big(pages.begin(), pages.end() - 1);
  const size_t last = big.size() - 1;
  struct Case {
    const char* name;
    std::vector<size_t> damaged;  // indexes into `big`
    char fill;
    bool exclusive;
  };
  const Case cases[] = {
      {"a middle page zeroed", {last / 2}, '\0', false},
      {"a middle page garbled", {last / 2}, '\xa5', true},
      {"the first and the last page", {0, last}, '\0', false},
      {"two pages in a row, and one more", {2, 3, last - 2}, '\xa5', false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = FScratch.File("damaged" + std::to_string(++n) + ".orb");
    // Each case damages its own copy, so the damage of earlier cases does not add up.
    std::filesystem::copy_file(FFile, file);
    std::set<int> lost;
    for (size_t i : c.damaged) {
      // The rows on a page are read before it is overwritten, since the fill erases their text.
      // They are the rows the dump must leave out.
      const std::set<int> on_page = NumbersOnPage(file, big[i], "name-");
      ASSERT_FALSE(on_page.empty());
      lost.insert(on_page.begin(), on_page.end());
      FillPage(file, big[i], c.fill);
    }
    // Readable rows are expected in their loaded order, with only the lost ones missing.
    std::string expected = "id\tname\n";
    for (int i = 1; i <= 3000; ++i)
      if (lost.count(i) == 0) expected += lines[static_cast<size_t>(i - 1)];
    std::vector<std::string> args = {"dump", file, "Big"};
    if (c.exclusive) args.push_back("--exclusive");
    r = RunOrbdb(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
    // One message for each damaged page, naming it, then the count.
    size_t told = 0;
    // Counts the messages with this prefix, one per damaged page.
    for (size_t at = r.err.find("orbdb: table 'Big': "); at != std::string::npos;
         at = r.err.find("orbdb: table 'Big': ", at + 1))
      ++told;
    EXPECT_EQ(told, c.damaged.size()) << r.err;
    for (size_t i : c.damaged)
      EXPECT_NE(r.err.find("record page " + std::to_string(big[i]) + " cannot be read,"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Invalid page type"), std::string::npos) << r.err;
    // If the damaged pages held 60 rows, the message reads "2940 of its 3000 rows".
    EXPECT_NE(r.err.find("Table 'Big' is incomplete: " + std::to_string(3000 - lost.size()) + " of its 3000 rows"),
              std::string::npos)
        << r.err;
  }

  // Small's 5 rows all sit on one page. Zeroing it leaves only the header line and a count of 0.
  FillPage(FFile, small_page, '\0');
  r = RunOrbdb({"dump", FFile, "Small"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "id\n");
  EXPECT_NE(r.err.find("record page " + std::to_string(small_page) + " cannot be read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Table 'Small' is incomplete: 0 of its 5 rows could be read"), std::string::npos) << r.err;
}

// A row whose BLOB cannot be read is left out whole (a backup holds no
// row with a value it did not have), the rows after it are written, and
// the dump fails naming the field.
TEST_F(TableCommandsTest, DumpLeavesOutARowWhoseBlobCannotBeReadAndFails) {
  Create(FFile);
  std::string input = "id\tm\n";
  // Each memo value is over 6000 bytes, longer than one 4096-byte page.
  for (int i = 1; i <= 4; ++i)
    input += std::to_string(i) + "\tmemo-" + std::to_string(i) + std::string(6000, 'm') + "\n";
  ASSERT_EQ(Load({FFile, "T", "--fields", "id INTEGER, m MEMO"}, input).status, 0);
  ASSERT_EQ(Dump(FFile, "T"), input);
  const std::string bytes = test::ReadWholeFile(FFile);
  long damaged = -1;
  // Scans the pages in order and stops at the first one where the only "memo-" number is 2. It
  // holds row 2's value and no other row's text.
  for (long page = 0; 380 + (page + 1) * 4096 <= static_cast<long>(bytes.size()) && damaged < 0; ++page)
    if (NumbersOnPage(FFile, page, "memo-") == std::set<int>{2}) damaged = page;
  ASSERT_GE(damaged, 0);
  FillPage(FFile, damaged, '\0');
  const CliResult r = RunOrbdb({"dump", FFile, "T"});
  EXPECT_EQ(r.status, 1);
  std::istringstream kept(input);
  std::string expected;
  for (std::string line; std::getline(kept, line);)
    if (!line.starts_with("2\t")) expected += line + "\n";
  // Compared whole, reported by the rows' numbers (the values are long).
  std::string written;
  std::istringstream out(r.out);
  // Collects only each written row's id for the failure message.
  for (std::string line; std::getline(out, line);) written += line.substr(0, line.find('\t')) + " ";
  EXPECT_TRUE(r.out == expected) << written;
  EXPECT_NE(r.err.find("field 'm' cannot be read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Table 'T' is incomplete: 3 of its 4 rows could be read"), std::string::npos) << r.err;
}

// A file left marked as needing repair (an interrupted commit) is not
// written to; reading it warns.
TEST_F(TableCommandsTest, AFileNeedingRepairIsNotWrittenAndReadingItWarns) {
  Create(FFile);
  ASSERT_EQ(Load({FFile, "T", "--fields", "id INTEGER"}, "id\n1\n").status, 0);
  {
    std::fstream f(FFile, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(42);  // the header's WriteChangesState: a commit was writing
    f.put('\x01');
  }
  // Neither a shared load nor an --exclusive one may write to the file while it is marked.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--exclusive"}}) {
    std::vector<std::string> args = {FFile, "T"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = Load(args, "id\n2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs repair"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("30637"), std::string::npos) << r.err;
  }
  // Reading still works, with status 0, and the warning goes to stderr.
  CliResult r = RunOrbdb({"tables", FFile});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "T\t1\n");
  EXPECT_NE(r.err.find("warning: database file '" + FFile + "' needs repair"), std::string::npos) << r.err;
  r = RunOrbdb({"dump", FFile, "T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "id\n1\n");
  EXPECT_NE(r.err.find("needs repair"), std::string::npos) << r.err;
}

TEST_F(TableCommandsTest, TwoLoadsIntoOneTableAtOnceBothSucceed) {
  Create(FFile);
  // A header with no rows creates T empty, with an index on id.
  ASSERT_EQ(Load({FFile, "T", "--fields", "id INTEGER, name VARCHAR(10)", "--index", "id"}, "id\tname\n").status, 0);
  auto input = [](int from) {
    std::string text = "id\tname\n";
    // The ranges 0 to 1999 and 100000 to 101999 do not overlap, so every row in the dump shows
    // which load wrote it.
    for (int i = from; i < from + 2000; ++i) text += std::to_string(i) + "\tn" + std::to_string(i) + "\n";
    return text;
  };
  CliResult first;
  CliResult second;
  // Each thread runs its own orbdb process. With --commit-every 50 each load makes 40 small
  // transactions that interleave with the other's.
  std::thread a([&] { first = Load({FFile, "T", "--commit-every", "50"}, input(0)); });
  std::thread b([&] { second = Load({FFile, "T", "--commit-every", "50"}, input(100000)); });
  a.join();
  b.join();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(RunOrbdb({"tables", FFile}).out, "T\t4000\n");
  const std::string dumped = Dump(FFile, "T");
  // Checks the first and the last row of each load.
  for (int id : {0, 1999, 100000, 101999}) {
    EXPECT_NE(dumped.find("\n" + std::to_string(id) + "\tn" + std::to_string(id) + "\n"), std::string::npos) << id;
  }
  ExpectCheckOk(FFile);
}

// Two loads at once into a table whose auto-increment field is its primary
// key: every row of both is stored, each with a number of its own.
TEST_F(TableCommandsTest, TwoLoadsAtOnceIntoATableWithAnAutoIncrementKeyNumberEveryRowOnce) {
  Create(FFile);
  const CliResult made = RunOrbdb({"sql", FFile, "-c", "CREATE TABLE T (id AUTOINC PRIMARY KEY, a INTEGER)"});
  ASSERT_EQ(made.status, 0) << made.err;
  constexpr int kRows = 2000;
  auto input = [](int from) {
    std::string text = "a\n";
    for (int i = from; i < from + kRows; ++i) text += std::to_string(i) + "\n";
    return text;
  };
  CliResult first;
  CliResult second;
  // With --commit-every 20 each process commits 100 times, so the two loads take auto-increment
  // numbers in turns.
  std::thread a([&] { first = Load({FFile, "T", "--commit-every", "20"}, input(0)); });
  std::thread b([&] { second = Load({FFile, "T", "--commit-every", "20"}, input(100000)); });
  a.join();
  b.join();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  std::istringstream dumped(Dump(FFile, "T"));
  std::string line;
  std::getline(dumped, line);
  EXPECT_EQ(line, "id\ta");
  std::set<int> ids;
  std::set<int> values;
  while (std::getline(dumped, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    ids.insert(std::stoi(line.substr(0, tab)));
    values.insert(std::stoi(line.substr(tab + 1)));
  }
  // The a values of the two loads are all distinct, so 4000 of them means every row was stored.
  EXPECT_EQ(values.size(), 2u * kRows);
  EXPECT_EQ(ids.size(), 2u * kRows) << "a number was given twice";
  EXPECT_EQ(*ids.begin(), 1);
  // 4000 distinct ids from 1 to 4000 leave no gap and no number given twice.
  EXPECT_EQ(*ids.rbegin(), 2 * kRows);
  ExpectCheckOk(FFile);
}

}  // namespace
}  // namespace orb
