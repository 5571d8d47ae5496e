// Joins against a reference computed here from the same rows: random small
// tables (seeded) with nulls and duplicate keys, some with an index on the
// key. Each query runs with every join method forced and with the planner's
// choice; all must give the reference's multiset of rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_planner.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Value = std::optional<int>;
using Text = std::optional<std::string>;
using Strings = std::vector<std::string>;

struct Row {
  Value id;
  Value k;
  Text s;
};
using Table = std::vector<Row>;

std::string Cell(const Value& v) { return v ? std::to_string(*v) : "N"; }
std::string Cell(const Text& t) { return t ? *t : "N"; }

std::string JoinCells(const Strings& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) out += (i > 0 ? "|" : "") + cells[i];
  return out;
}

Strings Sorted(Strings rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Two values that a join key pairs: both non-null and equal.
bool KeyEq(const Value& a, const Value& b) { return a && b && *a == *b; }
bool KeyEq(const Text& a, const Text& b) { return a && b && *a == *b; }

constexpr TORBJoinMethod kMethods[] = {jmAuto, jmHash, jmNestedLoop, jmIndexNestedLoop};

class SqlJoinTest : public SqlTest {
 protected:
  Strings Rows(const std::string& sql) {
    Run(sql);
    TORBSQLResult* result = FProcessor->Result();
    EXPECT_NE(result, nullptr) << sql;
    Strings rows;
    if (result == nullptr) return rows;
    result->Rewind();
    while (result->Next()) {
      Strings cells;
      for (int32_t i = 0; i < result->ColumnCount(); ++i) {
        const TORBVariant& v = result->Value(i);
        cells.push_back(v.IsNull() ? "N" : v.AsAnsiString());
      }
      rows.push_back(JoinCells(cells));
    }
    return rows;
  }

  // The query with each method forced gives `expected` (as a multiset).
  void ExpectEveryMethod(const std::string& sql, const Strings& expected) {
    for (TORBJoinMethod method : kMethods) {
      FProcessor->FContext.FJoinMethod = method;
      EXPECT_EQ(Sorted(Rows(sql)), Sorted(expected)) << sql << " (method " << static_cast<int>(method) << ")";
    }
    FProcessor->FContext.FJoinMethod = jmAuto;
  }

  void CreateTable(const std::string& name, const Table& rows, bool index) {
    Run("CREATE TABLE " + name + " (id INTEGER, k INTEGER, s VARCHAR(5))");
    if (index) Run("CREATE INDEX " + name + "_k ON " + name + " (k)");
    for (const Row& r : rows) {
      const auto text = [](const Text& t) { return t ? "'" + *t + "'" : std::string("NULL"); };
      Run("INSERT INTO " + name + " VALUES (" + (r.id ? std::to_string(*r.id) : "NULL") + ", " +
          (r.k ? std::to_string(*r.k) : "NULL") + ", " + text(r.s) + ")");
    }
  }

  Table RandomTable(std::mt19937& rng, int max_rows, int key_range) {
    Table table;
    const int count = std::uniform_int_distribution<int>(0, max_rows)(rng);
    for (int i = 0; i < count; ++i) {
      Row r;
      if (rng() % 6 != 0) r.id = static_cast<int>(rng() % 8);
      if (rng() % 5 != 0) r.k = static_cast<int>(rng() % static_cast<unsigned>(key_range));
      if (rng() % 4 != 0) r.s = std::string(1, static_cast<char>('a' + rng() % 3));
      table.push_back(r);
    }
    return table;
  }
};

// a [kind] JOIN b ON a.k = b.k [AND a.id < b.id], USING (k), NATURAL, CROSS,
// an anti-join through WHERE on the null-supplying side, DISTINCT over a
// join and a subquery in FROM, on several random pairs of tables.
TEST_F(SqlJoinTest, TwoTableJoinsOfEveryKindMatchTheReference) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 6; ++round) {
    const std::string an = "a" + std::to_string(round), bn = "b" + std::to_string(round);
    Table a = RandomTable(rng, 7, 4);
    // The right side smaller in half the rounds (a FULL join then builds on
    // the right).
    Table b = RandomTable(rng, round % 2 == 0 ? 3 : 7, 4);
    if (round == 0) b.clear();
    CreateTable(an, a, round % 3 == 1);
    CreateTable(bn, b, round % 3 != 2);

    struct Kind {
      const char* sql;
      bool keep_left, keep_right;
    };
    const Kind kinds[] = {{"INNER JOIN", false, false},
                          {"LEFT JOIN", true, false},
                          {"RIGHT OUTER JOIN", false, true},
                          {"FULL OUTER JOIN", true, true}};
    for (const Kind& kind : kinds) {
      // ON beyond the key: on both sides, on the right side alone, on the
      // left side alone (a part that reads one side of an outer join
      // decides matches, it filters no preserved row).
      const char* extras[] = {"", " AND x.id < y.id", " AND y.s = 'a'", " AND x.s = 'a'"};
      for (int extra = 0; extra < 4; ++extra) {
        const auto match = [&](const Row& x, const Row& y) {
          if (!KeyEq(x.k, y.k)) return false;
          switch (extra) {
            case 1: return x.id && y.id && *x.id < *y.id;
            case 2: return y.s && *y.s == "a";
            case 3: return x.s && *x.s == "a";
            default: return true;
          }
        };
        Strings expected;
        std::vector<bool> right_matched(b.size(), false);
        for (const Row& x : a) {
          bool matched = false;
          for (size_t j = 0; j < b.size(); ++j) {
            if (!match(x, b[j])) continue;
            matched = right_matched[j] = true;
            expected.push_back(JoinCells({Cell(x.id), Cell(x.k), Cell(b[j].id), Cell(b[j].s)}));
          }
          if (!matched && kind.keep_left) expected.push_back(JoinCells({Cell(x.id), Cell(x.k), "N", "N"}));
        }
        if (kind.keep_right)
          for (size_t j = 0; j < b.size(); ++j)
            if (!right_matched[j]) expected.push_back(JoinCells({"N", "N", Cell(b[j].id), Cell(b[j].s)}));
        ExpectEveryMethod("SELECT x.id, x.k, y.id, y.s FROM " + an + " x " + kind.sql + " " + bn +
                              " y ON x.k = y.k" + extras[extra],
                          expected);
      }
      // USING: the merged k is the first non-null of the pair.
      Strings expected;
      std::vector<bool> right_matched(b.size(), false);
      for (const Row& x : a) {
        bool matched = false;
        for (size_t j = 0; j < b.size(); ++j) {
          if (!KeyEq(x.k, b[j].k)) continue;
          matched = right_matched[j] = true;
          expected.push_back(JoinCells({Cell(x.k), Cell(x.id), Cell(b[j].id)}));
        }
        if (!matched && kind.keep_left) expected.push_back(JoinCells({Cell(x.k), Cell(x.id), "N"}));
      }
      if (kind.keep_right)
        for (size_t j = 0; j < b.size(); ++j)
          if (!right_matched[j]) expected.push_back(JoinCells({Cell(b[j].k), "N", Cell(b[j].id)}));
      ExpectEveryMethod("SELECT k, " + an + ".id, " + bn + ".id FROM " + an + " " + kind.sql + " " + bn + " USING (k)",
                        expected);
    }

    Strings natural, cross, anti, distinct, derived;
    std::vector<std::string> seen;
    for (const Row& x : a) {
      bool matched = false;
      for (const Row& y : b) {
        if (KeyEq(x.id, y.id) && KeyEq(x.k, y.k) && KeyEq(x.s, y.s))
          natural.push_back(JoinCells({Cell(x.id), Cell(x.k), Cell(x.s)}));
        cross.push_back(JoinCells({Cell(x.id), Cell(y.id)}));
        if (KeyEq(x.k, y.k)) {
          matched = true;
          const std::string row = JoinCells({Cell(x.k), Cell(y.s)});
          if (std::find(seen.begin(), seen.end(), row) == seen.end()) seen.push_back(row);
          if (x.id && *x.id > 2) derived.push_back(JoinCells({Cell(x.k), Cell(y.id)}));
        }
      }
      if (!matched) anti.push_back(Cell(x.id));
    }
    distinct = seen;
    ExpectEveryMethod("SELECT id, k, s FROM " + an + " NATURAL JOIN " + bn, natural);
    ExpectEveryMethod("SELECT x.id, y.id FROM " + an + " x CROSS JOIN " + bn + " y", cross);
    // WHERE on the null-supplying side sees the null rows the join made.
    ExpectEveryMethod("SELECT x.id FROM " + an + " x LEFT JOIN " + bn + " y ON x.k = y.k WHERE y.k IS NULL", anti);
    ExpectEveryMethod("SELECT DISTINCT x.k, y.s FROM " + an + " x, " + bn + " y WHERE x.k = y.k", distinct);
    ExpectEveryMethod("SELECT d.k, y.id FROM (SELECT k, id FROM " + an + " WHERE id > 2) d JOIN " + bn +
                          " y ON d.k = y.k",
                      derived);
  }
}

