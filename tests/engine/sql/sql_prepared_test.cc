// Prepared scripts: lexed once, their statements (and a single-table
// SELECT's plan) kept between runs and fed new parameter values in place.
// A run of the prepared script must give what the same text run afresh
// with the same values gives; it must parse again exactly when the
// parameters or the table's structure no longer fit what it kept.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/expr/sql_params.h"
#include "engine/sql/sql_prepared.h"
#include "tests/engine/sql/sql_fixture.h"
#include "tests/support/cli.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;
// Sets the values of one run into the parameter list.
using Bind = std::function<void(TORBSQLParams&)>;

// A typed value converts what is set into its type: each setter starts
// from an untyped value, so the kind is the value's own.
void SetInt(TORBSQLParams& p, int32_t i, int64_t v) {
  p.Item(i)->Clear(bftUnknown);
  p.Item(i)->SetAsInt64(v);
}
void SetText(TORBSQLParams& p, int32_t i, const std::u16string& v) {
  p.Item(i)->Clear(bftUnknown);
  p.Item(i)->SetAsWideString(v);
}
void SetDouble(TORBSQLParams& p, int32_t i, double v) {
  p.Item(i)->Clear(bftUnknown);
  p.Item(i)->SetAsDouble(v);
}
void SetNull(TORBSQLParams& p, int32_t i) { p.Item(i)->Clear(bftUnknown); }

class SqlPreparedTest : public SqlTest {
 protected:
  void SetUp() override {
    // Multi-user, so that another process may change the tables meanwhile.
    FProcessor.reset();
    FSession->SetConnected(false);
    FSession = std::make_unique<TORBLocalSession>();
    FSession->FDatabaseFileName = FScratch.WFile("sql.orb");
    FSession->FMultiUser = true;
    FSession->SetConnected(true);
    FProcessor = std::make_unique<TORBSQLProcessor>(*FSession);
    Run("CREATE TABLE t (id INTEGER, grp INTEGER, name VARCHAR(20), v DOUBLE); CREATE INDEX t_id ON t (id)");
    Run("CREATE TABLE u (id INTEGER)");
    std::string rows;
    for (int i = 0; i < 40; ++i) {
      rows += rows.empty() ? "INSERT INTO t VALUES " : ", ";
      const std::string name = i % 9 == 0 ? "NULL" : "'n" + std::to_string(i * 7 % 40) + "'";
      rows += "(" + std::to_string(i) + ", " + std::to_string(i % 4) + ", " + name + ", " + std::to_string(i / 4.0) + ")";
    }
    Run(rows + "; INSERT INTO u VALUES (1), (2)");
  }

