#include "engine/sql/sql_sort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "engine/base/orb_exception.h"
#include "engine/base/stream_file.h"
#include "engine/memory/temporary_record_manager.h"
#include "engine/platform/collation.h"

namespace orb {

namespace {

std::atomic<int64_t> g_sort_memory_limit{int64_t{64} << 20};

// The first 16 bytes of a text key after its kind byte, big-endian, as two
// numbers: they order as the keys' leading bytes do (a shorter key padded
// with zero bytes).
void LeadingBytes(const std::string& key, uint64_t (&prefix)[2]) {
  uint8_t bytes[16] = {};
  if (key.size() > 1) std::memcpy(bytes, key.data() + 1, std::min<size_t>(key.size() - 1, sizeof bytes));
  for (int half = 0; half < 2; ++half) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[half * 8 + i];
    prefix[half] = v;
  }
}

// Keys for text of printable ASCII characters (0x20 to 0x7E) that order
// as the collation's sort keys do, made without the collator: each
// character has one collation element, with a primary weight shared by
// the characters that differ only in case and a common secondary weight,
// so two such texts compare by their primaries, then by their case
// differences. A key is the primaries' ranks, byte 1, then the
// characters' ranks among those of equal primary. The ranks are taken
// from the collator itself once.
class TAsciiKeys {
 public:
  static const TAsciiKeys& Get() {
    static const TAsciiKeys keys;
    return keys;
  }

  // Appends the key of `text` (as AppendValueKey starts it: kind byte 3);
  // false, with nothing appended, when a character is not covered.
  template <typename Char>
  bool Append(std::string& key, const Char* text, size_t length) const {
    for (size_t i = 0; i < length; ++i) {
      const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
      if (c >= 128 || FPrimary[c] == 0) return false;
    }
    const size_t start = key.size();
    key.resize(start + 2 + 2 * length);
    char* out = key.data() + start;
    *out++ = '\3';
    for (size_t i = 0; i < length; ++i) *out++ = static_cast<char>(FPrimary[static_cast<unsigned char>(text[i])]);
    *out++ = '\1';
    for (size_t i = 0; i < length; ++i) *out++ = static_cast<char>(FCase[static_cast<unsigned char>(text[i])]);
    return true;
  }

  // The key of a non-null string value; false when it is not covered.
  bool Append(std::string& key, const TORBVariant& value) const {
    const auto length = static_cast<size_t>(value.StrLen());
    if (value.IsWideStringDataType()) return Append(key, static_cast<const char16_t*>(value.Data()), length);
    return Append(key, static_cast<const char*>(value.Data()), length);
  }

 private:
  TAsciiKeys() {
    std::vector<char> chars;
    for (char c = 0x20; c < 0x7F; ++c) {
      // A character the collation ignores is left to it.
      std::string alone, empty;
      AppendTextSortKeyA(alone, std::string_view(&c, 1), true);
      AppendTextSortKeyA(empty, std::string_view(), true);
      if (alone != empty) chars.push_back(c);
    }
    std::stable_sort(chars.begin(), chars.end(), [](char a, char b) {
      return CompareTextA(std::string_view(&a, 1), std::string_view(&b, 1), true) < 0;
    });
    uint8_t primary = 2, rank = 2;
    for (size_t i = 0; i < chars.size(); ++i) {
      const char c = chars[i];
      if (i > 0) {
        const char before = chars[i - 1];
        if (CompareTextA(std::string_view(&before, 1), std::string_view(&c, 1), false) != 0) {
          ++primary;
          rank = 2;
        } else {
          ++rank;
        }
      }
      FPrimary[static_cast<unsigned char>(c)] = primary;
      FCase[static_cast<unsigned char>(c)] = rank;
    }
  }

  uint8_t FPrimary[128] = {};
  uint8_t FCase[128] = {};
};

}  // namespace

// One sorted run in a temporary file. Each value is stored as
//
//   offset  size  field
//   0       1     data type (TORBBaseFieldType)
//   1       1     1 when null, else 0
//   2       4     data size n (0 for a null)
//   6       n     the value's data bytes
//
// the values of a row one after the other, the rows in order. Written and
// read through a buffer of kBlock bytes.
class TORBSQLSort::TRun {
 public:
  static constexpr size_t kBlock = 64 * 1024;

  TRun() : FFile(TORBFileStream::CreateTemporary()) { FBuffer.reserve(kBlock); }

  void Write(const TSortRow& row) {
    for (const TORBVariant& v : row.Values) {
      uint8_t head[6];
      const bool null = v.IsNull();
      const int32_t size = null ? 0 : v.DataSize();
      head[0] = static_cast<uint8_t>(v.DataType());
      head[1] = null ? 1 : 0;
      std::memcpy(head + 2, &size, sizeof size);
      Put(head, sizeof head);
      if (size > 0) Put(v.Data(), static_cast<size_t>(size));
    }
    ++FRowCount;
  }