// Comma joins of 3 to 8 tables, named in random order, linked by random
// equalities in WHERE with a filter on one table.
TEST_F(SqlJoinTest, CommaJoinsOfManyTablesMatchTheReference) {
  std::mt19937 rng(77);
  const int kTables = 8;
  std::vector<Table> tables;
  for (int i = 0; i < kTables; ++i) {
    tables.push_back(RandomTable(rng, 4, 3));
    CreateTable("c" + std::to_string(i), tables.back(), i % 2 == 0);
  }
  for (int round = 0; round < 10; ++round) {
    const int count = 3 + round % 6;
    std::vector<int> pick(kTables);
    for (int i = 0; i < kTables; ++i) pick[static_cast<size_t>(i)] = i;
    std::shuffle(pick.begin(), pick.end(), rng);
    pick.resize(static_cast<size_t>(count));
    // Equalities: each table after the first with an earlier one, on k or
    // id; some left out (a cross product remains).
    struct Link {
      int a, b;
      bool on_k_a, on_k_b;
    };
    std::vector<Link> links;
    for (int i = 1; i < count; ++i) {
      if (rng() % 5 == 0) continue;
      links.push_back({static_cast<int>(rng() % static_cast<unsigned>(i)), i, rng() % 3 != 0, rng() % 3 != 0});
    }
    const int filtered = static_cast<int>(rng() % static_cast<unsigned>(count));
    std::string sql = "SELECT ";
    for (int i = 0; i < count; ++i) sql += std::string(i > 0 ? ", " : "") + "t" + std::to_string(i) + ".id";
    sql += " FROM ";
    for (int i = 0; i < count; ++i)
      sql += std::string(i > 0 ? ", " : "") + "c" + std::to_string(pick[static_cast<size_t>(i)]) + " t" +
             std::to_string(i);
    sql += " WHERE t" + std::to_string(filtered) + ".s <> 'c'";
    for (const Link& l : links)
      sql += " AND t" + std::to_string(l.a) + (l.on_k_a ? ".k" : ".id") + " = t" + std::to_string(l.b) +
             (l.on_k_b ? ".k" : ".id");

    Strings expected;
    std::vector<const Row*> current(static_cast<size_t>(count));
    std::function<void(int)> walk = [&](int depth) {
      if (depth == count) {
        Strings cells;
        for (const Row* r : current) cells.push_back(Cell(r->id));
        expected.push_back(JoinCells(cells));
        return;
      }
      for (const Row& r : tables[static_cast<size_t>(pick[static_cast<size_t>(depth)])]) {
        current[static_cast<size_t>(depth)] = &r;
        if (depth == filtered && !(r.s && *r.s != "c")) continue;
        bool ok = true;
        for (const Link& l : links) {
          if (l.b != depth) continue;
          const Row& x = *current[static_cast<size_t>(l.a)];
          ok = ok && KeyEq(l.on_k_a ? x.k : x.id, l.on_k_b ? r.k : r.id);
        }
        if (ok) walk(depth + 1);
      }
    };
    walk(0);
    ExpectEveryMethod(sql, expected);
  }
}

