/*
 * A record index kept as a B-tree of pages: each entry pairs a record's short key with a reference
 * holding its record ID. Every operation loads the root page numbered FIndexDef.FRootPageNo
 * through the index manager's page manager and works from it. FKeyRef, rebuilt when the index is
 * opened or created, turns record buffers into keys; several methods change its compare field
 * count or partial compare for one call inside a TORBCompareStateSaver. A new index is filled by
 * an external merge sort: records are cut into sorted runs that spill to a temporary file past a
 * byte bound, then merged and handed in order to a bulk builder. Navigation, record numbers,
 * searches and range estimates work on key paths, and inserts first try the leaf the previous
 * insert used.
 */
#include "engine/data/btree_record_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/base/stream_temporary.h"
#include "engine/data/cursor_interface.h"
#include "engine/data/index_manager.h"
#include "engine/data/record_bitmap.h"
#include "engine/data/record_manager.h"
#include "engine/data/scan_condition.h"
#include "engine/data/table_data.h"
#include "engine/table/btree_builder.h"
#include "engine/table/btree_page.h"
#include "engine/table/page_manager.h"

namespace orb {

namespace {

// GetRoot takes its caller's code, so a missing root reports which operation met it (dropping,
// emptying, navigating and so on).
constexpr int32_t kErrDeleteEntryOnDelete = 20027;
constexpr int32_t kErrGetRecordCurrentMode = 20053;
constexpr int32_t kErrInvalidPosition = 20068;
constexpr int32_t kErrEmptyIndexRecNo = 20074;
constexpr int32_t kErrRecNoTooLarge = 20075;
constexpr int32_t kErrDistinctNoBitmap = 20076;
constexpr int32_t kErrNoSearchInfo = 20077;
constexpr int32_t kErrSearchParams = 20078;
constexpr int32_t kErrRootDrop = 20119;
constexpr int32_t kErrRootEmpty = 20120;
// Codes kept for navigation failures of the root that no path raises now;
// codes are never reused.
[[maybe_unused]] constexpr int32_t kErrRootFirst = 20121;
[[maybe_unused]] constexpr int32_t kErrRootLast = 20122;
// Shared by GetRecordBuffer and ReadAtPath, so either step of one navigation reports the same
// code.
constexpr int32_t kErrRootNavigation = 20123;
constexpr int32_t kErrRootPosition = 20124;
constexpr int32_t kErrRootRangeCount = 20125;
constexpr int32_t kErrRootUniqueness = 20126;
constexpr int32_t kErrRootInsert = 20127;
constexpr int32_t kErrDeleteEntryOnUpdate = 20250;
constexpr int32_t kErrRootClosest = 20293;
constexpr int32_t kErrNilPosition1 = 10384;
constexpr int32_t kErrNilPosition2 = 10385;
// Used by DeleteRecord (20027) and by UpdateRecord's removal of the old key (20250).
constexpr std::string_view kMsgEntryNotFound = "Index error: cannot delete entry. Entry not found";

// The record ID in the byte form stored beside keys, as FindEntry and the delete methods expect
// it.
std::vector<uint8_t> Reference(const TORBPageItemID& record_id) {
  std::vector<uint8_t> reference(kPageItemIDSize);
  StorePageItemID(reference.data(), record_id);
  return reference;
}

// Static casts: every position passed here must be a TORBBTreeIndexPosition, as
// CreateIndexPosition makes them.
const TORBKeyPath& PathOf(const TORBIndexPosition& position) {
  return static_cast<const TORBBTreeIndexPosition&>(position).Path;
}
TORBKeyPath& PathOf(TORBIndexPosition& position) { return static_cast<TORBBTreeIndexPosition&>(position).Path; }

// Zero-filled key buffer of the key reference's short key size; short
// keys live on the stack, longer ones on the heap.
class TKeyBuffer {
 public:
  // A short key size of 0 still gives one byte. For example, size 40 zeroes the first 40 bytes of
  // the stack array, while size 300 uses a zeroed 300-byte vector.
  explicit TKeyBuffer(const TORBRecordKeyRef& key_ref) {
    const size_t size = static_cast<size_t>(std::max(key_ref.ShortKeySize(), 1));
    if (size <= sizeof(FSmall)) {
      std::memset(FSmall, 0, size);
      FBuffer = FSmall;
    } else {
      FLarge.assign(size, 0);
      FBuffer = FLarge.data();
    }
  }
  TKeyBuffer(const TKeyBuffer&) = delete;
  TKeyBuffer& operator=(const TKeyBuffer&) = delete;
  uint8_t* Get() const { return FBuffer; }

