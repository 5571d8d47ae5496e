/*
 * Builds and orders record-index keys from memory-form record buffers. Assign lays out one part
 * per index column, and MakeShortKeyFromRecordBuffer / MakeFullKeyFromRecordBuffer fill key
 * buffers by that layout. CompareParts underlies every comparison and reports when two cut string
 * prefixes tie at full width. CompareShortKeys then settles the tie with full keys, read by record
 * ID through the table and kept in FFullKeyCache while a cache scope is open. SetPartialCompare
 * sets per-part lengths that both the value comparison and the prefix rule use. LRecordBuffer, set
 * by the short-key builder, stands in for a side that has no reference.
 */
#include "engine/data/record_key_ref.h"

#include <algorithm>
#include <cstring>

#include "engine/base/field_defs.h"
#include "engine/base/field_manager.h"
#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/base/variant_compare.h"
#include "engine/data/record_manager.h"
#include "engine/data/table_data.h"

namespace orb {

namespace {

constexpr int32_t kErrIndexFieldNotFound = 20043;
constexpr int32_t kErrIndexNoFieldManager = 20044;
constexpr int32_t kErrIndexNoFieldDefs = 20045;
constexpr int32_t kErrIndexBlobField = 20295;
constexpr int32_t kErrRetrieveRecord = 20170;

// Wide strings hold two bytes per character, so their terminator is a zero byte pair.
bool IsWide(TORBBaseFieldType type) { return type == bftWideChar || type == bftWideVarchar; }
// Only these string kinds may be stored cut to a prefix in the short key.
bool IsCuttable(TORBBaseFieldType type) {
  return type == bftChar || type == bftVarchar || IsWide(type);
}

// The stored prefix has no terminator: the string may go on beyond it.
bool FillsStoredWidth(const uint8_t* value, int32_t stored_bytes, TORBBaseFieldType type) {
  // Only aligned byte pairs are tested; an odd trailing byte cannot end a wide string.
  if (IsWide(type)) {
    for (int32_t i = 0; i + 1 < stored_bytes; i += 2)
      if (value[i] == 0 && value[i + 1] == 0) return false;
    return true;
  }
  return std::memchr(value, 0, static_cast<size_t>(stored_bytes)) == nullptr;
}

// Orders two non-null integer values of `type` held in `size` bytes each,
// as the general value comparison does (host byte order, the integer's
// own width); false when `type` is no integer kind of at most `size`
// bytes, and the general comparison decides.
template <class T>
bool OrderOf(const uint8_t* a, const uint8_t* b, int32_t size, int& order) {
  // A value narrower than T cannot be read as T; the general comparison orders it instead.
  if (size < static_cast<int32_t>(sizeof(T))) return false;
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  order = x < y ? -1 : (y < x ? 1 : 0);
  return true;
}

// Fast path for the integer kinds: 64-bit unsigned and every non-integer kind return false. Dates
// and times compare as signed 32-bit values.
bool IntegerOrder(TORBBaseFieldType type, const uint8_t* a, const uint8_t* b, int32_t size, int& order) {
  switch (type) {
    case bftSignedInt8: return OrderOf<int8_t>(a, b, size, order);
    case bftSignedInt16: return OrderOf<int16_t>(a, b, size, order);
    case bftSignedInt32: return OrderOf<int32_t>(a, b, size, order);
    case bftSignedInt64: return OrderOf<int64_t>(a, b, size, order);
    case bftUnsignedInt8: return OrderOf<uint8_t>(a, b, size, order);
    case bftUnsignedInt16: return OrderOf<uint16_t>(a, b, size, order);
    case bftUnsignedInt32: return OrderOf<uint32_t>(a, b, size, order);
    case bftDate:
    case bftTime: return OrderOf<int32_t>(a, b, size, order);
    default: return false;
  }
}

}  // namespace

// Each part starts out compared whole (-1), with one length per part.
void TORBRecordKeyRef::SetPartCount(int32_t count) {
  TORBBTreeKeyRef::SetPartCount(count);
  FCompareLengths.assign(FParts.size(), -1);
}

// Throws before any part is filled when the table has no field manager or no field definitions.
void TORBRecordKeyRef::Assign(const TORBIndexDef& index_def, TORBTableData* table_data) {
  LTableData = table_data;
  if (table_data == nullptr || table_data->FieldManager() == nullptr)
    RaiseORB(kErrIndexNoFieldManager, "Pointer is nil");
  const TORBFieldDefs& fields = table_data->FieldManager()->FieldDefs();
  if (fields.GetCount() == 0) RaiseORB(kErrIndexNoFieldDefs, "Pointer is nil");
  SetPartCount(index_def.GetColumnCount());
  int32_t short_offset = 0;
  int32_t full_offset = 0;
  for (int32_t i = 0; i < index_def.GetColumnCount(); ++i) {
    const TORBIndexColumn* column = index_def.GetIndexColumn(i);
    const int32_t field_no = fields.GetDefNumberByName(std::u16string_view(column->GetFieldName()));
    if (field_no < 0) RaiseORB(kErrIndexFieldNotFound, "Cannot find index field '%s'", {column->GetFieldName()});
    const TORBFieldDef* field = fields.GetDef(field_no);
    const TORBBaseFieldType type = field->FBaseFieldType;
    if (type == bftBlob || type == bftClob || type == bftWideClob || type == bftBFile)
      RaiseORB(kErrIndexBlobField,
               "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use "
               "CAST(blob_field, string) function to convert BLOB field to a string expression before indexing.",
               {column->GetFieldName()});
    TORBKeyPart& part = FParts[static_cast<size_t>(i)];
    part.OffsetInRecordBuffer = field->FMemoryOffset;
    part.FieldNo = field_no;
    part.DataType = type;
    part.Descending = column->FDescending;
    part.CaseInsensitive = column->FCaseInsensitive;
    // The full size counts the null marker byte plus every memory byte of the field.
    part.FullSize = field->FMemoryDataSize + 1;
    // Only strings are cut (a cut number would not order), never to
    // nothing, and wide strings on whole characters.
    int32_t kept = column->FMaxIndexedSize;
    // Rounds the wide byte count down to whole characters, e.g. 11 becomes 10.
    if (IsWide(type)) kept &= ~1;
    // Example: a varchar of 40 memory bytes with FMaxIndexedSize 10 gives AddedSize 2 and
    // ShortSize 13 (marker, 10 bytes, two zero bytes). A bound of 0, or 40 or more, keeps the
    // whole field, so ShortSize is 41.
    if (IsCuttable(type) && kept > 0 && kept < field->FMemoryDataSize) {
      part.AddedSize = 2;
      part.ShortSize = kept + 3;
    } else {
      part.AddedSize = 0;
      part.ShortSize = field->FMemoryDataSize + 1;
    }
    // Parts lie back to back. Example: a cut varchar part with ShortSize 13, then a 4-byte
    // integer, puts the integer at short offset 13 and gives a short key of 18 bytes.
    part.OffsetInShortKeyBuffer = short_offset;
    part.OffsetInFullKeyBuffer = full_offset;
    short_offset += part.ShortSize;
    full_offset += part.FullSize;
  }
  FShortKeySize = short_offset;
  FFullKeySize = full_offset;
  // The reference stored with each key is the record's page item ID.
  FReferenceSize = kPageItemIDSize;
  // Comparisons cover every part until a caller narrows them.
  FCompareFieldCount = GetPartCount();
  // Cached full keys follow the old layout, so they are dropped.
  FFullKeyCache.clear();
}

void TORBRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* record_buffer, uint8_t* key_buffer) {
  // Kept so that a later comparison of this key can rebuild its full key from the same buffer.
  LRecordBuffer = record_buffer;
  // The zero fill supplies the AddedSize terminator bytes of a cut string and the zero bytes
  // behind a null marker.
  std::memset(key_buffer, 0, static_cast<size_t>(FShortKeySize));
  for (const TORBKeyPart& part : FParts) {
    uint8_t* out = key_buffer + part.OffsetInShortKeyBuffer;
    if (CheckNullFlag(part.FieldNo, record_buffer)) {
      out[0] = BTreeKeyIsNull;
      continue;
    }
    out[0] = BTreeKeyIsNotNull;
    // Copies only the stored prefix, e.g. 10 of 40 bytes for the ShortSize 13 part above.
    std::memcpy(out + 1, record_buffer + part.OffsetInRecordBuffer,
                static_cast<size_t>(part.ShortSize - part.AddedSize - 1));
  }
}

void TORBRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* record_buffer, uint8_t* key_buffer) const {
  std::memset(key_buffer, 0, static_cast<size_t>(FFullKeySize));
  for (const TORBKeyPart& part : FParts) {
    uint8_t* out = key_buffer + part.OffsetInFullKeyBuffer;
    if (CheckNullFlag(part.FieldNo, record_buffer)) {
      out[0] = BTreeKeyIsNull;
      continue;
    }
    out[0] = BTreeKeyIsNotNull;
    std::memcpy(out + 1, record_buffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.FullSize - 1));
  }
}

int TORBRecordKeyRef::CompareParts(const uint8_t* key1, const uint8_t* key2, bool short_keys,
                                   bool* need_full_keys) {
  *need_full_keys = false;
  // FCompareFieldCount can restrict the comparison to a leading subset of parts.
  const int32_t count = std::min(FCompareFieldCount, GetPartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TORBKeyPart& part = FParts[static_cast<size_t>(i)];
    const int32_t offset = short_keys ? part.OffsetInShortKeyBuffer : part.OffsetInFullKeyBuffer;
    const int32_t size = (short_keys ? part.ShortSize : part.FullSize) - 1;
    const uint8_t* p1 = key1 + offset;
    const uint8_t* p2 = key2 + offset;
    const bool null1 = p1[0] == BTreeKeyIsNull;
    const bool null2 = p2[0] == BTreeKeyIsNull;
    // -1 means the whole value compares; a length set by SetPartialCompare limits the comparison
    // to that many characters.
    const int32_t length = i < static_cast<int32_t>(FCompareLengths.size()) ? FCompareLengths[static_cast<size_t>(i)]
                                                                            : -1;
    int order;
    // A null sorts before any value, and two nulls are equal. The sign flips with the part's
    // Descending flag below, as for values.
    if (null1 || null2) {
      order = null1 == null2 ? 0 : (null1 ? -1 : 1);
    } else if (!IntegerOrder(part.DataType, p1 + 1, p2 + 1, size, order)) {
      order = CompareValueBuffersForOrder({p1 + 1, size, part.DataType, false}, {p2 + 1, size, part.DataType, false},
                                          length, part.CaseInsensitive);
    }
    // A tie of cut prefixes proves nothing when either prefix has no terminator inside its stored
    // bytes. Example: with 10 stored bytes, "abcdefghij" and "abcdefghijk" both fill the width, so
    // the full keys must decide. "abc" and "abc" both end early, so they are equal.
    if (order == 0 && short_keys && part.AddedSize > 0 && !null1 && !null2) {
      const int32_t stored_bytes = part.ShortSize - part.AddedSize - 1;
      const int32_t stored_chars = IsWide(part.DataType) ? stored_bytes / 2 : stored_bytes;
      // A partial comparison no longer than the prefix is settled by the prefix alone.
      const bool prefix_decides = length >= 0 && length <= stored_chars;
      if (!prefix_decides && (FillsStoredWidth(p1 + 1, stored_bytes, part.DataType) ||
                              FillsStoredWidth(p2 + 1, stored_bytes, part.DataType))) {
        *need_full_keys = true;
        // Returns at once: later parts cannot be ordered until this part is settled.
        return 0;
      }
    }
    if (part.Descending) order = -order;
    if (order != 0) return order;
  }
  return 0;
}

int TORBRecordKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  bool unused;
  return CompareParts(key1, key2, false, &unused);
}

int TORBRecordKeyRef::CompareShortKeysWithFullKeys(const uint8_t* key1, const uint8_t* key2,
                                                   const uint8_t* full_key1, const uint8_t* full_key2) {
  bool need_full_keys;
  const int order = CompareParts(key1, key2, true, &need_full_keys);
  // Full keys supplied by the caller settle a prefix tie without any record read.
  return need_full_keys ? CompareFullKeys(full_key1, full_key2) : order;
}

int TORBRecordKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool may_use_full_keys,
                                       int32_t session_id, const uint8_t* reference1, const uint8_t* reference2) {
  bool need_full_keys;
  const int order = CompareParts(key1, key2, true, &need_full_keys);
  // The answer is final unless a prefix tie needs the records behind the keys.
  if (!need_full_keys) return order;
  // A table read for its structures alone (the file check) has no records
  // to break a tie of cut keys with: the tie stays undecided, as equal.
  if (LTableData != nullptr && LTableData->RecordManager() == nullptr) return 0;
  // A side without a reference is the key last made from a record buffer.
  if (!may_use_full_keys || (reference1 == nullptr && reference2 == nullptr) || LRecordBuffer == nullptr) {
    // The tie is resolved only with may_use_full_keys and either two references or one reference
    // plus a remembered record buffer; every other case stays equal.
    if (!may_use_full_keys || reference1 == nullptr || reference2 == nullptr) return 0;
  }
  // Without an enclosing scope the cache lives for this comparison only; inside one, keys read
  // here serve later comparisons too.
  TORBFullKeyCacheScope scope(*this);
  auto full_key = [&](const uint8_t* reference) -> const uint8_t* {
    if (reference != nullptr) return CachedFullKey(reference, session_id);
    FBufferFullKey.resize(static_cast<size_t>(std::max(FFullKeySize, 1)));
    MakeFullKeyFromRecordBuffer(LRecordBuffer, FBufferFullKey.data());
    return FBufferFullKey.data();
  };
  const uint8_t* full1 = full_key(reference1);
  const uint8_t* full2 = full_key(reference2);
  return CompareFullKeys(full1, full2);
}

