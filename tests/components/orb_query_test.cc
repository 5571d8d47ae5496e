// The query component over a real database file: scripts run for their
// effect and for a result, rows affected around unpreparing, parameters
// found in the text and kept across text changes, live and read-only
// results, master-detail queries and the errors of empty or short texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/data_source.h"
#include "components/field.h"
#include "components/orb_database.h"
#include "components/orb_query.h"
#include "components/orb_table.h"
#include "components/query_result_table.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/local_cursor.h"
#include "engine/platform/codepage.h"
#include "engine/sql/sql_result.h"
#include "tests/support/disk_scratch.h"

namespace orb::test {
namespace {

using orb::testing::DiskScratch;
using orb::testing::ErrorCodeOf;

// Runs fn and reports the first exception it throws: the fixed text "engine error" for an
// EORBException, the message of an EDatabaseError, or an empty string when fn returns normally.
// The EORBException clause is tried first, so an exception matching both types yields the fixed
// text. Any other exception passes through to the test.
std::string DatabaseErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EORBException&) {
    return "engine error";
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return {};
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each SetUp takes the next number, so the first fixture names its database "QueryDb1", the
    // next "QueryDb2", and queries bound by name reach this test's database.
    static int counter = 0;
    FDatabaseName = "QueryDb" + std::to_string(++counter);
    FDatabase = std::make_unique<TORBDatabase>();
    FDatabase->SetDatabaseFileName(FDir.File("q.orb"));
    FDatabase->SetDatabaseName(FDatabaseName);
    FDatabase->CreateDatabase();
    FDatabase->Open();
    // Seeds five rows that the tests count on: grp 1 holds ids 1, 3 and 5, grp 2 holds ids 2 and
    // 4, and every note is left empty.
    Exec(
        "CREATE TABLE people (id INTEGER, name VARCHAR(20), grp INTEGER, note MEMO);\n"
        "INSERT INTO people (id, name, grp) VALUES (1, 'ann', 1);\n"
        "INSERT INTO people (id, name, grp) VALUES (2, 'bob', 2);\n"
        "INSERT INTO people (id, name, grp) VALUES (3, 'cid', 1);\n"
        "INSERT INTO people (id, name, grp) VALUES (4, 'dee', 2);\n"
        "INSERT INTO people (id, name, grp) VALUES (5, 'eve', 1)");
  }
  void TearDown() override {
    // The queries are destroyed before the database is closed, so none of them outlives an open
    // database.
    FQueries.clear();
    FDatabase->Close();
  }

  // Each query is owned by FQueries, so the returned reference stays valid until TearDown even as
  // the vector grows. An empty sql leaves the text unset for tests that set it another way.
  TORBQuery& Query(const std::string& sql = {}) {
    FQueries.push_back(std::make_unique<TORBQuery>());
    TORBQuery& q = *FQueries.back();
    q.SetDatabaseName(FDatabaseName);
    if (!sql.empty()) q.SetSQLText(sql);
    return q;
  }

  void Exec(const std::string& sql) {
    // A stack query that is gone when Exec returns; used only for statements run for their effect.
    TORBQuery q;
    q.SetDatabaseName(FDatabaseName);
    q.SetSQLText(sql);
    q.ExecSQL();
  }

  // The values of `field` in the order the dataset shows them.
  static std::vector<std::string> Column(TDataSet& d, const std::string& field) {
    std::vector<std::string> values;
    // Walks from First to Eof, so the dataset is left at Eof afterwards; an id of 2 comes back as
    // "2".
    for (d.First(); !d.Eof(); d.Next()) values.push_back(d.FieldByName(field).AsString());
    return values;
  }

  static std::vector<std::string> ParamNames(TORBQuery& q) {
    std::vector<std::string> names;
    for (int i = 0; i < q.ParamCount(); ++i) names.push_back(q.Params()[i].Name());
    return names;
  }

  DiskScratch FDir;
  std::string FDatabaseName;
  std::unique_ptr<TORBDatabase> FDatabase;
  std::vector<std::unique_ptr<TORBQuery>> FQueries;
};

