// Subqueries in expressions: random small tables (seeded) with nulls,
// duplicates and strings that differ only in case, queried with scalar,
// EXISTS, IN, NOT IN and ALL/ANY/SOME subqueries, correlated and not, and
// compared as multisets with a reference computed here; then the error
// codes, the null and letter-case rules of IN and the quantifiers, and
// subqueries in UPDATE, DELETE and INSERT.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/subquery.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_subquery.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Value = std::optional<int>;
using Text = std::optional<std::string>;
using Strings = std::vector<std::string>;

std::string Num(double d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", d);
  return buffer;
}
// Null becomes "N", the same marker Query writes for a null cell, so expected and actual rows can
// be compared as plain strings.
std::string Cell(const Value& v) { return v ? Num(*v) : "N"; }
std::string Cell(const Text& t) { return t ? *t : "N"; }
// Joins cells with "|", the row format Query produces; an empty list gives "".
std::string Join(const Strings& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i > 0 ? "|" : "") + cells[i];
  return row;
}
// Builds the SQL literal for a reference value: NULL, a bare integer, or text in single quotes
// taken as it is; the texts picked in these tests hold no quote.
template <typename T>
std::string Literal(const std::optional<T>& v) {
  if (!v) return "NULL";
  if constexpr (std::is_same_v<T, int>) return std::to_string(*v);
  else return "'" + *v + "'";
}

