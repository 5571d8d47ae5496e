// SQL statements against SQLite, in one run, on files in a scratch folder
// under the system's temp directory: the engine through TORBSQLProcessor
// scripts, SQLite through sqlite3_prepare_v2/step on the same text (each
// query is prepared anew on both sides: both parse, plan and run it).
// Durability: commits without flush against `PRAGMA synchronous=OFF`.
//
// Table t(id INTEGER, grp INTEGER, name VARCHAR(40), v DOUBLE), 100,000
// rows; grp = id % 100, name a shuffled text, v = id / 10. SQLite keeps
// id out of the rowid (a plain INTEGER column), so both sides store the
// row and the index apart.
//
// One benchmark, phases timed apart, each reported as engine_ms,
// sqlite_ms and ratio (engine / SQLite; below 1 the engine is faster):
//   load    100,000 rows by INSERT in one transaction (statements of
//           1,000 rows on the engine side, one prepared INSERT a row on
//           SQLite's)
//   index   CREATE INDEX on id
//   point   2,000 SELECTs of one row by id through the index
//   range   200 SELECT COUNT(*), AVG(v) ... WHERE id BETWEEN a AND a + 499
//   group   SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp
//   order   SELECT id, name FROM t ORDER BY name (no index on name)
//   union   SELECT id, name FROM t UNION SELECT grp, name FROM t
//           (100,000 rows a side, 199,900 out)
//   except  the same with EXCEPT (99,900 rows out)
//   in_subquery      SELECT COUNT(*) FROM t WHERE id IN (SELECT a FROM s)
//   scalar_subquery  SELECT COUNT(*) FROM t WHERE v > (SELECT AVG(v) FROM t)
//   correlated       SELECT a, (SELECT COUNT(*) FROM s AS x WHERE x.b < s.b)
//                    FROM s: a correlated scalar subquery per row of s
// where s(a INTEGER, b INTEGER) holds 1,000 rows, a spread over t's ids and
// b a permutation of 0..999 (no two outer values alike).
//   update  2,000 UPDATE t SET v = v + 1 WHERE id = k in one transaction
//           (through the index)
//   delete  DELETE FROM t WHERE grp < 50 (half the rows, index kept)
//   insert  1,000 single-row INSERTs, each committed on its own
// repeated kRepetitions times (bench/repetitions.h; read the medians).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/repetitions.h"
#include "bench/scratch_dir.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_processor.h"
#include "orbelle/orbelle.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kRowsPerInsert = 1000;
constexpr int32_t kPointQueries = 2000;
constexpr int32_t kRangeQueries = 200;
constexpr int32_t kRangeWidth = 500;
constexpr int32_t kSmallRows = 1000;
constexpr int32_t kUpdates = 2000;
constexpr int32_t kSingleInserts = 1000;

// With ORB_BENCH_CPU_TIME set, phases are timed by the thread's CPU time
// (user and system) instead of the wall clock: steadier ratios on a machine
// that other work keeps busy.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double TimeMs(const std::function<void()>& fn) {
  static const bool cpu = getenv("ORB_BENCH_CPU_TIME") != nullptr;
  if (cpu) {
    const double start = ThreadCpuMs();
    fn();
    return ThreadCpuMs() - start;
  }
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

using Scratch = orb::bench::ScratchDir;

std::string NameOf(int32_t id) {
  // A text whose order has nothing to do with id.
  const uint32_t h = static_cast<uint32_t>(id) * 2654435761u;
  return "n" + std::to_string(h % 1000003) + "-" + std::to_string(id);
}

