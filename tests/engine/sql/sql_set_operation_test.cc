// UNION, EXCEPT (MINUS) and INTERSECT with and without ALL and
// CORRESPONDING, nested and ordered, against a reference computed here on
// random small tables with nulls, duplicates and strings that differ only
// in case; then the column rules (names, surplus and BLOB columns, the
// common type of a pair) and the errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/sql/sql_select.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Value = std::optional<int>;
using Text = std::optional<std::string>;
using Strings = std::vector<std::string>;

struct Row {
  Value a;
  Text b;
  friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::vector<Row>;

std::string Num(double d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", d);
  return buffer;
}
std::string Text2(const Row& r) {
  return (r.a ? Num(*r.a) : "N") + "|" + (r.b ? *r.b : "N");
}

bool Contains(const Rows& rows, const Row& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); }

Rows Distinct(const Rows& rows) {
  Rows out;
  for (const Row& r : rows)
    if (!Contains(out, r)) out.push_back(r);
  return out;
}

// The operations as defined: EXCEPT ALL keeps each left row without an
// equal right row, INTERSECT ALL each left row with one; duplicates are
// never counted against the other side. Nulls equal nulls.
Rows Apply(const std::string& op, bool all, const Rows& left, const Rows& right) {
  Rows out;
  if (op == "UNION") {
    out = left;
    out.insert(out.end(), right.begin(), right.end());
  } else {
    const bool keep_matched = op == "INTERSECT";
    for (const Row& r : left)
      if (Contains(right, r) == keep_matched) out.push_back(r);
  }
  return all ? out : Distinct(out);
}

// Case-sensitive order of the strings used: lower case first.
int Rank(const std::string& s) {
  static const std::map<std::string, int> ranks = {{"x", 0}, {"X", 1}, {"y", 2}};
  return ranks.at(s);
}

// ORDER BY a DESC, b (nulls lowest).
bool ByADescB(const Row& x, const Row& y) {
  if (x.a != y.a) return !x.a ? false : (!y.a ? true : *x.a > *y.a);
  if (x.b == y.b) return false;
  return !x.b ? true : (!y.b ? false : Rank(*x.b) < Rank(*y.b));
}

Strings Texts(const Rows& rows, bool sorted) {
  Strings out;
  for (const Row& r : rows) out.push_back(Text2(r));
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

class SqlSetOperationTest : public SqlTest {
 protected:
  // The rows of a query's first two columns as text ("N" for null).
  Strings Query(const std::string& sql, bool sorted) {
    Run(sql);
    TORBSQLResult* result = FProcessor->Result();
    Strings rows;
    while (result->Next()) {
      std::string row;
      for (int32_t i = 0; i < result->ColumnCount(); ++i) {
        const TORBVariant& v = result->Value(i);
        row += (i > 0 ? "|" : "") + (v.IsNull() ? "N" : (v.IsNumericDataType() ? Num(v.AsDouble()) : v.AsAnsiString()));
      }
      rows.push_back(row);
    }
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<std::string> ColumnNames() {
    std::vector<std::string> names;
    for (const TORBSQLColumn& c : FProcessor->Result()->Columns()) names.push_back(WideToUtf8(c.FName));
    return names;
  }

  // Fills `table` (a, b[, d]) with random rows; returns its (a, b).
  Rows Fill(const std::string& table, std::mt19937& random) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char* texts[] = {"x", "X", "y"};
    Rows rows;
    const int count = pick(14);
    std::string values;
    for (int i = 0; i < count; ++i) {
      Row row;
      if (pick(5) != 0) row.a = pick(4);
      if (pick(5) != 0) row.b = texts[pick(3)];
      rows.push_back(row);
      // t2 stores b first, a second, and one more column.
      const std::string a = row.a ? std::to_string(*row.a) : "NULL", b = row.b ? "'" + *row.b + "'" : "NULL";
      values += std::string(i > 0 ? ", (" : "(") + (table == "t2" ? b + ", " + a + ", " + std::to_string(i) : a + ", " + b) + ")";
    }
    Run("DELETE FROM " + table);
    if (count > 0) Run("INSERT INTO " + table + " VALUES " + values);
    return rows;
  }
};

TEST_F(SqlSetOperationTest, RandomTablesAgainstAReference) {
  Run("CREATE TABLE t1 (a INTEGER, b VARCHAR(3)); CREATE TABLE t2 (b VARCHAR(3), a INTEGER, d INTEGER);"
      "CREATE TABLE t3 (a INTEGER, b VARCHAR(3)); CREATE INDEX t3b ON t3 (b, a)");
  const std::string ops[] = {"UNION", "EXCEPT", "INTERSECT"};
  const std::string s1 = "SELECT a, b FROM t1", s2 = "SELECT a, b FROM t2", s3 = "SELECT a, b FROM t3";
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const Rows r1 = Fill("t1", random), r2 = Fill("t2", random), r3 = Fill("t3", random);
    for (const std::string& op : ops) {
      for (bool all : {false, true}) {
        const std::string o = op + (all ? " ALL " : " ");
        SCOPED_TRACE(o);
        const Rows expected = Apply(op, all, r1, r2);
        EXPECT_EQ(Query(s1 + " " + o + s2, true), Texts(expected, true));
        if (op == "EXCEPT") {
          EXPECT_EQ(Query(s1 + " MINUS " + (all ? "ALL " : "") + s2, true), Texts(expected, true));
        }
        // CORRESPONDING pairs by name: t2 holds (b, a, d).
        EXPECT_EQ(Query(s1 + " " + o + "CORRESPONDING SELECT * FROM t2", true), Texts(expected, true));
        Rows left_b = r1, right_b = r2;
        for (Row& r : left_b) r.a.reset();
        for (Row& r : right_b) r.a.reset();
        Strings only_b;
        for (const std::string& text : Texts(Apply(op, all, left_b, right_b), true)) only_b.push_back(text.substr(2));
        EXPECT_EQ(Query("SELECT * FROM t1 " + o + "CORRESPONDING BY (b) SELECT * FROM t2", true), only_b);
        // Nested in brackets, on both sides.
        for (const std::string& inner : ops) {
          EXPECT_EQ(Query(s1 + " " + o + "(" + s2 + " " + inner + (all ? " ALL " : " ") + s3 + ")", true),
                    Texts(Apply(op, all, r1, Apply(inner, all, r2, r3)), true))
              << inner;
          EXPECT_EQ(Query("(" + s1 + " " + inner + " ALL " + s2 + ") " + o + s3, true),
                    Texts(Apply(op, all, Apply(inner, true, r1, r2), r3), true))
              << inner;
        }
        // The whole set operation ordered, by name and by position, and cut.
        Rows ordered = expected;
        std::stable_sort(ordered.begin(), ordered.end(), ByADescB);
        EXPECT_EQ(Query(s1 + " " + o + s2 + " ORDER BY a DESC, b", false), Texts(ordered, false));
        const size_t offset = seed % 4, limit = 3;
        Rows cut(ordered.begin() + static_cast<std::ptrdiff_t>(std::min(offset, ordered.size())),
                 ordered.begin() + static_cast<std::ptrdiff_t>(std::min(offset + limit, ordered.size())));
        EXPECT_EQ(Query(s1 + " " + o + s2 + " ORDER BY 1 DESC, 2 LIMIT 3 OFFSET " + std::to_string(offset), false),
                  Texts(cut, false));
      }
    }
    // INTERSECT binds tighter than UNION and EXCEPT; those group from the
    // left.
    EXPECT_EQ(Query(s1 + " UNION ALL " + s2 + " INTERSECT " + s3, true),
              Texts(Apply("UNION", true, r1, Apply("INTERSECT", false, r2, r3)), true));
    EXPECT_EQ(Query(s1 + " EXCEPT ALL " + s2 + " EXCEPT ALL " + s3, true),
              Texts(Apply("EXCEPT", true, Apply("EXCEPT", true, r1, r2), r3), true));
  }
}