 private:
  uint8_t FSmall[256];
  std::vector<uint8_t> FLarge;
  uint8_t* FBuffer;
};

}  // namespace

// Copies only the path; source must be a B-tree position, since PathOf does not check.
void TORBBTreeIndexPosition::Assign(const TORBIndexPosition& source) { Path.Assign(PathOf(source)); }

TORBBTreeRecordIndex::TORBBTreeRecordIndex(const TORBIndexDef& index_def, TORBBaseIndexManager* index_manager)
    : TORBIndex(index_def, index_manager), FKeyRef(std::make_unique<TORBRecordKeyRef>()) {}

TORBBTreeRecordIndex::~TORBBTreeRecordIndex() = default;

// Looked up through the index manager on every call rather than stored.
TORBPageManager* TORBBTreeRecordIndex::PageManager() const { return FIndexManager->GetPageManager(*this); }

void TORBBTreeRecordIndex::BuildKeyRef() {
  FKeyRef = std::make_unique<TORBRecordKeyRef>();
  FKeyRef->Assign(FIndexDef, FIndexManager->TableData());
}

// A negative root page number means the index has no tree (after DropIndex), and raises the
// caller's code. The returned page has the root already loaded.
TORBBTreePage TORBBTreeRecordIndex::GetRoot(int32_t session_id, int32_t invalid_page_code) {
  if (FIndexDef.FRootPageNo < 0) RaiseORB(invalid_page_code, "Invalid page number");
  TORBBTreePage root(PageManager(), FKeyRef.get());
  root.GetIndexPage(session_id, FIndexDef.FRootPageNo);
  return root;
}

// The key reference is rebuilt after the base class takes the definition, so it follows the
// definition just opened.
void TORBBTreeRecordIndex::OpenIndex(const TORBIndexDef& index_def) {
  TORBIndex::OpenIndex(index_def);
  BuildKeyRef();
}

void TORBBTreeRecordIndex::CreateIndex(TORBCursorInterface* cursor, const TORBIndexDef& index_def) {
  TORBIndex::CreateIndex(cursor, index_def);
  BuildKeyRef();
  TORBPageManager* page_manager = PageManager();
  // Entry size is checked against the page data size before any page is allocated, so a refused
  // key leaves no pages behind.
  TORBBTreePage::CheckEntrySize(page_manager->GetPageDataSize(), *FKeyRef);
  // Without a cursor the work runs under the page manager's system session.
  const int32_t session_id = cursor != nullptr ? cursor->GetSessionID() : TORBPageManager::kSystemSession;
  {
    TORBBTreePage root(page_manager, FKeyRef.get());
    root.AddIndexPage(session_id);
    root.InitAsRoot();
    // The root page number is stored in the definition before loading, so LoadRecords and
    // DropIndex find the root.
    FIndexDef.FRootPageNo = root.PageNo();
  }
  // Without a cursor the index is created empty.
  if (cursor == nullptr) return;
  try {
    LoadRecords(session_id);
  } catch (...) {
    try {
      // A failed load frees every page including the root and sets the root number to -1. A
      // failure of that cleanup is swallowed so the load's own exception is the one rethrown.
      DropIndex(session_id);
    } catch (...) {
    }
    throw;
  }
}

// Static and atomic: one bound for every index's build, readable while another thread changes it.
std::atomic<size_t> TORBBTreeRecordIndex::FSortRunBytes{TORBBTreeRecordIndex::kDefaultSortRunBytes};

size_t TORBBTreeRecordIndex::SetSortRunBytes(size_t bytes) {
  // Returns the previous bound; 0 is stored as 1.
  return FSortRunBytes.exchange(std::max<size_t>(bytes, 1));
}

namespace {

// Entries of an index build: short key, full key and record reference,
// side by side (TEntryLayout), compared in the tree's order.
struct TEntryLayout {
  size_t ShortSize;
  size_t FullSize;
  // For example, a 10-byte short key and a 20-byte full key give an entry of 30 bytes plus the
  // reference size.
  size_t Size() const { return ShortSize + FullSize + kPageItemIDSize; }
  const uint8_t* Full(const uint8_t* entry) const { return entry + ShortSize; }
  const uint8_t* Reference(const uint8_t* entry) const { return entry + ShortSize + FullSize; }
};

// Sorted runs written one after another to a temporary file, read back
// through a buffer each while they are merged.
class TSortRuns {
 public:
  explicit TSortRuns(size_t entry_size) : FEntrySize(entry_size) { FStream.SetMemoryLimit(0); }
  // `sorted`: order prefixes and entries, in order.
  void Write(const std::vector<std::pair<uint64_t, const uint8_t*>>& sorted) {
    // A run is remembered by the stream size before its first byte and by its entry count, so runs
    // lie back to back in the file.
    FRuns.push_back({FStream.GetSize(), static_cast<int64_t>(sorted.size())});
    std::vector<uint8_t> block;
    block.reserve(kBlockEntries * FEntrySize);
    for (const auto& [prefix, entry] : sorted) {
      block.insert(block.end(), entry, entry + FEntrySize);
      // Written in blocks of kBlockEntries entries, bounding the copy buffer at 4096 entries.
      if (block.size() == kBlockEntries * FEntrySize) Flush(block);
    }
    Flush(block);
  }
  bool Empty() const { return FRuns.empty(); }
  // Calls `emit` with every entry of all runs, in `less` order.
  template <typename TLess, typename TEmit>
  void Merge(const TLess& less, const TEmit& emit) {
    // Offset is the next unread byte of the run in the file, Left the entries still in the file,
    // and Buffer the loaded block. At is the byte offset of the current entry in Buffer, and Count
    // the bytes loaded.
    struct TCursor {
      int64_t Offset;
      int64_t Left;
      std::vector<uint8_t> Buffer;
      size_t At = 0;
      size_t Count = 0;
      const uint8_t* Current() const { return Buffer.data() + At; }
    };
    std::vector<TCursor> cursors;
    // Count starts at 0, so the first next call loads the run's first block.
    for (const TRun& run : FRuns) cursors.push_back({run.Offset, run.Count, {}});
    auto next = [&](TCursor& c) {
      // Steps within the loaded block while another entry follows. For example, with 4096 entries
      // of 30 bytes loaded, At = 122850 is the last entry, since At + 30 equals Count (122880);
      // that triggers a refill from the file.
      if (c.At + FEntrySize < c.Count) {
        c.At += FEntrySize;
        return true;
      }
      // Nothing left in the file: the run is exhausted.
      if (c.Left == 0) return false;
      const int64_t take = std::min<int64_t>(c.Left, kBlockEntries);
      c.Count = static_cast<size_t>(take) * FEntrySize;
      c.Buffer.resize(c.Count);
      SetStreamPosition(FStream, c.Offset, kErrIndexSortRunRead);
      LoadDataFromStream(c.Buffer.data(), static_cast<int64_t>(c.Count), FStream, kErrIndexSortRunRead);
      c.Offset += static_cast<int64_t>(c.Count);
      c.Left -= take;
      c.At = 0;
      return true;
    };
    // A heap of run numbers, the least current entry on top.
    auto greater = [&](size_t a, size_t b) { return less(cursors[b].Current(), cursors[a].Current()); };
    std::vector<size_t> heap;
    for (size_t i = 0; i < cursors.size(); ++i)
      if (next(cursors[i])) heap.push_back(i);
    std::make_heap(heap.begin(), heap.end(), greater);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      TCursor& c = cursors[heap.back()];
      // emit gets a pointer into the cursor's buffer, which is valid only until that cursor is
      // refilled.
      emit(c.Current());
      if (next(c))
        std::push_heap(heap.begin(), heap.end(), greater);
      else
        heap.pop_back();
    }
  }

