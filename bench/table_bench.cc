// Disk tables through cursors against SQLite, in one run, on files in a
// scratch folder under the system's temp directory.
//
// The same schema on both sides: an integer key with a unique index, a
// 100-character string and a memo (SQLite: `t(id INTEGER NOT NULL, name
// TEXT, note TEXT)` with `CREATE UNIQUE INDEX` on id, so that the record
// and the index are stored apart, as in the engine). SQLite runs with its
// rollback journal (journal_mode=DELETE, its default); the commit
// benchmarks (bulk and autocommit inserts) also run it with its
// write-ahead log (journal_mode=WAL) in the same pass, reported as
// sqlite_wal_ms and wal_ratio (engine / SQLite WAL).
//
// Durability is matched: a commit without flush against
// `PRAGMA synchronous=OFF`; Commit(flush = true) against
// `synchronous=FULL`.
//
// Each benchmark times both engines itself in one pass, repeated
// kRepetitions times (bench/repetitions.h; read the medians); counters:
// engine_cpu_ms, sqlite_cpu_ms and cpu_ratio (CPU time, children included),
// engine_ms, sqlite_ms and ratio (engine / SQLite), plus per-operation
// microseconds for each side.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "engine/base/field_defs.h"
#include "engine/base/index_defs.h"
#include "engine/base/variant.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/cursor/local_cursor.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"

namespace {

using orb::TORBLocalCursor;
using orb::TORBLocalSession;
using orb::TORBVariant;

constexpr int32_t kFieldID = 0;
constexpr int32_t kFieldName = 1;
constexpr int32_t kFieldNote = 2;
constexpr int32_t kNameLength = 100;

constexpr int32_t kBulkRows = 100000;
constexpr int32_t kAutocommitRows = 1000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kMemoRows = 1000;
constexpr int32_t kMemoSize = 10 * 1024;
constexpr int32_t kSharedRows = 10000;
constexpr int32_t kSharedUpdatesPerProcess = 1000;

double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of this process and of its ended children, in ms.
double CpuMs() {
  double ms = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  }
  return ms;
}

// The CPU time of the last TimeMs call (the machine may be shared: the
// CPU figures are steadier than the wall-clock ones).
double g_last_cpu_ms = 0;

// Wall-clock time of `fn`, in ms.
double TimeMs(const std::function<void()>& fn) {
  const double cpu_start = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  fn();
  const double ms = Millis(std::chrono::steady_clock::now() - start);
  g_last_cpu_ms = CpuMs() - cpu_start;
  return ms;
}

using Scratch = orb::bench::ScratchDir;

std::string NameOf(int32_t id) {
  std::string name = "name-" + std::to_string(id) + "-";
  name.resize(kNameLength, static_cast<char>('a' + id % 26));
  return name;
}

std::string MemoOf(int32_t id) { return std::string(kMemoSize, static_cast<char>('A' + id % 26)); }

// ---------------------------------------------------------------------------
// The engine side

std::unique_ptr<TORBLocalSession> MakeSession(const std::string& path, bool multi_user) {
  auto session = std::make_unique<TORBLocalSession>();
  session->FDatabaseFileName = orb::PathToWide(path);
  session->FMultiUser = multi_user;
  session->FMaxSessionCount = 8;
  return session;
}

// Creates the database file with table T (ID, NAME, NOTE; unique index
// BY_ID on ID).
void CreateEngineDatabase(const std::string& path) {
  MakeSession(path, false)->CreateDatabase();
  auto session = MakeSession(path, false);
  session->SetConnected(true);
  orb::TORBFieldDefs fields;
  auto add_field = [&fields](const std::u16string& name, orb::TORBAdvancedFieldType type, int32_t size) {
    orb::TORBFieldDef* f = fields.AddCreated();
    f->SetName(std::u16string_view(name));
    f->SetFieldDefDataType(type, size);
  };
  add_field(u"ID", orb::aftInteger, 0);
  add_field(u"NAME", orb::aftString, kNameLength);
  add_field(u"NOTE", orb::aftMemo, 0);
  orb::TORBIndexDefs indexes;
  orb::TORBIndexDef* index = indexes.AddCreated();
  index->SetName(std::string_view("BY_ID"));
  index->SetColumnCount(1);
  index->GetIndexColumn(0)->SetFieldName(u"ID");
  index->FUnique = true;
  TORBLocalCursor creator;
  creator.FSession = session.get();
  creator.FTableName = u"T";
  creator.CreateTable(fields, indexes, orb::TORBConstraintDefs());
  session->SetConnected(false);
}