TEST_F(SqlSetOperationTest, ColumnsComeFromTheLeftAndPairsMeetInTheirCommonType) {
  Run("CREATE TABLE n (i INTEGER, s SMALLINT, f FLOAT, v VARCHAR(4), bl BLOB);"
      "INSERT INTO n VALUES (1, 7, 1.5, 'a', NULL), (2, 8, 2.0, 'b', NULL);"
      "CREATE TABLE w (big INTEGER, f FLOAT); INSERT INTO w VALUES (100000, 2.75)");
  // An INTEGER column united with a FLOAT one holds FLOAT values: nothing
  // is cut to the left column's type, and 2 meets 2.0.
  EXPECT_EQ(Query("SELECT i FROM n UNION SELECT f FROM n", true), (Strings{"1", "1.5", "2"}));
  EXPECT_EQ(FProcessor->Result()->Column(0).FType, aftDouble);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"i"}));
  EXPECT_EQ(Query("SELECT i FROM n INTERSECT SELECT f FROM n", true), (Strings{"2"}));
  EXPECT_EQ(Query("SELECT i FROM n EXCEPT ALL SELECT f FROM w", true), (Strings{"1", "2"}));
  // A SMALLINT column takes an INTEGER's value whole.
  EXPECT_EQ(Query("SELECT s FROM n UNION ALL SELECT big FROM w", true), (Strings{"100000", "7", "8"}));
  EXPECT_EQ(FProcessor->Result()->Column(0).FType, aftInteger);
  // Numbers united with strings become strings.
  EXPECT_EQ(Query("SELECT v FROM n UNION SELECT i FROM n ORDER BY 1", false), (Strings{"1", "2", "a", "b"}));
  EXPECT_TRUE(IsStringFieldType(FProcessor->Result()->Column(0).FType));

  // Surplus columns of either side are dropped; names and order come from
  // the left.
  Query("SELECT v AS lead, i, f FROM n UNION SELECT v, i FROM n", false);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"lead", "i"}));
  Query("SELECT v FROM n UNION ALL SELECT v, i FROM n", false);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"v"}));
  Query("SELECT f, i FROM n UNION CORRESPONDING SELECT i, s, f FROM n", false);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"f", "i"}));
  // A BLOB column is kept only where rows are not compared.
  Query("SELECT i, bl FROM n UNION ALL SELECT i, bl FROM n", false);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"i", "bl"}));
  for (const char* op : {"UNION", "INTERSECT", "EXCEPT", "INTERSECT ALL", "EXCEPT ALL"}) {
    Query(std::string("SELECT i, bl FROM n ") + op + " SELECT i, bl FROM n", false);
    EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"i"})) << op;
  }
  // A result read by INSERT ... SELECT.
  Run("CREATE TABLE target (x FLOAT); INSERT INTO target SELECT i FROM n UNION SELECT f FROM n");
  EXPECT_EQ(Query("SELECT x FROM target", true), (Strings{"1", "1.5", "2"}));
}