 private:
  // During a merge each run holds one block, so memory is about the run count × 4096 × entry size.
  static constexpr int64_t kBlockEntries = 4096;
  struct TRun {
    int64_t Offset;
    int64_t Count;
  };
  void Flush(std::vector<uint8_t>& block) {
    if (block.empty()) return;
    // Appends at the end wherever the stream position was left, since Merge's reads move it.
    FStream.Seek(0, soEnd);
    SaveDataToStream(block.data(), static_cast<int64_t>(block.size()), FStream, kErrIndexSortRunWrite);
    block.clear();
  }
  size_t FEntrySize;
  TORBTemporaryStream FStream;
  std::vector<TRun> FRuns;
};

// An order-preserving 64-bit prefix of a short key's first part when that
// part is an integer kind, else 0: a key ordered before another never has
// a greater prefix, so different prefixes decide and equal ones leave the
// decision to the key comparison.
class TOrderPrefix {
 public:
  explicit TOrderPrefix(const TORBRecordKeyRef& key_ref) {
    // Only the first key part can give a prefix, and only when comparisons use at least one part;
    // otherwise every prefix is 0.
    if (key_ref.GetPartCount() == 0 || key_ref.FCompareFieldCount < 1) return;
    const TORBKeyPart& part = key_ref.Parts()[0];
    FOffset = part.OffsetInShortKeyBuffer;
    FDescending = part.Descending;
    // The part's first byte is the null marker and the value follows it, so the value's room is
    // one byte less than ShortSize.
    const int32_t size = part.ShortSize - 1;
    switch (part.DataType) {
      // Date and time parts are read as 32-bit signed integers; a part too short for its type
      // gives no prefix.
      case bftSignedInt8: FKind = Fits<int8_t>(size, kSigned8); break;
      case bftSignedInt16: FKind = Fits<int16_t>(size, kSigned16); break;
      case bftSignedInt32:
      case bftDate:
      case bftTime: FKind = Fits<int32_t>(size, kSigned32); break;
      case bftSignedInt64: FKind = Fits<int64_t>(size, kSigned64); break;
      case bftUnsignedInt8: FKind = Fits<uint8_t>(size, kUnsigned8); break;
      case bftUnsignedInt16: FKind = Fits<uint16_t>(size, kUnsigned16); break;
      case bftUnsignedInt32: FKind = Fits<uint32_t>(size, kUnsigned32); break;
      default: break;
    }
  }
  uint64_t operator()(const uint8_t* key) const {
    // Without a prefix kind every entry gets 0, and the sort falls through to the full comparison.
    if (FKind == kNone) return 0;
    const uint8_t* p = key + FOffset;
    // Nulls first; values above them.
    uint64_t prefix = 0;
    // A null key part keeps prefix 0, below every value, which starts at 1.
    if (p[0] != BTreeKeyIsNull) {
      switch (FKind) {
        case kSigned8: prefix = Biased<int8_t>(p + 1); break;
        case kSigned16: prefix = Biased<int16_t>(p + 1); break;
        case kSigned32: prefix = Biased<int32_t>(p + 1); break;
        case kUnsigned8: prefix = Value<uint8_t>(p + 1); break;
        case kUnsigned16: prefix = Value<uint16_t>(p + 1); break;
        case kUnsigned32: prefix = Value<uint32_t>(p + 1); break;
        case kSigned64: {
          int64_t v;
          std::memcpy(&v, p + 1, sizeof(v));
          // The lowest bit dropped: neighbours share a prefix.
          prefix = ((static_cast<uint64_t>(v) ^ (uint64_t{1} << 63)) >> 1) + 1;
          break;
        }
        default: break;
      }
    }
    // Inverting reverses the order for descending parts; nulls then come last, at the top.
    return FDescending ? ~prefix : prefix;
  }

 private:
  enum TKind { kNone, kSigned8, kSigned16, kSigned32, kSigned64, kUnsigned8, kUnsigned16, kUnsigned32 };
  template <class T>
  static TKind Fits(int32_t size, TKind kind) {
    // Example: an int32 part with ShortSize 5 leaves 4 bytes of room and fits, while ShortSize 4
    // gives kNone.
    return size >= static_cast<int32_t>(sizeof(T)) ? kind : kNone;
  }
  // Values of at most 32 bits, above the null prefix 0.
  template <class T>
  static uint64_t Value(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof(T));
    // Example: unsigned 0 gives 1 and 255 gives 256.
    return uint64_t{1} + static_cast<uint64_t>(v);
  }
  template <class T>
  static uint64_t Biased(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof(T));
    // Shifted by 2^31 so every 8-, 16- or 32-bit value is at least 1 and order is kept. For
    // example, int16 -5 gives 2147483644, and int8 127 gives 2147483776.
    return uint64_t{1} + static_cast<uint64_t>(static_cast<int64_t>(v) + (int64_t{1} << 31));
  }
  int32_t FOffset = 0;
  bool FDescending = false;
  TKind FKind = kNone;
};

}  // namespace