// The queries both sides run, in order.
struct Workload {
  std::vector<std::string> inserts;  // engine: multi-row statements
  std::vector<std::string> points;
  std::vector<std::string> ranges;
  std::vector<std::string> updates;
  std::vector<std::string> singles;  // single-row INSERTs after the load
  Workload() {
    for (int32_t start = 0; start < kRows; start += kRowsPerInsert) {
      std::string sql = "INSERT INTO t VALUES ";
      for (int32_t id = start; id < start + kRowsPerInsert; ++id) {
        if (id > start) sql += ", ";
        sql += "(" + std::to_string(id) + ", " + std::to_string(id % 100) + ", '" + NameOf(id) + "', " +
               std::to_string(id / 10.0) + ")";
      }
      inserts.push_back(std::move(sql));
    }
    std::mt19937 random(7);
    for (int32_t i = 0; i < kPointQueries; ++i)
      points.push_back("SELECT name, v FROM t WHERE id = " + std::to_string(random() % kRows));
    for (int32_t i = 0; i < kRangeQueries; ++i) {
      const uint32_t a = random() % (kRows - kRangeWidth);
      ranges.push_back("SELECT COUNT(*), AVG(v) FROM t WHERE id BETWEEN " + std::to_string(a) + " AND " +
                       std::to_string(a + kRangeWidth - 1));
    }
    for (int32_t i = 0; i < kUpdates; ++i)
      updates.push_back("UPDATE t SET v = v + 1 WHERE id = " + std::to_string(random() % kRows));
    for (int32_t id = kRows; id < kRows + kSingleInserts; ++id)
      singles.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id % 100) + ", '" +
                        NameOf(id) + "', " + std::to_string(id / 10.0) + ")");
  }
};

const Workload& TheWorkload() {
  static const Workload workload;
  return workload;
}

// --- The engine side

class Engine {
 public:
  explicit Engine(const std::string& path) {
    FSession.FDatabaseFileName = orb::PathToWide(path);
    FSession.CreateDatabase();
    FSession.SetConnected(true);
    FProcessor = std::make_unique<orb::TORBSQLProcessor>(FSession);
  }
  ~Engine() {
    FProcessor.reset();
    FSession.SetConnected(false);
  }
  // The rows the statement changed.
  int64_t Run(const std::string& sql) { return FProcessor->ExecuteScript(sql); }
  // Runs a query and reads every value of its rows; the row count.
  int64_t Query(const std::string& sql) {
    Run(sql);
    orb::TORBSQLResult* result = FProcessor->Result();
    int64_t rows = 0;
    while (result->Next()) {
      for (int32_t i = 0; i < result->ColumnCount(); ++i) benchmark::DoNotOptimize(result->Value(i).Data());
      ++rows;
    }
    return rows;
  }

 private:
  orb::TORBLocalSession FSession;
  std::unique_ptr<orb::TORBSQLProcessor> FProcessor;
};

// --- The SQLite side

