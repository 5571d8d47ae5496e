// Live query results: a SELECT that is a plain view of one table, asked for
// live, hands back a cursor on the table itself, whose edits change the
// table; any other query hands back a read-only snapshot.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/sql/sql_live_result.h"
#include "tests/engine/sql/sql_fixture.h"
#include "tests/support/cli.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;

// Rows as "v1|v2|..." ("<null>" for null), from the first.
Strings RowsOf(TORBSQLResult& result) {
  Strings rows;
  result.Rewind();
  while (result.Next()) {
    std::string row;
    for (int32_t i = 0; i < result.ColumnCount(); ++i) {
      if (i > 0) row += '|';
      const TORBVariant& v = result.Value(i);
      row += v.IsNull() ? "<null>" : v.AsAnsiString();
    }
    rows.push_back(row);
  }
  return rows;
}

Strings NamesOf(const TORBSQLResult& result) {
  Strings names;
  for (const TORBSQLColumn& c : result.Columns()) names.push_back(WideToUtf8(c.FName));
  return names;
}

// The status a cursor refusal raised, or 0.
template <typename Fn>
int32_t StatusOf(Fn&& fn) {
  try {
    fn();
  } catch (const EORBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TORBVariant Int(int32_t v) {
  TORBVariant value;
  value.SetAsInteger(v);
  return value;
}
TORBVariant Text(const std::u16string& v) {
  TORBVariant value;
  value.SetAsWideString(v);
  return value;
}

class SqlLiveResultTest : public SqlTest {
 protected:
  SqlLiveResultTest() {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(10), v INTEGER, memo MEMO);"
        "CREATE UNIQUE INDEX t_id ON t (id);"
        "INSERT INTO t (id, name, v) VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), (5, 'e', 50)");
    FProcessor->FContext.FRequestLive = true;
  }

  // The result of `sql`, taken from the processor.
  std::unique_ptr<TORBSQLResult> Open(const std::string& sql) {
    Run(sql);
    std::unique_ptr<TORBSQLResult> result = FProcessor->TakeResult();
    EXPECT_NE(result, nullptr) << sql;
    return result;
  }
  // The rows of `sql` read by a processor of its own (a snapshot).
  Strings Table(const std::string& sql = "SELECT id, name, v FROM t ORDER BY id") {
    TORBSQLProcessor other(*FSession);
    other.ExecuteScript(sql);
    if (other.Result() == nullptr) {
      ADD_FAILURE() << "no rows from " << sql;
      return {};
    }
    return RowsOf(*other.Result());
  }
  // `sql` run by a processor of its own.
  void Change(const std::string& sql) {
    TORBSQLProcessor other(*FSession);
    other.ExecuteScript(sql);
  }
};

TEST_F(SqlLiveResultTest, EditsInsertsAndDeletesThroughTheViewChangeTheTable) {
  std::unique_ptr<TORBSQLResult> live = Open("SELECT id, name AS n, v FROM t WHERE v >= 20 ORDER BY id");
  ASSERT_TRUE(live->IsLive());
  EXPECT_FALSE(live->ReadOnly());
  EXPECT_FALSE(FProcessor->FReadOnly);
  EXPECT_EQ(NamesOf(*live), (Strings{"id", "n", "v"}));
  EXPECT_EQ(RowsOf(*live), (Strings{"2|b|20", "3|c|30", "4|d|40", "5|e|50"}));
  EXPECT_EQ(live->RowCount(), 4);

  live->Rewind();
  ASSERT_TRUE(live->Next());
  live->Edit();
  live->SetValue(1, Text(u"bb"));
  EXPECT_EQ(live->Value(1).AsAnsiString(), "bb");
  live->Post();
  EXPECT_EQ(live->Value(1).AsAnsiString(), "bb");
  // The next row is the one after the edited row.
  ASSERT_TRUE(live->Next());
  EXPECT_EQ(live->Value(0).AsInteger(), 3);
  live->Delete();
  ASSERT_TRUE(live->Next());
  EXPECT_EQ(live->Value(0).AsInteger(), 4);

  live->Insert();
  live->SetValue(0, Int(9));
  live->SetValue(1, Text(u"new"));
  live->SetValue(2, Int(90));
  live->Post();
  EXPECT_EQ(live->Value(0).AsInteger(), 9);
  // A cancelled insert leaves nothing behind, and the result where it was.
  live->Insert();
  live->SetValue(0, Int(8));
  live->Cancel();
  EXPECT_EQ(live->Value(0).AsInteger(), 9);

  EXPECT_EQ(Table(), (Strings{"1|a|10", "2|bb|20", "4|d|40", "5|e|50", "9|new|90"}));
  EXPECT_EQ(RowsOf(*live), (Strings{"2|bb|20", "4|d|40", "5|e|50", "9|new|90"}));

  // The last row deleted: nothing follows.
  live->Rewind();
  while (live->Next() && live->Value(0).AsInteger() != 9) {
  }
  live->Delete();
  EXPECT_FALSE(live->Next());
  EXPECT_EQ(Table("SELECT id FROM t WHERE id = 9"), Strings{});
}