// Fills a new, empty tree with every record of the table. Entries are read in storage order,
// sorted in memory runs, spilled to a temporary file when a run fills, and given to the builder in
// tree order; a unique index raises on the first repeated key.
void TORBBTreeRecordIndex::LoadRecords(int32_t session_id) {
  TORBTableData* table = FIndexManager->TableData();
  TORBBaseRecordManager* records = table->RecordManager();
  const TEntryLayout layout{static_cast<size_t>(FKeyRef->ShortKeySize()),
                            static_cast<size_t>(std::max(FKeyRef->FullKeySize(), 1))};
  const size_t entry_size = layout.Size();
  // A run holds its entries, and an order prefix and a pointer for each;
  // runs past the bound are sorted and written to a temporary file, then
  // merged.
  using TKeyed = std::vector<std::pair<uint64_t, const uint8_t*>>;
  // Each entry also costs an order prefix and a pointer. For example, 1,000,000 bytes with 40-byte
  // entries and 16-byte pairs (64-bit) give 17857 entries per run, and the minimum is 2.
  const size_t run_entries = std::max<size_t>(FSortRunBytes.load() / (entry_size + sizeof(TKeyed::value_type)), 2);
  // The tree's own order: keys (prefix ties through the full keys at hand,
  // no record read), then references.
  auto compare_keys = [&](const uint8_t* a, const uint8_t* b) {
    // Short keys are compared with the full keys at hand for ties, so sorting never reads a
    // record.
    return FKeyRef->CompareShortKeysWithFullKeys(a, b, layout.Full(a), layout.Full(b));
  };
  auto less = [&](const uint8_t* a, const uint8_t* b) {
    const int c = compare_keys(a, b);
    if (c != 0) return c < 0;
    // References break ties, so equal keys keep the order of their record references and no two
    // entries compare equal.
    return TORBBTreeKeyRef::CompareReferences(layout.Reference(a), layout.Reference(b), kPageItemIDSize) < 0;
  };
  std::vector<uint8_t> run;
  // Reserved for the smaller of one run and the table's record count, so a small table does not
  // reserve a whole run; a negative count reserves nothing.
  run.reserve(std::min<size_t>(run_entries, static_cast<size_t>(std::max<int64_t>(
                                                table->InternalGetRecordCount(session_id), 0))) *
              entry_size);
  std::unique_ptr<TSortRuns> spilled;
  // Sorted with each entry's order prefix beside it: most comparisons
  // are decided by the prefixes, without touching the entries.
  TKeyed keyed;
  const TOrderPrefix prefix(*FKeyRef);
  // keyed points into run, so run must not change between sort_run and the last use of keyed.
  auto sort_run = [&] {
    const size_t count = run.size() / entry_size;
    keyed.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = run.data() + i * entry_size;
      keyed[i] = {prefix(entry), entry};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return less(a.second, b.second);
    });
  };

  // One record buffer is reused for every record read.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(records->FRecordBufferSize, 1)));
  TORBNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.RecordBuffer = buffer.data();
  // FirstPosition starts the scan at the table's first record.
  info.FirstPosition = true;
  for (;;) {
    records->GetRecordBuffer(session_id, info);
    // Any result other than grrOK, EOF or an error, ends the scan.
    if (info.GetRecordResult != grrOK) break;
    // A full run is spilled only when another record arrives, so a table that exactly fills one
    // run is sorted in memory.
    if (run.size() == run_entries * entry_size) {
      sort_run();
      if (spilled == nullptr) spilled = std::make_unique<TSortRuns>(entry_size);
      spilled->Write(keyed);
      run.clear();
    }
    const size_t at = run.size();
    run.resize(at + entry_size);
    uint8_t* entry = run.data() + at;
    FKeyRef->MakeShortKeyFromRecordBuffer(buffer.data(), entry);
    FKeyRef->MakeFullKeyFromRecordBuffer(buffer.data(), entry + layout.ShortSize);
    StorePageItemID(entry + layout.ShortSize + layout.FullSize, info.RecordID);
  }
  FKeyRef->LRecordBuffer = nullptr;
  // The last run is sorted even if empty; with no spill it is the whole index.
  sort_run();

  // The builder writes into the empty root created by CreateIndex.
  TORBBTreeBuilder builder(PageManager(), FKeyRef.get(), session_id, FIndexDef.FRootPageNo);
  // The last entry given to the builder (a copy: merged entries live in
  // buffers that are refilled).
  std::vector<uint8_t> last(entry_size);
  bool have_last = false;
  // In sorted order equal keys are adjacent, so comparing each entry with the previous one finds
  // every duplicate. For example, keys 3, 5, 5 raise at the second 5, before it is added;
  // references are not compared.
  auto emit = [&](const uint8_t* entry) {
    if (have_last && IsUnique() && compare_keys(last.data(), entry) == 0)
      RaiseORB(kErrIndexBuildDuplicateKey, "Cannot create unique index '%s': records with equal keys exist",
               {FIndexDef.GetName()});
    builder.AddInOrder(entry, layout.Reference(entry));
    if (IsUnique()) {
      // Copied, because a merged entry's buffer is refilled before the next comparison.
      std::memcpy(last.data(), entry, entry_size);
      have_last = true;
    }
  };
  if (spilled == nullptr) {
    for (const auto& entry : keyed) emit(entry.second);
  } else {
    // The last in-memory run joins the spilled ones; run and keyed memory is released before the
    // merge allocates its block buffers.
    if (!keyed.empty()) spilled->Write(keyed);
    TKeyed().swap(keyed);
    std::vector<uint8_t>().swap(run);
    spilled->Merge(less, emit);
  }
  // Called once, after all entries were added in order.
  builder.Finish();
}

void TORBBTreeRecordIndex::DropIndex(int32_t session_id) {
  {
    TORBBTreePage root = GetRoot(session_id, kErrRootDrop);
    // Every page including the root is freed; the index has no tree until it is created again.
    root.FreeAllPages(session_id, false);
  }
  FIndexDef.FRootPageNo = -1;
}

void TORBBTreeRecordIndex::EmptyIndex(int32_t session_id) {
  TORBBTreePage root = GetRoot(session_id, kErrRootEmpty);
  // The pages are freed under the true flag, and the root page is then set up again as an empty
  // root under its old number.
  root.FreeAllPages(session_id, true);
  root.InitAsRoot();
}

void TORBBTreeRecordIndex::RebuildTemporaryIndex(TORBCursorInterface* cursor) {
  const int32_t session_id = cursor != nullptr ? cursor->GetSessionID() : TORBPageManager::kSystemSession;
  // An existing tree is dropped first, so the rebuild never adds to old entries.
  if (FIndexDef.FRootPageNo >= 0) DropIndex(session_id);
  TORBIndexDef def;
  // CreateIndex is given a copy, since it assigns to FIndexDef, the definition read here.
  def.Assign(FIndexDef);
  CreateIndex(cursor, def);
}

// --- Navigation ---

void TORBBTreeRecordIndex::ReadAtPath(int32_t session_id, const TORBKeyPath& path,
                                      TORBNavigationInfo& navigation_info, TORBIndexPositionCache* cache,
                                      int32_t table_state) {
  // An empty path points at no entry.
  if (path.Count() == 0) RaiseORB(kErrInvalidPosition, "Index error: invalid position");
  uint8_t reference[kPageItemIDSize];
  {
    TORBBTreePage root = GetRoot(session_id, kErrRootNavigation);
    root.GetEntryAtPosition(session_id, path, nullptr, reference);
  }
  const TORBPageItemID record_id = LoadPageItemID(reference);
  navigation_info.RecordID = record_id;
  // The record is read by the ID stored in the entry; the result comes straight from the table.
  navigation_info.GetRecordResult =
      FIndexManager->TableData()->ReadRecordByID(session_id, record_id, navigation_info.RecordBuffer);
  // Reading an entry leaves the cursor inside the table, neither at BOF nor at EOF.
  navigation_info.FirstPosition = false;
  navigation_info.LastPosition = false;
  // Only a successful read is cached; the cache is left as it was otherwise.
  if (navigation_info.GetRecordResult != grrOK || cache == nullptr) return;
  // A cached position of another index type is replaced by a B-tree position before the path is
  // copied into it.
  if (dynamic_cast<TORBBTreeIndexPosition*>(cache->Position.get()) == nullptr)
    cache->Position = std::make_unique<TORBBTreeIndexPosition>();
  PathOf(*cache->Position).Assign(path);
  cache->IndexID = FIndexDef.FObjectID;
  cache->RecordID = record_id;
  cache->TableState = table_state;
}