  // Ends writing; reading starts at the first row.
  void Rewind() {
    Flush();
    FFile->Seek(0, soBeginning);
    FBuffer.clear();
    FBufferPos = 0;
    FRowsLeft = FRowCount;
  }

  // The next row into `row` (`columns` values); false after the last.
  bool Read(TSortRow& row, size_t columns) {
    if (FRowsLeft == 0) return false;
    --FRowsLeft;
    row.Values.resize(columns);
    for (TORBVariant& v : row.Values) {
      uint8_t head[6];
      Get(head, sizeof head);
      int32_t size = 0;
      std::memcpy(&size, head + 2, sizeof size);
      const auto type = static_cast<TORBBaseFieldType>(head[0]);
      if (head[1] != 0 || size <= 0) {
        v.Clear(type);
        continue;
      }
      FValue.resize(static_cast<size_t>(size));
      Get(FValue.data(), FValue.size());
      v.Clear(type);
      v.SetDataValue(FValue.data(), size, type);
    }
    return true;
  }

  // The run's current row in the merge.
  TSortRow FHead;

 private:
  void Put(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      if (FBuffer.size() == kBlock) Flush();
      const size_t part = std::min(size, kBlock - FBuffer.size());
      FBuffer.insert(FBuffer.end(), bytes, bytes + part);
      bytes += part;
      size -= part;
    }
  }

  void Flush() {
    if (FBuffer.empty()) return;
    if (FFile->Write(FBuffer.data(), static_cast<int64_t>(FBuffer.size())) != static_cast<int64_t>(FBuffer.size()))
      RaiseORB(kErrTemporarySpillWrite, "Error writing to stream");
    FBuffer.clear();
  }

  void Get(void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
      if (FBufferPos == FBuffer.size()) {
        FBuffer.resize(kBlock);
        const int64_t read = FFile->Read(FBuffer.data(), static_cast<int64_t>(kBlock));
        if (read <= 0) RaiseORB(kErrTemporarySpillRead, "Cannot read from stream");
        FBuffer.resize(static_cast<size_t>(read));
        FBufferPos = 0;
      }
      const size_t part = std::min(size, FBuffer.size() - FBufferPos);
      std::memcpy(bytes, FBuffer.data() + FBufferPos, part);
      FBufferPos += part;
      bytes += part;
      size -= part;
    }
  }

  std::unique_ptr<TORBFileStream> FFile;
  std::vector<uint8_t> FBuffer;
  size_t FBufferPos = 0;
  int64_t FRowCount = 0;
  int64_t FRowsLeft = 0;
  std::vector<uint8_t> FValue;
};

TORBSQLSort::TORBSQLSort(TORBSQLOperatorPtr child, std::vector<TORBSQLSortKey> keys, int64_t limit)
    : FChild(std::move(child)), FKeys(std::move(keys)), FLimit(limit) {
  FColumns = FChild->FColumns;
}

TORBSQLSort::~TORBSQLSort() = default;

void TORBSQLSort::SetMemoryLimit(int64_t bytes) { g_sort_memory_limit = std::max<int64_t>(bytes, 1); }

int64_t TORBSQLSort::MemoryLimit() { return g_sort_memory_limit; }

int TORBSQLSort::Compare(const TSortRow& a, const TSortRow& b) const {
  for (size_t k = 0; k < FKeys.size(); ++k) {
    const TORBSQLSortKey& key = FKeys[k];
    int order;
    const uint64_t bit = k < 64 ? uint64_t{1} << k : 0;
    const TORBVariant& x = a.Values[static_cast<size_t>(key.FColumn)];
    const TORBVariant& y = b.Values[static_cast<size_t>(key.FColumn)];
    if ((a.TextMask & b.TextMask & bit) != 0 ||
        (bit == 0 && !x.IsNull() && !y.IsNull() && x.IsStringDataType() && y.IsStringDataType())) {
      const int c = a.TextKeys[k].compare(b.TextKeys[k]);
      order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
      const TORBCompareResult r = x.Compare(y, false, false, false);
      order = r == cmprEqual ? 0 : (r == cmprLower ? -1 : 1);
    }
    if (order == 0) continue;
    return key.FDescending ? -order : order;
  }
  return 0;
}