// A connected session with an open cursor on T.
class EngineTable {
 public:
  EngineTable(const std::string& path, bool multi_user) : FSession(MakeSession(path, multi_user)) {
    FSession->SetConnected(true);
    FCursor.FSession = FSession.get();
    FCursor.FTableName = u"T";
    FCursor.OpenTableByFieldDefs(orb::TORBFieldDefs(), orb::TORBIndexDefs(), orb::TORBConstraintDefs());
    FBuffer = FCursor.AllocateRecordBuffer();
    FCursor.FCurrentRecordBuffer = FBuffer;
    FEditCopy.resize(static_cast<size_t>(FCursor.FRecordBufferSize));
  }
  ~EngineTable() {
    if (FKey != nullptr) FCursor.FreeKeyRecordBuffer(FKey);
    FCursor.FKeyBuffer = nullptr;
    FCursor.FreeRecordBuffer(FBuffer);
    FCursor.CloseTable();
    FSession->SetConnected(false);
  }
  EngineTable(const EngineTable&) = delete;
  EngineTable& operator=(const EngineTable&) = delete;

  TORBLocalSession& Session() { return *FSession; }
  TORBLocalCursor& Cursor() { return FCursor; }

  void SetInt(int32_t field_no, int32_t value, uint8_t* buffer = nullptr) {
    TORBVariant v(orb::bftSignedInt32);
    v.SetAsInteger(value);
    FCursor.SetFieldValue(v, field_no, false, buffer);
  }
  void SetText(int32_t field_no, const std::string& text) {
    TORBVariant v;
    v.SetAsAnsiString(text);
    FCursor.SetFieldValue(v, field_no, false);
  }
  // Reads into one variant kept for the purpose, whose buffer is reused
  // from row to row, as a caller reading many rows does (SQLite's column
  // accessors allocate nothing either).
  int32_t GetInt(int32_t field_no) {
    FCursor.GetFieldValue(FValue, field_no, false);
    return FValue.IsNull() ? -1 : FValue.AsInteger();
  }

  // Returns the cursor's status (0 when stored).
  int32_t Insert(int32_t id, const std::string* memo = nullptr) {
    FCursor.InternalInitRecord(FBuffer, true);
    SetInt(kFieldID, id);
    SetText(kFieldName, NameOf(id));
    if (memo != nullptr) {
      orb::TORBLocalBLOBStream* stream = FCursor.InternalCreateBlobStream(true, false, kFieldNote, orb::bomWrite, false);
      stream->Write(memo->data(), static_cast<int64_t>(memo->size()));
      FCursor.InternalCloseBLOB(stream);
    }
    FCursor.InternalPost(true);
    return FCursor.FErrorCode;
  }

  std::string ReadMemo() {
    orb::TORBLocalBLOBStream* stream = FCursor.InternalCreateBlobStream(false, false, kFieldNote, orb::bomRead, true);
    if (stream == nullptr) return {};
    std::string text(static_cast<size_t>(stream->GetSize()), '\0');
    stream->Read(text.data(), static_cast<int64_t>(text.size()));
    FCursor.InternalCloseBLOB(stream);
    return text;
  }

  bool Find(int32_t id) {
    if (FKey == nullptr) {
      FCursor.SetIndexName(u"BY_ID");
      FKey = FCursor.AllocateKeyRecordBuffer();
      FCursor.FKeyBuffer = FKey;
    }
    FCursor.InternalInitKeyBuffer(FKey);
    SetInt(kFieldID, id, FKey);
    // The search positions the cursor; the row is read as the current one.
    return FCursor.FindKey(orb::scEqual) && FCursor.GetRecordBuffer(orb::grmCurrent) == orb::grrOK;
  }