namespace {
uint64_t CacheSlot(const TORBPageItemID& id) {
  // Page number in the high bits, item number in the low 16. Example: page 3, item 5 gives (3 <<
  // 16) | 5 = 196613.
  return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}
}  // namespace

void TORBRecordKeyRef::RememberFullKey(const TORBPageItemID& record_id, const uint8_t* full_key) {
  // Stores at least one byte, so a zero-size layout still yields a usable buffer.
  FFullKeyCache[CacheSlot(record_id)].assign(full_key, full_key + std::max(FFullKeySize, 1));
}

const uint8_t* TORBRecordKeyRef::CachedFullKey(const uint8_t* reference, int32_t session_id) {
  const TORBPageItemID id = LoadPageItemID(reference);
  const uint64_t slot = CacheSlot(id);
  auto it = FFullKeyCache.find(slot);
  // A miss reads the record once and stores its full key, and each later lookup in the slot
  // returns that copy.
  if (it == FFullKeyCache.end()) {
    std::vector<uint8_t> key(static_cast<size_t>(std::max(FFullKeySize, 1)));
    RetrieveFullKeyByRecordID(id, key.data(), session_id);
    it = FFullKeyCache.emplace(slot, std::move(key)).first;
  }
  return it->second.data();
}

void TORBRecordKeyRef::SetPartialCompare(const uint8_t* record_buffer, bool partial_compare) {
  // Resets every part to whole comparison first, so parts left untouched below compare whole.
  FCompareLengths.assign(FParts.size(), -1);
  if (!partial_compare || record_buffer == nullptr) return;
  for (size_t i = 0; i < FParts.size(); ++i) {
    const TORBKeyPart& part = FParts[i];
    if (!IsCuttable(part.DataType) || CheckNullFlag(part.FieldNo, record_buffer)) continue;
    const uint8_t* value = record_buffer + part.OffsetInRecordBuffer;
    const int32_t bytes = part.FullSize - 1;
    int32_t length = 0;
    // Counts wide characters up to the first zero pair or the field's end. Example: L"ab" gives 2.
    if (IsWide(part.DataType)) {
      while (length * 2 + 1 < bytes && (value[length * 2] != 0 || value[length * 2 + 1] != 0)) ++length;
    } else {
      while (length < bytes && value[length] != 0) ++length;
    }
    // Example: a varchar holding "abc" gives 3, so only the first three characters of that part
    // compare.
    FCompareLengths[i] = length;
  }
}

void TORBRecordKeyRef::RetrieveFullKeyByRecordID(const TORBPageItemID& record_id, uint8_t* key_buffer,
                                                 int32_t session_id) {
  if (LTableData == nullptr || LTableData->RecordManager() == nullptr)
    RaiseORB(kErrRetrieveRecord, "Cannot retrieve record for index");
  // A zeroed scratch record of the record manager's buffer size, at least one byte.
  FRecordScratch.assign(static_cast<size_t>(std::max(LTableData->RecordManager()->FRecordBufferSize, 1)), 0);
  // Counted before the read, so failed reads are counted too.
  ++FRecordReads;
  if (LTableData->ReadRecordByID(session_id, record_id, FRecordScratch.data()) != grrOK)
    RaiseORB(kErrRetrieveRecord, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(FRecordScratch.data(), key_buffer);
}

}  // namespace orb
