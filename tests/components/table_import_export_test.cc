// The table component's import from and export to other datasets, over
// real database files: definitions taken over, records copied with a log
// of what fails, going on after errors, progress and its stop, positions
// restored, and records of a damaged table page skipped; and the dataset
// record copy they rest on, raising or going on after a refused post.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/dataset_copy.h"
#include "components/field.h"
#include "components/orb_database.h"
#include "components/orb_table.h"
#include "engine/table/page_header.h"
#include "tests/support/disk_scratch.h"
#include "tests/support/vector_dataset.h"

namespace orb::test {
namespace {

using orb::testing::DiskScratch;

// NUM integer, NAME string(10), NOTE memo: rows "1|r1|note 1", ...; every
// third row has no note.
std::unique_ptr<TVectorDataSet> Source(int rows) {
  auto data_set = std::make_unique<TVectorDataSet>(
      std::vector<TColumn>{{"NUM", ftInteger}, {"NAME", ftString, 10}, {"NOTE", ftMemo}});
  // Rows are numbered from 1, so for rows = 6 the keys are 1 to 6 and rows 3 and 6 get an empty
  // note; rows = 0 gives the same columns with no rows, used as an empty destination.
  for (int i = 1; i <= rows; ++i)
    data_set->AddRow({std::to_string(i), "r" + std::to_string(i), i % 3 == 0 ? "" : "note " + std::to_string(i)});
  return data_set;
}

// Every record of an open dataset as "NUM|NAME|NOTE" lines, from its first.
std::string Rows(TDataSet& data_set) {
  std::string text;
  // The cursor is moved to the first record and left at Eof, so position checks must be made
  // before calling this.
  data_set.First();
  while (!data_set.Eof()) {
    // Fields are joined with '|' and there is no separator before the first, so an empty memo
    // leaves a trailing '|', as in '3|r3|'.
    for (int i = 0; i < data_set.FieldCount(); ++i) text += (i ? "|" : "") + data_set.Fields()[i].AsString();
    text += "\n";
    data_set.Next();
  }
  return text;
}

// Builds the text Rows gives for a dataset filled by Source(rows), with the same every-third-row
// rule; ExpectedRows(3) is "1|r1|note 1\n2|r2|note 2\n3|r3|\n".
std::string ExpectedRows(int rows) {
  std::string text;
  for (int i = 1; i <= rows; ++i)
    text += std::to_string(i) + "|r" + std::to_string(i) + "|" + (i % 3 == 0 ? "" : "note " + std::to_string(i)) + "\n";
  return text;
}

class ImportExportTest : public ::testing::Test {
 protected:
  // A database component on a new file `file`, open.
  TORBDatabase& Database(const std::string& file) {
    // The counter gives each database component a distinct name (ImportDb1, ImportDb2, ...) across
    // all tests in the process, since tables refer to their database by that name.
    static int counter = 0;
    // Components live in unique_ptrs, so references handed out stay valid when the vector grows.
    FDatabases.push_back(std::make_unique<TORBDatabase>());
    TORBDatabase& db = *FDatabases.back();
    db.SetDatabaseName("ImportDb" + std::to_string(++counter));
    db.SetDatabaseFileName(FDir.File(file));
    // The file is created and then opened, so the returned database is ready for tables to be
    // created in it.
    db.CreateDatabase();
    db.Open();
    return db;
  }
  // Only names the table and its database; it is neither created nor opened, which is left to
  // ImportTable, CreateTable or Open.
  TORBTable& Table(TORBDatabase& db, const std::string& name) {
    FTables.push_back(std::make_unique<TORBTable>());
    TORBTable& table = *FTables.back();
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName(name);
    return table;
  }
  // Tables are closed and destroyed before their databases are closed.
  void TearDown() override {
    for (auto& table : FTables) table->Close();
    FTables.clear();
    for (auto& db : FDatabases) db->Close();
  }