  // Finds the row and rewrites its name; returns the cursor's status, or
  // -1 when the row is missing.
  int32_t Update(int32_t id, const std::string& name) {
    if (!Find(id)) return -1;
    std::copy(FBuffer, FBuffer + FCursor.FRecordBufferSize, FEditCopy.begin());
    FCursor.FEditRecordBuffer = FEditCopy.data();
    FCursor.InternalEdit();
    if (FCursor.FErrorCode != 0) {
      FCursor.FEditRecordBuffer = nullptr;
      return FCursor.FErrorCode;
    }
    SetText(kFieldName, name);
    FCursor.InternalPost(false);
    FCursor.FEditRecordBuffer = nullptr;
    return FCursor.FErrorCode;
  }

  // Walks the table in stored order; returns the rows seen.
  int64_t Scan() {
    int64_t rows = 0;
    int64_t sum = 0;
    FCursor.InternalFirst();
    while (FCursor.GetRecordBuffer(orb::grmNext) == orb::grrOK) {
      sum += GetInt(kFieldID);
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
    return rows;
  }

 private:
  std::unique_ptr<TORBLocalSession> FSession;
  TORBLocalCursor FCursor;
  uint8_t* FBuffer = nullptr;
  uint8_t* FKey = nullptr;
  std::vector<uint8_t> FEditCopy;
  TORBVariant FValue;
};

// ---------------------------------------------------------------------------
// The SQLite side

class SQLiteTable {
 public:
  SQLiteTable(const std::string& path, const char* synchronous, const char* journal_mode = "DELETE") {
    sqlite3_open(path.c_str(), &FDb);
    sqlite3_busy_timeout(FDb, 60000);
    Exec(std::string("PRAGMA journal_mode=") + journal_mode);
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    Exec(
        "CREATE TABLE IF NOT EXISTS t(id INTEGER NOT NULL, name TEXT, note TEXT);"
        "CREATE UNIQUE INDEX IF NOT EXISTS t_id ON t(id)");
    FInsert = Prepare("INSERT INTO t(id, name, note) VALUES(?, ?, ?)");
    FSelect = Prepare("SELECT id, name FROM t WHERE id = ?");
    FUpdate = Prepare("UPDATE t SET name = ? WHERE id = ?");
  }
  ~SQLiteTable() {
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FSelect);
    sqlite3_finalize(FUpdate);
    sqlite3_close(FDb);
  }
  SQLiteTable(const SQLiteTable&) = delete;
  SQLiteTable& operator=(const SQLiteTable&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
      sqlite3_free(error);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, sql, -1, &stmt, nullptr);
    return stmt;
  }
  bool Insert(int32_t id, const std::string* memo = nullptr) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(FInsert, 1, id);
    sqlite3_bind_text(FInsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (memo != nullptr)
      sqlite3_bind_text(FInsert, 3, memo->data(), static_cast<int>(memo->size()), SQLITE_STATIC);
    else
      sqlite3_bind_null(FInsert, 3);
    const bool ok = sqlite3_step(FInsert) == SQLITE_DONE;
    sqlite3_reset(FInsert);
    return ok;
  }
  bool Find(int32_t id) {
    sqlite3_bind_int(FSelect, 1, id);
    const bool found = sqlite3_step(FSelect) == SQLITE_ROW;
    if (found) benchmark::DoNotOptimize(sqlite3_column_bytes(FSelect, 1));
    sqlite3_reset(FSelect);
    return found;
  }
  bool Update(int32_t id, const std::string& name) {
    sqlite3_bind_text(FUpdate, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(FUpdate, 2, id);
    const bool ok = sqlite3_step(FUpdate) == SQLITE_DONE;
    sqlite3_reset(FUpdate);
    return ok && sqlite3_changes(FDb) == 1;
  }
  int64_t Scan() {
    sqlite3_stmt* stmt = Prepare("SELECT id, name FROM t");
    int64_t rows = 0;
    int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sum += sqlite3_column_int(stmt, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      ++rows;
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
    return rows;
  }
  int64_t ReadMemos() {
    sqlite3_stmt* stmt = Prepare("SELECT note FROM t");
    int64_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 0));
      bytes += sqlite3_column_bytes(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return bytes;
  }

 private:
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FSelect = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
};

