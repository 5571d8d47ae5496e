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
// repeated kRepetitions times (bench/repetitions.h; read the medians).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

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

double TimeMs(const std::function<void()>& fn) {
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
  void Run(const std::string& sql) { FProcessor->ExecuteScript(sql); }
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
  void Run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
      sqlite3_free(error);
    }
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
    if (engine_rows != sqlite_rows) state.SkipWithError("the two sides returned different row counts");
  }
}
BENCHMARK(BM_SqlWorkload)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Prepared statements through the embedding API against SQLite's prepared
// statements: 100,000 INSERTs of one row in one transaction, then 100,000
// point SELECTs by an indexed key, each side binding fresh values into one
// statement prepared once. Reported as insert_* and point_* counters.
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
    if (engine_sum != sqlite_sum) state.SkipWithError("the two sides returned different rows");
  }
}
BENCHMARK(BM_SqlPrepared)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
