// SELECT against a reference computed here from the same rows: random
// small tables (seeded) with nulls, duplicates and strings that differ
// only in case, with and without indexes; WHERE, GROUP BY with HAVING,
// DISTINCT, ORDER BY and TOP/LIMIT. Results are compared as multisets,
// and in order under ORDER BY.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Value = std::optional<int>;
using Text = std::optional<std::string>;
using Strings = std::vector<std::string>;

// One generated row. a is 0 to 4, b is one of five one-letter strings, and c is -3 to 3. An empty
// optional stands for SQL NULL.
struct Row {
  Value a;
  Text b;
  Value c;
};

// The case-sensitive order of the strings used: lower case first.
int Rank(const std::string& s) {
  // at() throws for any string outside the five used, so a new text added to the generator needs a
  // rank here too.
  static const std::map<std::string, int> ranks = {{"x", 0}, {"X", 1}, {"y", 2}, {"Y", 3}, {"z", 4}};
  return ranks.at(s);
}

std::string Num(double d) {
  char buffer[32];
  // %.6g prints whole numbers without a fraction (3.0 as 3) and an average like 2/3 as 0.666667.
  // Query formats the engine's numbers the same way, so the two sides compare as text.
  std::snprintf(buffer, sizeof buffer, "%.6g", d);
  return buffer;
}
// "N" marks a null both here and in Query, so reference rows and engine rows compare as plain
// strings.
std::string Cell(const Value& v) { return v ? Num(*v) : "N"; }
std::string Cell(const Text& t) { return t ? *t : "N"; }

std::string Join(const Strings& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i > 0 ? "|" : "") + cells[i];
  return row;
}

// Nulls first, then by value (ascending).
template <typename T, typename Key>
int CompareOpt(const std::optional<T>& x, const std::optional<T>& y, Key key) {
  // If either side is null, the result is 0 when both are null, -1 when only x is null and 1 when
  // only y is null, so nulls sort first in ascending order.
  if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
  const auto kx = key(*x), ky = key(*y);
  return kx < ky ? -1 : (kx > ky ? 1 : 0);
}
int CompareA(const Value& x, const Value& y) { return CompareOpt(x, y, [](int v) { return v; }); }
int CompareB(const Text& x, const Text& y) { return CompareOpt(x, y, Rank); }