class Lite {
 public:
  explicit Lite(const std::string& path) {
    sqlite3_open(path.c_str(), &FDb);
    Run("PRAGMA synchronous=OFF");
  }
  ~Lite() { sqlite3_close(FDb); }
  Lite(const Lite&) = delete;
  Lite& operator=(const Lite&) = delete;
  // The rows the statement changed.
  int64_t Run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
      sqlite3_free(error);
    }
    return sqlite3_changes(FDb);
  }
  int64_t Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
      ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  sqlite3* Handle() const { return FDb; }
  void Load(int32_t rows = kRows) {
    Run("BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &stmt, nullptr);
    for (int32_t id = 0; id < rows; ++id) {
      const std::string name = NameOf(id);
      sqlite3_bind_int(stmt, 1, id);
      sqlite3_bind_int(stmt, 2, id % 100);
      sqlite3_bind_text(stmt, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(stmt, 4, id / 10.0);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    Run("COMMIT");
  }

 private:
  sqlite3* FDb = nullptr;
};

void Report(benchmark::State& state, const std::string& phase, double engine_ms, double sqlite_ms) {
  state.counters[phase + "_engine_ms"] = engine_ms;
  state.counters[phase + "_sqlite_ms"] = sqlite_ms;
  state.counters[phase + "_ratio"] = sqlite_ms > 0 ? engine_ms / sqlite_ms : 0;
}

void BM_SqlWorkload(benchmark::State& state) {
  const Workload& w = TheWorkload();
  for (auto _ : state) {
    Scratch dir;
    Engine engine(dir.File("t.orb"));
    Lite lite(dir.File("t.db"));
    engine.Run("CREATE TABLE t (id INTEGER, grp INTEGER, name VARCHAR(40), v DOUBLE)");
    lite.Run("CREATE TABLE t (id INTEGER NOT NULL, grp INTEGER, name TEXT, v REAL)");
    int64_t engine_rows = 0, sqlite_rows = 0;

    Report(state, "load", TimeMs([&] {
             engine.Run("START TRANSACTION");
             for (const std::string& sql : w.inserts) engine.Run(sql);
             engine.Run("COMMIT");
           }),
           TimeMs([&] { lite.Load(); }));
    Report(state, "index", TimeMs([&] { engine.Run("CREATE INDEX t_id ON t (id)"); }),
           TimeMs([&] { lite.Run("CREATE INDEX t_id ON t (id)"); }));
    Report(state, "point", TimeMs([&] {
             for (const std::string& sql : w.points) engine_rows += engine.Query(sql);
           }),
           TimeMs([&] {
             for (const std::string& sql : w.points) sqlite_rows += lite.Query(sql);
           }));
    Report(state, "range", TimeMs([&] {
             for (const std::string& sql : w.ranges) engine_rows += engine.Query(sql);
           }),
           TimeMs([&] {
             for (const std::string& sql : w.ranges) sqlite_rows += lite.Query(sql);
           }));
    const std::string group = "SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp";
    Report(state, "group", TimeMs([&] { engine_rows += engine.Query(group); }),
           TimeMs([&] { sqlite_rows += lite.Query(group); }));
    const std::string order = "SELECT id, name FROM t ORDER BY name";
    Report(state, "order", TimeMs([&] { engine_rows += engine.Query(order); }),
           TimeMs([&] { sqlite_rows += lite.Query(order); }));
    const std::string halves = "SELECT id, name FROM t %s SELECT grp, name FROM t";
    for (const char* op : {"UNION", "EXCEPT"}) {
      const std::string sql = std::string(halves).replace(halves.find("%s"), 2, op);
      std::string phase = op;
      for (char& c : phase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      Report(state, phase, TimeMs([&] { engine_rows += engine.Query(sql); }),
             TimeMs([&] { sqlite_rows += lite.Query(sql); }));
    }
    std::string small = "INSERT INTO s VALUES ";
    for (int32_t i = 0; i < kSmallRows; ++i)
      small += (i > 0 ? ", (" : "(") + std::to_string(i * 97) + ", " + std::to_string(i * 7919 % kSmallRows) + ")";
    engine.Run("CREATE TABLE s (a INTEGER, b INTEGER)");
    lite.Run("CREATE TABLE s (a INTEGER, b INTEGER)");
    engine.Run(small);
    lite.Run(small);
    const std::string in_subquery = "SELECT COUNT(*) FROM t WHERE id IN (SELECT a FROM s)";
    Report(state, "in_subquery", TimeMs([&] { engine_rows += engine.Query(in_subquery); }),
           TimeMs([&] { sqlite_rows += lite.Query(in_subquery); }));
    const std::string scalar = "SELECT COUNT(*) FROM t WHERE v > (SELECT AVG(v) FROM t)";
    Report(state, "scalar_subquery", TimeMs([&] { engine_rows += engine.Query(scalar); }),
           TimeMs([&] { sqlite_rows += lite.Query(scalar); }));
    const std::string correlated = "SELECT a, (SELECT COUNT(*) FROM s AS x WHERE x.b < s.b) FROM s";
    Report(state, "correlated", TimeMs([&] { engine_rows += engine.Query(correlated); }),
           TimeMs([&] { sqlite_rows += lite.Query(correlated); }));
    Report(state, "update", TimeMs([&] {
             engine.Run("START TRANSACTION");
             for (const std::string& sql : w.updates) engine_rows += engine.Run(sql);
             engine.Run("COMMIT");
           }),
           TimeMs([&] {
             lite.Run("BEGIN");
             for (const std::string& sql : w.updates) sqlite_rows += lite.Run(sql);
             lite.Run("COMMIT");
           }));
    const std::string remove = "DELETE FROM t WHERE grp < 50";
    Report(state, "delete", TimeMs([&] { engine_rows += engine.Run(remove); }),
           TimeMs([&] { sqlite_rows += lite.Run(remove); }));
    Report(state, "insert", TimeMs([&] {
             for (const std::string& sql : w.singles) engine_rows += engine.Run(sql);
           }),
           TimeMs([&] {
             for (const std::string& sql : w.singles) sqlite_rows += lite.Run(sql);
           }));
    if (engine_rows != sqlite_rows) state.SkipWithError("the two sides returned or changed different row counts");
  }
}
BENCHMARK(BM_SqlWorkload)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Joins without indexes (SQLite may build automatic ones):
//   big(id, k, v) 100,000 rows, k = id % 10,000; small(id, tag) 10,000
//   rows, tag = id % 1,000; d1..d4(id, w) 1,000 rows each.
//   join_count   SELECT COUNT(*) of big joined to small on k (100,000)
//   join_filter  the same join returning rows, small filtered to 5 %
//   join6        COUNT(*) of a 6-table comma join, equalities in WHERE
void LoadJoinTables(const std::function<void(const std::string&)>& run) {
  run("CREATE TABLE big (id INTEGER, k INTEGER, v DOUBLE)");
  run("CREATE TABLE small (id INTEGER, tag INTEGER)");
  for (int d = 1; d <= 4; ++d) run("CREATE TABLE d" + std::to_string(d) + " (id INTEGER, w INTEGER)");
  run("BEGIN");
  const auto insert = [&](const std::string& table, int32_t rows, const std::function<std::string(int32_t)>& row) {
    for (int32_t start = 0; start < rows; start += kRowsPerInsert) {
      std::string sql = "INSERT INTO " + table + " VALUES ";
      for (int32_t id = start; id < std::min(rows, start + kRowsPerInsert); ++id)
        sql += (id > start ? ", (" : "(") + row(id) + ")";
      run(sql);
    }
  };
  insert("big", kRows, [](int32_t id) {
    return std::to_string(id) + ", " + std::to_string(id % 10000) + ", " + std::to_string(id / 10.0);
  });
  insert("small", 10000, [](int32_t id) { return std::to_string(id) + ", " + std::to_string(id % 1000); });
  for (int d = 1; d <= 4; ++d)
    insert("d" + std::to_string(d), 1000, [d](int32_t id) { return std::to_string(id) + ", " + std::to_string(d); });
  run("COMMIT");
}

void BM_SqlJoins(benchmark::State& state) {
  const std::string count = "SELECT COUNT(*) FROM big, small WHERE big.k = small.id";
  const std::string filter = "SELECT big.id, small.tag FROM big JOIN small ON big.k = small.id WHERE small.tag < 50";
  const std::string six =
      "SELECT COUNT(*) FROM big, small, d1, d2, d3, d4 WHERE big.k = small.id AND small.tag = d1.id AND "
      "d1.id = d2.id AND d2.id = d3.id AND d3.id = d4.id";
  for (auto _ : state) {
    Scratch dir;
    Engine engine(dir.File("j.orb"));
    Lite lite(dir.File("j.db"));
    LoadJoinTables([&](const std::string& sql) { engine.Run(sql == "BEGIN" ? "START TRANSACTION" : sql); });
    LoadJoinTables([&](const std::string& sql) { lite.Run(sql); });
    int64_t engine_rows = 0, sqlite_rows = 0;
    for (const auto& [phase, sql] : {std::pair<std::string, std::string>{"join_count", count},
                                     {"join_filter", filter}, {"join6", six}})
      Report(state, phase, TimeMs([&, &sql = sql] { engine_rows += engine.Query(sql); }),
             TimeMs([&, &sql = sql] { sqlite_rows += lite.Query(sql); }));
    if (engine_rows != sqlite_rows) state.SkipWithError("the two sides returned different row counts");
  }
}
BENCHMARK(BM_SqlJoins)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Prepared statements through the embedding API against SQLite's prepared
// statements: 100,000 INSERTs of one row in one transaction, then 100,000
// point SELECTs by an indexed key, each side binding fresh values into one
// statement prepared once, then the same SELECTs inside one transaction.
// Reported as insert_*, point_* and point_tx_* counters.
constexpr int32_t kPreparedRows = 100000;

void BM_SqlPrepared(benchmark::State& state) {
  std::vector<int32_t> keys(kPreparedRows);
  std::mt19937 random(11);
  for (int32_t& k : keys) k = static_cast<int32_t>(random() % kPreparedRows);
  for (auto _ : state) {
    Scratch dir;
    orbelle::Database db = orbelle::Database::Create(dir.File("p.orb"));
    Lite lite(dir.File("p.db"));
    db.Execute("CREATE TABLE t (id INTEGER, grp INTEGER, name VARCHAR(40), v DOUBLE); CREATE INDEX t_id ON t (id)");
    lite.Run("CREATE TABLE t (id INTEGER NOT NULL, grp INTEGER, name TEXT, v REAL); CREATE INDEX t_id ON t (id)");
    sqlite3* raw = lite.Handle();

    Report(state, "insert", TimeMs([&] {
             orbelle::Statement insert = db.Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
             orbelle::Transaction tx = db.Begin();
             for (int32_t id = 0; id < kPreparedRows; ++id)
               insert.Bind(1, id).Bind(2, id % 100).Bind(3, NameOf(id)).Bind(4, id / 10.0).Execute();
             tx.Commit();
           }),
           TimeMs([&] { lite.Load(kPreparedRows); }));

    int64_t engine_sum = 0, sqlite_sum = 0;
    Report(state, "point", TimeMs([&] {
             orbelle::Statement get = db.Prepare("SELECT grp, name, v FROM t WHERE id = ?");
             for (int32_t k : keys) {
               get.Reset();
               get.Bind(1, k);
               while (get.Step()) {
                 engine_sum += get.GetInt64(0);
                 benchmark::DoNotOptimize(get.GetText(1));
               }
             }
           }),
           TimeMs([&] {
             sqlite3_stmt* stmt = nullptr;
             sqlite3_prepare_v2(raw, "SELECT grp, name, v FROM t WHERE id = ?", -1, &stmt, nullptr);
             for (int32_t k : keys) {
               sqlite3_bind_int(stmt, 1, k);
               while (sqlite3_step(stmt) == SQLITE_ROW) {
                 sqlite_sum += sqlite3_column_int64(stmt, 0);
                 benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
               }
               sqlite3_reset(stmt);
             }
             sqlite3_finalize(stmt);
           }));
    // The same SELECTs inside a transaction on both sides: the engine's
    // kept plan holds its table open between runs there.
    int64_t engine_tx_sum = 0, sqlite_tx_sum = 0;
    Report(state, "point_tx", TimeMs([&] {
             orbelle::Statement get = db.Prepare("SELECT grp, name, v FROM t WHERE id = ?");
             orbelle::Transaction tx = db.Begin();
             for (int32_t k : keys) {
               get.Reset();
               get.Bind(1, k);
               while (get.Step()) {
                 engine_tx_sum += get.GetInt64(0);
                 benchmark::DoNotOptimize(get.GetText(1));
               }
             }
             tx.Commit();
           }),
           TimeMs([&] {
             sqlite3_stmt* stmt = nullptr;
             lite.Run("BEGIN");
             sqlite3_prepare_v2(raw, "SELECT grp, name, v FROM t WHERE id = ?", -1, &stmt, nullptr);
             for (int32_t k : keys) {
               sqlite3_bind_int(stmt, 1, k);
               while (sqlite3_step(stmt) == SQLITE_ROW) {
                 sqlite_tx_sum += sqlite3_column_int64(stmt, 0);
                 benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
               }
               sqlite3_reset(stmt);
             }
             sqlite3_finalize(stmt);
             lite.Run("COMMIT");
           }));
    if (engine_sum != sqlite_sum || engine_tx_sum != sqlite_tx_sum)
      state.SkipWithError("the two sides returned different rows");
  }
}
BENCHMARK(BM_SqlPrepared)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