// The view keeps showing what the WHERE condition lets through: a row
// edited out of it or inserted outside it is stored but no longer seen.
TEST_F(SqlLiveResultTest, RowsOutsideTheConditionAreStoredButNotShown) {
  std::unique_ptr<TORBSQLResult> live = Open("SELECT id, v FROM t WHERE v BETWEEN 20 AND 40");
  ASSERT_TRUE(live->IsLive());
  EXPECT_EQ(RowsOf(*live), (Strings{"2|20", "3|30", "4|40"}));
  live->Rewind();
  ASSERT_TRUE(live->Next());
  live->Edit();
  live->SetValue(1, Int(99));
  live->Post();
  // It stays the current row until the result moves on.
  EXPECT_EQ(live->Value(1).AsInteger(), 99);
  ASSERT_TRUE(live->Next());
  EXPECT_EQ(live->Value(0).AsInteger(), 3);
  live->Insert();
  live->SetValue(0, Int(7));
  live->SetValue(1, Int(5));
  live->Post();
  EXPECT_EQ(live->RowCount(), 2);
  EXPECT_EQ(RowsOf(*live), (Strings{"3|30", "4|40"}));
  EXPECT_EQ(Table("SELECT id, v FROM t WHERE id IN (2, 7) ORDER BY id"), (Strings{"2|99", "7|5"}));
  // A row another statement brings into the condition shows at once.
  Change("UPDATE t SET v = 25 WHERE id = 5");
  EXPECT_EQ(RowsOf(*live), (Strings{"3|30", "4|40", "5|25"}));
}