// Two-valued order of the subquery comparisons: null lowest, equal to null.
int Order(const Value& x, const Value& y) {
  // The null rule is (x ? 1 : 0) - (y ? 1 : 0): Order(null, 3) = 0 - 1 = -1, Order(3, null) = 1,
  // Order(null, null) = 0. Under it a null finds a null in IN, and a null is below every value for
  // ALL and ANY.
  if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
  return *x < *y ? -1 : (*x > *y ? 1 : 0);
}
// Every string other than the first five, ">=" included, falls through to order >= 0.
bool Holds(const std::string& op, int order) {
  if (op == "=") return order == 0;
  if (op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  return order >= 0;
}
// Three-valued equality of a WHERE condition: unknown (false) with a null.
template <typename T>
bool Equal3(const std::optional<T>& x, const std::optional<T>& y) {
  // Unlike Order, two nulls are not equal here: it is true only when both values are present and
  // the same. It models a plain = in a WHERE clause, such as T2.y = T1.b.
  return x && y && *x == *y;
}

// Reference copy of a row of the first table; either column may be null.
struct R1 {
  Value a;
  Text b;
};
// Reference copy of a row of the second table; k is the column used to filter or correlate
// subqueries.
struct R2 {
  Value x;
  Text y;
  Value k;
};

class SqlSubqueryTest : public SqlTest {
 protected:
  // Runs the statement and returns its rows as "|"-joined cells, sorted. The sort makes each
  // comparison a multiset comparison that ignores row order. Numeric cells go through AsDouble and
  // Num, so an integer and a floating value of the same amount print alike.
  Strings Query(const std::string& sql) {
    Run(sql);
    TORBSQLResult* result = FProcessor->Result();
    Strings rows;
    while (result->Next()) {
      Strings cells;
      for (int32_t i = 0; i < result->ColumnCount(); ++i) {
        const TORBVariant& v = result->Value(i);
        cells.push_back(v.IsNull() ? "N" : (v.IsNumericDataType() ? Num(v.AsDouble()) : v.AsAnsiString()));
      }
      rows.push_back(Join(cells));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Takes the rows by value and sorts them the same way Query does, so a reference list lines up
  // with the engine's rows.
  Strings Sorted(Strings rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SqlSubqueryTest, RandomTablesAgainstAReference) {
  // Two pairs differ only in letter case, so every text comparison also checks that "p" and "P"
  // stay distinct.
  const char* texts[] = {"p", "P", "q", "Q", "r"};
  // Each seed names its tables s<seed> and u<seed>, so each round creates new tables beside those
  // of earlier rounds.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // pick(n) is in 0..n-1; pick(5) != 0 therefore keeps a value about four times in five.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    std::vector<R1> t1;
    std::vector<R2> t2;
    std::string v1, v2;
    // T1 gets 5 + pick(15), that is 5 to 19 rows, with a in 0..5 and b one of the five texts, each
    // possibly null.
    for (int i = 0, n = 5 + pick(15); i < n; ++i) {
      R1 r;
      if (pick(5) != 0) r.a = pick(6);
      if (pick(5) != 0) r.b = texts[pick(5)];
      t1.push_back(r);
      v1 += std::string(i > 0 ? ", (" : "(") + Literal(r.a) + ", " + Literal(r.b) + ")";
    }
    // Some seeds leave the second table empty.
    for (int i = 0, n = seed % 4 == 0 ? 0 : 1 + pick(12); i < n; ++i) {
      // x is in 0..5 and k in 0..2; k is null about one time in four, because pick(4) is 0 one
      // time in four.
      R2 r;
      if (pick(5) != 0) r.x = pick(6);
      if (pick(5) != 0) r.y = texts[pick(5)];
      if (pick(4) != 0) r.k = pick(3);
      t2.push_back(r);
      // v2 stays empty when T2 gets no rows, and the INSERT below is then skipped.
      v2 += std::string(i > 0 ? ", (" : "(") + Literal(r.x) + ", " + Literal(r.y) + ", " + Literal(r.k) + ")";
    }
    const std::string s1 = "s" + std::to_string(seed), s2 = "u" + std::to_string(seed);
    Run("CREATE TABLE " + s1 + " (a INTEGER, b VARCHAR(4)); CREATE TABLE " + s2 +
        " (x INTEGER, y VARCHAR(4), k INTEGER)");
    // Even seeds add indexes on T2.x, T1.a and T1.b, so the same queries run both with and without
    // index access.
    if (seed % 2 == 0)
      Run("CREATE INDEX ix ON " + s2 + " (x); CREATE INDEX ia ON " + s1 + " (a); CREATE INDEX ib ON " + s1 + " (b)");
    Run("INSERT INTO " + s1 + " VALUES " + v1);
    // The second table is filled only when there are rows to insert; otherwise it stays empty and
    // tests subqueries over no rows.
    if (!v2.empty()) Run("INSERT INTO " + s2 + " VALUES " + v2);
    // Replaces the placeholders T1 and T2, qualifiers included, with this seed's table names. For
    // seed 3, "SELECT a FROM T1 WHERE T1.a > 0" becomes "SELECT a FROM s3 WHERE s3.a > 0". The
    // search resumes after the inserted name.
    const auto sql = [&](std::string text) {
      for (auto [from, to] : {std::pair<std::string, std::string>{"T1", s1}, {"T2", s2}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
          text.replace(at, from.size(), to);
      }
      return text;
    };
    // Rows of T1 for which `keep` holds, as "a|b".
    const auto rows_where = [&](const std::function<bool(const R1&)>& keep) {
      // Reference result: the T1 rows that keep accepts, formatted as "a|b" and sorted to match
      // Query.
      Strings out;
      for (const R1& r : t1)
        if (keep(r)) out.push_back(Join({Cell(r.a), Cell(r.b)}));
      return Sorted(out);
    };
    // Returns the T2 rows themselves rather than strings, so other reference checks can test them
    // further.
    const auto t2_where = [&](const std::function<bool(const R2&)>& keep) {
      std::vector<R2> out;
      for (const R2& r : t2)
        if (keep(r)) out.push_back(r);
      return out;
    };

    {  // uncorrelated scalar in the select list and in WHERE
      // MAX(x) ignoring nulls; it stays null when T2 is empty or every x is null, and the scalar
      // subquery then gives "N" on every row.
      Value high;
      for (const R2& r : t2)
        if (r.x && (!high || *r.x > *high)) high = r.x;
      Strings expected;
      for (const R1& r : t1) expected.push_back(Join({Cell(r.a), Cell(high)}));
      EXPECT_EQ(Query(sql("SELECT a, (SELECT MAX(x) FROM T2) FROM T1")), Sorted(expected));
      // a >= null is unknown, so no row is selected when high is null; the reference therefore
      // requires both values.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a >= (SELECT MAX(x) FROM T2)")),
                rows_where([&](const R1& r) { return r.a && high && *r.a >= *high; }));
    }
    // [NOT] IN, uncorrelated: two-valued, a null finds a null, case-sensitive;
    // tested against a hash set of the subquery's values and (forced) as
    // probes of T1 per value.
    for (TORBJoinMethod method : {jmAuto, jmHash, jmIndexNestedLoop}) {
      // Forces each join method in turn through FContext.FJoinMethod, so the same IN queries run
      // through a hash set and through index probes. The setting persists until it is reset to
      // jmAuto after the loop.
      SCOPED_TRACE("method " + std::to_string(method));
      FProcessor->FContext.FJoinMethod = method;
      // Membership by Order == 0, so a null a counts as found when some x is null: the two-valued
      // rule of IN.
      const auto in_x = [&](const Value& v) {
        return std::any_of(t2.begin(), t2.end(), [&](const R2& r) { return Order(v, r.x) == 0; });
      };
      const auto in_y = [&](const Text& v) {
        // Compares the optionals with ==, so nullopt equals nullopt and the texts match byte for
        // byte, which keeps "p" and "P" apart.
        return std::any_of(t2.begin(), t2.end(), [&](const R2& r) { return v == r.y; });
      };
      const auto in_x_where = [&](const Value& v, const std::function<bool(const R2&)>& keep) {
        return std::any_of(t2.begin(), t2.end(), [&](const R2& r) { return keep(r) && Order(v, r.x) == 0; });
      };
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a IN (SELECT x FROM T2)")),
                rows_where([&](const R1& r) { return in_x(r.a); }));
      // NOT IN keeps a row when no T2 row with k > 0 has an x ordered equal to a. A null a is kept
      // unless such a row has a null x.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a NOT IN (SELECT x FROM T2 WHERE k > 0)")),
                rows_where([&](const R1& r) {
                  return std::none_of(t2.begin(), t2.end(),
                                      [&](const R2& s) { return s.k && *s.k > 0 && Order(r.a, s.x) == 0; });
                }));
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE b IN (SELECT y FROM T2)")),
                rows_where([&](const R1& r) { return in_y(r.b); }));
      // Without nulls among the values (the probes' case), duplicates kept
      // once, with other conditions beside, against values of other kinds.
      const auto has_x = [](const R2& r) { return r.x.has_value(); };
      // With x IS NOT NULL the subquery holds no null, the case the probes handle; has_x makes the
      // reference drop null x the same way.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a IN (SELECT x FROM T2 WHERE x IS NOT NULL)")),
                rows_where([&](const R1& r) { return in_x_where(r.a, has_x); }));
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE b IS NOT NULL AND a IN (SELECT x FROM T2 WHERE x >= 0) "
                          "AND a <> 3")),
                rows_where([&](const R1& r) { return r.b && in_x_where(r.a, has_x) && r.a && *r.a != 3; }));
      // No null y is left in the subquery, so a null b can find nothing, and the reference
      // excludes it explicitly.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE b IN (SELECT y FROM T2 WHERE y IS NOT NULL)")),
                rows_where([&](const R1& r) { return r.b && in_y(r.b); }));
      // x / 2.0 gives non-integer values compared with integer a: x = 4 yields 2.0 and matches a =
      // 2, while x = 3 yields 1.5 and matches nothing. The reference therefore checks x == 2 * a.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a IN (SELECT x / 2.0 FROM T2 WHERE x >= 0)")),
                rows_where([&](const R1& r) {
                  return r.a && std::any_of(t2.begin(), t2.end(), [&](const R2& s) { return s.x && *s.x == 2 * *r.a; });
                }));
      // Since the subquery holds no null, a null a is not equal to any value and its row is kept.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a NOT IN (SELECT x FROM T2 WHERE x IS NOT NULL)")),
                rows_where([&](const R1& r) { return !in_x_where(r.a, has_x); }));
      // Expected single-row COUNT(*) result, printed by Num as, for example, "4".
      const auto counted = [&](const std::function<bool(const R1&)>& keep) {
        return Strings{Num(static_cast<double>(rows_where(keep).size()))};
      };
      EXPECT_EQ(Query(sql("SELECT COUNT(*) FROM T1 WHERE a IN (SELECT x FROM T2 WHERE x IS NOT NULL)")),
                counted([&](const R1& r) { return in_x_where(r.a, has_x); }));
      // Under the forced index nested loop, the plan of an IN subquery must show an IndexProbe
      // line.
      if (method == jmIndexNestedLoop) {
        const Strings plan = Query(sql("EXPLAIN SELECT a FROM T1 WHERE a IN (SELECT x FROM T2 WHERE x > 0)"));
        EXPECT_TRUE(std::any_of(plan.begin(), plan.end(),
                                [](const std::string& line) { return line.find("IndexProbe") != std::string::npos; }));
      }
    }
    // Restores automatic join choice for the blocks that follow.
    FProcessor->FContext.FJoinMethod = jmAuto;
    {  // ALL / ANY / SOME, uncorrelated and correlated
      for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
        SCOPED_TRACE(op);
        // The subquery rows of the ALL case: a null k does not satisfy k >= 1, so those rows are
        // left out.
        const std::vector<R2> k1 = t2_where([](const R2& r) { return r.k && *r.k >= 1; });
        // std::all_of is true over no rows, so an ALL over an empty subquery selects every T1 row.
        // The any below is false over no rows.
        const auto all = [&](const Value& v, const std::vector<R2>& rows) {
          return std::all_of(rows.begin(), rows.end(), [&](const R2& r) { return Holds(op, Order(v, r.x)); });
        };
        const auto any = [&](const Value& v, const std::vector<R2>& rows) {
          return std::any_of(rows.begin(), rows.end(), [&](const R2& r) { return Holds(op, Order(v, r.x)); });
        };
        EXPECT_EQ(Query(sql(std::string("SELECT a, b FROM T1 WHERE a ") + op + " ALL (SELECT x FROM T2 WHERE k >= 1)")),
                  rows_where([&](const R1& r) { return all(r.a, k1); }));
        EXPECT_EQ(Query(sql(std::string("SELECT a, b FROM T1 WHERE a ") + op + " SOME (SELECT x FROM T2)")),
                  rows_where([&](const R1& r) { return any(r.a, t2); }));
        // The correlated rows come from Equal3, so a T1 row with a null b gets no subquery rows
        // and its ANY is false.
        EXPECT_EQ(Query(sql(std::string("SELECT a, b FROM T1 WHERE a ") + op +
                            " ANY (SELECT x FROM T2 WHERE T2.y = T1.b)")),
                  rows_where([&](const R1& r) {
                    return any(r.a, t2_where([&](const R2& s) { return Equal3(s.y, r.b); }));
                  }));
      }
    }
    // Correlated COUNT(*) and EXISTS, answered from one read of the inner
    // table (a grouped lookup) and (forced nested loops) by running the
    // subquery per outer row.
    for (TORBJoinMethod method : {jmAuto, jmNestedLoop}) {
      // jmAuto lets the engine answer the correlated subquery from one grouped read; jmNestedLoop
      // forces it to run once per outer row. Both must give the same counts.
      SCOPED_TRACE("method " + std::to_string(method));
      FProcessor->FContext.FJoinMethod = method;
      for (const char* op : {"=", "<", "<=", ">", ">="}) {
        SCOPED_TRACE(op);
        Strings counts, mirrored, filtered, exists;
        // Counts, for each T1 row, the rows q with q.a op r.a, both present. For a values {1, 2,
        // 2} and "<", the row with a = 2 counts 1.
        for (const R1& r : t1) {
          int n = 0, m = 0;
          for (const R1& q : t1) {
            n += q.a && r.a && Holds(op, Order(q.a, r.a));
            // The filtered count also requires q.b to be present, which mirrors the IS NOT NULL
            // condition in the query.
            m += q.b && q.a && r.a && Holds(op, Order(q.a, r.a));
          }
          counts.push_back(Join({Cell(r.a), Num(n)}));
          filtered.push_back(Join({Cell(r.a), Num(m)}));
          // The EXISTS reference puts the inner value on the left, s.x op r.a, as the query writes
          // x op T1.a.
          if (std::any_of(t2.begin(), t2.end(), [&](const R2& s) { return s.x && r.a && Holds(op, Order(s.x, r.a)); }))
            exists.push_back(Join({Cell(r.a), Cell(r.b)}));
        }
        const std::string o = op;
        EXPECT_EQ(Query(sql("SELECT a, (SELECT COUNT(*) FROM T1 AS q WHERE q.a " + o + " T1.a) FROM T1")),
                  Sorted(counts));
        // Swaps the operator so the operands can change sides: q.a < T1.a is the same test as T1.a
        // > q.a, so both spellings must give the same counts. = is left unchanged.
        const std::string flipped = o == "<" ? ">" : o == "<=" ? ">=" : o == ">" ? "<" : o == ">=" ? "<=" : o;
        EXPECT_EQ(Query(sql("SELECT a, (SELECT COUNT(*) FROM T1 AS q WHERE T1.a " + flipped + " q.a) FROM T1")),
                  Sorted(counts));
        EXPECT_EQ(Query(sql("SELECT a, (SELECT COUNT(*) FROM T1 q WHERE q.b IS NOT NULL AND q.a " + o +
                            " T1.a) FROM T1")),
                  Sorted(filtered));
        EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE EXISTS (SELECT x FROM T2 WHERE x " + o + " T1.a)")),
                  Sorted(exists));
      }
      Strings texts, halves;
      for (const R1& r : t1) {
        int n = 0, h = 0;
        for (const R2& s : t2) {
          n += Equal3(s.y, r.b);
          // With integer values, x <= a + 0.5 holds exactly when x <= a. For a = 2, x may be 0, 1
          // or 2, but not 3.
          h += s.x && r.a && *s.x <= *r.a + 0.5;
        }
        texts.push_back(Join({Cell(r.b), Num(n)}));
        halves.push_back(Join({Cell(r.a), Num(h)}));
      }
      // The count is 0 for a null b, because Equal3 never matches a null.
      EXPECT_EQ(Query(sql("SELECT b, (SELECT COUNT(*) FROM T2 WHERE y = T1.b) FROM T1")), Sorted(texts));
      EXPECT_EQ(Query(sql("SELECT a, (SELECT COUNT(*) FROM T2 WHERE x <= T1.a + 0.5) FROM T1")), Sorted(halves));
      // IN and the quantified comparisons over the rows a correlated
      // condition picks.
      const auto ys = [&](const R1& r) {
        return t2_where([&](const R2& s) { return Equal3(s.y, r.b); });
      };
      // The T2 rows whose k is below this row's a; there are none when either value is null.
      const auto ks_below = [&](const R1& r) {
        return t2_where([&](const R2& s) { return s.k && r.a && *s.k < *r.a; });
      };
      const auto any_of = [](const std::vector<R2>& rows, const std::function<bool(const R2&)>& test) {
        return std::any_of(rows.begin(), rows.end(), test);
      };
      // Rows are picked by correlation, then membership uses Order, so a null a finds a null x
      // among the picked rows.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a IN (SELECT x FROM T2 WHERE T2.y = T1.b)")),
                rows_where([&](const R1& r) { return any_of(ys(r), [&](const R2& s) { return Order(r.a, s.x) == 0; }); }));
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a NOT IN (SELECT x FROM T2 WHERE T2.k < T1.a)")),
                rows_where([&](const R1& r) {
                  return !any_of(ks_below(r), [&](const R2& s) { return Order(r.a, s.x) == 0; });
                }));
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a > ANY (SELECT x FROM T2 WHERE k < T1.a)")),
                rows_where([&](const R1& r) {
                  return any_of(ks_below(r), [&](const R2& s) { return Holds(">", Order(r.a, s.x)); });
                }));
      // When no row is picked, because b is null or unmatched, <= ALL holds and the row is kept.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a <= ALL (SELECT x FROM T2 WHERE y = T1.b)")),
                rows_where([&](const R1& r) {
                  const std::vector<R2> rows = ys(r);
                  return std::all_of(rows.begin(), rows.end(), [&](const R2& s) { return Holds("<=", Order(r.a, s.x)); });
                }));
      // COUNT(*) always gives a row: EXISTS over it holds for every row.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE EXISTS (SELECT COUNT(*) FROM T2 WHERE x = T1.a)")),
                rows_where([](const R1&) { return true; }));
    }
    // Resets the join method after the loop that forced nested loops.
    FProcessor->FContext.FJoinMethod = jmAuto;
    {  // correlated EXISTS, NOT EXISTS and IN
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE EXISTS (SELECT 1 FROM T2 WHERE T2.x = T1.a)")),
                rows_where([&](const R1& r) {
                  return std::any_of(t2.begin(), t2.end(), [&](const R2& s) { return Equal3(s.x, r.a); });
                }));
      // Unqualified y resolves to T2, and unqualified b, which only T1 has, resolves to the outer
      // row; the reference reads them the same way.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE NOT EXISTS (SELECT * FROM T2 WHERE y = b AND k = 1)")),
                rows_where([&](const R1& r) {
                  return std::none_of(t2.begin(), t2.end(),
                                      [&](const R2& s) { return Equal3(s.y, r.b) && s.k && *s.k == 1; });
                }));
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE a IN (SELECT x FROM T2 WHERE T2.y = T1.b)")),
                rows_where([&](const R1& r) {
                  return std::any_of(t2.begin(), t2.end(),
                                     [&](const R2& s) { return Equal3(s.y, r.b) && Order(r.a, s.x) == 0; });
                }));
    }
    {  // correlated scalar aggregates: COUNT gives 0 for no rows, over the same table too
      Strings expected, sums;
      for (const R1& r : t1) {
        int below = 0;
        // A null a counts 0, because the comparison needs both values; COUNT over no rows is 0,
        // not null.
        for (const R1& q : t1) below += q.a && r.a && *q.a < *r.a;
        expected.push_back(Join({Cell(r.a), Num(below)}));
        // sum stays null when no row matches, since SUM over no rows prints "N". value_or(0)
        // starts the total at the first match.
        Value sum;
        for (const R2& s : t2)
          if (Equal3(s.y, r.b) && s.x) sum = sum.value_or(0) + *s.x;
        sums.push_back(Join({Cell(r.b), Cell(sum)}));
      }
      EXPECT_EQ(Query(sql("SELECT a, (SELECT COUNT(*) FROM T1 AS q WHERE q.a < T1.a) FROM T1")), Sorted(expected));
      EXPECT_EQ(Query(sql("SELECT b, (SELECT SUM(x) FROM T2 WHERE y = T1.b) FROM T1")), Sorted(sums));
    }
    {  // two levels deep, and CASE over a correlated EXISTS
      // The innermost subquery reads T2.y from the middle level and T1.a from the outer query, two
      // levels up.
      EXPECT_EQ(Query(sql("SELECT a, b FROM T1 WHERE EXISTS (SELECT 1 FROM T2 WHERE T2.x = T1.a AND EXISTS "
                          "(SELECT 1 FROM T1 AS z WHERE z.b = T2.y AND z.a <> T1.a))")),
                rows_where([&](const R1& r) {
                  return std::any_of(t2.begin(), t2.end(), [&](const R2& s) {
                    return Equal3(s.x, r.a) && std::any_of(t1.begin(), t1.end(), [&](const R1& z) {
                             return Equal3(z.b, s.y) && z.a && r.a && *z.a != *r.a;
                           });
                  });
                }));
      Strings expected;
      for (const R1& r : t1) {
        // Each T1 row gets "y" or "n" from the same Equal3 test that the correlated EXISTS makes.
        const bool found = std::any_of(t2.begin(), t2.end(), [&](const R2& s) { return Equal3(s.x, r.a); });
        expected.push_back(Join({Cell(r.a), found ? "y" : "n"}));
      }
      EXPECT_EQ(Query(sql("SELECT a, CASE WHEN EXISTS (SELECT 1 FROM T2 WHERE x = T1.a) THEN 'y' ELSE 'n' END "
                          "FROM T1")),
                Sorted(expected));
    }
    {  // HAVING and the select list of a grouping read the group's column
      // Groups are keyed by the printed value, so every null a falls into one "N" group. This
      // matches GROUP BY putting all nulls together.
      std::map<std::string, std::pair<Value, int>> groups;
      for (const R1& r : t1) {
        auto& g = groups[Cell(r.a)];
        g.first = r.a;
        ++g.second;
      }
      Strings expected;
      for (const auto& [key, g] : groups) {
        int matches = 0;
        // The null group gets 0 matches, because x = T1.a is never true against a null.
        for (const R2& s : t2) matches += Equal3(s.x, g.first);
        // HAVING keeps only groups with more T1 rows than matching T2 rows.
        if (g.second > matches) expected.push_back(Join({key, Num(g.second), Num(matches)}));
      }
      EXPECT_EQ(Query(sql("SELECT a, COUNT(*), (SELECT COUNT(*) FROM T2 WHERE x = T1.a) FROM T1 GROUP BY a "
                          "HAVING COUNT(*) > (SELECT COUNT(*) FROM T2 WHERE T2.x = T1.a)")),
                Sorted(expected));
    }
  }
}