  DiskScratch FDir;
  // Owns every database component the test made; the damaged-page test reaches the last one
  // through back() after closing it.
  std::vector<std::unique_ptr<TORBDatabase>> FDatabases;
  std::vector<std::unique_ptr<TORBTable>> FTables;
};

TEST_F(ImportExportTest, ImportFromAnyDatasetCreatesTheTableWithItsIndexes) {
  TORBDatabase& db = Database("a.orb");
  auto source = Source(50);
  TIndexDefs indexes;
  // The primary index is given an empty name; after import it is found as idxPrimaryKey.
  indexes.Add("", "NUM", ixPrimary | ixUnique);
  indexes.Add("ByName", "NAME", ixDescending);
  TORBTable& table = Table(db, "T");
  std::string log;
  // Takes the source, a log string and index definitions; true with an empty log means every
  // record and index was taken.
  EXPECT_TRUE(table.ImportTable(*source, log, &indexes)) << log;
  EXPECT_EQ(log, "");
  // The source was opened for the copy and is closed again.
  EXPECT_FALSE(source->Active());
  EXPECT_FALSE(table.Active());

  table.Open();
  EXPECT_EQ(Rows(table), ExpectedRows(50));
  // The string size 10 of the source column is kept.
  EXPECT_EQ(table.FieldByName("NAME").Size(), 10);
  ASSERT_NE(table.IndexDefs().FindIndex("idxPrimaryKey"), nullptr);
  EXPECT_TRUE(table.IndexDefs().Find("idxPrimaryKey").Options() & ixPrimary);
  table.SetIndexName("ByName");
  table.First();
  // ByName is descending on NAME, so the first record has the greatest string; compared character
  // by character, 'r9' is above 'r50' and every other name of r1 to r50.
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "r9");

