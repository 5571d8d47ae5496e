// Building a record index over an existing table: the bottom-up load from
// sorted keys (CreateIndex with a cursor) against one insert per record
// (an empty index, then InsertRecord for every record).
//
// 100,000 records of (ID integer, NAME VARCHAR(40)); names share their
// first 20 characters in groups, so the index (NAME cut to 20, then ID)
// resolves many ties through full keys. Pages of 4096 bytes on an
// in-memory page store. Counters: us_per_record, the tree's depth, and
// record_reads (records read to resolve cut prefixes).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/repetitions.h"
#include "engine/base/field_defs.h"
#include "engine/base/record_layout.h"
#include "engine/data/btree_record_index.h"
#include "engine/data/cursor_interface.h"
#include "engine/data/database_data.h"
#include "engine/data/index_manager.h"
#include "engine/data/record_manager.h"
#include "engine/data/table_data.h"
#include "engine/table/page_manager.h"

namespace {

using namespace orb;

// Record count for every Setup, and the divisor in Report: a build taking 0.25 s reports 0.25 *
// 1e6 / 100000 = 2.5 us_per_record.
constexpr int kRecords = 100000;

// Page store held in memory: FPages[i] is always the bytes of page i, because a page's number is
// set to the vector's size just before its copy is appended.
class PageStore : public TORBPageManager {
 public:
  PageStore() {
    SetPageSizes(4096, 40);
    SetCacheCapacity(kMaxCacheCapacity);
  }

 protected:
  void InternalAddPage(TORBPage& page) override {
    // Numbers are handed out densely from 0: with three pages stored, the next page gets number 3.
    SetPageNo(page, static_cast<int32_t>(FPages.size()));
    page.AllocPageBuffer();
    // Stores a copy of the new buffer as it is now; later contents reach FPages only through
    // InternalWritePage.
    FPages.emplace_back(page.FPageBuffer, page.FPageBuffer + GetPageSize());
  }
  // Removal is ignored, so a slot is never freed and no page number is reused.
  void InternalRemovePage(int32_t) override {}
  bool InternalReadPage(TORBPage& page) override {
    // An unknown page number reports failure instead of indexing past FPages.
    if (page.PageNo() < 0 || page.PageNo() >= static_cast<int32_t>(FPages.size())) return false;
    // A buffer is allocated only when the page has none yet.
    if (page.FPageBuffer == nullptr) page.AllocPageBuffer();
    std::memcpy(page.FPageBuffer, FPages[static_cast<size_t>(page.PageNo())].data(), GetPageSize());
    return true;
  }
  void InternalWritePage(TORBPage& page) override {
    // Expects a number handed out by InternalAddPage; unlike the read, there is no range check
    // here.
    FPages[static_cast<size_t>(page.PageNo())].assign(page.FPageBuffer, page.FPageBuffer + GetPageSize());
  }