TEST_F(SqlSubqueryTest, ScalarSubqueryNeedsOneFieldAndAtMostOneRow) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5)); INSERT INTO t VALUES (1, 'x'), (2, 'y'), (2, 'z')");
  struct Case {
    const char* sql;
    int32_t code;
  };
  // Causes, in order: two columns in a scalar subquery; three rows; two rows for the outer row
  // with a = 2, which has duplicates; an unknown column inside the subquery; and ALL over a value
  // list instead of a subquery.
  const Case cases[] = {
      {"SELECT (SELECT a, b FROM t WHERE a = 1)", kErrSubqueryFieldCount},
      {"SELECT (SELECT a FROM t)", kErrSubqueryRowCount},
      {"SELECT a FROM t WHERE b = (SELECT b FROM t AS q WHERE q.a = t.a)", kErrSubqueryRowCount},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM t AS q WHERE q.nosuch = t.a)", kErrFieldNotFound},
      {"SELECT a FROM t WHERE a = ALL (1, 2)", kErrUnexpectedToken},
  };
  // Each statement must fail with its listed code, as reported by CodeOf.
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
  // No row gives null; one row its value, also against an aggregate.
  EXPECT_EQ(Query("SELECT (SELECT b FROM t WHERE a = 9), (SELECT b FROM t WHERE a = 1), "
                  "(SELECT COUNT(*) FROM t WHERE a = 9)"),
            Strings{"N|x|0"});
  // MIN(a) is 1, so the condition is a = 2, which matches both rows with a = 2.
  EXPECT_EQ(Query("SELECT a FROM t WHERE a = (SELECT MIN(a) FROM t) + 1"), (Strings{"2", "2"}));
  // Brackets around a subquery, a subquery as a list value and in arithmetic.
  EXPECT_EQ(Query("SELECT ((SELECT MAX(a) FROM t)) * 10, (SELECT 1) + (SELECT 2)"), Strings{"20|3"});
  // The scalar subquery yields 1, so the list is (1, 7) and only the row with a = 1 matches.
  EXPECT_EQ(Query("SELECT a FROM t WHERE a IN ((SELECT MIN(a) FROM t), 7)"), Strings{"1"});
  // Only the row with a = 1 has some row with a larger a.
  EXPECT_EQ(Query("SELECT b FROM t WHERE EXISTS ((SELECT 1 FROM t AS q WHERE q.a > t.a))"), Strings{"x"});
  // COUNT(*) counts the rows a subquery condition keeps, not the table's.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE EXISTS (SELECT 1 FROM t AS q WHERE q.a > t.a)"), Strings{"1"});
  // MAX(a) is 2, so the rows 'y' and 'z' match.
  EXPECT_EQ(Query("SELECT b FROM t WHERE ((SELECT MAX(a) FROM t) = a)"), (Strings{"y", "z"}));
  // A qualifier naming the table behind an alias reaches the outer query.
  EXPECT_EQ(Query("SELECT b, (SELECT COUNT(*) FROM t AS q WHERE q.b < t.b) FROM t"),
            (Strings{"x|0", "y|1", "z|2"}));
}