void TORBSQLSort::MakeKeys(TSortRow& row, uint64_t ascii_keys) const {
  row.TextKeys.resize(FKeys.size());
  row.TextMask = 0;
  for (size_t k = 0; k < FKeys.size(); ++k) {
    row.TextKeys[k].clear();
    const TORBVariant& v = row.Values[static_cast<size_t>(FKeys[k].FColumn)];
    if (v.IsNull() || !v.IsStringDataType()) continue;
    if (k >= 64 || (ascii_keys & (uint64_t{1} << k)) == 0 || !TAsciiKeys::Get().Append(row.TextKeys[k], v))
      AppendValueKey(row.TextKeys[k], v, false);
    if (k < 64) row.TextMask |= uint64_t{1} << k;
  }
}

uint64_t TORBSQLSort::AsciiKeys() const {
  // A key whose strings are all covered; the keys of one sort must all be
  // made alike for them to compare.
  uint64_t keys = 0;
  std::string scratch;
  for (size_t k = 0; k < FKeys.size() && k < 64; ++k) {
    bool covered = true;
    for (const TSortRow& row : FRows) {
      const TORBVariant& v = row.Values[static_cast<size_t>(FKeys[k].FColumn)];
      if (v.IsNull() || !v.IsStringDataType()) continue;
      scratch.clear();
      if (!TAsciiKeys::Get().Append(scratch, v)) {
        covered = false;
        break;
      }
    }
    if (covered) keys |= uint64_t{1} << k;
  }
  return keys;
}

int64_t TORBSQLSort::RowBytes(const TSortRow& row) const {
  // Each allocation counted with a little for the allocator's own use;
  // the keys as they will be, before they are made: a string's sort key
  // takes about three bytes a character.
  constexpr int64_t kOverhead = 16;
  int64_t bytes = sizeof(TSortRow) + kOverhead * 2 +
                  static_cast<int64_t>(row.Values.capacity() * sizeof(TORBVariant) +
                                       FKeys.size() * sizeof(std::string));
  for (const TORBVariant& v : row.Values)
    if (!v.IsNull()) bytes += v.DataSize() + kOverhead;
  for (const TORBSQLSortKey& key : FKeys) {
    const TORBVariant& v = row.Values[static_cast<size_t>(key.FColumn)];
    if (!v.IsNull() && v.IsStringDataType()) bytes += 3 * static_cast<int64_t>(v.DataSize()) + kOverhead;
  }
  return bytes;
}

void TORBSQLSort::SortHeld() {
  FOrder.resize(FRows.size());
  if (FRows.empty()) return;
  const uint64_t ascii_keys = AsciiKeys();
  for (TSortRow& row : FRows) MakeKeys(row, ascii_keys);
  // When the first key is a non-null string in every row, entries carry
  // its leading bytes and most comparisons end there.
  bool leading = !FKeys.empty();
  for (const TSortRow& row : FRows)
    if ((row.TextMask & 1) == 0) {
      leading = false;
      break;
    }
  struct TEntry {
    uint64_t Prefix[2];
    uint32_t Row;
  };
  std::vector<TEntry> entries(FRows.size());
  const bool descending = !FKeys.empty() && FKeys[0].FDescending;
  for (size_t i = 0; i < FRows.size(); ++i) {
    TEntry& e = entries[i];
    e.Row = static_cast<uint32_t>(i);
    e.Prefix[0] = e.Prefix[1] = 0;
    if (!leading) continue;
    LeadingBytes(FRows[i].TextKeys[0], e.Prefix);
    if (descending) {
      e.Prefix[0] = ~e.Prefix[0];
      e.Prefix[1] = ~e.Prefix[1];
    }
  }
  // Equal rows by their number: the child's order stays.
  std::sort(entries.begin(), entries.end(), [this](const TEntry& a, const TEntry& b) {
    if (a.Prefix[0] != b.Prefix[0]) return a.Prefix[0] < b.Prefix[0];
    if (a.Prefix[1] != b.Prefix[1]) return a.Prefix[1] < b.Prefix[1];
    const int c = Compare(FRows[a.Row], FRows[b.Row]);
    return c != 0 ? c < 0 : a.Row < b.Row;
  });
  for (size_t i = 0; i < entries.size(); ++i) FOrder[i] = entries[i].Row;
}

void TORBSQLSort::SpillHeld() {
  SortHeld();
  auto run = std::make_unique<TRun>();
  for (uint32_t no : FOrder) run->Write(FRows[no]);
  FRuns.push_back(std::move(run));
  FRows.clear();
  FOrder.clear();
  FHeldBytes = 0;
}