 private:
  std::vector<std::vector<uint8_t>> FPages;
};

// Records in a vector; record ID = {index, 0}.
class Records : public TORBBaseRecordManager {
 public:
  using TORBBaseRecordManager::TORBBaseRecordManager;
  void Empty(int32_t) override { FRows.clear(); }
  // Every record is accepted; its ID's page number is its row index, which Setup also writes into
  // the ID field.
  bool AddRecord(int32_t, const uint8_t* record, TORBPageItemID& id) override {
    id = {static_cast<int32_t>(FRows.size()), 0};
    FRows.emplace_back(record, record + FRecordBufferSize);
    ++FRecordCount;
    return true;
  }
  // Updates and deletes are refused, which is enough for these benchmarks: they only insert and
  // read.
  bool UpdateRecord(int32_t, const uint8_t*, const TORBPageItemID&) override { return false; }
  bool DeleteRecord(int32_t, const TORBPageItemID&) override { return false; }
  void GetRecordBuffer(int32_t, TORBNavigationInfo& info) override {
    // The row to read: the current mode rereads RecordID's row; any other mode starts at row 0
    // when FirstPosition is set, else takes the row after RecordID (RecordID {5, 0} gives row 6).
    int64_t row = info.GetRecordMode == grmCurrent ? info.RecordID.PageNo
                  : info.FirstPosition             ? 0
                                                   : info.RecordID.PageNo + 1;
    // Reading backwards is not supported and ends at once; a missing row is an error for the
    // current mode and EOF for the others.
    if (info.GetRecordMode == grmPrior || row < 0 || row >= static_cast<int64_t>(FRows.size())) {
      info.GetRecordResult = info.GetRecordMode == grmCurrent ? grrError : grrEOF;
      return;
    }
    std::memcpy(info.RecordBuffer, FRows[static_cast<size_t>(row)].data(), static_cast<size_t>(FRecordBufferSize));
    info.RecordID = {static_cast<int32_t>(row), 0};
    // Both position flags are cleared, so the next call moves on from the RecordID just set.
    info.FirstPosition = info.LastPosition = false;
    info.GetRecordResult = grrOK;
  }
  int CompareRecordID(const TORBPageItemID& a, const TORBPageItemID& b) override {
    // Orders by row alone and yields -1, 0 or 1; the bool from the second comparison converts to 0
    // or 1.
    return a.PageNo < b.PageNo ? -1 : a.PageNo > b.PageNo;
  }
  // Record numbers are 1-based: row 0 is record 1.
  int64_t GetApproximateRecNo(int32_t, const TORBPageItemID& id) override { return id.PageNo + 1; }
  // Public, so the benchmarks point the cursor straight into these rows.
  std::vector<std::vector<uint8_t>> FRows;
};

class Database : public TORBDatabaseData {
 public:
  Database() : TORBDatabaseData(u"BENCH", u"DEFAULT") {}
  TORBTableData* CreateTableData(TORBCursorInterface*) override { return nullptr; }
  // Object ids count up from 1, starting fresh in each Database.
  int32_t GetNewObjectId() override { return ++FLast; }
  int32_t FLast = 0;
};

class Table : public TORBTableData {
 public:
  Table(TORBDatabaseData* database, TORBPageManager* pages) : TORBTableData(database, u"T") { FPageManager = pages; }
  // Takes GetRecordBufferSize when it is built, so that size must be settled by then; CreateTable
  // calls this right after CreateFieldManager.
  void CreateRecordManager() override { FRecordManager = std::make_unique<Records>(GetRecordBufferSize()); }
  void CreateTable(TORBCursorInterface*, const TORBFieldDefs& fields, const TORBIndexDefs& indexes,
                   const TORBConstraintDefs& constraints) override {
    CreateFieldManager(fields);
    CreateRecordManager();
    CreateIndexManager(indexes);
    CreateConstraintManager(constraints);
  }
  int64_t GetBitmapRecordCount(int32_t) override { return 0; }
  // Bitmap numbers are 0-based row indexes, whereas InternalSetRecNo and InternalGetRecNo use
  // 1-based record numbers (record 1 is row 0).
  int64_t GetBitmapRecNoByRecordID(const TORBPageItemID& id) override { return id.PageNo; }
  TORBPageItemID GetRecordIDByBitmapRecNo(int64_t bit_no) override { return {static_cast<int32_t>(bit_no), 0}; }
  // The blob hooks do nothing, because the table has only an integer and a string field.
  void WriteBLOBFieldToRecordBuffer(int32_t, int32_t, TStream&, uint8_t*) override {}
  std::unique_ptr<TStream> InternalCreateBlobStream(TORBCursorInterface*, int32_t, uint8_t*, bool) override {
    return nullptr;
  }
  std::vector<uint8_t> GetDirectBlobData(int32_t, int32_t, const uint8_t*) override { return {}; }
  void SetDirectBlobData(int32_t, int32_t, uint8_t*, const std::vector<uint8_t>&) override {}
  void FreeDirectBlobData(int32_t, int32_t, uint8_t*) override {}
  TORBPageItemID InternalSetRecNo(int32_t, int64_t rec_no) override { return {static_cast<int32_t>(rec_no - 1), 0}; }
  int64_t InternalGetRecNo(int32_t, const TORBPageItemID& id) override { return id.PageNo + 1; }
  // Reads the count kept by Records::AddRecord.
  int64_t InternalGetRecordCount(int32_t) override { return FRecordManager->FRecordCount; }
  std::unique_ptr<TORBIndex> CreateIndexObject(const TORBIndexDef&) override { return nullptr; }
  // The cast holds because CreateRecordManager builds only Records.
  Records* Rows() const { return static_cast<Records*>(FRecordManager.get()); }
};

// Just what index building reads: the session, the current record.
class Cursor : public TORBCursorInterface {
 public:
  int32_t GetSessionID() const override { return 0; }
  bool InTransaction() const override { return false; }
  const std::u16string& GetTableName() const override { return FName; }
  bool IsTemporary() const override { return false; }
  uint8_t* GetCurrentRecordBuffer() const override { return FCurrent; }
  void SetCurrentRecordBuffer(uint8_t* buffer) override { FCurrent = buffer; }
  // The edit buffer is the current record too, so whichever of the two is read during an insert
  // sees the row the benchmark set.
  uint8_t* GetEditRecordBuffer() const override { return FCurrent; }
  void SetEditRecordBuffer(uint8_t*) override {}
  uint8_t* GetDistinctRecordBuffer() const override { return nullptr; }
  void SetDistinctRecordBuffer(uint8_t*) override {}
  void SetRecordBufferSize(int32_t) override {}
  void SetFieldValuesOffset(int32_t) override {}
  TORBPageItemID GetCurrentRecordID() const override { return FID; }
  void SetCurrentRecordID(const TORBPageItemID& id) override { FID = id; }
  bool GetFirstPosition() const override { return false; }
  void SetFirstPosition(bool) override {}
  bool GetLastPosition() const override { return false; }
  void SetLastPosition(bool) override {}
  int32_t GetIndexID() const override { return -1; }
  const uint8_t* GetRangeStartBuffer() const override { return nullptr; }
  const uint8_t* GetRangeEndBuffer() const override { return nullptr; }
  int32_t GetRangeStartKeyFieldCount() const override { return 0; }
  int32_t GetRangeEndKeyFieldCount() const override { return 0; }
  bool GetRangeStartExclusive() const override { return false; }
  bool GetRangeEndExclusive() const override { return false; }
  TORBExpression* GetFilterExpression() const override { return nullptr; }
  TORBExpression* GetSQLFilterExpression() const override { return nullptr; }
  bool HasRecordFilter() const override { return false; }
  // Every record passes the filter.
  bool FilterRecord(const uint8_t*) override { return true; }
  int32_t GetDistinctFieldCount() const override { return 0; }
  TORBRecordBitmap* GetRecordBitmap() const override { return nullptr; }
  TORBIndexPositionCache* GetIndexPositionCache() const override { return nullptr; }