TEST_F(SqlSubqueryTest, InAndQuantifiersAreTwoValuedAndCaseSensitive) {
  Run("CREATE TABLE t (a INTEGER, s VARCHAR(5)); INSERT INTO t VALUES (1, 'Ab'), (NULL, NULL)");
  Run("CREATE TABLE e (a INTEGER)");
  struct Case {
    const char* condition;
    bool selected;  // the row of t with a = 1
  };
  const Case cases[] = {
      {"NULL IN (SELECT a FROM t)", true},                   // a null finds the null row
      {"2 NOT IN (SELECT a FROM t)", true},                  // never null, though a row is null
      {"2 IN (SELECT a FROM t)", false},
      {"'ab' IN (SELECT s FROM t)", false},                  // case-sensitive
      {"'ab' IN ('Ab', 'x')", true},                         // unlike an IN list
      {"'Ab' = ANY (SELECT s FROM t)", true},
      {"'ab' = ANY (SELECT s FROM t)", false},
      {"1 > ALL (SELECT a FROM t WHERE a IS NULL)", true},   // null is lower than every value
      {"1 > ALL (SELECT a FROM e)", true},                   // no rows
      {"1 > ANY (SELECT a FROM e)", false},
      {"1 NOT IN (SELECT a FROM e)", true},
      {"NOT EXISTS (SELECT * FROM e)", true},
      {"1 >= ALL (SELECT a FROM t)", true},
      {"0 >= ALL (SELECT a FROM t)", false},
  };
  // Each condition is added after a = 1, so the result has one row exactly when the condition
  // holds for that row.
  for (const Case& c : cases) {
    const Strings rows = Query(std::string("SELECT a FROM t WHERE a = 1 AND ") + c.condition);
    EXPECT_EQ(rows.size(), c.selected ? 1u : 0u) << c.condition;
  }
}