TEST_F(QueryTest, AScriptRunsEveryCommandAndOpensTheLastResult) {
  // The UPDATE moves ann (id 1) into grp 7, so only the last SELECT's rows ("ann") are opened and
  // the middle SELECT's result is dropped.
  TORBQuery& q = Query(
      "UPDATE people SET grp = 7 WHERE id = 1;\n"
      "SELECT name FROM people WHERE grp = 2;\n"
      "SELECT name FROM people WHERE grp = 7");
  q.Open();
  EXPECT_EQ(Column(q, "name"), (std::vector<std::string>{"ann"}));
  EXPECT_FALSE(FDatabase->SilentMode());  // silent only while the text ran
  q.Close();

  // A text whose last command returns no rows gives nothing to open, and
  // its commands have run.
  TORBQuery& update = Query("UPDATE people SET grp = 8 WHERE grp = 7");
  // Opening a text with no result throws, yet the UPDATE has already run: the check below finds
  // exactly id 1 in grp 8.
  EXPECT_NE(ErrorCodeOf([&] { update.Open(); }), 0);
  EXPECT_FALSE(update.Active());
  EXPECT_FALSE(update.Prepared());
  TORBQuery& check = Query("SELECT id FROM people WHERE grp = 8");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 1);

  // ExecSQL is refused on an open query with the kSDataSetOpen message.
  EXPECT_EQ(DatabaseErrorOf([&] { check.ExecSQL(); }), kSDataSetOpen);
}

TEST_F(QueryTest, RowsAffectedReadsTheProcessorWhilePreparedAndTheKeptCountAfter) {
  TORBQuery& q = Query("UPDATE people SET name = 'x' WHERE grp = 1");
  // -1 means no count is known yet; it stays -1 after Prepare until something runs.
  EXPECT_EQ(q.RowsAffected(), -1);
  q.Prepare();
  EXPECT_TRUE(q.Prepared());
  EXPECT_EQ(q.RowsAffected(), -1);  // nothing ran yet
  q.ExecSQL();
  EXPECT_TRUE(q.Prepared());  // the explicit preparation stays
  // grp 1 holds ids 1, 3 and 5, so three rows change.
  EXPECT_EQ(q.RowsAffected(), 3);
  q.UnPrepare();
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.RowsAffected(), 3);
  // With the only query closed and unprepared, the database reports no datasets.
  EXPECT_EQ(FDatabase->DataSetCount(), 0);

  // Without Prepare, ExecSQL prepares for itself and unprepares again.
  q.SetSQLText("DELETE FROM people WHERE grp = 2; UPDATE people SET grp = 9 WHERE id = 5");
  q.ExecSQL();
  EXPECT_FALSE(q.Prepared());
  // The DELETE removes ids 2 and 4 and the UPDATE touches id 5: 2 + 1 = 3.
  EXPECT_EQ(q.RowsAffected(), 3);  // summed over the script

  // A failing command stops the script; the ones before it count.
  q.SetSQLText("UPDATE people SET grp = 6 WHERE id = 1; UPDATE nowhere SET a = 1");
  EXPECT_NE(ErrorCodeOf([&] { q.ExecSQL(); }), 0);
  EXPECT_FALSE(q.Prepared());
  // The first UPDATE changes id 1, then the unknown table stops the script; the count keeps that 1
  // and the query is unprepared again.
  EXPECT_EQ(q.RowsAffected(), 1);

  // Opening a result counts no rows.
  q.SetSQLText("SELECT * FROM people");
  q.Open();
  // Only ids 1, 3 and 5 remain after the DELETE above; closing the result sets the count back to
  // -1.
  EXPECT_EQ(q.RecordCount(), 3);
  q.Close();
  EXPECT_EQ(q.RowsAffected(), -1);
}