class SqlSelectDifferentialTest : public SqlTest {
 protected:
  // Every numeric value goes through Num whatever its stored type, so an integer 3 and a double
  // 3.0 both give "3". When sorted is true the rows are sorted, which turns the comparison into a
  // multiset check.
  Strings Query(const std::string& sql, bool sorted) {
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
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SqlSelectDifferentialTest, RandomTablesAgainstAReference) {
  // Each seed gets a fresh mt19937, so the same seed always rebuilds the same table and queries,
  // and a failure can be replayed from the seed shown by SCOPED_TRACE.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // pick(n) gives 0 to n-1 by taking the remainder of the 32-bit draw.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char* texts[] = {"x", "X", "y", "Y", "z"};
    std::vector<Row> rows;
    // Each table gets 20 to 59 rows.
    const int count = 20 + pick(40);
    std::string values;
    for (int i = 0; i < count; ++i) {
      Row row;
      // a and b are null with chance 1 in 6 and c with chance 1 in 5, so null groups and null
      // comparisons show up in most seeds.
      if (pick(6) != 0) row.a = pick(5);
      if (pick(6) != 0) row.b = texts[pick(5)];
      if (pick(5) != 0) row.c = pick(7) - 3;
      rows.push_back(row);
      values += std::string(i > 0 ? ", (" : "(") + (row.a ? std::to_string(*row.a) : "NULL") + ", " +
                (row.b ? "'" + *row.b + "'" : "NULL") + ", " + (row.c ? std::to_string(*row.c) : "NULL") + ")";
    }
    // A table of its own for each seed.
    const std::string table = "r" + std::to_string(seed);
    Run("CREATE TABLE " + table + " (a INTEGER, b VARCHAR(4), c INTEGER)");
    // With seed % 3 equal to 1, one compound index matches the later ORDER BY a DESC, c, b. With
    // 2, there are separate indexes led by b and by c. With 0 there is no index. Across the seeds
    // every query therefore runs against each index layout.
    if (seed % 3 == 1) Run("CREATE INDEX ra ON " + table + " (a DESC, c, b)");
    if (seed % 3 == 2) Run("CREATE INDEX rb ON " + table + " (b, a); CREATE INDEX rc ON " + table + " (c, a)");
    Run("INSERT INTO " + table + " VALUES " + values);
    // k is -1 to 3 and serves as the threshold in WHERE, in HAVING and in DISTINCT's c <> k.
    const int k = pick(5) - 1;

    {  // WHERE
      Strings expected;
      for (const Row& r : rows)
        if (r.a && *r.a > k && r.c) expected.push_back(Join({Cell(r.a), Cell(r.b), Cell(r.c)}));
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Query("SELECT a, b, c FROM " + table + " WHERE a > " + std::to_string(k) + " AND c IS NOT NULL", true), expected);
    }
    {  // GROUP BY with HAVING
      std::map<std::string, std::vector<const Row*>> groups;
      // Keying the groups by Cell puts every null a into one "N" group, as SQL GROUP BY does.
      for (const Row& r : rows) groups[Cell(r.a)].push_back(&r);
      Strings expected;
      for (const auto& [key, members] : groups) {
        // HAVING COUNT(*) > k keeps groups with more than k members. With k = -1 every group
        // stays.
        if (static_cast<int>(members.size()) <= k) continue;
        int non_null = 0, sum = 0;
        Value low, high;
        for (const Row* r : members) {
          if (!r->c) continue;
          ++non_null;
          sum += *r->c;
          low = low ? std::min(*low, *r->c) : *r->c;
          high = high ? std::max(*high, *r->c) : *r->c;
        }
        // COUNT(*) counts the whole group and COUNT(c) only the non-null c values. SUM, MIN and
        // MAX are "N" when no c is set, which is why low and high start empty.
        expected.push_back(Join({key, Num(static_cast<double>(members.size())), Num(non_null),
                                 non_null ? Num(sum) : "N", Cell(low), Cell(high)}));
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Query("SELECT a, COUNT(*), COUNT(c), SUM(c), MIN(c), MAX(c) FROM " + table + " GROUP BY a HAVING COUNT(*) > " +
                          std::to_string(k),
                      true),
                expected);
    }
    {  // GROUP BY on strings, DISTINCT aggregates, AVG
      std::map<std::string, std::vector<const Row*>> groups;
      // std::map compares keys byte by byte, so x and X form separate groups, matching the
      // engine's case-sensitive grouping.
      for (const Row& r : rows) groups[Cell(r.b)].push_back(&r);
      Strings expected;
      for (const auto& [key, members] : groups) {
        std::set<int> distinct_a;
        int non_null = 0, sum = 0;
        for (const Row* r : members) {
          if (r->a) distinct_a.insert(*r->a);
          if (r->c) {
            ++non_null;
            sum += *r->c;
          }
        }
        expected.push_back(Join({key, Num(static_cast<double>(distinct_a.size())),
                                 non_null ? Num(static_cast<double>(sum) / non_null) : "N"}));
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Query("SELECT b, COUNT(DISTINCT a), AVG(c) FROM " + table + " GROUP BY b", true), expected);
    }
    {  // DISTINCT
      std::set<std::string> distinct;
      for (const Row& r : rows)
        if (!r.c || *r.c != k) {
          // c <> k is unknown for a null c: such rows are left out.
          if (r.c) distinct.insert(Join({Cell(r.b), Cell(r.a)}));
        }
      // The set holds unique joined rows in sorted order, which matches Query's sorted output for
      // DISTINCT.
      Strings expected(distinct.begin(), distinct.end());
      EXPECT_EQ(Query("SELECT DISTINCT b, a FROM " + table + " WHERE c <> " + std::to_string(k), true), expected);
    }
    {  // ORDER BY with LIMIT and OFFSET, and TOP with a first row
      std::vector<Row> ordered = rows;
      // The comparator mirrors ORDER BY a DESC, c, b. Returning d > 0 for a puts larger values
      // first, so null a comes last, while for c and b nulls come first. Rows that tie on all
      // three print identically, so the order among ties does not matter.
      std::stable_sort(ordered.begin(), ordered.end(), [](const Row& x, const Row& y) {
        if (int d = CompareA(x.a, y.a)) return d > 0;  // a DESC
        if (int d = CompareA(x.c, y.c)) return d < 0;
        return CompareB(x.b, y.b) < 0;
      });
      // offset can reach count + 2, past the last row, so some seeds check an empty page. limit is
      // 1 to 10.
      const int limit = 1 + pick(10), offset = pick(count + 3);
      Strings expected;
      // The loop is empty when offset >= count, so the expected result is then no rows.
      for (int i = offset; i < std::min(count, offset + limit); ++i)
        expected.push_back(Join({Cell(ordered[static_cast<size_t>(i)].a), Cell(ordered[static_cast<size_t>(i)].c),
                                 Cell(ordered[static_cast<size_t>(i)].b)}));
      EXPECT_EQ(Query("SELECT a, c, b FROM " + table + " ORDER BY a DESC, c, b LIMIT " + std::to_string(limit) + " OFFSET " +
                          std::to_string(offset),
                      false),
                expected);
      // TOP n, m takes n rows starting at row m counted from 1. Passing offset + 1 therefore
      // selects the same window as LIMIT with OFFSET, here ordered by column numbers instead of
      // names.
      EXPECT_EQ(Query("SELECT TOP " + std::to_string(limit) + ", " + std::to_string(offset + 1) +
                          " a, c, b FROM " + table + " ORDER BY 1 DESC, 2, 3",
                      false),
                expected);
    }
    {  // A filter on one index, the order of another
      // The engine compares b = 'x' case-sensitively, so rows with "X" are left out here too.
      std::vector<Row> kept;
      for (const Row& r : rows)
        if (r.b && *r.b == "x") kept.push_back(r);
      // Every kept row has b "x", so rows that tie on c and a are identical in output.
      std::stable_sort(kept.begin(), kept.end(), [](const Row& x, const Row& y) {
        if (int d = CompareA(x.c, y.c)) return d < 0;
        return CompareA(x.a, y.a) < 0;
      });
      Strings expected;
      for (const Row& r : kept) expected.push_back(Join({Cell(r.c), Cell(r.a)}));
      EXPECT_EQ(Query("SELECT c, a FROM " + table + " WHERE b = 'x' ORDER BY c, a", false), expected);
    }
    {  // TOP after a WHERE, ordered by a column that is not selected
      std::vector<Row> kept;
      for (const Row& r : rows)
        if ((r.b && *r.b == "x") || !r.a) kept.push_back(r);
      std::stable_sort(kept.begin(), kept.end(), [](const Row& x, const Row& y) {
        if (int d = CompareA(x.c, y.c)) return d < 0;
        if (int d = CompareA(x.a, y.a)) return d < 0;
        return CompareB(x.b, y.b) < 0;
      });
      Strings expected;
      // Only c is printed, but the order still uses a and b. At most four rows are expected, and
      // fewer when the filter keeps fewer.
      for (size_t i = 0; i < std::min<size_t>(kept.size(), 4); ++i) expected.push_back(Join({Cell(kept[i].c)}));
      EXPECT_EQ(Query("SELECT TOP 4 c FROM " + table + " WHERE b = 'x' OR a IS NULL ORDER BY c, a, b", false), expected);
    }
  }
}

}  // namespace
}  // namespace orb::test