  // Importing again replaces the table.
  table.Close();
  // The second import runs on a closed table with no index chosen; with three source rows the
  // earlier 50 are gone.
  table.SetIndexName("");
  auto fewer = Source(3);
  EXPECT_TRUE(table.ImportTable(*fewer));
  table.Open();
  EXPECT_EQ(Rows(table), ExpectedRows(3));
}

TEST_F(ImportExportTest, ImportLogsWhatItCannotTakeAndGoesOn) {
  TORBDatabase& db = Database("a.orb");
  auto source = Source(6);
  // Rows 2 and 5 repeat a key of the unique index.
  source->AddRow({"2", "again", ""});
  source->AddRow({"5", "again", ""});
  TIndexDefs indexes;
  indexes.Add("ByNum", "NUM", ixUnique);
  // An index with no fields is logged as not supported and skipped, and the import continues.
  indexes.Add("Odd", "", 0);
  TORBTable& table = Table(db, "T");
  // The log starts non-empty to show that the import appends to it.
  std::string log = "earlier\r\n";
  // Duplicate keys make the answer false, although the table is created and the other rows are
  // kept.
  EXPECT_FALSE(table.ImportTable(*source, log, &indexes));

  EXPECT_EQ(log.rfind("earlier\r\n", 0), 0u);
  EXPECT_NE(log.find("Cannot import index 'Odd'. Index type is not supported, index skipped"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error importing table. Cannot copy data due to error: "), std::string::npos) << log;
  // The repeats are counted as records 7 and 8 by their position in the source, not by their NUM
  // value.
  EXPECT_NE(log.find("Error copying table \"unknown\". Record #7 was not imported due to error: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Record #8 was not imported"), std::string::npos) << log;
  table.Open();
  // Both repeats were left out, so the import went on past the first failure.
  EXPECT_EQ(Rows(table), ExpectedRows(6));
  EXPECT_EQ(table.IndexDefs().FindIndex("Odd"), nullptr);
}

TEST_F(ImportExportTest, ImportThatCannotCreateTheTableAnswersFalse) {
  TORBDatabase& db = Database("a.orb");
  auto source = Source(2);
  TIndexDefs indexes;
  // An index on a column the source lacks makes the table creation fail.
  indexes.Add("ByMissing", "NOPE", 0);
  TORBTable& table = Table(db, "T");
  std::string log;
  EXPECT_FALSE(table.ImportTable(*source, log, &indexes));
  // The log starts with the creation error and no table is left behind.
  EXPECT_EQ(log.rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << log;
  EXPECT_FALSE(table.Exists());
}

TEST_F(ImportExportTest, ImportProgressAndItsStop) {
  TORBDatabase& db = Database("a.orb");
  auto source = Source(200);
  TORBTable& table = Table(db, "T");
  std::vector<int32_t> seen;
  // The handler gets the table, a percentage and a flag it can clear to stop.
  table.OnImportProgress = [&](TORBTable& sender, int32_t percent, bool&) {
    EXPECT_EQ(&sender, &table);
    seen.push_back(percent);
  };
  int events = 0;
  table.BeforeImport = [&](TDataSet&) { events += 1; };
  table.AfterImport = [&](TDataSet&) { events += 10; };
  EXPECT_TRUE(table.ImportTable(*source));
  // BeforeImport adds 1 and AfterImport adds 10, so 11 shows that each ran exactly once.
  EXPECT_EQ(events, 11);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 1);  // after the first of 200 records: 0.5 % rounded
  EXPECT_EQ(seen.back(), 100);
  // Percentages never fall, ending at 100 after the 200th record.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // Stopped after the first report: what was copied stays.
  table.OnImportProgress = [](TORBTable&, int32_t, bool& go_on) { go_on = false; };
  std::string log;
  // Clearing the flag at the first report ends the import with false and 'Terminated by User.'
  // logged.
  EXPECT_FALSE(table.ImportTable(*source, log));
  EXPECT_NE(log.find("Terminated by User.\r\n"), std::string::npos) << log;
  table.Open();
  // Only row 1 is present, so the stopped import still replaced the 200 rows of the first import.
  EXPECT_EQ(Rows(table), ExpectedRows(1));
}

TEST_F(ImportExportTest, ImportFromAnEngineTableKeepsItsEngineDefinitions) {
  TORBDatabase& from_db = Database("from.orb");
  TORBTable& from = Table(from_db, "SRC");
  // The source uses engine field definitions: an autoinc ID, a required 30-wide NAME and a
  // caZLIB-compressed BLOB.
  from.AdvFieldDefs().Add("ID", aftAutoInc);
  from.AdvFieldDefs().Add("NAME", aftString, 30, /*required=*/true);
  from.AdvFieldDefs().Add("PIC", aftBlob, 0, false, caZLIB, 6);
  from.AdvIndexDefs().Add("ByID", "ID", ixPrimary);
  from.CreateTable();
  from.Open();
  // The bytes contain a zero, so the length 11 is given explicitly; without it the string would
  // end at the zero.
  const std::string bytes("\x00\x01\xFF picture", 11);
  for (int i = 0; i < 5; ++i) {
    from.Append();
    from.FieldByName("NAME").SetAsString("n" + std::to_string(i));
    // Only records 0, 2 and 4 get a picture; the others leave PIC empty.
    if (i % 2 == 0) dynamic_cast<TBlobField&>(from.FieldByName("PIC")).SetAsBytes(bytes);
    from.Post();
  }
  from.Last();
  // Bookmark of the last record, compared after the import to show that the source's position is
  // kept.
  const TBookmark position = from.Bookmark();

  TORBDatabase& to_db = Database("to.orb");
  TORBTable& to = Table(to_db, "COPY");
  std::string log;
  EXPECT_TRUE(to.ImportTable(from, log)) << log;
  // An open source stays open where it was.
  EXPECT_TRUE(from.Active());
  EXPECT_EQ(from.CompareBookmarks(from.Bookmark(), position), 0);

  to.Open();
  EXPECT_EQ(Rows(to), Rows(from));
  // The destination's engine definitions match the source's: the autoinc type, the required flag
  // and the compression algorithm.
  EXPECT_EQ(to.AdvFieldDefs().Defs(0).FDataType, aftAutoInc);
  EXPECT_TRUE(to.AdvFieldDefs().Defs(1).FRequired);
  EXPECT_EQ(to.AdvFieldDefs().Defs(2).FBLOBCompressionAlgorithm, caZLIB);
  to.First();
  // The first record's BLOB, including its zero byte, reads back byte for byte.
  EXPECT_EQ(dynamic_cast<TBlobField&>(to.FieldByName("PIC")).AsBytes(), bytes);
}

TEST_F(ImportExportTest, ExportToAnyDataset) {
  TORBDatabase& db = Database("a.orb");
  auto rows = Source(40);
  TORBTable& table = Table(db, "T");
  // The table is filled by an import first, which leaves it closed.
  ASSERT_TRUE(table.ImportTable(*rows));

  // The destination's storage has the table's columns; the create
  // procedure sees the definitions it was given.
  auto destination = std::make_unique<TVectorDataSet>(
      std::vector<TColumn>{{"NUM", ftInteger}, {"NAME", ftString, 10, /*Required=*/true}, {"NOTE", ftMemo}});
  destination->Open();
  std::vector<std::string> given;
  // The create procedure only records the field definition names the destination holds when it is
  // called; it makes no storage.
  const auto create = [&] {
    for (int i = 0; i < destination->FieldDefs().Count(); ++i) given.push_back(destination->FieldDefs()[i].Name());
  };
  int events = 0;
  table.BeforeExport = [&](TDataSet&) { events += 1; };
  table.AfterExport = [&](TDataSet&) { events += 10; };
  std::string log;
  // Takes the destination, a create procedure and a log.
  EXPECT_TRUE(table.ExportTable(*destination, create, log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(events, 11);
  EXPECT_EQ(given, (std::vector<std::string>{"NUM", "NAME", "NOTE"}));
  // A closed table is closed again; the destination stays open, nothing
  // required.
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(destination->Active());
  EXPECT_FALSE(destination->FieldByName("NAME").Required());
  EXPECT_EQ(Rows(*destination), ExpectedRows(40));

  // An open table goes back to its record.
  table.Open();
  // MoveBy(7) from the first record lands on NUM 8, which is where the table is found after the
  // export.
  table.MoveBy(7);
  auto second = Source(0);
  // An empty create procedure and no log are passed; the destination from Source(0) already has
  // the columns.
  EXPECT_TRUE(table.ExportTable(*second, {}));
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldByName("NUM").AsInteger(), 8);
  EXPECT_EQ(Rows(*second), ExpectedRows(40));
}

TEST_F(ImportExportTest, ExportIntoAnEngineTableOfAnotherFile) {
  TORBDatabase& db = Database("a.orb");
  auto rows = Source(25);
  TORBTable& table = Table(db, "T");
  ASSERT_TRUE(table.ImportTable(*rows));

  TORBDatabase& other = Database("b.orb");
  TORBTable& copy = Table(other, "COPY");
  std::vector<int32_t> seen;
  // Only the percentages are kept; the stop flag is not touched.
  table.OnExportProgress = [&](TORBTable&, int32_t percent, bool&) { seen.push_back(percent); };
  std::string log;
  // The create procedure makes the table in the other file; the export leaves it open, since Rows
  // reads it without an Open.
  EXPECT_TRUE(table.ExportTable(copy, [&] { copy.CreateTable(); }, log)) << log;
  EXPECT_EQ(Rows(copy), ExpectedRows(25));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);

  // A create procedure that fails is logged; the answer is false.
  copy.Close();
  // The message of the exception thrown by the create procedure follows the fixed prefix and is
  // ended by CR LF.
  EXPECT_FALSE(table.ExportTable(copy, [] { throw EDatabaseError("no room"); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: no room\r\n");
}

TEST(DataSetCopyTest, RecordsThatCannotBePostedRaiseOrAreLeftOut) {
  auto source = Source(5);
  source->Open();
  // The source sits on its fourth record; the copy still begins at record 1, and afterwards the
  // source is back on NUM 4.
  source->MoveBy(3);
  {
    // Not ignoring errors: raised after its log entry, nothing half-made
    // stays, the source back where it was.
    auto destination = Source(0);
    destination->Open();
    destination->FailPosts(1);
    std::string log;
    // The refused post's message, 'Post refused', is what the copy raises.
    EXPECT_EQ(DbError([&] { CopyDataSetRecords(*source, *destination, log, {}); }), "Post refused");
    // The entry names the source "unknown" and is followed by an extra CR LF.
    EXPECT_EQ(log, "Error copying table \"unknown\". Record #1 was not imported due to error: Post refused\r\n\r\n");
    // Browse state with no rows shows that the refused insert was cancelled and not left pending.
    EXPECT_EQ(destination->State(), dsBrowse);
    EXPECT_TRUE(destination->Rows().empty());
    EXPECT_EQ(source->FieldByName("NUM").AsInteger(), 4);
  }
  auto destination = Source(0);
  destination->Open();
  destination->FailPosts(2);
  std::string log;
  TDataSetCopyOptions ignore;
  ignore.IgnoreErrors = true;
  // With IgnoreErrors the copy goes past refusals but still answers false.
  EXPECT_FALSE(CopyDataSetRecords(*source, *destination, log, ignore));
  EXPECT_NE(log.find("Record #2 was not imported"), std::string::npos) << log;
  std::string expected = ExpectedRows(5);
  // With two refused posts, records 1 and 2 are left out and the copy holds rows 3 to 5, which is
  // ExpectedRows(5) cut before '3|'.
  expected.erase(0, expected.find("3|"));
  EXPECT_EQ(Rows(*destination), expected);
}

// The offsets of the record pages of a database file.
std::vector<size_t> RecordPages(const std::vector<uint8_t>& bytes, size_t page_size) {
  std::vector<size_t> pages;
  // Steps forward byte by byte to the first 'ORBP' marker and counts pages from there; if there is
  // none, no full page fits after base and nothing is returned.
  size_t base = 0;
  while (base + 4 <= bytes.size() && std::memcmp(bytes.data() + base, "ORBP", 4) != 0) ++base;
  // Pages are taken every page_size bytes, and a partial page at the end is not examined.
  for (size_t at = base; at + page_size <= bytes.size(); at += page_size) {
    const uint8_t* p = bytes.data() + at;
    // A page counts when it starts with the marker and its 16-bit little-endian type at bytes 8
    // and 9 is the table-record type.
    if (std::memcmp(p, "ORBP", 4) == 0 && static_cast<uint16_t>(p[8] | p[9] << 8) == kPageTypeTableRecord)
      pages.push_back(at);
  }
  return pages;
}

TEST_F(ImportExportTest, RecordsOfADamagedPageAreSkippedAndLogged) {
  const std::string path = FDir.File("damaged.orb");
  {
    TORBDatabase& db = Database("damaged.orb");
    auto rows = Source(600);
    TORBTable& table = Table(db, "T");
    ASSERT_TRUE(table.ImportTable(*rows));
    // Tables are destroyed and the database closed before the file is read and rewritten below.
    FTables.clear();
    db.Close();
  }
  std::vector<uint8_t> bytes = testing::ReadAll(path);
  const std::vector<size_t> pages = RecordPages(bytes, 4096);
  // At least three record pages are needed so that pages.size() / 2 picks a page with record pages
  // on both sides; for 3 pages that is index 1.
  ASSERT_GE(pages.size(), 3u);
  // The middle record page no longer reads as a record page.
  const size_t page = pages[pages.size() / 2];
  // Only byte 8, the low byte of the type, is overwritten with the blob page type's value.
  bytes[page + 8] = static_cast<uint8_t>(kPageTypeTableBlob);
  testing::WriteAll(path, bytes);

  // The database component closed above is reopened on the rewritten file.
  TORBDatabase& db = *FDatabases.back();
  db.Open();
  TORBTable& damaged = Table(db, "T");
  damaged.Open();
  auto copy = std::make_unique<TVectorDataSet>(
      std::vector<TColumn>{{"NUM", ftInteger}, {"NAME", ftString, 10}, {"NOTE", ftMemo}});
  std::string log;
  // The table is closed before the export, so the export opens it itself.
  damaged.Close();
  EXPECT_FALSE(damaged.ExportTable(*copy, {}, log));

  // Every record of the page is named once, in order; the rest are copied.
  std::vector<int> skipped;
  // Collects the N of each 'Record #N corrupted and skipped.' entry; N starts 8 characters after
  // the match, the length of 'Record #'.
  for (size_t at = log.find("Record #"); at != std::string::npos; at = log.find("Record #", at + 1)) {
    const size_t end = log.find(" corrupted and skipped.\r\n", at);
    ASSERT_NE(end, std::string::npos) << log;
    skipped.push_back(std::stoi(log.substr(at + 8, end - at - 8)));
  }
  ASSERT_FALSE(skipped.empty()) << log;
  // Consecutive numbers show that the skipped records form one unbroken run.
  for (size_t i = 1; i < skipped.size(); ++i) EXPECT_EQ(skipped[i], skipped[i - 1] + 1);
  // Skipped and copied records together account for all 600.
  EXPECT_EQ(copy->Rows().size() + skipped.size(), 600u);
  std::string expected;
  for (int i = 1; i <= 600; ++i) {
    // Rows outside the skipped run are expected in order; if records 200 to 250 were skipped, 199
    // is followed by 251.
    if (i >= skipped.front() && i <= skipped.back()) continue;
    expected += std::to_string(i) + "|r" + std::to_string(i) + "|" + (i % 3 == 0 ? "" : "note " + std::to_string(i)) +
                "\n";
  }
  EXPECT_EQ(Rows(*copy), expected);
}

}  // namespace
}  // namespace orb::test