TEST_F(QueryTest, EmptyShortAndUnlexableTextsAreRefusedAndLeaveTheQueryUnprepared) {
  struct Case {
    std::vector<std::string> lines;
    int32_t code;
  };
  // No lines at all, a one-letter line and an empty line get the query's own codes; the
  // unterminated quote and the comment-only text get engine codes.
  const Case cases[] = {
      {{}, kErrQueryNoSQL},
      {{"x"}, kErrQueryTextTooShort},
      {{""}, kErrQueryTextTooShort},
      {{"SELECT * FROM people WHERE name = 'ann"}, 30061},
      {{"-- nothing but a comment"}, 30145},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's first line.
    SCOPED_TRACE(c.lines.empty() ? "(no lines)" : c.lines[0]);
    TORBQuery& q = Query();
    q.SetSQL(c.lines);
    EXPECT_EQ(ErrorCodeOf([&] { q.Open(); }), c.code);
    EXPECT_EQ(ErrorCodeOf([&] { q.ExecSQL(); }), c.code);
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    if (!c.lines.empty()) {
      // Prepare is only tried when there are lines; the no-lines case checks just Open and
      // ExecSQL.
      EXPECT_EQ(ErrorCodeOf([&] { q.Prepare(); }), c.code);
      EXPECT_FALSE(q.Prepared());
    }
    // A refused text leaves the database flags at zero, as for a query that never prepared.
    EXPECT_EQ(q.DBFlags(), 0u);
  }
  EXPECT_EQ(FDatabase->DataSetCount(), 0);
}

TEST_F(QueryTest, ChangingTheTextClosesAndUnprepares) {
  TORBQuery& q = Query("SELECT id FROM people");
  q.Prepare();
  q.Open();
  // Preparing an open query is refused with kErrQueryPrepareOpen.
  EXPECT_EQ(ErrorCodeOf([&] { q.Prepare(); }), kErrQueryPrepareOpen);
  q.SetSQLText("SELECT id FROM people");  // the same text: nothing changes
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(q.Prepared());

  // A different text closes and unprepares at once; the new text selects grp 2, ids 2 and 4.
  q.SetSQLText("SELECT id FROM people WHERE grp = 2");
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0u);
  q.Open();
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"2", "4"}));

  // Unpreparing an open query leaves its result readable.
  q.Close();
  q.Prepare();
  q.Open();
  // UnPrepare while open drops the preparation but not the rows already opened.
  q.UnPrepare();
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"2", "4"}));

  // Closing an explicitly prepared query keeps it prepared.
  q.Close();
  q.Prepare();
  q.Open();
  q.Close();
  EXPECT_TRUE(q.Prepared());
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
  q.Close();
  // SetPrepared(false) unprepares like UnPrepare, and the flags go back to zero.
  q.SetPrepared(false);
  EXPECT_EQ(q.DBFlags(), 0u);
}

TEST_F(QueryTest, ClosingTheDatabaseClosesAndUnpreparesTheQuery) {
  TORBQuery& q = Query("SELECT id FROM people");
  q.Prepare();
  q.Open();
  // Closing the database takes the open, prepared query down with it.
  FDatabase->Close();
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0u);
  FDatabase->Open();
  // The query prepares again on its own and sees all five rows.
  q.Open();
  EXPECT_EQ(q.RecordCount(), 5);
}

TEST_F(QueryTest, QueriesOnTheInMemoryDatabase) {
  TORBQuery& q = Query();
  // The name "MEMORY" selects the in-memory database instead of the fixture's file.
  q.SetDatabaseName("MEMORY");
  EXPECT_TRUE(q.InMemory());
  q.SetSQLText(
      "CREATE TABLE query_mem (id INTEGER, name VARCHAR(10));"
      "INSERT INTO query_mem VALUES (1, 'one'); INSERT INTO query_mem VALUES (2, 'two')");
  q.ExecSQL();
  q.SetSQLText("SELECT id, name FROM query_mem WHERE id > 1");
  // A live result on a single plain table can be edited; the row with id 2 gets the name "deux".
  q.SetRequestLive(true);
  q.Open();
  EXPECT_TRUE(q.CanModify());
  q.Edit();
  q.FieldByName("name").SetAsString("deux");
  q.Post();
  q.Close();
  q.SetRequestLive(false);
  // Without the live request the same text opens read-only but shows the posted value.
  q.Open();
  EXPECT_FALSE(q.CanModify());
  EXPECT_EQ(Column(q, "name"), (std::vector<std::string>{"deux"}));
  q.Close();
  // Removes the table this test created in the in-memory database.
  q.SetSQLText("DROP TABLE query_mem");
  q.ExecSQL();
}