  // The rows of the last run, values joined by '|', with the column names
  // first.
  Strings Rows() {
    Strings rows;
    TORBSQLResult* result = FProcessor->Result();
    if (result == nullptr) return {"<no result>"};
    std::string header;
    for (int32_t i = 0; i < result->ColumnCount(); ++i) header += WideToUtf8(result->Column(i).FName) + ";";
    rows.push_back(header);
    while (result->Next()) {
      std::string row;
      for (int32_t i = 0; i < result->ColumnCount(); ++i) {
        const TORBVariant& v = result->Value(i);
        row += (v.IsNull() ? std::string("<null>") : v.AsAnsiString()) + "|";
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The rows of `sql` run afresh with `params`; an error as "error <code>".
  Strings Fresh(const std::string& sql, TORBSQLParams& params) {
    const int32_t code = RaisedCode([&] { FProcessor->ExecuteScript(sql, &params); });
    return code != 0 ? Strings{"error " + std::to_string(code)} : Rows();
  }
  Strings Prepared(TORBSQLPreparedScript& script) {
    const int32_t code = RaisedCode([&] { FProcessor->ExecutePrepared(script); });
    return code != 0 ? Strings{"error " + std::to_string(code)} : Rows();
  }

  void Elsewhere(const std::string& sql) {
    const CliResult r = RunOrbdb({"sql", FScratch.File("sql.orb"), "-c", sql});
    ASSERT_EQ(r.status, 0) << sql << ": " << r.err;
  }
};

// Each case: a text, its parameters (positional first, then named), the
// values of successive runs, and how many parses the runs may take.
TEST_F(SqlPreparedTest, RunsAgainWithNewValuesAsTheTextRunAfresh) {
  struct Case {
    std::string sql;
    std::vector<std::u16string> names;  // "" for a `?`
    std::vector<Bind> runs;
    int64_t parses;
  };
  const std::vector<Case> cases = {
      {"SELECT name, v FROM t WHERE id = ?",
       {u""},
       {[](auto& p) { SetInt(p, 0, 3); }, [](auto& p) { SetInt(p, 0, 17); }, [](auto& p) { SetInt(p, 0, 99); },
        [](auto& p) { SetInt(p, 0, 3); }},
       1},
      {"SELECT id FROM t WHERE id BETWEEN :lo AND :hi ORDER BY id DESC",
       {u"lo", u"hi"},
       {[](auto& p) { SetInt(p, 0, 5), SetInt(p, 1, 9); }, [](auto& p) { SetInt(p, 0, 30), SetInt(p, 1, 45); },
        [](auto& p) { SetInt(p, 0, 10), SetInt(p, 1, 5); }},
       1},
      {"SELECT id, name FROM t WHERE id >= ? AND id < ? AND grp = :g",
       {u"", u"", u"g"},
       {[](auto& p) { SetInt(p, 0, 0), SetInt(p, 1, 20), SetInt(p, 2, 1); },
        [](auto& p) { SetInt(p, 0, 15), SetInt(p, 1, 40), SetInt(p, 2, 3); }},
       1},
      {"SELECT id FROM t WHERE grp IN (?, ?) AND id < ? ORDER BY id",
       {u"", u"", u""},
       {[](auto& p) { SetInt(p, 0, 0), SetInt(p, 1, 2), SetInt(p, 2, 12); },
        [](auto& p) { SetInt(p, 0, 3), SetInt(p, 1, 3), SetInt(p, 2, 40); }},
       1},
      // LIKE: a pattern that is a prefix reads an index range; others are
      // matched. The pattern decides the parse.
      {"SELECT id FROM t WHERE name LIKE ? ORDER BY id",
       {u""},
       {[](auto& p) { SetText(p, 0, u"n1%"); }, [](auto& p) { SetText(p, 0, u"n_5"); },
        [](auto& p) { SetText(p, 0, u"%3"); }, [](auto& p) { SetText(p, 0, u"n1%"); }},
       4},
      {"SELECT TOP :n id FROM t WHERE grp = 2 ORDER BY id",
       {u"n"},
       {[](auto& p) { SetInt(p, 0, 2); }, [](auto& p) { SetInt(p, 0, 5); }, [](auto& p) { SetInt(p, 0, 5); }},
       2},
      {"SELECT id, :tag AS tag FROM t WHERE id < 3",
       {u"tag"},
       {[](auto& p) { SetText(p, 0, u"short"); }, [](auto& p) { SetText(p, 0, u"a longer text"); }},
       2},
      {"SELECT id, name FROM t WHERE id < 6 ORDER BY ?",
       {u""},
       {[](auto& p) { SetInt(p, 0, 2); }, [](auto& p) { SetInt(p, 0, 1); }},
       2},
      {"SELECT COUNT(*) FROM :tab", {u"tab"}, {[](auto& p) { SetText(p, 0, u"t"); }, [](auto& p) { SetText(p, 0, u"u"); }},
       2},
      // ROWNUM counts from 1 in every run: such a query is parsed anew.
      {"SELECT ROWNUM, id FROM t WHERE id < ?", {u""}, {[](auto& p) { SetInt(p, 0, 3); }, [](auto& p) { SetInt(p, 0, 5); }},
       2},
      // A subquery that reads no outer field runs once per statement: the
      // statement is parsed anew.
      {"SELECT id FROM t WHERE id < ? AND v < (SELECT AVG(v) FROM t WHERE grp = ?)",
       {u"", u""},
       {[](auto& p) { SetInt(p, 0, 20), SetInt(p, 1, 1); }, [](auto& p) { SetInt(p, 0, 30), SetInt(p, 1, 2); }},
       2},
      // A kind that changes takes other rules: parsed again.
      {"SELECT id FROM t WHERE v > ? ORDER BY id",
       {u""},
       {[](auto& p) { SetInt(p, 0, 8); }, [](auto& p) { SetInt(p, 0, 9); },
        [](auto& p) { SetDouble(p, 0, 7.5); }, [](auto& p) { SetText(p, 0, u"9"); }},
       3},
      // `name = NULL` tests for null.
      {"SELECT id FROM t WHERE name = ? ORDER BY id",
       {u""},
       {[](auto& p) { SetText(p, 0, u"n7"); }, [](auto& p) { SetNull(p, 0); }, [](auto& p) { SetText(p, 0, u"n14"); }},
       3},
  };
  for (const Case& c : cases) {
    TORBSQLParams params;
    for (const std::u16string& name : c.names) params.AddCreated()->Name = name;
    TORBSQLPreparedScript script(Utf8ToWide(c.sql), &params);
    for (size_t run = 0; run < c.runs.size(); ++run) {
      c.runs[run](params);
      const Strings kept = Prepared(script);
      EXPECT_EQ(kept, Fresh(c.sql, params)) << c.sql << " run " << run;
      EXPECT_GT(kept.size(), 0u);
      EXPECT_NE(kept.front().substr(0, 5), "error") << c.sql << " run " << run;
    }
    EXPECT_EQ(script.ParseCount(), c.parses) << c.sql;
  }
}

TEST_F(SqlPreparedTest, InsertRunsAgainWithNewValues) {
  Run("CREATE TABLE a (id INTEGER, name VARCHAR(10), d DATE); CREATE TABLE b (id INTEGER, name VARCHAR(10), d DATE)");
  TORBSQLParams params;
  for (int i = 0; i < 3; ++i) params.AddCreated();
  TORBSQLPreparedScript script(u"INSERT INTO a VALUES (?, ?, ?)", &params);
  for (int i = 0; i < 50; ++i) {
    SetInt(params, 0, i);
    SetText(params, 1, u"r" + Utf8ToWide(std::to_string(i)));
    params.Item(2)->Clear(bftDate);
    params.Item(2)->SetAsORBDate(700000 + i);
    EXPECT_EQ(FProcessor->ExecutePrepared(script), 1);
    FProcessor->ExecuteScript(std::u16string_view(u"INSERT INTO b VALUES (?, ?, ?)"), &params);
  }
  EXPECT_EQ(script.ParseCount(), 1);
  // A null and a number where text goes: other kinds, parsed again, and
  // converted as afresh.
  SetNull(params, 1);
  SetInt(params, 0, 50);
  FProcessor->ExecutePrepared(script);
  FProcessor->ExecuteScript(std::u16string_view(u"INSERT INTO b VALUES (?, ?, ?)"), &params);
  SetInt(params, 1, 123);
  FProcessor->ExecutePrepared(script);
  FProcessor->ExecuteScript(std::u16string_view(u"INSERT INTO b VALUES (?, ?, ?)"), &params);
  EXPECT_EQ(script.ParseCount(), 3);
  FProcessor->ExecuteScript(std::string_view("SELECT * FROM a ORDER BY id, name"));
  const Strings a = Rows();
  FProcessor->ExecuteScript(std::string_view("SELECT * FROM b ORDER BY id, name"));
  EXPECT_EQ(a, Rows());
  EXPECT_EQ(a.size(), 53u);
}

TEST_F(SqlPreparedTest, WrongKindsAndMissingParametersRaiseAsAfresh) {
  TORBSQLParams params;
  params.AddCreated()->SetAsWideString(u"not a number");
  const std::string insert = "INSERT INTO u VALUES (?)";
  TORBSQLPreparedScript script(Utf8ToWide(insert), &params);
  const Strings fresh = Fresh(insert, params);
  EXPECT_EQ(fresh.front().substr(0, 5), "error");
  EXPECT_EQ(Prepared(script), fresh);
  // The statement stays usable with a value that fits.
  SetInt(params, 0, 5);
  EXPECT_EQ(Prepared(script), Fresh(insert, params));

  // A subquery in VALUES reads the table anew at every run.
  TORBSQLPreparedScript counted(u"INSERT INTO u VALUES ((SELECT COUNT(*) FROM u) + ?)", &params);
  for (int i = 0; i < 3; ++i) {
    SetInt(params, 0, 100);
    FProcessor->ExecutePrepared(counted);
  }
  FProcessor->ExecuteScript(std::string_view("SELECT id FROM u WHERE id > 100 ORDER BY id"));
  EXPECT_EQ(Rows(), (Strings{"id;", "104|", "105|", "106|"}));

  // A name the list lacks: 30358 before anything runs, every time.
  TORBSQLParams none;
  none.AddCreated()->Name = u"other";
  TORBSQLPreparedScript missing(u"INSERT INTO u VALUES (:x)", &none);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(RaisedCode([&] { FProcessor->ExecutePrepared(missing); }), 30358);
  FProcessor->ExecuteScript(std::string_view("SELECT COUNT(*) FROM u WHERE id = 5"));
  EXPECT_EQ(Rows().at(1), "2|");
}

// A kept plan holds its table open only while it runs; a table changed by
// another statement or another process since is planned anew.
TEST_F(SqlPreparedTest, ChangedTableStructurePlansAgain) {
  TORBSQLParams params;
  params.AddCreated();
  TORBSQLPreparedScript script(u"SELECT * FROM t WHERE id = ?", &params);
  SetInt(params, 0, 4);
  Strings rows = Prepared(script);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "id;grp;name;v;");
  Prepared(script);
  EXPECT_EQ(script.ParseCount(), 1);

  // This connection adds a field.
  Run("ALTER TABLE t ADD (extra INTEGER DEFAULT 7)");
  rows = Prepared(script);
  EXPECT_EQ(rows, Fresh("SELECT * FROM t WHERE id = ?", params));
  EXPECT_EQ(rows[0], "id;grp;name;v;extra;");
  EXPECT_EQ(script.ParseCount(), 2);

  // Another process re-creates the table with other fields and rows.
  Elsewhere("DROP TABLE t; CREATE TABLE t (id INTEGER, label VARCHAR(5)); INSERT INTO t VALUES (4, 'four')");
  rows = Prepared(script);
  EXPECT_EQ(rows, (Strings{"id;label;", "4|four|"}));
  EXPECT_EQ(script.ParseCount(), 3);

  // An index made elsewhere is a structure change too.
  Elsewhere("CREATE INDEX t_id ON t (id)");
  EXPECT_EQ(Prepared(script), rows);
  EXPECT_EQ(script.ParseCount(), 4);

  // Between runs nothing is held: the table may be dropped, and the next
  // run raises as a fresh statement does.
  Run("DROP TABLE t");
  EXPECT_EQ(Prepared(script), Fresh("SELECT * FROM t WHERE id = ?", params));
  EXPECT_EQ(Prepared(script).front().substr(0, 5), "error");
}

// Inside a transaction the kept plan's table stays open between runs, as
// INSERT's does; it is given back when the transaction ends, so that
// another process may change the table then.
TEST_F(SqlPreparedTest, TableHeldBetweenRunsOnlyUntilTheTransactionEnds) {
  TORBSQLParams params;
  params.AddCreated();
  const std::string sql = "SELECT id, name FROM t WHERE id >= ? AND id < 12";
  TORBSQLPreparedScript script(Utf8ToWide(sql), &params);
  Run("START TRANSACTION");
  for (int k : {3, 9, 11, 3}) {
    SetInt(params, 0, k);
    EXPECT_EQ(Prepared(script), Fresh(sql, params)) << k;
  }
  Run("INSERT INTO t (id, name) VALUES (5, 'added')");
  SetInt(params, 0, 4);
  const Strings with_added = Prepared(script);
  EXPECT_EQ(with_added, Fresh(sql, params));
  EXPECT_EQ(with_added.size(), 10u);
  EXPECT_EQ(script.ParseCount(), 1);
  Run("ROLLBACK");
  EXPECT_EQ(Prepared(script).size(), 9u);

  Run("START TRANSACTION");
  Prepared(script);
  Run("COMMIT");
  Elsewhere("ALTER TABLE t ADD (w INTEGER DEFAULT 1)");
  EXPECT_EQ(Prepared(script), Fresh(sql, params));
  EXPECT_EQ(script.ParseCount(), 2);
}

}  // namespace
}  // namespace orb::test
