/*
 * Tests TORBSqlScriptWriter by writing a table's script, running it into a new database file and
 * comparing what was stored. Script drives the writer in header, table, footer order and gathers
 * the text it emits. Rows reads back each field's stored bytes, BLOBs through a stream, so any
 * change shows. The tests cover every field type with edge values, and defaults and autoinc
 * settings kept across repeated round trips. They also cover the exact default layout with quoted
 * names, progress and stopping, and the PostgreSQL and SQLite dialects.
 */
#include "engine/copy/sql_script_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_processor.h"
#include "tests/support/disk_scratch.h"
#include "tests/support/raised.h"

namespace orb {
namespace {

using test::RaisedCode;

// A database file of its own with an SQL processor on it.
struct Database {
  Database(const testing::DiskScratch& scratch, const std::string& name) {
    session = std::make_unique<TORBLocalSession>();
    session->FDatabaseFileName = scratch.WFile(name);
    session->CreateDatabase();
    session->SetConnected(true);
    processor = std::make_unique<TORBSQLProcessor>(*session);
  }
  // The processor is dropped first because it was built on the session.
  ~Database() {
    processor.reset();
    session->SetConnected(false);
  }
  void Run(const std::string& sql) { processor->ExecuteScript(sql); }

  std::unique_ptr<TORBLocalSession> session;
  std::unique_ptr<TORBSQLProcessor> processor;
};

// A table's cursor, open, with a record buffer.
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

// The writer hands its text to the callback piece by piece. WriteHeader, WriteTable and
// WriteFooter are called in that order on the open table, and a progress answer that stops the
// table raises out of this helper.
std::string Script(TORBLocalSession& session, const std::u16string& table, const TORBExportToSqlOptions& options,
                   const TORBCopyProgress& progress = {}) {
  std::string script;
  TORBSqlScriptWriter writer(options, [&](std::string_view text) { script += text; });
  OpenTable open(session, table);
  writer.WriteHeader();
  writer.WriteTable(open.cursor, progress);
  writer.WriteFooter();
  return script;
}

// Default options write only the definition; Data adds the rows as INSERT statements.
TORBExportToSqlOptions WithData() {
  TORBExportToSqlOptions options;
  options.Data = true;
  return options;
}

// Every row as the exact stored bytes of each field (BLOBs read whole),
// so that a value that changes in the least is seen.
std::vector<std::vector<std::string>> Rows(TORBLocalSession& session, const std::u16string& table) {
  OpenTable open(session, table);
  TORBLocalCursor& cursor = open.cursor;
  std::vector<std::vector<std::string>> rows;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(grmNext) == grrOK) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < cursor.FFieldDefs.GetCount(); ++i) {
      const TORBFieldDef& def = *cursor.FFieldDefs.GetDef(i);
      if (IsBLOBFieldType(def.FBaseFieldType)) {
        // A field with no BLOB stream still gives a "blob:" entry with no bytes after it.
        TORBLocalBLOBStream* blob = cursor.InternalCreateBlobStream(false, false, i, bomRead, true);
        std::string bytes;
        if (blob != nullptr) {
          bytes.resize(static_cast<size_t>(blob->GetSize()));
          blob->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
          cursor.InternalCloseBLOB(blob);
        }
        row.push_back("blob:" + bytes);
        continue;
      }
      TORBVariant value;
      cursor.GetFieldValue(value, i, true);
      // Other values are compared as their raw data bytes, not as text, so a lost digit or
      // millisecond shows as a difference.
      row.push_back(value.IsNull() ? "<null>"
                                   : std::string(static_cast<const char*>(value.Data()),
                                                 static_cast<size_t>(value.DataSize())));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Covers each field type, a default holding both kinds of quote, LARGEINT limits, and an index on
// a descending, case-insensitive key plus a second column.
constexpr const char* kEveryType =
    "CREATE TABLE T (id INTEGER PRIMARY KEY, c CHAR(6), v VARCHAR(40) DEFAULT 'it''s \"x\"' NOT NULL, "
    "w WIDEVARCHAR(20), s8 SHORTINT, s16 SMALLINT, "
    "big LARGEINT MINVALUE -9223372036854775807 MAXVALUE 9000000000000000000, "
    "b8 BYTE, u16 WORD, u32 CARDINAL, f32 SINGLE DEFAULT 1.5, f64 DOUBLE, money CURRENCY, yes BOOLEAN, "
    "d DATE, t TIME, dt DATETIME, ts TIMESTAMP, fixed BYTES(4), var VARBYTES(8), bin BLOB, pic GRAPHIC, "
    "m MEMO, fm FORMATTEDMEMO, wm WIDEMEMO, "
    "INDEX byname (v DESC NOCASE, c))";

// Rows with the values that are easy to lose on the way: the last digit
// of a double, milliseconds, quotes, line ends, characters outside the
// code page, bytes that are not text.
constexpr const char* kEveryTypeRows =
    "INSERT INTO T values (1, 'ab', 'O''Brien', 'Ωmega ☃', -128, -32768, -9223372036854775807, 255, 65535, "
    "4294967295, 0.1, 0.30000000000000004, 922337203685477.5807, TRUE, DATE '2024-02-29', TIME '23:59:59', "
    "TIMESTAMP '2024-05-17 12:30:15.123', TIMESTAMP '1900-01-01 00:00:00.001', MimeToBin('AAEC/w=='), "
    "MimeToBin('AP8A'), MimeToBin('AAECAwQFBgcICQ=='), MimeToBin('iVBORw0KGgo='), "
    "'line one\r\nline ''two''', 'plain', '日本語 Ω');"
    "INSERT INTO T (id, v, f64, t, yes) values (2, 'x', 1.7976931348623157e308, TIME '13:05:09.250', FALSE);"
    "INSERT INTO T (id, v, f64, f32, d) values (3, 'y', -4.9e-324, 3.4028235e38, DATE '0001-01-01');";

TEST(SqlScriptWriterTest, ScriptRebuildsEveryTypeAndValue) {
  testing::DiskScratch scratch;
  Database source(scratch, "source.orb");
  source.Run(kEveryType);
  source.Run(kEveryTypeRows);
  const std::string script = Script(*source.session, u"T", WithData());

  Database copy(scratch, "copy.orb");
  copy.Run(script);
  // The stored bytes of all three rows must match between source and copy.
  EXPECT_EQ(Rows(*source.session, u"T"), Rows(*copy.session, u"T")) << script;
  ASSERT_EQ(3u, Rows(*copy.session, u"T").size());
  // The definition too: the copy's script is the same text.
  EXPECT_EQ(script, Script(*copy.session, u"T", WithData()));
  EXPECT_NE(std::string::npos, script.find("'2024-05-17 12:30:15.123'"));
  EXPECT_NE(std::string::npos, script.find("0.30000000000000004"));
  EXPECT_NE(std::string::npos, script.find("'Ωmega ☃'"));
  EXPECT_NE(std::string::npos, script.find("'日本語 Ω'"));
}

TEST(SqlScriptWriterTest, StringDefaultSurvivesRepeatedRoundTrips) {
  testing::DiskScratch scratch;
  Database first(scratch, "0.orb");
  first.Run("CREATE TABLE T (a VARCHAR(30) DEFAULT 'it''s \"x\"', n INTEGER DEFAULT 7, at DATETIME DEFAULT NOW)");
  const std::string script = Script(*first.session, u"T", {});
  EXPECT_NE(std::string::npos, script.find("DEFAULT 'it''s \"x\"'")) << script;
  std::string previous = script;
  // Each round builds a new file from the previous round's script, so a default that shifted
  // slightly on each pass would show by the third round.
  for (int round = 1; round <= 3; ++round) {
    Database next(scratch, std::to_string(round) + ".orb");
    next.Run(previous);
    const std::string again = Script(*next.session, u"T", {});
    EXPECT_EQ(script, again) << "round " << round;
    // Only n is given, so column a takes its default, which must read back as it's "x" with both
    // quotes intact.
    next.Run("INSERT INTO T (n) values (1)");
    OpenTable open(*next.session, u"T");
    open.cursor.InternalFirst();
    ASSERT_EQ(grrOK, open.cursor.GetRecordBuffer(grmNext));
    TORBVariant value;
    open.cursor.GetFieldValue(value, 0, true);
    EXPECT_EQ("it's \"x\"", value.AsAnsiString());
    previous = again;
  }
}

TEST(SqlScriptWriterTest, DefaultScriptAsDesigned) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  db.Run("CREATE TABLE \"my table\" (\"select\" INTEGER, \"a-b\" TIME, plain VARCHAR(5))");
  db.Run("INSERT INTO \"my table\" values (1, TIME '13:05:09', 'x')");
  const std::string definition = Script(*db.session, u"my table", {});
  // Names that are keywords or hold a space or dash are put in single quotes while plain stays
  // bare. The table is dropped before it is created, and lines end in CR LF.
  EXPECT_EQ(
      "DROP TABLE 'my table';\r\n"
      "CREATE TABLE 'my table' (\r\n"
      "  'select' INTEGER,\r\n"
      "  'a-b' TIME,\r\n"
      "  plain VARCHAR(5)\r\n"
      ");\r\n"
      "\r\n",
      definition);
  const std::string with_data = Script(*db.session, u"my table", WithData());
  // A TIME value is written through ToDate with a format rather than as a literal.
  EXPECT_NE(std::string::npos,
            with_data.find("INSERT INTO 'my table' values (1, ToDate('13:05:09','HH24:NN:SS'), 'x');"))
      << with_data;
  Database copy(scratch, "b.orb");
  copy.Run(with_data);
  EXPECT_EQ(Rows(*db.session, u"my table"), Rows(*copy.session, u"my table"));
}

TEST(SqlScriptWriterTest, AutoincSettingsSurvive) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  db.Run("CREATE TABLE A (id AUTOINC(INCREMENT 5, INITIALVALUE 100, MAXVALUE 100000, CYCLED), n INTEGER);"
         "INSERT INTO A (n) values (1)");
  const std::string script = Script(*db.session, u"A", WithData());
  EXPECT_NE(std::string::npos, script.find("id AUTOINC(INCREMENT 5, INITIALVALUE 100, MAXVALUE 100000, CYCLED)"))
      << script;
  Database copy(scratch, "b.orb");
  copy.Run(script);
  EXPECT_EQ(script, Script(*copy.session, u"A", WithData()));
  // One more insert on each side must give equal rows, so the copy's counter continues from the
  // same point as the source's.
  copy.Run("INSERT INTO A (n) values (2)");
  db.Run("INSERT INTO A (n) values (2)");
  EXPECT_EQ(Rows(*db.session, u"A"), Rows(*copy.session, u"A"));
}