TEST_F(QueryTest, AResultTableTypesItsColumnsByTheirValuesAndGoesAway) {
  // Helpers that build an integer or a string variant; a default TORBVariant serves as null.
  auto Int = [](int32_t v) {
    TORBVariant value;
    value.SetAsInteger(v);
    return value;
  };
  auto Text = [](const std::string& v) {
    TORBVariant value;
    value.SetAsAnsiString(v);
    return value;
  };
  std::vector<TORBSQLColumn> columns = {
      {u"A", aftUnknown, 0}, {u"S", aftString, 2}, {u"N", aftAutoInc, 0}, {u"Z", aftUnknown, 0}};
  std::vector<std::vector<TORBVariant>> rows;
  rows.push_back({TORBVariant(), Text("hello"), Int(7), TORBVariant()});
  rows.push_back({Int(41), Text("x"), Int(8), TORBVariant()});
  TORBSQLResult result(std::move(columns), std::move(rows), "");

  std::unique_ptr<TORBQueryResultTable> table = TORBQueryResultTable::Create(result, true);
  std::unique_ptr<TORBLocalCursor> cursor = table->TakeCursor();
  ASSERT_NE(cursor, nullptr);
  // The cursor can be taken only once; a second call gives nullptr.
  EXPECT_EQ(table->TakeCursor(), nullptr);
  const TORBFieldDefs& defs = cursor->FVisibleFieldDefs;
  ASSERT_EQ(defs.GetCount(), 4);
  // A takes its type from its one non-null value, 41.
  EXPECT_EQ(defs.GetDef(0)->FAdvancedFieldType, aftInteger);
  EXPECT_EQ(defs.GetDef(1)->FAdvancedFieldType, aftString);
  // The size grows from the declared 2 to 5, the length of "hello".
  EXPECT_EQ(defs.GetDef(1)->FFieldSize, 5);
  // An auto-increment column becomes a plain integer in the result.
  EXPECT_EQ(defs.GetDef(2)->FAdvancedFieldType, aftInteger);
  // A column of only nulls falls back to a string.
  EXPECT_EQ(defs.GetDef(3)->FAdvancedFieldType, aftString);
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  EXPECT_TRUE(cursor->FReadOnly);

  TORBTable temp;
  temp.SetTemporary(true);
  // The result lives in a temporary table under the name the result table reports, so a TORBTable
  // with that name can see it.
  temp.SetTableName(WideToAnsi(table->TableName()));
  EXPECT_TRUE(temp.Exists());
  cursor->CloseTable();
  cursor.reset();
  table.reset();
  // The temporary table is gone once the cursor is closed and both objects are destroyed.
  EXPECT_FALSE(temp.Exists());
}

TEST_F(QueryTest, ParametersAreFoundInTheTextAndKeptByNameAcrossChanges) {
  // The ? becomes Param1, :ID and :id name one parameter because names match without regard to
  // case, and the double quotes allow a name with a space.
  TORBQuery& q = Query("SELECT id FROM people WHERE grp = ? AND (id = :ID OR name = :\"the name\" OR id = :id)");
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"Param1", "ID", "the name"}));
  q.Params()[0].SetAsInteger(1);
  q.ParamByName("id").SetAsInteger(3);
  q.ParamByName("THE NAME").SetAsString("eve");
  q.Open();
  // grp = 1 narrows to ids 1, 3 and 5; id = 3 or name = 'eve' leaves 3 and 5.
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"3", "5"}));

  // A new text finds its own list; a name it keeps keeps its value.
  q.SetSQLText("SELECT id FROM people WHERE id >= :id AND grp = :grp");
  EXPECT_FALSE(q.Active());
  // id keeps its value 3 and stays bound from the old list; grp is new and unbound.
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"id", "grp"}));
  EXPECT_EQ(q.ParamByName("id").AsInteger(), 3);
  EXPECT_TRUE(q.ParamByName("id").Bound());
  EXPECT_FALSE(q.ParamByName("grp").Bound());
  q.ParamByName("grp").SetAsInteger(2);
  q.Open();
  // id >= 3 and grp = 2 leave only id 4.
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"4"}));
  q.Close();

  // A name spelled like a positional one is that parameter.
  q.SetSQLText("SELECT id FROM people WHERE id = ? OR id = :param1 OR id = ?");
  // :param1 spells the name given to the first ?, so it is that parameter, and the last ? becomes
  // Param2.
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"Param1", "Param2"}));
  q.Params()[0].SetAsInteger(2);
  q.Params()[1].SetAsInteger(5);
  q.Open();
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"2", "5"}));
  q.Close();

  // Marks inside quotes and comments are text.
  q.SetSQLText("SELECT id FROM people WHERE name <> 'a:b' -- :c\n AND name <> \"?\" AND id < ?");
  // The colon inside 'a:b', the :c after -- and the ? inside double quotes are not parameters;
  // only the final ? counts.
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"Param1"}));

  // Without ParamCheck the list is the user's.
  q.SetParamCheck(false);
  q.SetSQLText("SELECT id FROM people WHERE id = :other");
  // With ParamCheck off a new text does not rebuild the list, so the old Param1 stays and :other
  // is not added.
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"Param1"}));
}