TEST_F(SqlJoinTest, IntegerJoinsVarcharInTheCommonKind) {
  Run("CREATE TABLE n (i INTEGER); CREATE TABLE v (t VARCHAR(5)); CREATE INDEX v_t ON v (t)");
  Run("INSERT INTO n VALUES (1), (2), (3), (NULL); INSERT INTO v VALUES ('1'), ('02'), ('3'), (NULL)");
  // The pairs a comparison finds (not a key equality: tried pair by pair).
  const Strings compared = Sorted(Rows("SELECT i, t FROM n, v WHERE n.i = v.t OR 1 = 0"));
  EXPECT_EQ(compared, (Strings{"1|1", "3|3"}));
  ExpectEveryMethod("SELECT i, t FROM n, v WHERE n.i = v.t", compared);
  ExpectEveryMethod("SELECT i, t FROM v JOIN n ON v.t = n.i", compared);
}

TEST_F(SqlJoinTest, ColumnsResolveThroughTablesAliasesAndUsing) {
  Run("CREATE TABLE p (id INTEGER, name VARCHAR(10)); CREATE TABLE q (id INTEGER, pid INTEGER)");
  Run("INSERT INTO p VALUES (1, 'one'), (2, 'two'); INSERT INTO q VALUES (10, 1), (11, 1), (12, 3)");
  // A name both tables have needs its table.
  EXPECT_EQ(CodeOf("SELECT id FROM p, q WHERE p.id = q.pid"), kErrSQLAmbiguousField);
  EXPECT_EQ(CodeOf("SELECT name FROM p, q WHERE id = pid"), kErrSQLAmbiguousField);
  EXPECT_EQ(CodeOf("SELECT name FROM p JOIN q ON p.id = q.pid ORDER BY id"), kErrSQLAmbiguousField);
  EXPECT_EQ(Sorted(Rows("SELECT p.id, q.id, name FROM p, q WHERE p.id = q.pid")), (Strings{"1|10|one", "1|11|one"}));
  EXPECT_EQ(Sorted(Rows("SELECT x.id, y.id FROM p x JOIN p y ON x.id < y.id")), (Strings{"1|2"}));
  // `p` is the table without alias; the aliased copy answers to `q`.
  EXPECT_EQ(Sorted(Rows("SELECT p.name, q.name FROM p, p q WHERE p.id = q.id + 1")), (Strings{"two|one"}));
  EXPECT_EQ(Sorted(Rows("SELECT p.id, q.id FROM (p LEFT JOIN q ON p.id = q.pid) JOIN p x ON x.id = p.id")),
            (Strings{"1|10", "1|11", "2|N"}));
  // SELECT * keeps the FROM order whatever the join order; t.* one table.
  EXPECT_EQ(Sorted(Rows("SELECT * FROM q, p WHERE p.id = q.pid AND p.name = 'one'")),
            (Strings{"10|1|1|one", "11|1|1|one"}));
  EXPECT_EQ(Sorted(Rows("SELECT q.* FROM p, q WHERE p.id = q.pid")), (Strings{"10|1", "11|1"}));
  // USING: the unqualified column is the merged one; both stay in *.
  Run("CREATE TABLE r (id INTEGER, w INTEGER); INSERT INTO r VALUES (2, 20), (5, 50)");
  EXPECT_EQ(Sorted(Rows("SELECT id, w FROM p FULL JOIN r USING (id)")), (Strings{"1|N", "2|20", "5|50"}));
  EXPECT_EQ(Sorted(Rows("SELECT * FROM p JOIN r USING (id)")), (Strings{"2|two|2|20"}));
  EXPECT_EQ(FProcessor->Result()->Column(2).FName, u"id_1");
  EXPECT_EQ(CodeOf("SELECT * FROM p JOIN r USING (nope)"), kErrJoinFieldLeft);
}