// Over joined tables a condition with a subquery, or one inside a
// subquery reading an outer field, is tested on the joined rows; subqueries
// also run in the select list of a join and over a union in FROM.
TEST_F(SqlSubqueryTest, SubqueriesOverJoinsAndSetOperations) {
  // q holds two rows for p.id 1; w holds one of those values and the value of p.id 3.
  Run("CREATE TABLE p (id INTEGER, name VARCHAR(10)); INSERT INTO p VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  Run("CREATE TABLE q (pid INTEGER, v INTEGER); INSERT INTO q VALUES (1, 10), (1, 11), (2, 20), (3, 30)");
  Run("CREATE TABLE w (v INTEGER); INSERT INTO w VALUES (11), (30)");
  // Only q.v 11 and 30 are in w, giving rows for p.id 1 and 3.
  EXPECT_EQ(Query("SELECT p.name, q.v FROM p, q WHERE p.id = q.pid AND q.v IN (SELECT v FROM w)"),
            (Strings{"one|11", "three|30"}));
  // AVG(v) over 10, 11, 20 and 30 is 17.75, so the rows with 20 and 30 remain; they are listed as
  // Query sorts them.
  EXPECT_EQ(Query("SELECT p.name, q.v FROM p JOIN q ON p.id = q.pid WHERE q.v > (SELECT AVG(v) FROM q)"),
            (Strings{"three|30", "two|20"}));
  // Correlated: the inner join reads the outer row's id.
  EXPECT_EQ(Query("SELECT id, (SELECT COUNT(*) FROM q x, w y WHERE x.v = y.v AND x.pid = p.id) FROM p"),
            (Strings{"1|1", "2|0", "3|1"}));
  EXPECT_EQ(Query("SELECT name FROM p WHERE EXISTS (SELECT * FROM q, w WHERE q.v = w.v AND q.pid = p.id)"),
            (Strings{"one", "three"}));
  // The UNION removes the duplicate 11 and 30, leaving 10, 11, 20 and 30; with MIN(w.v) = 11, the
  // values 20 and 30 are above it.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM (SELECT v FROM q UNION SELECT v FROM w) u WHERE v > (SELECT MIN(v) FROM w)"),
            (Strings{"2"}));
}