TEST_F(SqlSetOperationTest, OrderAndLimitOfTheWholeAndOfABracketedSelect) {
  Run("CREATE TABLE p (a INTEGER); INSERT INTO p VALUES (1), (5), (3);"
      "CREATE TABLE q (a INTEGER); INSERT INTO q VALUES (4), (2), (9)");
  // A bracketed SELECT with a limit keeps the ORDER BY that picks its rows.
  EXPECT_EQ(Query("SELECT a FROM p UNION ALL (SELECT a FROM q ORDER BY a DESC LIMIT 1)", true),
            (Strings{"1", "3", "5", "9"}));
  EXPECT_EQ(Query("SELECT a FROM p UNION ALL (SELECT TOP 1 a FROM q ORDER BY a) ORDER BY 1 DESC", false),
            (Strings{"5", "3", "2", "1"}));
  // An expression of the result columns orders the whole.
  EXPECT_EQ(Query("SELECT a FROM p UNION SELECT a FROM q ORDER BY a % 3, a DESC", false),
            (Strings{"9", "3", "4", "1", "5", "2"}));
  EXPECT_EQ(Query("SELECT a FROM p UNION ALL SELECT a FROM q LIMIT 4 OFFSET 1", false).size(), 4u);
  // The plan shows the set operation over each SELECT's own plan.
  Run("SELECT a FROM p EXCEPT ALL SELECT a FROM q WHERE a > 2 ORDER BY 1");
  const std::string plan = FProcessor->Result()->Plan();
  EXPECT_EQ(plan.rfind("Sort", 0), 0u) << plan;
  for (const char* part : {"\n  HashExceptAll (rows=3)\n", "\n      TableScan p", "\n      TableScan q filtered"})
    EXPECT_NE(plan.find(part), std::string::npos) << part << " in\n" << plan;
  // EXPLAIN gives that tree without running the query, the set operation
  // over both SELECTs also where they plan alike.
  EXPECT_EQ(Query("EXPLAIN SELECT a FROM p EXCEPT SELECT a FROM p", false),
            (Strings{"HashExcept (rows=3)", "  Project (rows=3)", "    TableScan p (rows=3)", "  Project (rows=3)",
                     "    TableScan p (rows=3)"}));
  // A column whose type only its values tell: NULL takes the other side's.
  EXPECT_EQ(Query("SELECT NULL FROM p UNION ALL SELECT a / 2.0 FROM q", true), (Strings{"1", "2", "4.5", "N", "N", "N"}));
  EXPECT_EQ(FProcessor->Result()->Column(0).FType, aftDouble);
}

TEST_F(SqlSetOperationTest, Errors) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(3), d DATE, ok BOOLEAN); INSERT INTO t VALUES (1, 'x', NULL, TRUE)");
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELECT a INTO r FROM t UNION SELECT a FROM t", 20272},
      {"SELECT a FROM t UNION (SELECT a FROM t EXCEPT SELECT a INTO r FROM t)", 20272},
      {"SELECT a FROM t UNION CORRESPONDING SELECT b FROM t", 10339},
      {"SELECT a FROM t UNION CORRESPONDING BY (zz) SELECT a FROM t", 10339},
      {"SELECT a FROM t UNION SELECT a FROM t ORDER BY 2", 20243},
      {"SELECT a FROM t UNION SELECT a FROM t ORDER BY zz", 30195},
      {"SELECT d FROM t UNION ALL SELECT ok FROM t", 10335},
      {"SELECT a FROM t UNION ALL SELECT a FROM missing", 10303},
      {"SELECT a FROM t UNION CORRESPONDING BY SELECT a FROM t", 30193},
      {"SELECT a FROM t UNION ORDER BY a", 30194},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
  // A long chain runs up to its bound and is refused past it (no stack
  // overflow building or reading it).
  std::string chain = "SELECT a FROM t";
  for (int i = 0; i < kMaxSetOperations; ++i) chain += i % 2 == 0 ? " UNION ALL SELECT a FROM t" : " UNION SELECT a FROM t";
  EXPECT_EQ(Query(chain, false), (Strings{"1"}));
  EXPECT_EQ(CodeOf(chain + " UNION SELECT a FROM t"), kErrSQLTooManySetOperations);
  // INTO below a set operation is refused before anything runs.
  EXPECT_EQ(CodeOf("SELECT * FROM r"), 10303);
}

}  // namespace
}  // namespace orb::test