// Aliases name the result's columns and stand for their items in WHERE;
// ORDER BY goes by alias, position or a column outside the list, served
// by an index the table has or a temporary one.
TEST_F(SqlLiveResultTest, AliasesAndOrderFollowTheSelectList) {
  Run("UPDATE t SET name = 'z' WHERE id = 2");
  struct Case {
    std::string sql;
    Strings names;
    Strings rows;
  };
  const Case cases[] = {
      {"SELECT v AS id, id AS v FROM t WHERE id <= 20", {"id", "v"}, {"10|1", "20|2"}},
      {"SELECT id AS name, name FROM t WHERE id < 3", {"name", "name_1"}, {"1|a", "2|z"}},
      {"SELECT t.name, x.id FROM t x WHERE x.v > 30 ORDER BY 1 DESC", {"name", "id"}, {"e|5", "d|4"}},
      {"SELECT name AS n FROM t ORDER BY n", {"n"}, {"a", "c", "d", "e", "z"}},
      {"SELECT name FROM t ORDER BY id DESC", {"name"}, {"e", "d", "c", "z", "a"}},
      {"SELECT * FROM t WHERE id = 3", {"id", "name", "v", "memo"}, {"3|c|30|<null>"}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TORBSQLResult> live = Open(c.sql);
    ASSERT_TRUE(live->IsLive()) << c.sql;
    EXPECT_EQ(NamesOf(*live), c.names) << c.sql;
    EXPECT_EQ(RowsOf(*live), c.rows) << c.sql;
  }
  EXPECT_NE(Open("SELECT name FROM t ORDER BY name")->Plan().find("temporary index"), std::string::npos);
  EXPECT_EQ(Open("SELECT name FROM t ORDER BY id")->Plan().find("temporary index"), std::string::npos);
}

// A live result shows the rows, names and order the same query gives as a
// snapshot.
TEST_F(SqlLiveResultTest, LiveAndSnapshotResultsAgree) {
  Run("INSERT INTO t (id, name, v) VALUES (6, 'B', NULL), (7, NULL, 20), (8, 'b', 5), (9, 'A', 20)");
  const char* queries[] = {
      "SELECT * FROM t",
      "SELECT id, name FROM t WHERE name LIKE 'b%' OR v IS NULL",
      "SELECT name AS x, v FROM t WHERE v BETWEEN 10 AND 30 ORDER BY v DESC, id",
      "SELECT id, name FROM t ORDER BY name, id",
      "SELECT name, id FROM t ORDER BY 1 DESC, 2 DESC",
      "SELECT v AS id, id AS v FROM t WHERE id > 20 ORDER BY v",
      "SELECT id AS name, name FROM t WHERE name <> 'a' ORDER BY name",
      "SELECT x.id FROM t AS x WHERE x.v = 20 AND NOT x.id = 2 ORDER BY x.id DESC",
      "SELECT id FROM t WHERE UPPER(name) = 'B' ORDER BY v, id",
      "SELECT name AS \"名前\", id AS \"Ключ\" FROM t WHERE id < 3",
  };
  for (const char* sql : queries) {
    FProcessor->FContext.FRequestLive = false;
    std::unique_ptr<TORBSQLResult> snapshot = Open(sql);
    FProcessor->FContext.FRequestLive = true;
    std::unique_ptr<TORBSQLResult> live = Open(sql);
    ASSERT_TRUE(live->IsLive()) << sql;
    EXPECT_EQ(NamesOf(*live), NamesOf(*snapshot)) << sql;
    EXPECT_EQ(RowsOf(*live), RowsOf(*snapshot)) << sql;
  }
}

// Every query that is not a plain view of one table gives a snapshot,
// read-only, that does not follow later changes.
TEST_F(SqlLiveResultTest, OtherQueriesGiveReadOnlySnapshots) {
  const char* queries[] = {
      "SELECT v FROM t GROUP BY v",
      "SELECT COUNT(*) FROM t",
      "SELECT DISTINCT v FROM t",
      "SELECT id, v + 1 FROM t",
      "SELECT id, id FROM t",
      "SELECT *, id FROM t",
      "SELECT TOP 2 id FROM t",
      "SELECT id FROM t LIMIT 2",
      "SELECT id FROM t ORDER BY v + 1",
      "SELECT id FROM t ORDER BY memo",
      "SELECT 1",
  };
  for (const char* sql : queries) {
    std::unique_ptr<TORBSQLResult> result = Open(sql);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->IsLive()) << sql;
    EXPECT_TRUE(result->ReadOnly()) << sql;
    EXPECT_TRUE(FProcessor->FReadOnly) << sql;
    result->Rewind();
    ASSERT_TRUE(result->Next()) << sql;
    EXPECT_EQ(RaisedCode([&] { result->Edit(); }), kErrSQLResultReadOnly) << sql;
    EXPECT_EQ(RaisedCode([&] { result->Insert(); }), kErrSQLResultReadOnly) << sql;
    EXPECT_EQ(RaisedCode([&] { result->Delete(); }), kErrSQLResultReadOnly) << sql;
  }
  std::unique_ptr<TORBSQLResult> snapshot = Open("SELECT id, v FROM t WHERE id < 3 ORDER BY v + 0");
  Change("UPDATE t SET v = 0 WHERE id = 1");
  EXPECT_EQ(RowsOf(*snapshot), (Strings{"1|10", "2|20"}));
  // Live results are asked for.
  FProcessor->FContext.FRequestLive = false;
  EXPECT_FALSE(Open("SELECT id FROM t")->IsLive());
}

TEST_F(SqlLiveResultTest, MisuseIsRefusedWithItsCode) {
  std::unique_ptr<TORBSQLResult> live = Open("SELECT id, name FROM t WHERE id = 1");
  EXPECT_EQ(RaisedCode([&] { live->Edit(); }), kErrSQLResultNoRow);
  EXPECT_EQ(RaisedCode([&] { live->Value(0); }), kErrSQLResultNoRow);
  EXPECT_EQ(RaisedCode([&] { live->Post(); }), kErrSQLResultNotEditing);
  EXPECT_EQ(RaisedCode([&] { live->SetValue(0, Int(1)); }), kErrSQLResultNotEditing);
  ASSERT_TRUE(live->Next());
  live->Edit();
  EXPECT_EQ(RaisedCode([&] { live->Next(); }), kErrSQLResultEditing);
  EXPECT_EQ(RaisedCode([&] { live->Insert(); }), kErrSQLResultEditing);
  EXPECT_EQ(RaisedCode([&] { live->SetValue(2, Int(1)); }), kErrSetFieldValueNo);
  live->SetValue(1, Text(u"gone"));
  live->Cancel();
  EXPECT_EQ(live->Value(1).AsAnsiString(), "a");
  // A value that does not fit its field is refused, and nothing is cut.
  live->Edit();
  EXPECT_EQ(RaisedCode([&] { live->SetValue(1, Text(u"much too long")); }), kErrFieldValueTooLong);
  live->Cancel();
  EXPECT_EQ(Table("SELECT name FROM t WHERE id = 1"), Strings{"a"});
}