void TORBBTreeRecordIndex::GetRecordBuffer(int32_t session_id, TORBNavigationInfo& navigation_info,
                                           TORBIndexPositionCache* cache, int32_t table_state) {
  // Moving needs a direction; the current record is read elsewhere.
  if (navigation_info.GetRecordMode == grmCurrent)
    RaiseORB(kErrGetRecordCurrentMode, "Invalid 'get record' mode for index: grmCurrent");
  // Any mode other than grmNext moves backward.
  const bool forward = navigation_info.GetRecordMode == grmNext;
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBKeyPath path;
  {
    TORBBTreePage root = GetRoot(session_id, kErrRootNavigation);
    // Positions at BOF or EOF start from an end of the tree: next from BOF reads the first entry,
    // prior from EOF the last.
    if (navigation_info.FirstPosition || navigation_info.LastPosition) {
      // From BOF the first entry, from EOF the last, whatever the direction.
      const bool found = navigation_info.FirstPosition ? root.GetFirstPosition(session_id, path)
                                                        : root.GetLastPosition(session_id, path);
      if (!found) {
        // An empty tree puts the cursor at the end it moved toward, EOF forward and BOF backward.
        navigation_info.FirstPosition = !forward;
        navigation_info.LastPosition = forward;
        navigation_info.GetRecordResult = forward ? grrEOF : grrBOF;
        return;
      }
    } else {
      // The cached path is used only if it belongs to this index, this record and the same table
      // state; otherwise the record's entry is found by its key and reference.
      const bool cached = cache != nullptr && cache->IndexID == FIndexDef.FObjectID &&
                          cache->RecordID == navigation_info.RecordID && cache->TableState == table_state &&
                          dynamic_cast<TORBBTreeIndexPosition*>(cache->Position.get()) != nullptr;
      if (cached) {
        path.Assign(PathOf(*cache->Position));
      } else {
        TKeyBuffer key(*FKeyRef);
        FKeyRef->MakeShortKeyFromRecordBuffer(navigation_info.RecordBuffer, key.Get());
        const std::vector<uint8_t> reference = Reference(navigation_info.RecordID);
        // A current record with no entry in the index gives grrError, not an exception.
        if (!root.FindEntry(session_id, key.Get(), reference.data(), path)) {
          navigation_info.GetRecordResult = grrError;
          return;
        }
      }
      // Step once from the current entry; running off the end sets the EOF or BOF state as above.
      const bool moved = forward ? root.GetNextPosition(session_id, path) : root.GetPriorPosition(session_id, path);
      if (!moved) {
        navigation_info.FirstPosition = !forward;
        navigation_info.LastPosition = forward;
        navigation_info.GetRecordResult = forward ? grrEOF : grrBOF;
        return;
      }
    }
  }
  ReadAtPath(session_id, path, navigation_info, cache, table_state);
}

void TORBBTreeRecordIndex::GetClosestRecordBuffer(int32_t session_id, TORBNavigationInfo& navigation_info,
                                                  TORBIndexPositionCache* cache, int32_t table_state) {
  // Only grmPrior searches backward; grmNext and grmCurrent search forward.
  const bool forward = navigation_info.GetRecordMode != grmPrior;
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBKeyPath path;
  {
    TORBBTreePage root = GetRoot(session_id, kErrRootClosest);
    TKeyBuffer key(*FKeyRef);
    FKeyRef->MakeShortKeyFromRecordBuffer(navigation_info.RecordBuffer, key.Get());
    // The search is strict: forward finds the first key greater than the buffer's, and backward
    // the last lower one. An equal key is skipped.
    if (!root.FindByCondition(session_id, forward, key.Get(), forward ? scGreater : scLower, path)) {
      navigation_info.FirstPosition = !forward;
      navigation_info.LastPosition = forward;
      navigation_info.GetRecordResult = forward ? grrEOF : grrBOF;
      return;
    }
  }
  ReadAtPath(session_id, path, navigation_info, cache, table_state);
}

// --- Positions and record numbers ---

std::unique_ptr<TORBIndexPosition> TORBBTreeRecordIndex::CreateIndexPosition() {
  return std::make_unique<TORBBTreeIndexPosition>();
}

// Fills position with the entry of record_id under the key made from record_buffer; false when no
// such entry exists.
bool TORBBTreeRecordIndex::GetIndexPosition(int32_t session_id, const TORBPageItemID& record_id,
                                            const uint8_t* record_buffer, TORBIndexPosition& position) {
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrRootPosition);
  TKeyBuffer key(*FKeyRef);
  FKeyRef->MakeShortKeyFromRecordBuffer(record_buffer, key.Get());
  const std::vector<uint8_t> reference = Reference(record_id);
  return root.FindEntry(session_id, key.Get(), reference.data(), PathOf(position));
}

int TORBBTreeRecordIndex::CompareRecordPositionsInIndex(const TORBIndexPosition& position1,
                                                        const TORBIndexPosition& position2) {
  const auto* p1 = dynamic_cast<const TORBBTreeIndexPosition*>(&position1);
  const auto* p2 = dynamic_cast<const TORBBTreeIndexPosition*>(&position2);
  if (p1 == nullptr) RaiseORB(kErrNilPosition1, kMsgNilPointer);
  if (p2 == nullptr) RaiseORB(kErrNilPosition2, kMsgNilPointer);
  // Orders positions by their paths, giving their order in the index.
  return p1->Path.Compare(p2->Path);
}

int64_t TORBBTreeRecordIndex::GetRecNoByRecordID(int32_t session_id, const TORBPageItemID& record_id,
                                                 const uint8_t* record_buffer) {
  TORBBTreeIndexPosition position;
  // -1 when the record has no entry in this index.
  if (!GetIndexPosition(session_id, record_id, record_buffer, position)) return -1;
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  // Record numbers count from 1; the tree counts from 0.
  return root.GetRecNoByPosition(session_id, position.Path) + 1;
}

TORBPageItemID TORBBTreeRecordIndex::GetRecordIDByRecNo(int32_t session_id, int64_t rec_no) {
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  TORBKeyPath first;
  // An empty index raises 20074 before any number is looked up.
  if (!root.GetFirstPosition(session_id, first))
    RaiseORB(kErrEmptyIndexRecNo, "Cannot retrieve record from empty index");
  TKeyBuffer key(*FKeyRef);
  uint8_t reference[kPageItemIDSize];
  // Numbers at or below 0 mean the first record.
  if (!root.GetEntryByRecNo(session_id, std::max<int64_t>(rec_no, 1) - 1, key.Get(), reference))
    RaiseORB(kErrRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
  return LoadPageItemID(reference);
}

// Entries per page bound by short key plus node reference. For example, a 4000-byte page data size
// with 40 bytes per entry gives 100. Bitmap numbering below depends on this staying the same.
int64_t TORBBTreeRecordIndex::GetMaxEntriesPerPage() {
  return PageManager()->GetPageDataSize() / (FKeyRef->ShortKeySize() + TORBBTreePage::kNodeReferenceSize);
}

void TORBBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t session_id, const TORBIndexPosition& position,
                                                      TORBPageItemID& record_id) {
  TORBKeyPath path;
  path.Assign(PathOf(position));
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  uint8_t reference[kPageItemIDSize];
  TKeyBuffer key(*FKeyRef);
  if (!root.GetEntryByIndexPosition(session_id, path, key.Get(), reference))
    RaiseORB(kErrInvalidPosition, "Index error: invalid position");
  record_id = LoadPageItemID(reference);
}

