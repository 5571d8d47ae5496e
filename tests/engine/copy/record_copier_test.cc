/*
 * Tests CopyTable, CopyRecords and CopyPercent over real database files. Database opens or creates
 * a file and runs SQL on it, and OpenTable holds a cursor with its record buffer for the direct
 * record copy. Fill builds table T with a second index and a given number of rows inside one
 * transaction. The tests check that definitions and rows arrive and which targets are refused.
 * They also check what a stopped copy leaves, how a field that cannot be assigned and a damaged
 * record page are logged, and the percentages reported for progress.
 */
#include "engine/copy/record_copier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_result.h"
#include "engine/table/page_header.h"
#include "tests/support/disk_scratch.h"
#include "tests/support/raised.h"

namespace orb {
namespace {

using test::RaisedCode;

struct Database {
  // With create false the file is only reopened, as after its bytes have been altered on disk.
  Database(const testing::DiskScratch& scratch, const std::string& name, bool create = true) {
    session = std::make_unique<TORBLocalSession>();
    session->FDatabaseFileName = scratch.WFile(name);
    if (create) session->CreateDatabase();
    session->SetConnected(true);
    processor = std::make_unique<TORBSQLProcessor>(*session);
  }
  // The processor is released before the session disconnects, since it was built on the session.
  ~Database() {
    processor.reset();
    session->SetConnected(false);
  }
  void Run(const std::string& sql) { processor->ExecuteScript(sql); }
  // The rows of `table` as one line each, by SELECT.
  std::string Select(const std::string& sql) {
    processor->ExecuteScript(sql);
    TORBSQLResult* result = processor->Result();
    std::string text;
    // A null result yields empty text.
    while (result != nullptr && result->Next()) {
      for (int32_t i = 0; i < result->ColumnCount(); ++i) {
        const TORBVariant& v = result->Value(i);
        text += (i ? "|" : "") + (v.IsNull() ? std::string("null") : v.AsAnsiString());
      }
      text += "\n";
    }
    return text;
  }