TEST_F(QueryTest, AQuotedLoneColonIsKeptVerbatimAndIsNoParameter) {
  // Adds a row whose name is a lone colon, id 9 in grp 3.
  Exec("INSERT INTO people (id, name, grp) VALUES (9, ':', 3)");
  TORBQuery& q = Query("SELECT id, name FROM people WHERE name = \":\"");
  EXPECT_EQ(q.ParamCount(), 0);
  // The quoted colon reaches the statement text unchanged.
  EXPECT_NE(q.Text().find("\":\""), std::string::npos);
  q.Open();
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"9"}));
  EXPECT_EQ(q.FieldByName("name").AsString(), ":");

  q.SetSQLText("SELECT id FROM people WHERE name = \":\" OR id = :id");
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"id"}));
  q.ParamByName("id").SetAsInteger(1);
  q.Open();
  // Both the quoted colon row (id 9) and the bound id 1 match.
  EXPECT_EQ(Column(q, "id"), (std::vector<std::string>{"1", "9"}));
}

TEST_F(QueryTest, ParameterValuesReachTheStatementByTheirTypes) {
  TORBQuery& insert = Query("INSERT INTO people (id, name, grp, note) VALUES (:id, :name, :grp, :note)");
  insert.ParamByName("id").SetAsInteger(20);
  insert.ParamByName("name").SetAsString("memo");
  insert.ParamByName("grp").SetAsLargeInt(4);
  // A memo of 3003 characters: 3000 'm' followed by "end".
  insert.ParamByName("note").SetAsMemo(std::string(3000, 'm') + "end");
  insert.ExecSQL();
  EXPECT_EQ(insert.RowsAffected(), 1);

  // A time parameter takes the time of day of its date-time value.
  Exec("CREATE TABLE times (id INTEGER, t TIME)");
  TORBQuery& time_insert = Query("INSERT INTO times VALUES (1, :t)");
  // The date-time value holds day 45000 plus 10.5 hours; as a time parameter only the 10.5 / 24
  // fraction is stored, and that is what reads back.
  time_insert.ParamByName("t").SetAsDateTime(45000.0 + 10.5 / 24);
  time_insert.ParamByName("t").SetDataType(ftTime);
  time_insert.ExecSQL();
  TORBQuery& times = Query("SELECT t FROM times");
  times.Open();
  EXPECT_NEAR(times.FieldByName("t").AsDateTime(), 10.5 / 24, 1e-9);

  // A typed parameter without a value is null of its type.
  TORBQuery& q = Query("SELECT id, note FROM people WHERE grp = :grp OR grp = :none");
  q.ParamByName("grp").SetAsInteger(4);
  // A typed but unset parameter is null, and grp = NULL matches no row, so only the row inserted
  // in grp 4 (id 20) comes back.
  q.ParamByName("none").SetDataType(ftInteger);
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 20);
  EXPECT_EQ(q.FieldByName("note").AsString(), std::string(3000, 'm') + "end");
}