// A constraint failure keeps the row in edit, to be put right; a memo
// column is read and written as text.
TEST_F(SqlLiveResultTest, AConstraintFailureKeepsTheEditOpen) {
  std::unique_ptr<TORBSQLResult> live = Open("SELECT id, memo FROM t ORDER BY id");
  ASSERT_TRUE(live->Next());
  live->Edit();
  live->SetValue(0, Int(2));
  live->SetValue(1, Text(u"a longer note"));
  EXPECT_EQ(StatusOf([&] { live->Post(); }), kStatusConstraint);
  live->SetValue(0, Int(6));
  live->Post();
  EXPECT_EQ(Table("SELECT id, memo FROM t WHERE id IN (1, 6)"), Strings{"6|a longer note"});
  live->Insert();
  live->SetValue(0, Int(3));
  EXPECT_EQ(StatusOf([&] { live->Post(); }), kStatusConstraint);
  live->Cancel();
  EXPECT_EQ(Table("SELECT COUNT(*) FROM t"), Strings{"5"});
}

// A row inserted through a view of some columns takes the defaults of the
// others, memo defaults too.
TEST_F(SqlLiveResultTest, AnInsertFillsTheColumnsLeftOutWithTheirDefaults) {
  Run("CREATE TABLE d (id INTEGER, n INTEGER DEFAULT 7, m MEMO DEFAULT 'none', shown MEMO DEFAULT 'dflt')");
  std::unique_ptr<TORBSQLResult> live = Open("SELECT id, shown FROM d");
  ASSERT_TRUE(live->IsLive());
  live->Insert();
  live->SetValue(0, Int(1));
  live->Post();
  live->Insert();
  live->SetValue(0, Int(2));
  live->SetValue(1, Text(u"given"));
  live->Post();
  EXPECT_EQ(RowsOf(*live), (Strings{"1|dflt", "2|given"}));
  EXPECT_EQ(Table("SELECT id, n, m, shown FROM d ORDER BY id"), (Strings{"1|7|none|dflt", "2|7|none|given"}));
}

// A live result on a MEMORY table or a table of another file keeps the
// session it reads through, after its processor is gone.
TEST_F(SqlLiveResultTest, AResultOutlivesItsProcessor) {
  const std::u16string other_file = FScratch.WFile("other.orb");
  {
    TORBLocalSession other;
    other.FDatabaseFileName = other_file;
    other.CreateDatabase();
    other.SetConnected(true);
    TORBSQLProcessor processor(other);
    processor.ExecuteScript(std::string_view("CREATE TABLE o (x INTEGER); INSERT INTO o VALUES (41), (42)"));
    other.SetConnected(false);
  }
  Run("CREATE TABLE MEMORY live_m (k INTEGER, s VARCHAR(5)); INSERT INTO MEMORY live_m VALUES (1, 'x'), (2, 'y')");
  std::unique_ptr<TORBSQLResult> live = Open("SELECT k, s FROM MEMORY live_m WHERE k = 2");
  std::unique_ptr<TORBSQLResult> disk = Open("SELECT id FROM t WHERE id = 5");
  std::unique_ptr<TORBSQLResult> file = Open("SELECT x FROM \"" + WideToUtf8(other_file) + "\".o WHERE x > 41");
  ASSERT_TRUE(live->IsLive());
  ASSERT_TRUE(file->IsLive());
  FProcessor.reset();
  ASSERT_TRUE(live->Next());
  live->Edit();
  live->SetValue(1, Text(u"z"));
  live->Post();
  ASSERT_TRUE(disk->Next());
  disk->Delete();
  ASSERT_TRUE(file->Next());
  file->Edit();
  file->SetValue(0, Int(43));
  file->Post();
  disk.reset();
  live.reset();
  file.reset();
  EXPECT_EQ(Table("SELECT k, s FROM MEMORY live_m ORDER BY k"), (Strings{"1|x", "2|z"}));
  Change("DROP TABLE MEMORY live_m");
  EXPECT_EQ(Table("SELECT COUNT(*) FROM t"), Strings{"4"});
  EXPECT_EQ(Table("SELECT x FROM \"" + WideToUtf8(other_file) + "\".o"), (Strings{"41", "43"}));
}