void Report(benchmark::State& state, double engine_ms, double sqlite_ms, int64_t ops, double engine_cpu_ms,
            double sqlite_cpu_ms) {
  state.counters["engine_cpu_ms"] = engine_cpu_ms;
  state.counters["sqlite_cpu_ms"] = sqlite_cpu_ms;
  state.counters["cpu_ratio"] = sqlite_cpu_ms > 0 ? engine_cpu_ms / sqlite_cpu_ms : 0;
  state.counters["engine_ms"] = engine_ms;
  state.counters["sqlite_ms"] = sqlite_ms;
  state.counters["ratio"] = sqlite_ms > 0 ? engine_ms / sqlite_ms : 0;
  state.counters["engine_us_op"] = engine_ms * 1000.0 / static_cast<double>(ops);
  state.counters["sqlite_us_op"] = sqlite_ms * 1000.0 / static_cast<double>(ops);
}

// The second SQLite peer of the commit benchmarks: its write-ahead log.
void ReportWal(benchmark::State& state, double engine_ms, double wal_ms, double wal_cpu_ms) {
  state.counters["sqlite_wal_ms"] = wal_ms;
  state.counters["sqlite_wal_cpu_ms"] = wal_cpu_ms;
  state.counters["wal_ratio"] = wal_ms > 0 ? engine_ms / wal_ms : 0;
}