TEST_F(QueryTest, ALiveResultEditsTheTableAndOtherResultsAreReadOnly) {
  // The alias remark still maps to the note column of the table, and the names sort eve, cid, ann.
  TORBQuery& live = Query("SELECT id, note AS remark, name FROM people WHERE grp = 1 ORDER BY name DESC");
  live.SetRequestLive(true);
  live.Open();
  EXPECT_TRUE(live.CanModify());
  EXPECT_EQ(live.FieldCount(), 3);
  EXPECT_EQ(Column(live, "name"), (std::vector<std::string>{"eve", "cid", "ann"}));
  // The first row here is eve (id 5); it becomes zoe with a memo, and fay is appended as id 6.
  live.First();
  live.Edit();
  live.FieldByName("name").SetAsString("zoe");
  live.FieldByName("remark").SetAsString("a memo written through the result");
  live.Post();
  live.Append();
  live.FieldByName("id").SetAsInteger(6);
  live.FieldByName("name").SetAsString("fay");
  live.Post();
  live.Close();

  TORBQuery& copy = Query("SELECT id, name, note FROM people ORDER BY id");
  copy.Open();
  EXPECT_FALSE(copy.CanModify());
  // Read in id order, id 5 now shows as zoe and the new id 6 row as fay; only id 5 has a note.
  EXPECT_EQ(Column(copy, "name"), (std::vector<std::string>{"ann", "bob", "cid", "dee", "zoe", "fay"}));
  EXPECT_EQ(Column(copy, "note"), (std::vector<std::string>{"", "", "", "", "a memo written through the result", ""}));
  // Editing a non-live result is refused with kSDataSetReadOnly.
  EXPECT_EQ(DatabaseErrorOf([&] { copy.Edit(); }), kSDataSetReadOnly);
  // The copy reads both ways and by record number.
  copy.Last();
  EXPECT_EQ(copy.FieldByName("id").AsInteger(), 6);
  copy.Prior();
  EXPECT_EQ(copy.FieldByName("id").AsInteger(), 5);
  // Record numbers start at 1, so id 5 is the fifth record.
  EXPECT_EQ(copy.RecNo(), 5);

  // Asking for a live result is not enough for a query that computes,
  // joins or limits; nor for a read-only database or query.
  const char* const computed[] = {
      "SELECT id, name || '!' AS shout FROM people",
      "SELECT DISTINCT grp FROM people",
      "SELECT a.id FROM people a, people b WHERE a.id = b.id",
      "SELECT TOP 2 id FROM people",
  };
  // For each text the live request is refused: the result is read-only while open, and after Close
  // ReadOnly reads false again.
  for (const char* sql : computed) {
    SCOPED_TRACE(sql);
    TORBQuery& q = Query(sql);
    q.SetRequestLive(true);
    q.Open();
    EXPECT_FALSE(q.CanModify());
    EXPECT_TRUE(q.ReadOnly());
    q.Close();
    EXPECT_FALSE(q.ReadOnly());  // the setting is the user's again
  }
  TORBQuery& read_only = Query("SELECT id, name FROM people");
  read_only.SetRequestLive(true);
  // A query set read-only gets no live result even when it asks for one.
  read_only.SetReadOnly(true);
  read_only.Open();
  EXPECT_FALSE(read_only.CanModify());
}

TEST_F(QueryTest, RefreshRunsAReadOnlyQueryAgain) {
  TORBQuery& copy = Query("SELECT id FROM people WHERE grp = 2");
  copy.Open();
  TORBQuery& live = Query("SELECT id FROM people WHERE grp = 2");
  live.SetRequestLive(true);
  live.Open();
  Exec("INSERT INTO people (id, name, grp) VALUES (10, 'new', 2)");
  // The read-only copy keeps its two rows until Refresh runs the query again, which picks up id
  // 10.
  EXPECT_EQ(copy.RecordCount(), 2);
  copy.Refresh();
  EXPECT_EQ(Column(copy, "id"), (std::vector<std::string>{"2", "4", "10"}));
  // The live result also shows the inserted row after Refresh.
  live.Refresh();
  EXPECT_EQ(Column(live, "id"), (std::vector<std::string>{"2", "4", "10"}));
}