// EXPLAIN shows below the statement's plan how each subquery runs: once,
// per outer value, or answered from one read of its table; and an IN on an
// indexed column as probes of that index.
TEST_F(SqlSubqueryTest, ExplainShowsHowEachSubqueryRuns) {
  // t gets ids 0..39 with b = id % 7, and an index on id.
  std::string rows;
  for (int i = 0; i < 40; ++i) rows += (i > 0 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 7) + ")";
  Run("CREATE TABLE t (id INTEGER, b INTEGER); CREATE INDEX ti ON t (id); INSERT INTO t VALUES " + rows);
  Run("CREATE TABLE s (a INTEGER, b INTEGER); INSERT INTO s VALUES (3, 1), (5, 2), (5, 3), (70, 4)");
  const auto plan = [&](const std::string& sql) {
    Run("EXPLAIN " + sql);
    std::string text;
    TORBSQLResult* result = FProcessor->Result();
    while (result->Next()) text += result->Value(0).AsAnsiString() + "\n";
    return text;
  };
  // The subquery gives 3, 5, 5 and 70, so three distinct values are probed. Of those, ids 3 and 5
  // exist and have b > 0, which gives the count of 2.
  EXPECT_EQ(plan("SELECT COUNT(*) FROM t WHERE id IN (SELECT a FROM s) AND b > 0"),
            "Aggregate (rows=1)\n"
            "  IndexProbe t.id IN (subquery) (3 values) (rows=3)\n"
            "    TableScan t filtered (rows=1)\n"
            "Subquery (uncorrelated, run once)\n"
            "  Project (rows=4)\n"
            "    TableScan s (rows=4)\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE id IN (SELECT a FROM s) AND b > 0"), Strings{"2"});
  // The correlated COUNT(*) is answered from one read of the inner table, with a lookup per outer
  // value.
  EXPECT_EQ(plan("SELECT a, (SELECT COUNT(*) FROM s AS x WHERE x.b < s.b) FROM s"),
            "Project (rows=4)\n"
            "  TableScan s (rows=4)\n"
            "Subquery (correlated, COUNT(*) looked up per outer value in one read of x: b < outer value)\n"
            "  Aggregate (rows=1)\n"
            "    Filter (rows=2)\n"
            "      TableScan s (rows=4)\n");
  EXPECT_EQ(plan("SELECT a FROM s WHERE EXISTS (SELECT 1 FROM t WHERE t.b + t.id > s.b * 3 AND EXISTS "
                 "(SELECT 1 FROM s AS z WHERE z.a = t.id))"),
            "Project (rows=2)\n"
            "  Filter (rows=2)\n"
            "    TableScan s (rows=4)\n"
            "Subquery (correlated, planned once, run per new outer value)\n"
            "  Project (rows=20)\n"
            "    Filter (rows=20)\n"
            "      TableScan t (rows=40)\n"
            "  Subquery (correlated, rows looked up per outer value in one read of z: a = outer value)\n"
            "    Project (rows=2)\n"
            "      Filter (rows=2)\n"
            "        TableScan s (rows=4)\n");
  // s.b * 3 gives 3, 6, 9 and 12, while the t rows with id 3 and 5 give b + id of 6 and 10. Only
  // the row with s.b = 4 has no t row above its bound.
  EXPECT_EQ(Query("SELECT a FROM s WHERE EXISTS (SELECT 1 FROM t WHERE t.b + t.id > s.b * 3 AND EXISTS "
                  "(SELECT 1 FROM s AS z WHERE z.a = t.id))"),
            (Strings{"3", "5", "5"}));
}