  std::unique_ptr<TORBLocalSession> session;
  std::unique_ptr<TORBSQLProcessor> processor;
};

// Opens a table by name with empty definition lists and gives the cursor its record buffer; the
// destructor frees the buffer before closing the table.
struct OpenTable {
  OpenTable(TORBLocalSession& session, const std::u16string& name) {
    cursor.FSession = &session;
    cursor.FTableName = name;
    cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    buffer = cursor.AllocateRecordBuffer();
    cursor.FCurrentRecordBuffer = buffer;
  }
  ~OpenTable() {
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
  }
  TORBLocalCursor cursor;
  uint8_t* buffer = nullptr;
};

constexpr const char* kTable =
    "CREATE TABLE T (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, stamp TIMESTAMP, note MEMO, raw BLOB, "
    "INDEX byname (name DESC NOCASE));";

void Fill(Database& db, int rows) {
  db.Run(kTable);
  // All inserts run in one transaction, committed at the end.
  db.Run("START TRANSACTION");
  for (int i = 1; i <= rows; ++i)
    db.Run("INSERT INTO T values (" + std::to_string(i) + ", 'n" + std::to_string(i) +
           "', TIMESTAMP '2024-05-17 12:30:15.123', 'memo', MimeToBin('AAEC'))");
  db.Run("COMMIT");
}

TEST(RecordCopierTest, CopyTableCopiesDefinitionAndRowsIntoAnotherFile) {
  testing::DiskScratch scratch;
  Database source(scratch, "s.orb");
  Database destination(scratch, "d.orb");
  Fill(source, 100);
  std::string log;
  std::vector<int64_t> seen;
  TORBCopyTableOptions options;
  // Progress is reported per record with the source's row count as the total, so the first call
  // sees 1 and the last 100.
  options.Records.Progress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(100, total);
    seen.push_back(done);
    return true;
  };
  ASSERT_TRUE(CopyTable(*source.session, u"T", *destination.session, u"Copy", log, options));
  EXPECT_EQ("", log);
  const std::string all = "SELECT id, name, stamp, note FROM ";
  EXPECT_EQ(source.Select(all + "T"), destination.Select(all + "Copy"));
  EXPECT_FALSE(destination.session->GetInTransaction());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(1, seen.front());
  EXPECT_EQ(100, seen.back());
  OpenTable copy(*destination.session, u"Copy");
  // Two index definitions arrive, with byname second and still descending.
  ASSERT_EQ(2, copy.cursor.FIndexDefs.GetCount());
  EXPECT_EQ("byname", copy.cursor.FIndexDefs.GetIndexDef(1)->GetName());
  EXPECT_TRUE(copy.cursor.FIndexDefs.GetIndexDef(1)->GetIndexColumn(0)->FDescending);
  // The NOT NULL came along.
  EXPECT_ANY_THROW(destination.Run("INSERT INTO Copy (id) values (500)"));
}

TEST(RecordCopierTest, RefusalsAndOverwrite) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  Fill(db, 3);
  std::string log;
  // The target name differs only in case and is still taken as the same table.
  EXPECT_EQ(kErrCopyIntoItself, RaisedCode([&] { CopyTable(*db.session, u"T", *db.session, u"t", log, {}); }));
  EXPECT_NE(std::string::npos, log.find("into it self")) << log;
  db.Run("CREATE TABLE Other (a INTEGER); INSERT INTO Other values (1)");
  log.clear();
  // An existing table is refused by default and left with its one row.
  EXPECT_EQ(kErrCopyTableExists, RaisedCode([&] { CopyTable(*db.session, u"T", *db.session, u"Other", log, {}); }));
  EXPECT_NE(std::string::npos, log.find("Table '")) << log;
  EXPECT_EQ("1\n", db.Select("SELECT a FROM Other"));
  // Ignoring errors: logged, answered false, nothing raised.
  TORBCopyTableOptions ignore;
  ignore.IgnoreErrors = true;
  log.clear();
  EXPECT_FALSE(CopyTable(*db.session, u"T", *db.session, u"Other", log, ignore));
  EXPECT_NE(std::string::npos, log.find("already exists"));
  TORBCopyTableOptions overwrite;
  overwrite.Overwrite = true;
  log.clear();
  // With Overwrite the existing table is replaced, so it holds the 3 rows of T.
  EXPECT_TRUE(CopyTable(*db.session, u"T", *db.session, u"Other", log, overwrite));
  EXPECT_EQ("3\n", db.Select("SELECT count(*) FROM Other"));
}

TEST(RecordCopierTest, StoppedCopyAnswersFalseAndKeepsWhatWasCopied) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  Fill(db, 100);
  std::string log;
  TORBCopyTableOptions options;
  // Answering false once 30 records are done stops the copy; the 30 already written stay and no
  // transaction stays open.
  options.Records.Progress = [](int64_t done, int64_t) { return done < 30; };
  EXPECT_FALSE(CopyTable(*db.session, u"T", *db.session, u"Half", log, options));
  EXPECT_EQ("Terminated by User.\r\n", log);
  EXPECT_EQ("30\n", db.Select("SELECT count(*) FROM Half"));
  EXPECT_FALSE(db.session->GetInTransaction());
}

TEST(RecordCopierTest, FieldThatCannotBeAssigned) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  // Column a is text in S and an integer in D: '12' and '7' convert, but 'x' in record 2 does not.
  db.Run("CREATE TABLE S (a VARCHAR(10), b INTEGER); INSERT INTO S values ('12', 1); INSERT INTO S values ('x', 2);"
         "INSERT INTO S values ('7', 3);"
         "CREATE TABLE D (a INTEGER, b INTEGER)");
  OpenTable source(*db.session, u"S");
  {
    // Not ignoring: raised after its log entry, and no row stays.
    OpenTable destination(*db.session, u"D");
    std::string log;
    EXPECT_NE(0, RaisedCode([&] { CopyRecords(source.cursor, destination.cursor, log, {}); }));
    EXPECT_NE(std::string::npos,
              log.find("Error copying table \"S\". Record #2, field 'a' was copied with Null value due to error: "))
        << log;
  }
  EXPECT_EQ("", db.Select("SELECT a, b FROM D"));
  EXPECT_FALSE(db.session->GetInTransaction());
  {
    OpenTable destination(*db.session, u"D");
    std::string log;
    TORBCopyRecordsOptions ignore;
    ignore.IgnoreErrors = true;
    // With errors ignored and a batch size of 2, record 2 gets NULL in a and the call answers
    // false. All three rows still arrive, even though the failed call above already walked this
    // source cursor.
    ignore.BatchSize = 2;
    EXPECT_FALSE(CopyRecords(source.cursor, destination.cursor, log, ignore));
    EXPECT_NE(std::string::npos, log.find("Record #2, field 'a'")) << log;
  }
  EXPECT_EQ("12|1\nnull|2\n7|3\n", db.Select("SELECT a, b FROM D"));
}