TEST_F(QueryTest, ADetailQueryFollowsItsMaster) {
  // The master yields grp 1 and then grp 2.
  TORBQuery& master = Query("SELECT DISTINCT grp FROM people ORDER BY grp");
  TDataSource master_source;
  master_source.SetDataSet(&master);
  TORBQuery& detail = Query("SELECT id, grp FROM people WHERE grp = :GRP ORDER BY id");
  detail.SetDataSource(&master_source);
  master.Open();
  detail.Open();
  EXPECT_EQ(Column(detail, "id"), (std::vector<std::string>{"1", "3", "5"}));
  // :GRP takes the master's current grp without being marked bound.
  EXPECT_FALSE(detail.ParamByName("grp").Bound());

  master.Next();
  // Moving the master to grp 2 reopens the detail with ids 2 and 4; back on grp 1 it has three
  // rows again.
  EXPECT_EQ(Column(detail, "id"), (std::vector<std::string>{"2", "4"}));
  master.First();
  EXPECT_EQ(detail.RecordCount(), 3);

  std::vector<TField*> master_fields, detail_fields;
  // The link pairs the master's grp field with the detail's own grp field, one each.
  detail.GetDetailLinkFields(master_fields, detail_fields);
  ASSERT_EQ(master_fields.size(), 1u);
  EXPECT_EQ(master_fields[0], &master.FieldByName("grp"));
  ASSERT_EQ(detail_fields.size(), 1u);
  EXPECT_EQ(detail_fields[0], &detail.FieldByName("grp"));

  // A value the user binds wins over the master's.
  detail.ParamByName("grp").SetAsInteger(2);
  master.Next();
  EXPECT_EQ(Column(detail, "id"), (std::vector<std::string>{"2", "4"}));
  master.First();
  EXPECT_EQ(Column(detail, "id"), (std::vector<std::string>{"2", "4"}));

  // Links that would lead back to a query are refused.
  TDataSource detail_source;
  detail_source.SetDataSet(&detail);
  // Linking the master to the detail, or the detail to its own source, would form a loop. Both are
  // refused with kSCircularDataLink, and the earlier links stay as they were.
  EXPECT_EQ(DatabaseErrorOf([&] { master.SetDataSource(&detail_source); }), kSCircularDataLink);
  EXPECT_EQ(DatabaseErrorOf([&] { detail.SetDataSource(&detail_source); }), kSCircularDataLink);
  EXPECT_EQ(master.DataSource(), nullptr);
  EXPECT_EQ(detail.DataSource(), &master_source);
  detail.Close();
  master.Close();
}

TEST_F(QueryTest, ProviderOperations) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // A single table is named for a one-table SELECT (a subquery in the select list does not count),
  // for INSERT, UPDATE and DELETE. A comma list, a JOIN, a derived table and CREATE TABLE give an
  // empty name.
  const Case cases[] = {
      {"SELECT * FROM people WHERE id = 1", "people"},
      {"SELECT (SELECT MAX(id) FROM other) FROM people p ORDER BY 1", "people"},
      {"SELECT * FROM people, other", ""},
      {"SELECT * FROM people JOIN other ON people.id = other.id", ""},
      {"SELECT * FROM (SELECT * FROM people) s", ""},
      {"INSERT INTO people VALUES (1)", "people"},
      {"UPDATE people SET id = 2", "people"},
      {"DELETE FROM people WHERE id = 1", "people"},
      {"CREATE TABLE t (a INTEGER)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql).PSGetTableName(), c.table);
  }

  TORBQuery& q = Query("SELECT id FROM people WHERE id = :id");
  // An empty command text leaves the query's text as it was.
  q.PSSetCommandText("");
  EXPECT_EQ(q.Text(), "SELECT id FROM people WHERE id = :id");
  q.PSSetCommandText("DELETE FROM people WHERE id = :id");
  TParams values;
  // The parameter named "ID" matches :id because names ignore case, so the DELETE removes the row
  // with id 2.
  values.CreateParam(ftInteger, "ID", ptInput).SetAsInteger(2);
  q.PSSetParams(values);
  // The provider's parameter list is the query's own Params object.
  EXPECT_EQ(&q.PSGetParams(), &q.Params());
  q.PSExecute();
  EXPECT_EQ(q.RowsAffected(), 1);
}

}  // namespace
}  // namespace orb::test