TEST_F(SqlSubqueryTest, SubqueriesInUpdateDeleteAndInsert) {
  Run("CREATE TABLE t (id INTEGER, v INTEGER, w VARCHAR(5)); CREATE TABLE u (id INTEGER, v INTEGER, w VARCHAR(5))");
  Run("INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'); INSERT INTO u VALUES (1, 100, 'x'), (3, 300, 'z')");
  // Every row's value reads the table as it was before the statement.
  Run("UPDATE t SET v = (SELECT COUNT(*) FROM t AS q WHERE q.v < t.v) + (SELECT MAX(v) FROM t)");
  EXPECT_EQ(Query("SELECT id, v FROM t"), (Strings{"1|30", "2|31", "3|32"}));
  // Only ids 1 and 3 appear in u, so only those rows take u's v and w.
  Run("UPDATE t SET (v, w) = (SELECT v, w FROM u WHERE u.id = t.id) WHERE id IN (SELECT id FROM u)");
  EXPECT_EQ(Query("SELECT id, v, w FROM t"), (Strings{"1|100|x", "2|31|b", "3|300|z"}));
  // No u row has id 12, so the row subquery gives no row and both columns are set to null.
  Run("UPDATE t SET (v, w) = (SELECT v, w FROM u WHERE u.id = t.id + 10) WHERE id = 2");
  EXPECT_EQ(Query("SELECT id, v, w FROM t WHERE id = 2"), Strings{"2|N|N"});
  // One column cannot fill two targets, which gives the row field count error.
  EXPECT_EQ(CodeOf("UPDATE t SET (v, w) = (SELECT v FROM u)"), kErrSubqueryRowFieldCount);
  // Without a correlation the subquery returns both u rows, which is more than one row.
  EXPECT_EQ(CodeOf("UPDATE t SET (v, w) = (SELECT v, w FROM u)"), kErrSubqueryRowCount);
  // Neither failed UPDATE changed a row.
  EXPECT_EQ(Query("SELECT id, v, w FROM t"), (Strings{"1|100|x", "2|N|N", "3|300|z"}));

  // Only id 2 has no match in u, so it is deleted.
  Run("DELETE FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.id = t.id)");
  EXPECT_EQ(Query("SELECT id FROM t"), (Strings{"1", "3"}));
  // AVG over 100 and 300 is 200, so the row with v = 300 is deleted.
  Run("DELETE FROM t WHERE v > (SELECT AVG(v) FROM t)");
  EXPECT_EQ(Query("SELECT id FROM t"), Strings{"1"});
  // MAX(u.id) is 3, which gives id 4; COUNT(*) reads t before the insert, when it holds one row.
  Run("INSERT INTO t VALUES ((SELECT MAX(id) FROM u) + 1, (SELECT COUNT(*) FROM t), 'n')");
  EXPECT_EQ(Query("SELECT id, v, w FROM t"), (Strings{"1|100|x", "4|1|n"}));
}

}  // namespace
}  // namespace orb::test
