// ORDER BY past the sort's memory limit: the rows go to sorted runs in
// temporary files and come back merged, in the same order an in-memory
// sort gives, equal keys in the table's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/collation.h"
#include "engine/sql/sql_sort.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;

struct Row {
  int id;
  std::optional<int> k;
  std::optional<std::string> name;
};

// Sets the sort memory limit for a scope.
class MemoryLimit {
 public:
  explicit MemoryLimit(int64_t bytes) : FSaved(TORBSQLSort::MemoryLimit()) { TORBSQLSort::SetMemoryLimit(bytes); }
  ~MemoryLimit() { TORBSQLSort::SetMemoryLimit(FSaved); }

 private:
  int64_t FSaved;
};

std::string Text(const TORBVariant& v) {
  if (v.IsNull()) return "<null>";
  if (v.DataType() == bftBlob) return std::string(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
  return v.AsAnsiString();
}

class SqlSortTest : public SqlTest {
 protected:
  // 3,000 rows: k 0..39 or null, names of lower-case letters (whose
  // collation order is their byte order) with a long common start, so
  // that the leading key bytes seldom decide, some null.
  SqlSortTest() {
    std::mt19937 random(5);
    Run("CREATE TABLE t (id INTEGER, k INTEGER, name VARCHAR(40))");
    std::string sql;
    for (int id = 0; id < 3000; ++id) {
      Row row{id, std::nullopt, std::nullopt};
      if (random() % 10 != 0) row.k = static_cast<int>(random() % 40);
      if (random() % 20 != 0) {
        std::string name = "commonstartofeverynamehere";
        for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i)
          name.push_back(static_cast<char>('a' + random() % 3));
        row.name = name;
      }
      FRows.push_back(row);
      sql += (sql.empty() ? "INSERT INTO t VALUES (" : ", (") + std::to_string(id) + ", " +
             (row.k ? std::to_string(*row.k) : "NULL") + ", " + (row.name ? "'" + *row.name + "'" : "NULL") + ")";
    }
    Run(sql);
  }

  // The rows of the sort over t, as "id|k|name"; `runs` the runs it wrote.
  Strings Sorted(std::vector<TORBSQLSortKey> keys, int64_t limit, int32_t& runs) {
    TORBSQLSort sort(std::make_unique<TORBSQLTableScan>(FSession.get(), u"t", u""), std::move(keys), limit);
    sort.Open();
    Strings rows;
    while (sort.Next()) rows.push_back(Text(sort.Value(0)) + "|" + Text(sort.Value(1)) + "|" + Text(sort.Value(2)));
    runs = sort.RunCount();
    sort.Close();
    return rows;
  }

  Strings Query(const std::string& sql) {
    Run(sql);
    Strings rows;
    TORBSQLResult* result = FProcessor->Result();
    while (result->Next()) {
      std::string row;
      for (int32_t i = 0; i < result->ColumnCount(); ++i) row += (i > 0 ? "|" : "") + Text(result->Value(i));
      rows.push_back(row);
    }
    return rows;
  }

  static std::string Cells(const Row& r) {
    return std::to_string(r.id) + "|" + (r.k ? std::to_string(*r.k) : "<null>") + "|" + r.name.value_or("<null>");
  }

  std::vector<Row> FRows;
};

// Nulls first, then ascending; `descending` reverses the whole order
// (nulls last).
template <typename T>
int CompareNullsFirst(const std::optional<T>& a, const std::optional<T>& b, bool descending) {
  int c;
  if (!a || !b)
    c = (a ? 1 : 0) - (b ? 1 : 0);
  else
    c = *a < *b ? -1 : (*b < *a ? 1 : 0);
  return descending ? -c : c;
}