void Check(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// Files with kRows rows on both sides, filled in one transaction without
// flush.
void FillBoth(const Scratch& dir, int32_t rows) {
  CreateEngineDatabase(dir.File("t.orb"));
  {
    EngineTable engine(dir.File("t.orb"), false);
    engine.Session().StartTransaction();
    for (int32_t id = 0; id < rows; ++id) engine.Insert(id);
    engine.Session().Commit(false);
  }
  SQLiteTable lite(dir.File("t.db"), "OFF");
  lite.Exec("BEGIN");
  for (int32_t id = 0; id < rows; ++id) lite.Insert(id);
  lite.Exec("COMMIT");
}

// (a) 100,000 rows in one transaction, no flush / synchronous=OFF.
void BM_TableBulkInsert(benchmark::State& state) {
  for (auto _ : state) {
    Scratch dir;
    CreateEngineDatabase(dir.File("t.orb"));
    bool ok = true;
    const double engine_ms = TimeMs([&] {
      EngineTable engine(dir.File("t.orb"), false);
      engine.Session().StartTransaction();
      for (int32_t id = 0; id < kBulkRows; ++id) ok = engine.Insert(id) == 0 && ok;
      engine.Session().Commit(false);
    });
    const double engine_cpu = g_last_cpu_ms;
    Check(state, ok, "engine insert failed");
    const double sqlite_ms = TimeMs([&] {
      SQLiteTable lite(dir.File("t.db"), "OFF");
      lite.Exec("BEGIN");
      for (int32_t id = 0; id < kBulkRows; ++id) ok = lite.Insert(id) && ok;
      lite.Exec("COMMIT");
    });
    const double sqlite_cpu = g_last_cpu_ms;
    Check(state, ok, "sqlite insert failed");
    const double wal_ms = TimeMs([&] {
      SQLiteTable lite(dir.File("w.db"), "OFF", "WAL");
      lite.Exec("BEGIN");
      for (int32_t id = 0; id < kBulkRows; ++id) ok = lite.Insert(id) && ok;
      lite.Exec("COMMIT");
    });
    Check(state, ok, "sqlite WAL insert failed");
    Report(state, engine_ms, sqlite_ms, kBulkRows, engine_cpu, sqlite_cpu);
    ReportWal(state, engine_ms, wal_ms, g_last_cpu_ms);
  }
}
BENCHMARK(BM_TableBulkInsert)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// (b) 1,000 inserts, each its own transaction; flush = state.range(0).
void BM_TableAutocommitInsert(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  for (auto _ : state) {
    Scratch dir;
    CreateEngineDatabase(dir.File("t.orb"));
    bool ok = true;
    const double engine_ms = TimeMs([&] {
      EngineTable engine(dir.File("t.orb"), false);
      for (int32_t id = 0; id < kAutocommitRows; ++id) {
        engine.Session().StartTransaction();
        ok = engine.Insert(id) == 0 && ok;
        engine.Session().Commit(flush);
      }
    });
    const double engine_cpu = g_last_cpu_ms;
    Check(state, ok, "engine insert failed");
    const double sqlite_ms = TimeMs([&] {
      SQLiteTable lite(dir.File("t.db"), flush ? "FULL" : "OFF");
      for (int32_t id = 0; id < kAutocommitRows; ++id) ok = lite.Insert(id) && ok;
    });
    const double sqlite_cpu = g_last_cpu_ms;
    Check(state, ok, "sqlite insert failed");
    const double wal_ms = TimeMs([&] {
      SQLiteTable lite(dir.File("w.db"), flush ? "FULL" : "OFF", "WAL");
      for (int32_t id = 0; id < kAutocommitRows; ++id) ok = lite.Insert(id) && ok;
    });
    Check(state, ok, "sqlite WAL insert failed");
    Report(state, engine_ms, sqlite_ms, kAutocommitRows, engine_cpu, sqlite_cpu);
    ReportWal(state, engine_ms, wal_ms, g_last_cpu_ms);
  }
}
BENCHMARK(BM_TableAutocommitInsert)->ArgName("flush")->Arg(0)->Arg(1)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// (c) 100,000 point lookups by key (random order) on a 100,000-row table.
void BM_TableIndexedLookup(benchmark::State& state) {
  for (auto _ : state) {
    Scratch dir;
    FillBoth(dir, kBulkRows);
    std::vector<int32_t> keys(kLookups);
    std::mt19937 rng(42);
    for (int32_t& k : keys) k = static_cast<int32_t>(rng() % kBulkRows);
    int64_t found = 0;
    EngineTable engine(dir.File("t.orb"), false);
    const double engine_ms = TimeMs([&] {
      for (int32_t k : keys) found += engine.Find(k) && engine.GetInt(kFieldID) == k ? 1 : 0;
    });

    const double engine_cpu = g_last_cpu_ms;
    Check(state, found == kLookups, "engine lookups missed");
    found = 0;
    SQLiteTable lite(dir.File("t.db"), "OFF");
    const double sqlite_ms = TimeMs([&] {
      for (int32_t k : keys) found += lite.Find(k) ? 1 : 0;
    });
    const double sqlite_cpu = g_last_cpu_ms;
    Check(state, found == kLookups, "sqlite lookups missed");
    Report(state, engine_ms, sqlite_ms, kLookups, engine_cpu, sqlite_cpu);
  }
}
BENCHMARK(BM_TableIndexedLookup)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// (d) A full scan of 100,000 rows in stored order; multi-user (shared
// file) = state.range(0).
void BM_TableFullScan(benchmark::State& state) {
  const bool multi_user = state.range(0) != 0;
  for (auto _ : state) {
    Scratch dir;
    FillBoth(dir, kBulkRows);
    int64_t rows = 0;
    EngineTable engine(dir.File("t.orb"), multi_user);
    const double engine_ms = TimeMs([&] { rows = engine.Scan(); });
    const double engine_cpu = g_last_cpu_ms;
    Check(state, rows == kBulkRows, "engine scan missed rows");
    SQLiteTable lite(dir.File("t.db"), "OFF");
    const double sqlite_ms = TimeMs([&] { rows = lite.Scan(); });
    const double sqlite_cpu = g_last_cpu_ms;
    Check(state, rows == kBulkRows, "sqlite scan missed rows");
    Report(state, engine_ms, sqlite_ms, kBulkRows, engine_cpu, sqlite_cpu);
  }
}
BENCHMARK(BM_TableFullScan)->ArgName("shared")->Arg(0)->Arg(1)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// (e) 1,000 rows with a 10 KB memo each, written in one transaction (no
// flush) and read back by a scan.
void BM_TableMemoWriteRead(benchmark::State& state) {
  for (auto _ : state) {
    Scratch dir;
    CreateEngineDatabase(dir.File("t.orb"));
    std::vector<std::string> memos;
    for (int32_t id = 0; id < kMemoRows; ++id) memos.push_back(MemoOf(id));
    bool ok = true;
    EngineTable engine(dir.File("t.orb"), false);
    const double engine_write_ms = TimeMs([&] {
      engine.Session().StartTransaction();
      for (int32_t id = 0; id < kMemoRows; ++id) ok = engine.Insert(id, &memos[static_cast<size_t>(id)]) == 0 && ok;
      engine.Session().Commit(false);
    });
    const double engine_write_cpu = g_last_cpu_ms;
    int64_t bytes = 0;
    const double engine_read_ms = TimeMs([&] {
      engine.Cursor().InternalFirst();
      while (engine.Cursor().GetRecordBuffer(orb::grmNext) == orb::grrOK) bytes += engine.ReadMemo().size();
    });
    const double engine_read_cpu = g_last_cpu_ms;
    Check(state, ok && bytes == int64_t{kMemoRows} * kMemoSize, "engine memos wrong");
    SQLiteTable lite(dir.File("t.db"), "OFF");
    const double sqlite_write_ms = TimeMs([&] {
      lite.Exec("BEGIN");
      for (int32_t id = 0; id < kMemoRows; ++id) ok = lite.Insert(id, &memos[static_cast<size_t>(id)]) && ok;
      lite.Exec("COMMIT");
    });
    const double sqlite_write_cpu = g_last_cpu_ms;
    bytes = 0;
    const double sqlite_read_ms = TimeMs([&] { bytes = lite.ReadMemos(); });
    const double sqlite_read_cpu = g_last_cpu_ms;
    Check(state, ok && bytes == int64_t{kMemoRows} * kMemoSize, "sqlite memos wrong");
    Report(state, engine_write_ms + engine_read_ms, sqlite_write_ms + sqlite_read_ms, kMemoRows,
           engine_write_cpu + engine_read_cpu, sqlite_write_cpu + sqlite_read_cpu);
    state.counters["engine_write_ms"] = engine_write_ms;
    state.counters["engine_read_ms"] = engine_read_ms;
    state.counters["sqlite_write_ms"] = sqlite_write_ms;
    state.counters["sqlite_read_ms"] = sqlite_read_ms;
  }
}
BENCHMARK(BM_TableMemoWriteRead)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Runs `work(child_no)` in two child processes at once; returns the wall
// time until both have ended, or a negative value when one failed.
double TwoProcesses(const std::function<bool(int)>& work) {
  const double cpu_start = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      bool ok = false;
      try {
        ok = work(c);
      } catch (...) {
        ok = false;
      }
      _exit(ok ? 0 : 1);
    }
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double ms = Millis(std::chrono::steady_clock::now() - start);
  g_last_cpu_ms = CpuMs() - cpu_start;
  return ok ? ms : -1;
}