void TORBSQLSort::Open() {
  Close();
  FPos = 0;
  FStarted = false;
  if (FLimit == 0) return;
  const auto less = [this](const TSortRow& a, const TSortRow& b) { return Less(a, b); };
  const int64_t memory_limit = MemoryLimit();
  int64_t limit = FLimit;
  FChild->Open();
  const auto count = static_cast<size_t>(ColumnCount());
  while (FChild->Next()) {
    TSortRow row;
    FChild->TakeRow(row.Values, count);
    // A full sort makes the keys of the rows it holds when it sorts them.
    if (limit >= 0) MakeKeys(row, 0);
    if (limit < 0) {
      FHeldBytes += RowBytes(row);
      FRows.push_back(std::move(row));
      if (FHeldBytes > memory_limit) SpillHeld();
    } else if (static_cast<int64_t>(FRows.size()) < limit) {
      FHeldBytes += RowBytes(row);
      FRows.push_back(std::move(row));
      std::push_heap(FRows.begin(), FRows.end(), less);
      // The first rows themselves do not fit: they are sorted in full
      // instead (the limit above takes the first of them).
      if (FHeldBytes > memory_limit) limit = -1;
    } else if (less(row, FRows.front())) {
      // The heap's top is the greatest row kept: the new row replaces it.
      std::pop_heap(FRows.begin(), FRows.end(), less);
      FHeldBytes += RowBytes(row) - RowBytes(FRows.back());
      FRows.back() = std::move(row);
      std::push_heap(FRows.begin(), FRows.end(), less);
    }
  }
  FChild->Close();
  if (limit >= 0) {
    std::sort_heap(FRows.begin(), FRows.end(), less);
    FOrder.resize(FRows.size());
    for (size_t i = 0; i < FOrder.size(); ++i) FOrder[i] = static_cast<uint32_t>(i);
    return;
  }
  if (FRuns.empty()) {
    SortHeld();
    return;
  }
  if (!FRows.empty()) SpillHeld();
  // Each run's first row, then a heap of the runs by it (on equal rows the
  // earlier run first, which holds the earlier rows).
  for (uint32_t i = 0; i < FRuns.size(); ++i) {
    TRun& run = *FRuns[i];
    run.Rewind();
    if (run.Read(run.FHead, count)) {
      MakeKeys(run.FHead, 0);
      FMergeHeap.push_back(i);
    }
  }
  std::make_heap(FMergeHeap.begin(), FMergeHeap.end(), [this](uint32_t a, uint32_t b) {
    const int c = Compare(FRuns[a]->FHead, FRuns[b]->FHead);
    return c != 0 ? c > 0 : a > b;
  });
}

bool TORBSQLSort::NextMerged() {
  const auto greater = [this](uint32_t a, uint32_t b) {
    const int c = Compare(FRuns[a]->FHead, FRuns[b]->FHead);
    return c != 0 ? c > 0 : a > b;
  };
  if (FMergeHeap.empty()) return false;
  std::pop_heap(FMergeHeap.begin(), FMergeHeap.end(), greater);
  const uint32_t least = FMergeHeap.back();
  TRun& run = *FRuns[least];
  std::swap(FMerged, run.FHead);
  if (run.Read(run.FHead, static_cast<size_t>(ColumnCount()))) {
    MakeKeys(run.FHead, 0);
    std::push_heap(FMergeHeap.begin(), FMergeHeap.end(), greater);
  } else {
    FMergeHeap.pop_back();
  }
  return true;
}

bool TORBSQLSort::Next() {
  if (!FRuns.empty()) {
    FStarted = true;
    return NextMerged();
  }
  if (FStarted) ++FPos;
  FStarted = true;
  return FPos < FOrder.size();
}

void TORBSQLSort::Close() {
  FRows.clear();
  FOrder.clear();
  FHeldBytes = 0;
  FRuns.clear();
  FMergeHeap.clear();
  FMerged = TSortRow();
}

const TORBVariant& TORBSQLSort::Value(int32_t column) {
  if (!FRuns.empty()) return FMerged.Values.at(static_cast<size_t>(column));
  return FRows.at(FOrder.at(FPos)).Values.at(static_cast<size_t>(column));
}

void TORBSQLSort::TakeRow(std::vector<TORBVariant>& row, size_t count) {
  std::vector<TORBVariant>& values = FRuns.empty() ? FRows.at(FOrder.at(FPos)).Values : FMerged.Values;
  if (values.size() == count) {
    row = std::move(values);
    return;
  }
  TORBSQLOperator::TakeRow(row, count);
}

std::string TORBSQLSort::Name() const {
  return FLimit < 0 ? "Sort" : "TopNSort limit " + std::to_string(FLimit);
}

double TORBSQLSort::EstimatedRows() const {
  const double rows = FChild->EstimatedRows();
  if (FLimit >= 0 && (rows < 0 || rows > static_cast<double>(FLimit))) return static_cast<double>(FLimit);
  return rows;
}

}  // namespace orb
