/*
 * Tests SELECT and the statements built on it, over a six-row table t that the fixture constructor
 * creates. Query runs a statement and reads its rows with RowsOf, Names reads the result's column
 * names, and Plan reads the text of the chosen plan. Some tests search that plan text for index or
 * sort steps. The cases cover column naming, ORDER BY forms, TOP and LIMIT, aggregates and GROUP
 * BY, aliases in WHERE and HAVING, index ranges and orders, SELECT INTO and INSERT ... SELECT,
 * memo and BLOB copying, held results, memory tables, tables in other files, and parse errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/field_value.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/sql_params.h"
#include "engine/platform/codepage.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_select.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;

// Rows as "v1|v2|..." ("<null>" for null).
Strings RowsOf(TORBSQLResult& result) {
  // Rewinding first means a result that was already read, or held across other statements, is
  // still read from its first row.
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

class SqlSelectTest : public SqlTest {
 protected:
  // ids 1 to 6. Names mix case and are null for id 5. v is null for id 3 and repeats 10 and 20.
  // Most expected rows below follow from these six rows.
  SqlSelectTest() {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(10), v INTEGER);"
        "INSERT INTO t VALUES (1, 'b', 10), (2, 'A', 20), (3, 'a', NULL), (4, 'B', 10), (5, NULL, 30), (6, 'a', 20)");
  }
  Strings Query(const std::string& sql, const TORBSQLParams* params = nullptr) {
    FProcessor->ExecuteScript(std::string_view(sql), params);
    TORBSQLResult* result = FProcessor->Result();
    // A statement that yields no rows leaves Result null. That case is reported as a test failure
    // instead of being dereferenced.
    if (result == nullptr) {
      ADD_FAILURE() << "no rows from " << sql;
      return {};
    }
    return RowsOf(*result);
  }
  Strings Names(const std::string& sql) {
    Run(sql);
    Strings names;
    for (const TORBSQLColumn& c : FProcessor->Result()->Columns()) names.push_back(WideToUtf8(c.FName));
    return names;
  }
  std::string Plan(const std::string& sql) {
    Run(sql);
    return FProcessor->Result()->Plan();
  }
};

TEST_F(SqlSelectTest, SelectListNamesStarAndExpressions) {
  EXPECT_EQ(Names("SELECT * FROM t"), (Strings{"id", "name", "v"}));
  EXPECT_EQ(Names("SELECT x.* FROM t x"), (Strings{"id", "name", "v"}));
  EXPECT_EQ(Names("SELECT t.id, t.id FROM t"), (Strings{"id", "id_1"}));
  EXPECT_EQ(Names("SELECT id, id, id FROM t"), (Strings{"id", "id_1", "id_2"}));
  // Result names: a clash gets "_1", then the next number's digits.
  EXPECT_EQ(Names("SELECT id AS k, name AS k, v AS K FROM t"), (Strings{"k", "k_1", "K_12"}));
  // Unnamed expressions are called Expr and a second one Expr_1. The named item between them takes
  // no number from that sequence.
  EXPECT_EQ(Names("SELECT id + 1, v * 2 AS twice, UPPER(name) FROM t"), (Strings{"Expr", "twice", "Expr_1"}));
  // Rows with id 1 and 2 give 1*10+10=20 with name b, and 2*10+20=40 with name A, upper-cased.
  EXPECT_EQ(Query("SELECT id * 10 + v AS n, UPPER(name) u FROM t WHERE id <= 2"), (Strings{"20|B", "40|A"}));
  // A SELECT without FROM gives exactly one row.
  EXPECT_EQ(Query("SELECT 1 + 2 AS three, 'x'"), (Strings{"3|x"}));
  EXPECT_EQ(CodeOf("SELECT nothere FROM t"), kErrSQLFieldNotFound);
  // A qualifier that is not in FROM raises kErrSQLTableReference both in the select list and in
  // WHERE.
  EXPECT_EQ(CodeOf("SELECT u.id FROM t"), kErrSQLTableReference);
  EXPECT_EQ(CodeOf("SELECT id FROM t WHERE u.id = 1"), kErrSQLTableReference);
  EXPECT_EQ(CodeOf("SELECT id FROM missing"), kErrSQLTableOpen);
}

TEST_F(SqlSelectTest, OrderByColumnNumberParameterAndExpression) {
  // v DESC puts the null v of id 3 last. The ties at 20 (ids 2, 6) and at 10 (ids 1, 4) are broken
  // by id ascending.
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY v DESC, id"), (Strings{"5", "2", "6", "1", "4", "3"}));
  // v ascending puts the null first, and within v = 10 the 1 DESC tie-break puts id 4 before id 1.
  EXPECT_EQ(Query("SELECT id, v FROM t ORDER BY 2, 1 DESC"), (Strings{"3|<null>", "4|10", "1|10", "6|20", "2|20", "5|30"}));
  EXPECT_EQ(Query("SELECT id FROM t x ORDER BY x.v, id DESC"), (Strings{"3", "4", "1", "6", "2", "5"}));
  // Case-sensitive order of the collation, nulls first.
  EXPECT_EQ(Query("SELECT name FROM t ORDER BY 1"), (Strings{"<null>", "a", "a", "A", "b", "B"}));
  // id % 3 is 0 for ids 3 and 6, 1 for ids 1 and 4, and 2 for ids 2 and 5, with ties ordered by
  // id.
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY id % 3, id"), (Strings{"3", "6", "1", "4", "2", "5"}));
  EXPECT_EQ(Query("SELECT id * 2 FROM t ORDER BY id * 2 DESC LIMIT 2"), (Strings{"12", "10"}));
  TORBSQLParams params;
  TORBSQLParam* column = params.AddCreated();
  column->Name = u"col";
  column->SetAsInteger(1);
  // An integer parameter in ORDER BY acts as a column number, so :col = 1 orders by id.
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY :col DESC", &params), (Strings{"6", "5", "4", "3", "2", "1"}));
  EXPECT_EQ(CodeOf("SELECT id FROM t ORDER BY 3"), kErrOrderByNumber);
  EXPECT_EQ(CodeOf("SELECT id FROM t ORDER BY nothere"), kErrOrderByColumnNotFound);
  // With DISTINCT, the ORDER BY column must appear among the selected columns, and id does not.
  EXPECT_EQ(CodeOf("SELECT DISTINCT name FROM t ORDER BY id"), kErrOrderByColumnNotFound);
}

TEST_F(SqlSelectTest, TopAndLimitCountAfterWhereAndOrder) {
  Run("CREATE TABLE n (k INTEGER)");
  std::string values;
  // Values are inserted from 20 down to 1, so any ascending output comes from the ordering and not
  // from insertion order.
  for (int i = 20; i >= 1; --i) values += (values.empty() ? "(" : ", (") + std::to_string(i) + ")";
  Run("INSERT INTO n VALUES " + values);
  // TOP 10, 5 takes ten rows from the fifth, giving 5 to 14.
  EXPECT_EQ(Query("SELECT TOP 10, 5 * FROM n ORDER BY k"),
            (Strings{"5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}));
  EXPECT_EQ(Query("SELECT TOP 3 k FROM n WHERE k > 10 ORDER BY 1 DESC"), (Strings{"20", "19", "18"}));
  // WHERE is applied first, leaving 2, 4, 6 and so on. TOP 2, 3 then starts at the third of those,
  // 6, and takes two.
  EXPECT_EQ(Query("SELECT TOP 2, 3 k FROM n WHERE k % 2 = 0 ORDER BY k"), (Strings{"6", "8"}));
  EXPECT_EQ(Query("SELECT k FROM n ORDER BY k LIMIT 3 OFFSET 17"), (Strings{"18", "19", "20"}));
  EXPECT_EQ(Query("SELECT k FROM n ORDER BY k LIMIT 0"), (Strings{}));
  // An OFFSET past all 20 rows gives no rows, not an error.
  EXPECT_EQ(Query("SELECT k FROM n ORDER BY k LIMIT 5 OFFSET 30"), (Strings{}));
  // LIMIT after a table is no alias.
  EXPECT_EQ(Query("SELECT * FROM n LIMIT 4").size(), 4u);
  // limit followed by WHERE is taken as an alias, so limit.k resolves.
  EXPECT_EQ(Query("SELECT limit.k FROM n limit WHERE k = 3"), (Strings{"3"}));
  EXPECT_EQ(CodeOf("SELECT TOP x k FROM n"), kErrTopInteger);
}

TEST_F(SqlSelectTest, GroupByHavingAndEveryAggregate) {
  // COUNT(name) is 5 because the null is skipped. COUNT(DISTINCT name) is 4 (b, A, a, B). SUM(v)
  // is 10+20+10+30+20=90, SUM(DISTINCT v) is 10+20+30=60, and AVG(DISTINCT v) is 20.
  EXPECT_EQ(Query("SELECT COUNT(*), COUNT(name), COUNT(DISTINCT name), COUNT(ALL v), SUM(v), SUM(DISTINCT v), "
                  "AVG(DISTINCT v), MIN(name), MAX(v), MAX(DISTINCT id) FROM t"),
            (Strings{"6|5|4|5|90|60|20|A|30|6"}));  // MIN/MAX ignore case: the first of a, A
  // Nulls form one group; groups compare case-sensitively.
  auto rows = Query("SELECT name, COUNT(*), SUM(v) FROM t GROUP BY name");
  std::sort(rows.begin(), rows.end());
  // The two rows named a (ids 3 and 6) have v null and 20. SUM ignores the null and gives 20.
  EXPECT_EQ(rows, (Strings{"<null>|1|30", "A|1|20", "B|1|10", "a|2|20", "b|1|10"}));
  EXPECT_EQ(Query("SELECT v, COUNT(*) AS c FROM t GROUP BY v HAVING COUNT(*) > 1 ORDER BY v"),
            (Strings{"10|2", "20|2"}));
  // After id > 1, the groups by v are null (id 3), 10 (id 4), 30 (id 5) and 20 (ids 2 and 6).
  // MAX(id)*2 gives 6, 8, 10 and 12, and ORDER BY 2 lists them in that order.
  EXPECT_EQ(Query("SELECT v + 1, MAX(id) * 2 FROM t WHERE id > 1 GROUP BY v ORDER BY 2"),
            (Strings{"<null>|6", "11|8", "31|10", "21|12"}));
  // v = 10 and v = 20 both have two rows. The tie-break on v picks 10.
  EXPECT_EQ(Query("SELECT v FROM t GROUP BY v ORDER BY COUNT(*) DESC, v LIMIT 1"), (Strings{"10"}));
  // name is neither grouped nor aggregated. The engine's codes are checked here by number.
  EXPECT_EQ(CodeOf("SELECT name, COUNT(*) FROM t GROUP BY v"), 10342);
  EXPECT_EQ(CodeOf("SELECT name || 'x', COUNT(*) FROM t GROUP BY v"), 20269);
  // GROUP BY accepts plain columns only, not expressions.
  EXPECT_EQ(CodeOf("SELECT COUNT(*) FROM t GROUP BY v + 1"), kErrGroupByNotColumn);
}

// A written select-list alias in WHERE and HAVING stands for its item.
TEST_F(SqlSelectTest, AliasesInWhereAndHavingStandForTheirItems) {
  struct Case {
    const char* sql;
    Strings rows;
  };
  const std::vector<Case> cases = {
      {"SELECT id * 10 AS n FROM t WHERE n > 30 ORDER BY 1", {"40", "50", "60"}},
      {"SELECT v AS w, id FROM t WHERE W = 20 ORDER BY id", {"20|2", "20|6"}},
      // The alias wins over the table's own column; what it stands for is
      // not searched again.
      {"SELECT v * 2 AS id FROM t WHERE id > 30 ORDER BY 1", {"40", "40", "60"}},
      {"SELECT id + 10 AS id FROM t WHERE id < 13 ORDER BY 1", {"11", "12"}},
      // A qualified name is always the column.
      {"SELECT id AS v FROM t WHERE t.v = 30", {"5"}},
      {"SELECT id AS k FROM t WHERE v = 30 AND k > 1", {"5"}},
      // Of two items with one alias the first counts.
      {"SELECT id AS k, v AS k FROM t WHERE k = 5", {"5|30"}},
      {"SELECT 3 AS k WHERE k > 2", {"3"}},
      {"SELECT CASE WHEN v > 15 THEN 'hi' ELSE 'lo' END AS lvl, id FROM t "
       "WHERE CASE lvl WHEN 'hi' THEN id ELSE 0 END > 2 ORDER BY id",
       {"hi|5", "hi|6"}},
      {"SELECT v, COUNT(*) AS n FROM t GROUP BY v HAVING n > 1 ORDER BY v", {"10|2", "20|2"}},
      {"SELECT v AS w, SUM(id) AS s FROM t GROUP BY v HAVING w > 10 AND s < 8 ORDER BY 1", {"30|5"}},
      {"SELECT v AS w, COUNT(*) FROM t GROUP BY v HAVING COUNT(w) = 2 ORDER BY 1", {"10|2", "20|2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.sql), c.rows) << c.sql;
  // A name made up for a repeated column is no alias.
  EXPECT_EQ(CodeOf("SELECT id, id FROM t WHERE id_1 = 1"), kErrFieldNotFound);
  // An alias in the select list does not change the error for a missing column: it is the same
  // field-not-found.
  EXPECT_EQ(CodeOf("SELECT id AS k FROM t WHERE nothere = 1"), kErrFieldNotFound);
  // WHERE is tested row by row: an aggregate there, written or brought in
  // by an alias, is refused rather than counted over no group.
  for (const char* sql : {"SELECT COUNT(*) FROM t WHERE COUNT(*) > 1", "SELECT COUNT(*) AS n FROM t WHERE n > 1",
                          "UPDATE t SET v = 1 WHERE SUM(v) > 0", "DELETE FROM t WHERE MAX(id) = 6"})
    EXPECT_EQ(CodeOf(sql), kErrSQLAggregateInWhere) << sql;
  // The refused statements changed nothing: the DELETE removed no row, so the count is still 6.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), (Strings{"6"}));
}

TEST_F(SqlSelectTest, AliasOfAPlainColumnFiltersLikeTheColumn) {
  Run("CREATE INDEX iv ON t (v)");
  // An alias of a plain column resolves to that column. Comparing the two plans shows that the
  // filter through w is planned the same as the filter on v.
  EXPECT_EQ(Query("SELECT v AS w FROM t WHERE w = 20 ORDER BY id"), (Strings{"20", "20"}));
  EXPECT_EQ(Plan("SELECT v AS w FROM t WHERE w >= 20"), Plan("SELECT v AS w FROM t WHERE v >= 20"));
}

TEST_F(SqlSelectTest, CountStarFastPathStillAccumulatesHaving) {
  // COUNT(*) with no WHERE is planned as a row count, and both COUNT(*) items are filled from it.
  EXPECT_EQ(Plan("SELECT COUNT(*), COUNT(*) FROM t").find("row count") != std::string::npos, true);
  EXPECT_EQ(Query("SELECT COUNT(*), COUNT(*) FROM t"), (Strings{"6|6"}));
  // HAVING's own aggregate needs the rows.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t HAVING SUM(v) > 80"), (Strings{"6"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t HAVING SUM(v) > 100"), (Strings{}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE v = 10"), (Strings{"2"}));
}

TEST_F(SqlSelectTest, EmptyTableGivesOneRowWithoutGroupByAndNoneWithIt) {
  Run("CREATE TABLE e (a INTEGER, b VARCHAR(5))");
  // Without GROUP BY an empty input still gives one row: COUNT is 0 and every other aggregate is
  // null.
  EXPECT_EQ(Query("SELECT COUNT(*), COUNT(a), SUM(a), AVG(a), MIN(b), MAX(a) FROM e"),
            (Strings{"0|0|<null>|<null>|<null>|<null>"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE id > 100"), (Strings{"0"}));
  // With GROUP BY, no groups means no rows at all.
  EXPECT_EQ(Query("SELECT a, COUNT(*) FROM e GROUP BY a"), (Strings{}));
}

TEST_F(SqlSelectTest, BetweenAloneOrAmongOtherConditions) {
  Run("CREATE INDEX iv ON t (v)");
  // The rows with v in 15 to 30 are ids 2 (20), 5 (30) and 6 (20).
  EXPECT_EQ(Query("SELECT id FROM t WHERE v BETWEEN 15 AND 30 ORDER BY id"), (Strings{"2", "5", "6"}));
  EXPECT_EQ(Query("SELECT id FROM t WHERE id > 2 AND v BETWEEN 10 AND 20 AND name <> 'x' ORDER BY id"),
            (Strings{"4", "6"}));
  // NOT BETWEEN keeps ids 1 and 4 (v = 10). The null v of id 3 makes the test unknown, so that row
  // is left out.
  EXPECT_EQ(Query("SELECT id FROM t WHERE v NOT BETWEEN 15 AND 30 ORDER BY id"), (Strings{"1", "4"}));
}

// A range bounded on both sides of one index column is answered by the
// index alone; nulls (id 3 has no v) stay out wherever the index sorts them.
TEST_F(SqlSelectTest, IndexRangeClosedOnBothSidesMatchesTheUnindexedAnswer) {
  const std::vector<std::string> conditions = {
      "v >= 10 AND v <= 20", "v > 10 AND v < 30",     "v <= 20 AND v > 10", "v BETWEEN 20 AND 30",
      "v < 20 AND v >= 10",  "v >= 10 AND v >= 20",   "v <= 20 AND v <= 10", "name >= 'a' AND name <= 'b'",
      "name > 'A' AND name < 'b'"};
  std::vector<Strings> unindexed;
  for (const std::string& c : conditions) unindexed.push_back(Query("SELECT id FROM t WHERE " + c + " ORDER BY id"));
  // The answers without an index are computed first and checked by hand for three conditions. The
  // indexed runs below must match all of them.
  EXPECT_EQ(unindexed[0], (Strings{"1", "2", "4", "6"}));
  EXPECT_EQ(unindexed[1], (Strings{"2", "6"}));
  EXPECT_EQ(unindexed[3], (Strings{"2", "5", "6"}));
  // The second pass rebuilds the indexes as descending and case-insensitive. The same ranges must
  // then be read from the other end, and over case-folded keys, with unchanged answers.
  for (const char* indexes : {"CREATE INDEX iv ON t (v); CREATE INDEX iname ON t (name)",
                              "DROP INDEX t.iv; DROP INDEX t.iname; CREATE INDEX iv ON t (v DESC); "
                              "CREATE INDEX iname ON t (name NOCASE)"}) {
    Run(indexes);
    for (size_t i = 0; i < conditions.size(); ++i)
      EXPECT_EQ(Query("SELECT id FROM t WHERE " + conditions[i] + " ORDER BY id"), unindexed[i])
          << indexes << ": " << conditions[i];
  }
}

TEST_F(SqlSelectTest, DistinctKeepsRowsThatDifferOnlyInCase) {
  auto rows = Query("SELECT DISTINCT name FROM t");
  std::sort(rows.begin(), rows.end());
  // std::sort orders bytes, so upper case comes first here, unlike the engine's collation order.
  EXPECT_EQ(rows, (Strings{"<null>", "A", "B", "a", "b"}));
  // A descending DISTINCT puts the null last.
  EXPECT_EQ(Query("SELECT DISTINCT v FROM t ORDER BY v DESC"), (Strings{"30", "20", "10", "<null>"}));
}

TEST_F(SqlSelectTest, IndexServesOnlyTheOrderItKeeps) {
  Run("CREATE INDEX iv ON t (v DESC); CREATE INDEX iname ON t (name NOCASE)");
  // The descending index iv serves ORDER BY v DESC, while ascending v needs a Sort step.
  EXPECT_NE(Plan("SELECT id FROM t ORDER BY v DESC").find("order by index iv"), std::string::npos);
  EXPECT_EQ(Query("SELECT v FROM t ORDER BY v DESC"), (Strings{"30", "20", "20", "10", "10", "<null>"}));
  EXPECT_NE(Plan("SELECT id FROM t ORDER BY v").find("Sort"), std::string::npos);
  // A case-insensitive index cannot give a case-sensitive order.
  const std::string plan = Plan("SELECT name FROM t ORDER BY name");
  EXPECT_EQ(plan.find("order by index"), std::string::npos) << plan;
  EXPECT_EQ(Query("SELECT name FROM t ORDER BY name"), (Strings{"<null>", "a", "a", "A", "b", "B"}));
  // TOP over an index order reads only the first rows.
  EXPECT_EQ(Query("SELECT TOP 2 v FROM t WHERE v IS NOT NULL ORDER BY v DESC"), (Strings{"30", "20"}));
  // v = 30 belongs to id 5, which comes first in the descending order.
  EXPECT_EQ(Query("SELECT TOP 1 id FROM t ORDER BY v DESC"), (Strings{"5"}));
}

TEST_F(SqlSelectTest, IntoCreatesOrReplacesATableWithoutAutoIncrement) {
  // s's AUTOINC column k draws 1 and 2 for p and q, as the rows read from r show later.
  Run("CREATE TABLE s (k AUTOINC, w VARCHAR(10)); INSERT INTO s (w) VALUES ('p'), ('q')");
  // Run returns the number of rows written: the two rows with v = 20. INTO leaves no result set
  // behind.
  EXPECT_EQ(Run("SELECT id, UPPER(name) AS up INTO r FROM t WHERE v = 20"), 2);
  EXPECT_EQ(FProcessor->Result(), nullptr);
  EXPECT_EQ(Query("SELECT * FROM r ORDER BY id"), (Strings{"2|A", "6|A"}));
  // An existing table is replaced.
  EXPECT_EQ(Run("SELECT * INTO r FROM s"), 2);
  EXPECT_EQ(Names("SELECT * FROM r"), (Strings{"k", "w"}));
  // The copied key is a plain integer now: no value is drawn for it.
  Run("INSERT INTO r (w) VALUES ('z')");
  // k was copied as a plain integer, so the row inserted without k has a null k.
  EXPECT_EQ(Query("SELECT k, w FROM r ORDER BY w"), (Strings{"1|p", "2|q", "<null>|z"}));
  EXPECT_EQ(Run("SELECT id INTO MEMORY mr FROM t WHERE id < 3"), 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM MEMORY mr"), (Strings{"2"}));
  // INTO MEMORY makes a memory table, read back as MEMORY mr, and no database table named mr
  // exists.
  EXPECT_FALSE(FSession->TableExists(u"mr"));
}

TEST_F(SqlSelectTest, InsertSelectReadsTheWholeSourceFirst) {
  // The source is read in full before writing, so t doubles to 12 rows and SUM(id) becomes
  // 2*21=42.
  EXPECT_EQ(Run("INSERT INTO t SELECT * FROM t"), 6);
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(id) FROM t"), (Strings{"12|42"}));
  Run("CREATE TABLE u (a INTEGER, b VARCHAR(10), c INTEGER)");
  // t now holds id 1 twice. The column list puts id into c and v into a and leaves b null, giving
  // two rows (10, null, 1).
  EXPECT_EQ(Run("INSERT INTO u (c, a) SELECT id, v FROM t WHERE id = 1"), 2);
  // A parenthesised SELECT without a column list fills the first column, a, with the largest id,
  // 6.
  EXPECT_EQ(Run("INSERT INTO u (SELECT TOP 1 id FROM t ORDER BY id DESC)"), 1);
  EXPECT_EQ(Query("SELECT a, b, c FROM u ORDER BY a"), (Strings{"6|<null>|<null>", "10|<null>|1", "10|<null>|1"}));
  EXPECT_EQ(CodeOf("INSERT INTO u (a, b) SELECT id FROM t"), kErrInsertValueCount);
  EXPECT_EQ(CodeOf("INSERT INTO u SELECT id INTO x FROM t"), kErrUnionInto);
}

// Memo, wide memo and BLOB values go through INTO and INSERT ... SELECT
// whole; a memo left out of the column list gets its default.
TEST_F(SqlSelectTest, MemoAndBlobValuesAreCopiedByQueries) {
  Run("CREATE TABLE a (id INTEGER, t TEXT, m MEMO, b BLOB)");
  // The memo text is far longer than any VARCHAR here, so copying must carry it whole.
  const std::string long_text(70000, 'q');
  Run("INSERT INTO a VALUES (1, 'wide', '" + long_text + "', 'bytes'), (2, NULL, 'short', NULL)");
  Run("CREATE TABLE c (id INTEGER, t TEXT, m MEMO DEFAULT 'none', b BLOB)");
  EXPECT_EQ(Run("INSERT INTO c SELECT * FROM a"), 2);
  // Column m is left out and takes its DEFAULT 'none'. b has no default and stays null.
  EXPECT_EQ(Run("INSERT INTO c (id, t) SELECT id + 10, t FROM a WHERE id = 1"), 1);
  EXPECT_EQ(Run("SELECT * INTO d FROM a"), 2);
  EXPECT_EQ(Run("SELECT id, m INTO MEMORY e FROM a"), 2);
  const Strings copied{"1|wide|" + long_text, "2|<null>|short"};
  EXPECT_EQ(Query("SELECT id, t, m FROM c WHERE id < 10 ORDER BY id"), copied);
  EXPECT_EQ(Query("SELECT id, t, m FROM d ORDER BY id"), copied);
  // The BLOB column's bytes, read through its stream.
  auto blobs = [&](const std::u16string& table) {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(table);
    uint8_t* buffer = cursor->AllocateRecordBuffer();
    cursor->FCurrentRecordBuffer = buffer;
    Strings values;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      const TORBVariant v = GetFieldValueWithBlobs(*cursor, 3);
      values.push_back(v.IsNull() ? "<null>" : std::string(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize())));
    }
    cursor->FreeRecordBuffer(buffer);
    cursor->FCurrentRecordBuffer = nullptr;
    return values;
  };
  // c holds three rows: the two copied and row 11, which gave no b.
  EXPECT_EQ(blobs(u"c"), (Strings{"bytes", "<null>", "<null>"}));
  EXPECT_EQ(blobs(u"d"), (Strings{"bytes", "<null>"}));
  EXPECT_EQ(Query("SELECT t, m FROM c WHERE id = 11"), (Strings{"wide|none"}));
  EXPECT_EQ(Query("SELECT id, m FROM MEMORY e ORDER BY id"), (Strings{"1|" + long_text, "2|short"}));
  Run("DROP TABLE MEMORY e");
}

TEST_F(SqlSelectTest, EachRowShowsItsOwnValuesAfterLongerAndNullOnes) {
  // A scan reuses its value buffers from row to row: a shorter string, a
  // null or a BLOB after another row's value must show as itself.
  Run("CREATE TABLE s (id INTEGER, name VARCHAR(20), n INTEGER, m MEMO);"
      "INSERT INTO s VALUES (1, 'a long name', 7, 'first memo text'), (2, 'x', NULL, NULL),"
      " (3, NULL, 9, 'm'), (4, 'yz', 0, '')");
  // Row 2's nulls follow row 1's values, and row 4's empty memo reads as null.
  EXPECT_EQ(Query("SELECT id, name, n, m FROM s"),
            (Strings{"1|a long name|7|first memo text", "2|x|<null>|<null>", "3|<null>|9|m", "4|yz|0|<null>"}));
}

TEST_F(SqlSelectTest, ResultIsASnapshot) {
  Run("SELECT id FROM t WHERE v = 10");
  // TakeResult moves the result out of the processor. Its rows stay those of the time it ran (ids
  // 1 and 4), although a third row with v = 10 is inserted later.
  std::unique_ptr<TORBSQLResult> held = FProcessor->TakeResult();
  Run("INSERT INTO t VALUES (7, 'c', 10)");
  EXPECT_EQ(RowsOf(*held), (Strings{"1", "4"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE v = 10"), (Strings{"3"}));
}

TEST_F(SqlSelectTest, LastCommandsRowsAreHandedBack) {
  Run("SELECT id FROM t WHERE id = 1; SELECT name FROM t WHERE id = 2");
  // Only the last command's rows are kept: the name of id 2 is A.
  EXPECT_EQ(RowsOf(*FProcessor->Result()), (Strings{"A"}));
  Run("SELECT id FROM t; INSERT INTO t VALUES (8, 'd', 1)");
  // A script ending in a command with no rows leaves no result, even after an earlier SELECT.
  EXPECT_EQ(FProcessor->Result(), nullptr);
}

TEST_F(SqlSelectTest, MemoryTablesAndTablesOfAnotherFile) {
  Run("CREATE TABLE MEMORY m (a INTEGER); INSERT INTO MEMORY m VALUES (5), (6)");
  EXPECT_EQ(Query("SELECT SUM(a) FROM MEMORY m"), (Strings{"11"}));
  {
    // A second session creates other.orb, fills table o and disconnects before the main session
    // reads the table by its quoted file name.
    TORBLocalSession other;
    other.FDatabaseFileName = FScratch.WFile("other.orb");
    other.CreateDatabase();
    other.SetConnected(true);
    TORBSQLProcessor processor(other);
    processor.ExecuteScript(std::string_view("CREATE TABLE o (x INTEGER); INSERT INTO o VALUES (41), (42)"));
    other.SetConnected(false);
  }
  const std::string file = WideToUtf8(FScratch.WFile("other.orb"));
  EXPECT_EQ(Query("SELECT x FROM \"" + file + "\".o WHERE x > 41"), (Strings{"42"}));
  TORBSQLParams params;
  TORBSQLParam* table = params.AddCreated();
  table->Name = u"tab";
  // A parameter can carry a quoted, file-qualified table name, which FROM :tab opens like the
  // literal form.
  table->SetAsAnsiString("\"" + file + "\".\"o\"");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM :tab", &params), (Strings{"2"}));
}

TEST_F(SqlSelectTest, EveryFormIsParsedAndRuns) {
  Run("CREATE TABLE u (id INTEGER, w INTEGER)");
  // CodeOf returning 0 means each join, derived-table and UNION form parsed and ran without
  // raising.
  for (const char* sql : {"SELECT * FROM t, u WHERE t.id = u.id", "SELECT * FROM t JOIN u ON t.id = u.id",
                          "SELECT * FROM t INNER JOIN u USING (id)", "SELECT * FROM t NATURAL LEFT OUTER JOIN u",
                          "SELECT * FROM t RIGHT JOIN u ON t.id = u.id FULL OUTER JOIN t x ON x.id = u.id",
                          "SELECT * FROM t CROSS JOIN u", "SELECT * FROM (t JOIN u ON t.id = u.id)",
                          "SELECT * FROM (SELECT id FROM t) s",
                          "SELECT * FROM ((SELECT id FROM t UNION SELECT id FROM u)) AS s"})
    EXPECT_EQ(CodeOf(sql), 0) << sql;
  struct Case {
    const char* sql;
    int32_t code;
  };
  // Each malformed or disallowed form raises the code of the first point where it fails, such as
  // INTO in either part of a UNION.
  const Case errors[] = {
      {"SELECT id INTO r FROM t UNION SELECT id FROM u", kErrUnionInto},
      {"SELECT id FROM t UNION SELECT id INTO r FROM u", kErrUnionInto},
      {"SELECT id FROM t JOIN", kErrJoinTableExpected},
      {"SELECT id FROM t LEFT u", kErrJoinExpected},
      {"SELECT id FROM t JOIN u USING id", kErrUsingParenthesis},
      {"SELECT id FROM t ORDER id", kErrOrderByExpected},
      {"SELECT id FROM t ORDER BY", kErrSortSpecExpected},
      {"SELECT id FROM t GROUP id", kErrGroupByExpected},
      {"SELECT FROM t", kErrSelectListExpected},
      {"SELECT id, FROM t", kErrSelectItemExpected},
      {"SELECT id AS FROM t", kErrPseudonymExpected},
      {"SELECT id FROM t PASSWORD x", kErrPasswordExpected},
      {"SELECT id FROM t UNION 5", kErrSelectExpected},
      {"SELECT id FROM t x y", kErrQueryEnd},
  };
  for (const Case& c : errors) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
}

}  // namespace
}  // namespace orb::test