int64_t TORBBTreeRecordIndex::GetBitNoByIndexPosition(const TORBIndexPosition& position) {
  // Bitmap numbers come from the path with this page capacity, and GetIndexPositionByBitNo turns
  // them back with the same capacity.
  return PathOf(position).GetBitmapRecNoByIndexPosition(static_cast<int32_t>(GetMaxEntriesPerPage()));
}

void TORBBTreeRecordIndex::GetIndexPositionByBitNo(int64_t bit_no, TORBIndexPosition& position) {
  PathOf(position).FillItemsByBitmapRecNo(bit_no, static_cast<int32_t>(GetMaxEntriesPerPage()));
}

// Hides every visible record whose first distinct_field_count key parts equal those of an earlier
// visible record in index order, so the first of each group stays visible.
void TORBBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t session_id, TORBRecordBitmap* bitmap,
                                                       int32_t distinct_field_count) {
  if (bitmap == nullptr) RaiseORB(kErrDistinctNoBitmap, "Pointer is nil");
  TORBCompareStateSaver saver(*FKeyRef);
  FKeyRef->SetPartialCompare(nullptr, false);
  // Clamped to the part count; for example 5 on a 3-part key compares all 3 parts, and a negative
  // count becomes 0.
  FKeyRef->FCompareFieldCount = std::clamp(distinct_field_count, 0, FKeyRef->GetPartCount());
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  TORBBTreeIndexPosition position;
  // An empty index leaves the bitmap unchanged.
  if (!root.GetFirstPosition(session_id, position.Path)) return;
  TKeyBuffer key(*FKeyRef);
  std::vector<uint8_t> last_key(static_cast<size_t>(FKeyRef->ShortKeySize()));
  uint8_t reference[kPageItemIDSize];
  uint8_t last_reference[kPageItemIDSize];
  bool have_last = false;
  const int32_t index_id = FIndexDef.FObjectID;
  do {
    root.GetEntryAtPosition(session_id, position.Path, key.Get(), reference);
    const TORBPageItemID record_id = LoadPageItemID(reference);
    const bool visible = bitmap->FIndexBased ? bitmap->IsRecordVisible(index_id, position)
                                             : bitmap->IsRecordVisible(record_id);
    // In a do-while, continue goes to the loop condition, so hidden entries still advance the
    // position and never become the comparison key.
    if (!visible) continue;
    if (have_last &&
        FKeyRef->CompareShortKeys(key.Get(), last_key.data(), true, session_id, reference, last_reference) == 0) {
      if (bitmap->FIndexBased)
        bitmap->HideRecord(index_id, position);
      else
        bitmap->HideRecord(record_id);
    } else {
      // Only a kept record becomes the key that later records are compared with.
      std::memcpy(last_key.data(), key.Get(), last_key.size());
      std::memcpy(last_reference, reference, kPageItemIDSize);
      have_last = true;
    }
  } while (root.GetNextPosition(session_id, position.Path));
}

// --- Searches ---

std::unique_ptr<TORBIndexSearchInfo> TORBBTreeRecordIndex::CreateSearchInfo() {
  return std::make_unique<TORBBTreeSearchInfo>();
}

bool TORBBTreeRecordIndex::FindByScanCondition(int32_t session_id, TORBBTreePage& root,
                                               const TORBScanCondition& condition, bool first, TORBKeyPath& path) {
  const int32_t parts = FKeyRef->GetPartCount();
  // A key field count from 1 to one less than the part count limits comparison to that many parts;
  // 0, negative or too large compares all parts. For example, 2 on a 3-part key compares 2 parts,
  // and 5 compares 3.
  FKeyRef->FCompareFieldCount =
      condition.KeyFieldCount > 0 && condition.KeyFieldCount < parts ? condition.KeyFieldCount : parts;
  FKeyRef->SetPartialCompare(condition.KeyRecordBuffer, condition.PartialCompare);
  // Without a key buffer or condition the search goes to the first or last entry, depending on
  // first.
  if (condition.KeyRecordBuffer == nullptr || condition.Condition == scNone)
    return root.FindByCondition(session_id, first, nullptr, scNone, path);
  TKeyBuffer key(*FKeyRef);
  FKeyRef->MakeShortKeyFromRecordBuffer(condition.KeyRecordBuffer, key.Get());
  return root.FindByCondition(session_id, first, key.Get(), condition.Condition, path);
}