  std::u16string FName = u"T";
  uint8_t* FCurrent = nullptr;
  TORBPageItemID FID{};
};

struct Setup {
  // Declared before database, so the pages outlive the table, which database owns and which points
  // at them: members are destroyed in reverse order.
  PageStore pages;
  Database database;
  Table* table;
  Cursor cursor;
  TORBIndexDef index_def;

  Setup() {
    auto owned = std::make_unique<Table>(&database, &pages);
    // AddTableData takes ownership; the returned base pointer is cast back to reach Rows.
    table = static_cast<Table*>(database.AddTableData(std::move(owned)));
    TORBFieldDefs fields;
    TORBFieldDef* id = fields.AddCreated();
    id->SetName(std::u16string_view(u"ID"));
    id->SetFieldDefDataType(aftInteger, 0);
    TORBFieldDef* name = fields.AddCreated();
    name->SetName(std::u16string_view(u"NAME"));
    name->SetFieldDefDataType(aftString, 40);
    // Created without indexes, so the records added below go into the rows only, and each
    // benchmark builds BY_NAME itself.
    table->CreateTable(nullptr, fields, TORBIndexDefs(), TORBConstraintDefs());
    const int32_t size = table->GetRecordBufferSize();
    const TORBFieldDef* name_def = table->FieldManager()->FieldDefs().GetDef(1);
    const TORBFieldDef* id_def = table->FieldManager()->FieldDefs().GetDef(0);
    // Fixed seed: every Setup, and so every repetition, holds the same records.
    std::mt19937 rng(7);
    std::vector<uint8_t> record(static_cast<size_t>(size));
    for (int i = 0; i < kRecords; ++i) {
      // Zeroed each time, so name bytes past the text stay zero.
      std::fill(record.begin(), record.end(), 0);
      SetNullFlag(false, 0, record.data());
      SetNullFlag(false, 1, record.data());
      std::memcpy(record.data() + id_def->FMemoryOffset, &i, sizeof i);
      // rng() % 500 = 42 gives "group42" padded with '-' to 20 characters, then a random number of
      // up to 10 digits: at most 30 characters. So there are only 500 distinct 20-character
      // prefixes, about 200 records each.
      std::string text = "group" + std::to_string(rng() % 500);
      text.resize(20, '-');
      text += std::to_string(rng());
      // The length is capped at the field's 40 bytes.
      std::memcpy(record.data() + name_def->FMemoryOffset, text.data(), std::min<size_t>(text.size(), 40));
      TORBPageItemID rid;
      table->Rows()->AddRecord(0, record.data(), rid);
    }
    index_def.SetName(std::string_view("BY_NAME"));
    index_def.SetColumnCount(2);
    index_def.GetIndexColumn(0)->SetFieldName(u"NAME");
    // NAME is cut to exactly the shared 20-character prefix, so keys in a group tie on it and the
    // index must read full records to order them; ID then makes every key unique.
    index_def.GetIndexColumn(0)->FMaxIndexedSize = 20;
    index_def.GetIndexColumn(1)->SetFieldName(u"ID");
  }
};

void Report(benchmark::State& state, Setup& setup, int32_t index_id, double seconds, int64_t reads) {
  // Reopens the index by id to read its depth for session 0. With Iterations(1), each repetition
  // reports one set of counters.
  auto* index = static_cast<TORBBTreeRecordIndex*>(setup.table->IndexManager()->OpenIndex(index_id));
  state.counters["us_per_record"] = seconds * 1e6 / kRecords;
  state.counters["depth"] = index->GetDepth(0);
  state.counters["record_reads"] = static_cast<double>(reads);
}

void BM_RecordIndexBulkBuild(benchmark::State& state) {
  // us_per_record is timed by hand around the build alone; the benchmark's own time also counts
  // OpenIndex and Report.
  for (auto _ : state) {
    state.PauseTiming();
    Setup setup;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // Passing the cursor makes CreateIndex load the existing records from sorted keys.
    const int32_t id = setup.table->IndexManager()->CreateIndex(&setup.cursor, setup.index_def);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto* index = static_cast<TORBBTreeRecordIndex*>(setup.table->IndexManager()->OpenIndex(id));
    Report(state, setup, id, seconds, index->KeyRef().RecordReads());
  }
}

void BM_RecordIndexInsertPerRecord(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup setup;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // With no cursor, CreateIndex builds an empty index that the loop below fills.
    const int32_t id = setup.table->IndexManager()->CreateIndex(nullptr, setup.index_def);
    // Applies CreateIndex's page changes under the system session before the inserts start.
    setup.pages.ApplyChanges(TORBPageManager::kSystemSession);
    TORBIndex* index = setup.table->IndexManager()->OpenIndex(id);
    for (int i = 0; i < kRecords; ++i) {
      // The cursor points into the stored row, and its ID matches the one AddRecord gave the row.
      setup.cursor.FCurrent = setup.table->Rows()->FRows[static_cast<size_t>(i)].data();
      setup.cursor.FID = {i, 0};
      index->InsertRecord(&setup.cursor);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, setup, id, seconds, static_cast<TORBBTreeRecordIndex*>(index)->KeyRef().RecordReads());
  }
}