TEST(RecordCopierTest, RecordsOfADamagedPageAreSkippedAndLogged) {
  testing::DiskScratch scratch;
  constexpr int kRows = 800;
  { Database source(scratch, "s.orb"); Fill(source, kRows); }
  // The middle record page no longer reads as a record page.
  std::vector<uint8_t> bytes = testing::ReadAll(scratch.File("s.orb"));
  std::vector<size_t> pages;
  size_t base = 0;
  while (base + 4 <= bytes.size() && std::memcmp(bytes.data() + base, "ORBP", 4) != 0) ++base;
  for (size_t at = base; at + 4096 <= bytes.size(); at += 4096) {
    const uint8_t* p = bytes.data() + at;
    // The page type is read from bytes 8 and 9 as a little-endian 16-bit number.
    if (std::memcmp(p, "ORBP", 4) == 0 && static_cast<uint16_t>(p[8] | p[9] << 8) == kPageTypeTableRecord)
      pages.push_back(at);
  }
  // At least three record pages are needed so that the middle one is neither the first nor the
  // last.
  ASSERT_GE(pages.size(), 3u);
  // Overwrites the low byte of the type so the middle record page reads as a BLOB page.
  bytes[pages[pages.size() / 2] + 8] = static_cast<uint8_t>(kPageTypeTableBlob);
  testing::WriteAll(scratch.File("s.orb"), bytes);

  Database source(scratch, "s.orb", /*create=*/false);
  Database destination(scratch, "d.orb");
  std::string log;
  // Not ignoring errors: a record that cannot be read is still only
  // logged, and the copy goes on.
  EXPECT_FALSE(CopyTable(*source.session, u"T", *destination.session, u"Copy", log, {}));
  std::vector<int> skipped;
  // Collects N from each "Record #N corrupted and skipped." entry in the log.
  for (size_t at = log.find("Record #"); at != std::string::npos; at = log.find("Record #", at + 1)) {
    const size_t end = log.find(" corrupted and skipped.\r\n", at);
    ASSERT_NE(end, std::string::npos) << log;
    skipped.push_back(std::stoi(log.substr(at + 8, end - at - 8)));
  }
  ASSERT_FALSE(skipped.empty()) << log;
  std::string expected;
  for (int i = 1; i <= kRows; ++i) {
    if (i < skipped.front() || i > skipped.back()) expected += std::to_string(i) + "\n";
  }
  // The skipped records form one unbroken run of ids, and every row outside that run is copied in
  // order.
  EXPECT_EQ(skipped.back() - skipped.front() + 1, static_cast<int>(skipped.size()));
  EXPECT_EQ(expected, destination.Select("SELECT id FROM Copy"));
}

TEST(RecordCopierTest, ProgressPercent) {
  struct Case {
    int64_t done, total;
    int32_t min, max, percent;
  };
  // An empty total counts as 100 percent, and other counts round to the nearest value, so 2 of 3
  // gives 67. With min and max both 40 the result is 40. Totals as large as 2^47 still give 50 and
  // 75 without overflow.
  const Case cases[] = {{0, 0, 0, 100, 100},  {1, 3, 0, 100, 33},    {2, 3, 0, 100, 67},
                        {3, 3, 0, 100, 100},  {5, 10, 0, 99, 50},    {1, 2, 40, 40, 40},
                        {int64_t{1} << 40, int64_t{1} << 41, 0, 100, 50},
                        {int64_t{3} << 45, int64_t{1} << 47, 0, 100, 75}};
  for (const Case& c : cases)
    EXPECT_EQ(c.percent, CopyPercent(c.done, c.total, c.min, c.max)) << c.done << " of " << c.total;
}

}  // namespace
}  // namespace orb