// Returns one record per call. The first call positions the search and stores its range end in
// search_info; later calls step from the stored path and stop past that end. The record ID is
// given back through record_id, and record_buffer is not filled.
bool TORBBTreeRecordIndex::FindRecord(int32_t session_id, bool restart, bool go_forward,
                                      const TORBScanCondition* start_condition,
                                      const TORBScanCondition* end_condition, uint8_t* record_buffer,
                                      TORBPageItemID& record_id, TORBIndexSearchInfo* search_info) {
  auto* info = dynamic_cast<TORBBTreeSearchInfo*>(search_info);
  if (info == nullptr) RaiseORB(kErrNoSearchInfo, "Pointer is nil");
  // A restart needs fresh search info, one whose search has not started.
  if (restart && info->IsFilled) RaiseORB(kErrSearchParams, "Index error: invalid params");
  TORBCompareStateSaver saver(*FKeyRef);
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  const bool started = info->IsFilled;
  // A started search keeps its first direction; the go_forward argument is then ignored.
  if (started) go_forward = info->GoForward;
  // A restart returns the entry it finds; a continued or started search steps past its position
  // first.
  bool step = !restart;
  if (restart || !started) {
    TORBKeyPath& path = info->CurrentKeyPath;
    path.Clear();
    if (start_condition != nullptr) {
      // The path starts at the first entry meeting the condition in scan direction; none gives
      // false.
      if (!FindByScanCondition(session_id, root, *start_condition, go_forward, path)) return false;
      FKeyRef->SetPartialCompare(nullptr, false);
      // Whole-key comparison again, so the current record's own entry can be found by key and
      // reference.
      FKeyRef->FCompareFieldCount = FKeyRef->GetPartCount();
      if (!restart) {
        // Continue from the current record unless it lies before the
        // range's first entry in scan direction: then that entry is next.
        TORBKeyPath current;
        TKeyBuffer key(*FKeyRef);
        if (record_buffer != nullptr) FKeyRef->MakeShortKeyFromRecordBuffer(record_buffer, key.Get());
        const std::vector<uint8_t> reference = Reference(record_id);
        if (record_buffer != nullptr && root.FindEntry(session_id, key.Get(), reference.data(), current)) {
          // Example, forward: a current record at or after the range start continues from it, so
          // the next entry is returned. One before the start, or one without an entry, makes the
          // range start itself the result.
          const int order = current.Compare(path);
          if (go_forward ? order >= 0 : order <= 0)
            path.Assign(current);
          else
            step = false;
        } else {
          step = false;
        }
      }
    } else if (restart) {
      // Without a condition a restart starts at the first entry, or the last when searching
      // backward; an empty tree gives false.
      if (!(go_forward ? root.GetFirstPosition(session_id, path) : root.GetLastPosition(session_id, path)))
        return false;
    } else {
      TKeyBuffer key(*FKeyRef);
      // A continued search without a condition needs the current record to find its place.
      if (record_buffer == nullptr) return false;
      FKeyRef->MakeShortKeyFromRecordBuffer(record_buffer, key.Get());
      const std::vector<uint8_t> reference = Reference(record_id);
      if (!root.FindEntry(session_id, key.Get(), reference.data(), path)) return false;
    }
  }
  // The end is found once per search; later calls reuse it.
  if (!started) {
    // The last entry in range, in scan direction.
    info->HasEndKeyPath = false;
    // Without an end condition the start condition bounds the range too. It is searched from the
    // opposite end, so a forward scan gets the last entry meeting it.
    const TORBScanCondition* end = end_condition != nullptr ? end_condition : start_condition;
    if (end != nullptr) {
      if (!FindByScanCondition(session_id, root, *end, !go_forward, info->EndKeyPath)) return false;
      info->HasEndKeyPath = true;
    }
  }
  TORBKeyPath& path = info->CurrentKeyPath;
  if (step && !(go_forward ? root.GetNextPosition(session_id, path) : root.GetPriorPosition(session_id, path)))
    return false;
  if (info->HasEndKeyPath) {
    const int order = path.Compare(info->EndKeyPath);
    // Example, forward: a path after the end path ends the search with false, while the end entry
    // itself is still returned.
    if (go_forward ? order > 0 : order < 0) return false;
  }
  uint8_t reference[kPageItemIDSize];
  // Only the reference is read; no record is loaded here.
  root.GetEntryAtPosition(session_id, path, nullptr, reference);
  record_id = LoadPageItemID(reference);
  // Marks the info as a started search in this direction for the next call.
  info->IsFilled = true;
  info->GoForward = go_forward;
  return true;
}

int TORBBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* record_buffer1, const uint8_t* record_buffer2,
                                                      int32_t field_count) {
  TORBCompareStateSaver saver(*FKeyRef);
  FKeyRef->SetPartialCompare(nullptr, false);
  // Clamped like ApplyDistinctToRecordBitmap, so 0 parts compares nothing and gives 0.
  FKeyRef->FCompareFieldCount = std::clamp(field_count, 0, FKeyRef->GetPartCount());
  std::vector<uint8_t> key1(static_cast<size_t>(std::max(FKeyRef->FullKeySize(), 1)));
  std::vector<uint8_t> key2(key1.size());
  FKeyRef->MakeFullKeyFromRecordBuffer(record_buffer1, key1.data());
  FKeyRef->MakeFullKeyFromRecordBuffer(record_buffer2, key2.data());
  // Full keys compare the parts completely, not just the short key prefix.
  return FKeyRef->CompareFullKeys(key1.data(), key2.data());
}

// Only the first condition is used: greater ones bound a range from below (-1), lower ones from
// above (1), and others (equal, none) both ends (0).
int TORBBTreeRecordIndex::CompareConditions(const TORBScanCondition& condition1, const TORBScanCondition&) {
  switch (condition1.Condition) {
    case scGreater:
    case scGreaterEqual:
      return -1;
    case scLower:
    case scLowerEqual:
      return 1;
    default:
      return 0;
  }
}

int64_t TORBBTreeRecordIndex::GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                                        const TORBScanCondition* condition1,
                                                        const TORBScanCondition* condition2) {
  TORBCompareStateSaver saver(*FKeyRef);
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrRootRangeCount);
  const TORBScanCondition* lower = nullptr;
  const TORBScanCondition* upper = nullptr;
  // A condition's kind decides which bound it sets; a later condition of the same side replaces an
  // earlier one, and an equality condition sets both.
  for (const TORBScanCondition* c : {condition1, condition2}) {
    if (c == nullptr) continue;
    const int side = CompareConditions(*c, *c);
    if (side < 0) lower = c;
    if (side > 0) upper = c;
    if (side == 0) lower = upper = c;
  }
  TORBKeyPath path;
  double from = 0.0;
  double to = 1.0;
  if (lower != nullptr) {
    // No entry at the lower bound means the range is empty.
    if (!FindByScanCondition(session_id, root, *lower, true, path)) return 0;
    from = path.GetApproxRecNoInPercents();
  }
  if (upper != nullptr) {
    if (!FindByScanCondition(session_id, root, *upper, false, path)) return 0;
    // Fractions are positions of entries within the tree, from 0 at the start to 1 at the end.
    to = path.GetApproxRecNoInPercents();
    // The last entry in range counts itself.
    if (path.Count() > 0) {
      double width = 1.0;
      // The width of one entry is the product of 1/EntryCount over the path's levels. For example,
      // levels of 10 and 50 entries give 1/500.
      for (int32_t l = 0; l < path.Count(); ++l) width /= std::max(path.Item(l).EntryCount, 1);
      to += width;
    }
  }
  // Example: from 0.25, to 0.5 + 0.002, with 1000 records, gives round(252) = 252; the result is
  // clamped to 0..table_record_count.
  const int64_t estimate = std::llround((to - from) * static_cast<double>(table_record_count));
  return std::clamp<int64_t>(estimate, 0, table_record_count);
}