TEST(SqlScriptWriterTest, ProgressCountsRowsAndCanStop) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  db.Run("CREATE TABLE E (a INTEGER); CREATE TABLE T (a INTEGER)");
  int calls = 0;
  Script(*db.session, u"E", WithData(), [&](int64_t, int64_t) { return ++calls, true; });
  EXPECT_EQ(0, calls);  // an empty table: nothing to tell, nothing divided by its count
  db.Run("START TRANSACTION");
  for (int i = 0; i < 50; ++i) db.Run("INSERT INTO T values (" + std::to_string(i) + ")");
  db.Run("COMMIT");
  std::vector<int64_t> seen;
  // Unlike CopyTable, which answers false, the script writer raises kErrCopyTerminated when
  // progress answers false. Answering false at 10 makes that the tenth and last call.
  EXPECT_EQ(kErrCopyTerminated, RaisedCode([&] {
              Script(*db.session, u"T", WithData(), [&](int64_t done, int64_t total) {
                EXPECT_EQ(50, total);
                seen.push_back(done);
                return done < 10;
              });
            }));
  EXPECT_EQ(10u, seen.size());
  EXPECT_EQ(10, seen.back());
}

TEST(SqlScriptWriterTest, ServerDialectsQuoteAndMapTheirWay) {
  testing::DiskScratch scratch;
  Database db(scratch, "a.orb");
  // The table name holds a double quote, which both dialects must double inside their
  // double-quoted names.
  db.Run("CREATE TABLE \"Odd \"\"T\" (Id INTEGER PRIMARY KEY, ok BOOLEAN, raw VARBYTES(2), at TIMESTAMP, "
         "name VARCHAR(10), INDEX ByName (name NOCASE))");
  db.Run("INSERT INTO \"Odd \"\"T\" values (1, TRUE, MimeToBin('AP8='), TIMESTAMP '2024-05-17 12:30:15.5', 'a')");
  TORBExportToSqlOptions options = WithData();
  options.Dialect = sdPostgreSQL;
  // PostgreSQL maps VARBYTES to BYTEA and TIMESTAMP to TIMESTAMP(3), and writes bytes in '\x' hex
  // form. It pads milliseconds to three digits, names the index by joining table and index names
  // with an underscore, and turns NOCASE into lower().
  const std::string pg = Script(*db.session, u"Odd \"T", options);
  EXPECT_NE(std::string::npos, pg.find("CREATE TABLE \"Odd \"\"T\" (")) << pg;
  EXPECT_NE(std::string::npos, pg.find("\"raw\" BYTEA")) << pg;
  EXPECT_NE(std::string::npos, pg.find("\"at\" TIMESTAMP(3)")) << pg;
  EXPECT_NE(std::string::npos, pg.find("(1, TRUE, '\\x00ff', '2024-05-17 12:30:15.500', 'a');")) << pg;
  EXPECT_NE(std::string::npos, pg.find("CREATE INDEX \"Odd \"\"T_ByName\" ON \"Odd \"\"T\" (lower(\"name\"));")) << pg;
  options.Dialect = sdSQLite;
  // SQLite writes bytes as an X'' literal and keeps NOCASE as a collation.
  const std::string lite = Script(*db.session, u"Odd \"T", options);
  EXPECT_NE(std::string::npos, lite.find("(1, TRUE, X'00ff', '2024-05-17 12:30:15.500', 'a');")) << lite;
  EXPECT_NE(std::string::npos, lite.find("(\"name\" COLLATE NOCASE)")) << lite;
}

}  // namespace
}  // namespace orb