// On a shared file: another session's change refuses a stale edit, a
// posted edit is seen by another process at once, and the view reads
// what another process stored.
TEST_F(SqlLiveResultTest, OnASharedFileOtherSessionsAndProcessesSeeTheChanges) {
  FProcessor.reset();
  FSession->SetConnected(false);
  FSession = std::make_unique<TORBLocalSession>();
  FSession->FDatabaseFileName = FScratch.WFile("sql.orb");
  FSession->FMultiUser = true;
  FSession->SetConnected(true);
  FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  FProcessor->FContext.FRequestLive = true;
  const std::string file = FScratch.File("sql.orb");
  const auto other_process = [&](const std::string& sql) {
    const CliResult r = RunOrbdb({"sql", file, "--tsv", "-c", sql});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };

  std::unique_ptr<TORBSQLResult> live = Open("SELECT id, name FROM t WHERE id >= 2 ORDER BY id");
  ASSERT_TRUE(live->Next());
  live->Edit();
  live->SetValue(1, Text(u"mine"));
  live->Post();
  EXPECT_EQ(other_process("SELECT name FROM t WHERE id = 2"), "mine\n");

  // The row is read, then changed by another process: the edit is refused.
  ASSERT_TRUE(live->Next());
  EXPECT_EQ(live->Value(0).AsInteger(), 3);
  other_process("UPDATE t SET name = 'theirs' WHERE id = 3");
  EXPECT_EQ(StatusOf([&] { live->Edit(); }), kStatusUpdateModified);
  EXPECT_EQ(live->Value(1).AsAnsiString(), "theirs");
  live->Edit();
  live->SetValue(1, Text(u"again"));
  live->Post();
  other_process("DELETE FROM t WHERE id = 5; INSERT INTO t (id, name) VALUES (6, 'f')");
  EXPECT_EQ(RowsOf(*live), (Strings{"2|mine", "3|again", "4|d", "6|f"}));

  // A second session of this process works on the same rows.
  auto second = std::make_unique<TORBLocalSession>();
  second->FDatabaseFileName = FScratch.WFile("sql.orb");
  second->FMultiUser = true;
  second->SetConnected(true);
  {
    TORBSQLProcessor processor(*second);
    processor.FContext.FRequestLive = true;
    processor.ExecuteScript("SELECT id, name FROM t WHERE id = 4");
    TORBSQLResult& theirs = *processor.Result();
    ASSERT_TRUE(theirs.IsLive());
    ASSERT_TRUE(theirs.Next());
    live->Rewind();
    while (live->Next() && live->Value(0).AsInteger() != 4) {
    }
    live->Delete();
    EXPECT_EQ(StatusOf([&] { theirs.Edit(); }), kStatusUpdateDeleted);
  }
  second->SetConnected(false);
  EXPECT_EQ(other_process("SELECT id FROM t ORDER BY id"), "1\n2\n3\n6\n");
}

TEST_F(SqlLiveResultTest, AReadOnlyDatabaseGivesAViewThatRefusesChanges) {
  FProcessor.reset();
  FSession->SetConnected(false);
  FSession = std::make_unique<TORBLocalSession>();
  FSession->FDatabaseFileName = FScratch.WFile("sql.orb");
  FSession->FReadOnly = true;
  FSession->SetConnected(true);
  FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
  FProcessor->FContext.FRequestLive = true;
  std::unique_ptr<TORBSQLResult> live = Open("SELECT id FROM t WHERE id = 1");
  EXPECT_TRUE(live->IsLive());
  EXPECT_TRUE(live->ReadOnly());
  EXPECT_TRUE(FProcessor->FReadOnly);
  ASSERT_TRUE(live->Next());
  EXPECT_EQ(RaisedCode([&] { live->Edit(); }), kErrSQLResultReadOnly);
  EXPECT_EQ(RaisedCode([&] { live->Delete(); }), kErrSQLResultReadOnly);
}

}  // namespace
}  // namespace orb::test