// --- Uniqueness and maintenance ---

bool TORBBTreeRecordIndex::CanInsertRecord(int32_t session_id, const uint8_t* record_buffer) {
  // A non-unique index accepts any key.
  if (!IsUnique()) return true;
  TORBWholeCompareScope whole(*FKeyRef);
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrRootUniqueness);
  TKeyBuffer key(*FKeyRef);
  FKeyRef->MakeShortKeyFromRecordBuffer(record_buffer, key.Get());
  TORBKeyPath path;
  // The record can go in only if no entry has an equal key.
  return !root.FindByCondition(session_id, true, key.Get(), scEqual, path);
}

bool TORBBTreeRecordIndex::CanUpdateRecord(int32_t session_id, const uint8_t* old_record_buffer,
                                           const uint8_t* new_record_buffer) {
  if (!IsUnique()) return true;
  // An update keeping its key needs no check, because the record's own entry would match it.
  if (CompareRecordBuffersByIndex(old_record_buffer, new_record_buffer, FKeyRef->GetPartCount()) == 0) return true;
  return CanInsertRecord(session_id, new_record_buffer);
}

void TORBBTreeRecordIndex::InsertRecord(TORBCursorInterface* cursor) {
  const int32_t session_id = cursor->GetSessionID();
  TORBWholeCompareScope whole(*FKeyRef);
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TKeyBuffer key(*FKeyRef);
  FKeyRef->MakeShortKeyFromRecordBuffer(cursor->GetCurrentRecordBuffer(), key.Get());
  uint8_t reference[kPageItemIDSize];
  StorePageItemID(reference, cursor->GetCurrentRecordID());
  TORBPageManager* page_manager = PageManager();
  // Keys arriving in order go to the leaf the previous one went to: that
  // leaf takes the entry without a descent when it provably is its place.
  if (FLeafHint.PageManager == page_manager && FLeafHint.Session == session_id && FIndexDef.FRootPageNo >= 0 &&
      FLeafHint.RootPageNo == FIndexDef.FRootPageNo) {
    TORBBTreePage page(page_manager, FKeyRef.get());
    const TORBLeafHintResult result = page.InsertAtLeafHint(session_id, FLeafHint.LeafPageNo, FLeafHint.ApplyCount,
                                                            key.Get(), reference, IsUnique());
    if (result == lhrInserted) {
      // Counts insertions served by the hint.
      ++FLeafHintInserts;
      return;
    }
    // A duplicate found at the hinted leaf raises at once. Any other result falls back to a full
    // descent from the root.
    if (result == lhrDuplicate)
      RaiseORB(kErrIndexDuplicateKey, "Key violation: index '%s' already holds this key", {FIndexDef.GetName()});
  }
  // The hint is cleared before the descent, so a descent that throws leaves no stale hint.
  FLeafHint = TLeafHint();
  TORBBTreePage root = GetRoot(session_id, IsUnique() ? kErrRootUniqueness : kErrRootInsert);
  TORBKeyPath path;
  if (!IsUnique()) {
    root.InsertLeafEntry(session_id, key.Get(), reference, path);
  } else if (!root.InsertUniqueLeafEntry(session_id, key.Get(), reference, path)) {
    // The uniqueness check and the insertion share one descent; a key the
    // index holds already leaves the tree unchanged.
    RaiseORB(kErrIndexDuplicateKey, "Key violation: index '%s' already holds this key", {FIndexDef.GetName()});
  }
  // The leaf now holds the new entry and is private to the session.
  if (path.Count() > 0)
    FLeafHint = TLeafHint{page_manager, session_id, FIndexDef.FRootPageNo, path.Leaf().PageNo,
                          page_manager->ApplyCount()};
}

void TORBBTreeRecordIndex::DeleteRecord(TORBCursorInterface* cursor) {
  const int32_t session_id = cursor->GetSessionID();
  TORBWholeCompareScope whole(*FKeyRef);
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  TKeyBuffer key(*FKeyRef);
  FKeyRef->MakeShortKeyFromRecordBuffer(cursor->GetCurrentRecordBuffer(), key.Get());
  // The current record ID identifies the entry among equal keys, so only this record's entry is
  // removed.
  const std::vector<uint8_t> reference = Reference(cursor->GetCurrentRecordID());
  TORBKeyPath path;
  if (!root.DeleteLeafEntry(session_id, key.Get(), reference.data(), path))
    RaiseORB(kErrDeleteEntryOnDelete, kMsgEntryNotFound);
}

// Called in two phases: before the new record is stored it removes the entry under the old key,
// and afterwards it inserts the entry under the new key. A record whose key parts are unchanged is
// left alone in both phases.
void TORBBTreeRecordIndex::UpdateRecord(TORBCursorInterface* cursor, bool before_new_record_is_stored) {
  const uint8_t* old_buffer = cursor->GetEditRecordBuffer();
  const uint8_t* new_buffer = cursor->GetCurrentRecordBuffer();
  if (CompareRecordBuffersByIndex(old_buffer, new_buffer, FKeyRef->GetPartCount()) == 0) return;
  // After storage the new buffer's key goes in through InsertRecord, including its uniqueness
  // check and leaf hint.
  if (!before_new_record_is_stored) {
    InsertRecord(cursor);
    return;
  }
  const int32_t session_id = cursor->GetSessionID();
  TORBWholeCompareScope whole(*FKeyRef);
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  TORBBTreePage root = GetRoot(session_id, kErrIndexNoRootPage);
  TKeyBuffer key(*FKeyRef);
  // The entry is found under the old buffer's key with the current record ID.
  FKeyRef->MakeShortKeyFromRecordBuffer(old_buffer, key.Get());
  const std::vector<uint8_t> reference = Reference(cursor->GetCurrentRecordID());
  TORBKeyPath path;
  if (!root.DeleteLeafEntry(session_id, key.Get(), reference.data(), path))
    RaiseORB(kErrDeleteEntryOnUpdate, kMsgEntryNotFound);
}

void TORBBTreeRecordIndex::CheckIntegrity(int32_t session_id) {
  TORBFullKeyCacheScope full_keys(*FKeyRef, true);
  // Runs the root page's integrity check for the whole tree.
  GetRoot(session_id, kErrIndexNoRootPage).CheckIntegrity(session_id);
}

int32_t TORBBTreeRecordIndex::GetDepth(int32_t session_id) {
  // The tree's depth as the root page computes it.
  return GetRoot(session_id, kErrIndexNoRootPage).GetDepth(session_id);
}

}  // namespace orb