TEST_F(SqlSortTest, SpilledSortMatchesReferenceOrder) {
  struct Case {
    std::vector<TORBSQLSortKey> keys;
    // Against the rows in table order.
    bool (*less)(const Row&, const Row&);
  };
  const std::vector<Case> cases = {
      {{{1, false}}, [](const Row& a, const Row& b) { return CompareNullsFirst(a.k, b.k, false) < 0; }},
      {{{2, true}}, [](const Row& a, const Row& b) { return CompareNullsFirst(a.name, b.name, true) < 0; }},
      {{{1, true}, {2, false}},
       [](const Row& a, const Row& b) {
         const int c = CompareNullsFirst(a.k, b.k, true);
         return c != 0 ? c < 0 : CompareNullsFirst(a.name, b.name, false) < 0;
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<Row> expected = FRows;
    std::stable_sort(expected.begin(), expected.end(), cases[i].less);
    Strings want;
    for (const Row& r : expected) want.push_back(Cells(r));
    int32_t runs = 0;
    EXPECT_EQ(Sorted(cases[i].keys, -1, runs), want);
    EXPECT_EQ(runs, 0);
    MemoryLimit small(16 * 1024);
    EXPECT_EQ(Sorted(cases[i].keys, -1, runs), want);
    EXPECT_GT(runs, 10);
  }
}

TEST_F(SqlSortTest, QueriesGiveTheSameRowsPastTheMemoryLimit) {
  // Non-null names alone: the sort compares leading key bytes first.
  const Strings queries = {
      "SELECT id, name FROM t WHERE name IS NOT NULL ORDER BY name",
      "SELECT id, name FROM t WHERE name IS NOT NULL ORDER BY name DESC, id DESC",
      "SELECT id, k FROM t ORDER BY k DESC, name",
      "SELECT TOP 7, 3 id, name FROM t ORDER BY name, id",
      "SELECT k, COUNT(*) FROM t GROUP BY k ORDER BY 2 DESC, k",
  };
  for (const std::string& sql : queries) {
    SCOPED_TRACE(sql);
    const Strings in_memory = Query(sql);
    ASSERT_FALSE(in_memory.empty());
    MemoryLimit small(4 * 1024);
    EXPECT_EQ(Query(sql), in_memory);
  }
}

// Every kind of value comes back from a run as it went in: floating,
// small integers, wide text, memos long and short, BLOBs, nulls.
TEST_F(SqlSortTest, RunsKeepValuesOfEveryKind) {
  Run("CREATE TABLE y (id INTEGER, f FLOAT, s SMALLINT, t TEXT, m MEMO, b BLOB)");
  std::mt19937 random(3);
  std::string sql = "INSERT INTO y VALUES ";
  for (int id = 0; id < 300; ++id) {
    const auto pick = [&](const std::string& value) { return random() % 7 == 0 ? std::string("NULL") : value; };
    sql += (id > 0 ? ", (" : "(") + std::to_string(id) + ", " + pick(std::to_string(random() % 50) + ".25") + ", " +
           pick(std::to_string(static_cast<int>(random() % 200) - 100)) + ", " + pick("'w" + std::to_string(id) + "'") +
           ", " + pick("'" + std::string(id % 10 == 0 ? 3000 : 5, static_cast<char>('a' + id % 26)) + "'") + ", " +
           pick("'blob" + std::to_string(id) + "'") + ")";
  }
  Run(sql);
  const std::string query = "SELECT * FROM y ORDER BY f DESC, s, id";
  const Strings in_memory = Query(query);
  ASSERT_EQ(in_memory.size(), 300u);
  const auto holds = [&](const std::string& part) {
    return std::any_of(in_memory.begin(), in_memory.end(),
                       [&](const std::string& row) { return row.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(holds("|blob11") && holds("|w12|") && holds(std::string(3000, 'u')));
  MemoryLimit small(2 * 1024);
  EXPECT_EQ(Query(query), in_memory);
}

// Printable ASCII text, the kind whose keys the sort makes without the
// collator, in the collation's order (case-sensitive, lower case first)
// whether the rows fit in memory or not.
TEST_F(SqlSortTest, AsciiTextSortsInCollationOrder) {
  const std::string alphabet = " !\"#$%&'()*+,-./09:;<=>?@AZaz[\\]^_`{|}~bBcC";
  std::mt19937 random(9);
  struct Text {
    int id;
    std::string text;
  };
  std::vector<Text> texts;
  std::string sql = "CREATE TABLE s (id INTEGER, v VARCHAR(10)); INSERT INTO s VALUES ";
  for (int id = 0; id < 1500; ++id) {
    std::string text;
    for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    if (text.find_first_not_of(' ') == std::string::npos) text = "z" + text;
    texts.push_back({id, text});
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sql += (id > 0 ? ", (" : "(") + std::to_string(id) + ", '" + quoted + "')";
  }
  Run(sql);
  std::stable_sort(texts.begin(), texts.end(),
                   [](const Text& a, const Text& b) { return CompareTextA(a.text, b.text, true) < 0; });
  Strings want;
  for (const Text& t : texts) want.push_back(std::to_string(t.id));
  const std::string query = "SELECT id FROM s ORDER BY v";
  EXPECT_EQ(Query(query), want);
  MemoryLimit small(4 * 1024);
  EXPECT_EQ(Query(query), want);
}

}  // namespace
}  // namespace orb::test