TEST_F(SqlJoinTest, TopOverAJoinGivesTheRowsOfItsPlaceInTheOrder) {
  Run("CREATE TABLE o (id INTEGER, g INTEGER); CREATE TABLE l (oid INTEGER, n INTEGER)");
  for (int i = 0; i < 12; ++i) {
    Run("INSERT INTO o VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
    for (int j = 0; j < i % 4; ++j)
      Run("INSERT INTO l VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10 + j) + ")");
  }
  const std::string from = " o.id, l.n FROM o JOIN l ON o.id = l.oid WHERE o.g <> 1 ORDER BY l.n DESC";
  const Strings all = Rows("SELECT" + from);
  ASSERT_GT(all.size(), 8u);
  for (TORBJoinMethod method : kMethods) {
    FProcessor->FContext.FJoinMethod = method;
    EXPECT_EQ(Rows("SELECT TOP 4, 3" + from), Strings(all.begin() + 2, all.begin() + 6));
    EXPECT_EQ(Rows("SELECT TOP 3 o.id, l.n FROM o JOIN l ON o.id = l.oid").size(), 3u);
  }
}

TEST_F(SqlJoinTest, ExplainShowsACommaJoinWithAWhereEqualityAsAKeyedJoin) {
  Run("CREATE TABLE e1 (id INTEGER, x INTEGER); CREATE TABLE e2 (id INTEGER, y INTEGER)");
  Run("INSERT INTO e1 VALUES (1, 1), (2, 2), (3, 3); INSERT INTO e2 VALUES (1, 5), (3, 6)");
  const Strings plan = Rows("EXPLAIN SELECT e1.x, e2.y FROM e1, e2 WHERE e1.id = e2.id AND e2.y > 1");
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(FProcessor->Result()->Column(0).FName, u"PLAN");
  std::string text;
  for (const std::string& line : plan) text += line + "\n";
  EXPECT_NE(text.find("HashJoin INNER"), std::string::npos) << text;
  EXPECT_NE(text.find("on e1.id = e2.id"), std::string::npos) << text;
  EXPECT_NE(text.find("  TableScan e2 filtered"), std::string::npos) << text;
  EXPECT_NE(text.find("(rows="), std::string::npos) << text;
  // An index on the bigger side's key, a small other side: index probes.
  Run("CREATE INDEX e1_id ON e1 (id)");
  for (int i = 4; i < 200; ++i) Run("INSERT INTO e1 VALUES (" + std::to_string(i) + ", 0)");
  const Strings indexed = Rows("EXPLAIN SELECT e1.x FROM e2, e1 WHERE e1.id = e2.id");
  std::string indexed_text;
  for (const std::string& line : indexed) indexed_text += line + "\n";
  EXPECT_NE(indexed_text.find("IndexNestedLoopJoin INNER"), std::string::npos) << indexed_text;
  EXPECT_EQ(Sorted(Rows("SELECT e1.x, e2.y FROM e2, e1 WHERE e1.id = e2.id")), (Strings{"1|5", "3|6"}));
}

TEST_F(SqlJoinTest, TwentyTwoTablesInOneFromJoin) {
  std::string sql = "SELECT COUNT(*) FROM ";
  for (int i = 0; i < 22; ++i) {
    const std::string name = "m" + std::to_string(i);
    Run("CREATE TABLE " + name + " (id INTEGER, k INTEGER)");
    Run("INSERT INTO " + name + " VALUES (1, 1), (2, 2), (3, 3)");
    sql += std::string(i > 0 ? ", " : "") + name;
  }
  sql += " WHERE m0.id > 1";
  for (int i = 1; i < 22; ++i) sql += " AND m" + std::to_string(i - 1) + ".k = m" + std::to_string(i) + ".id";
  EXPECT_EQ(Rows(sql), (Strings{"2"}));
}

}  // namespace
}  // namespace orb::test