// (f) Two processes at once, each updating 1,000 random rows of a shared
// 10,000-row file, each update committed on its own without flush.
void BM_TableSharedUpdates(benchmark::State& state) {
  for (auto _ : state) {
    Scratch dir;
    FillBoth(dir, kSharedRows);
    const double engine_ms = TwoProcesses([&](int child) {
      EngineTable engine(dir.File("t.orb"), true);
      std::mt19937 rng(static_cast<uint32_t>(child + 1));
      for (int32_t i = 0; i < kSharedUpdatesPerProcess; ++i) {
        const int32_t id = static_cast<int32_t>(rng() % kSharedRows);
        // The other process may change the row between the search and the
        // edit (-4) or hold it (-12, -13): find it again and retry, as a
        // user would.
        int32_t status = engine.Update(id, NameOf(id + child + 1));
        for (int32_t retry = 0; retry < 1000 && (status == orb::kStatusUpdateModified ||
                                                 status == orb::kStatusRecordLocked ||
                                                 status == orb::kStatusTableLocked);
             ++retry)
          status = engine.Update(id, NameOf(id + child + 1));
        if (status != 0) return false;
      }
      return true;
    });
    const double engine_cpu = g_last_cpu_ms;
    Check(state, engine_ms >= 0, "engine updates failed");
    const double sqlite_ms = TwoProcesses([&](int child) {
      SQLiteTable lite(dir.File("t.db"), "OFF");
      std::mt19937 rng(static_cast<uint32_t>(child + 1));
      for (int32_t i = 0; i < kSharedUpdatesPerProcess; ++i) {
        const int32_t id = static_cast<int32_t>(rng() % kSharedRows);
        if (!lite.Update(id, NameOf(id + child + 1))) return false;
      }
      return true;
    });
    const double sqlite_cpu = g_last_cpu_ms;
    Check(state, sqlite_ms >= 0, "sqlite updates failed");
    Report(state, engine_ms, sqlite_ms, 2 * kSharedUpdatesPerProcess, engine_cpu, sqlite_cpu);
  }
}
BENCHMARK(BM_TableSharedUpdates)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