// The simple alternative to the bottom-up load: records sorted by the
// index's order first, then inserted one by one (each insert goes to the
// remembered leaf).
void BM_RecordIndexSortedInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup setup;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int32_t id = setup.table->IndexManager()->CreateIndex(nullptr, setup.index_def);
    setup.pages.ApplyChanges(TORBPageManager::kSystemSession);
    TORBIndex* index = setup.table->IndexManager()->OpenIndex(id);
    // Row indexes 0..99999, sorted below; the sort counts in the timed build.
    std::vector<int> order(kRecords);
    for (int i = 0; i < kRecords; ++i) order[static_cast<size_t>(i)] = i;
    auto& rows = setup.table->Rows()->FRows;
    // Compares both index columns; a < b settles any tie the comparison reports, which keeps the
    // order strict and the same every run.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const int c = index->CompareRecordBuffersByIndex(rows[static_cast<size_t>(a)].data(),
                                                       rows[static_cast<size_t>(b)].data(), 2);
      return c != 0 ? c < 0 : a < b;
    });
    for (int i : order) {
      setup.cursor.FCurrent = rows[static_cast<size_t>(i)].data();
      setup.cursor.FID = {i, 0};
      index->InsertRecord(&setup.cursor);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, setup, id, seconds, static_cast<TORBBTreeRecordIndex*>(index)->KeyRef().RecordReads());
  }
}

// One iteration per repetition, because a build changes Setup's state and Setup is costly; only
// the aggregates over kRepetitions runs are reported.
BENCHMARK(BM_RecordIndexSortedInsert)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Same settings, so the three builds' aggregates compare directly.
BENCHMARK(BM_RecordIndexBulkBuild)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Same settings as the two builds above.
BENCHMARK(BM_RecordIndexInsertPerRecord)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
