/*
 * Core cursor machinery: resolving field names, laying out record buffers, reading and writing
 * field values with range and length checks, and setting the view (index, range, projection and
 * filters). Each visible field definition points to a physical definition through
 * FFieldNoReference; "direct" access takes physical numbers, the rest take visible ones. The
 * record buffer holds the field values, then the bookmark, then one flag byte, so
 * ComputeBufferLayout has to run after the field offsets are set and before any buffer is
 * allocated. Every view change clears the record bitmap.
 */
#include "engine/cursor/cursor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/field_manager.h"
#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/platform/codepage.h"
#include "engine/session/base_session.h"
#include "engine/table/memory_manager.h"

namespace orb {

TORBCursor::TORBCursor() = default;

TORBCursor::~TORBCursor() = default;

int32_t TORBCursor::GetSessionID() const { return FSession != nullptr ? FSession->GetSessionID() : 0; }

// Also counts as a transaction when a batch update is active and holds its changes back, even if
// the session has none open.
bool TORBCursor::InTransaction() const { return SessionInTransaction() || (FBatchUpdate && BatchDefersChanges()); }

bool TORBCursor::SessionInTransaction() const { return FSession != nullptr && FSession->GetInTransaction(); }

// ---------------------------------------------------------------------------
// Field resolver

bool TORBCursor::FindField(std::u16string_view /*table_name*/, std::u16string_view field_name,
                           TORBFieldInfo& info) {
  int32_t physical = -1;
  // The visible (projected) name is tried first and the physical name second, so an alias wins
  // over a physical field of the same name; the table name is ignored.
  const int32_t visible = FVisibleFieldDefs.GetDefNumberByName(field_name);
  if (visible >= 0)
    physical = FVisibleFieldDefs.GetDef(visible)->FFieldNoReference;
  else
    physical = FFieldDefs.GetDefNumberByName(field_name);
  // Guards against a visible definition whose reference lies outside the physical definitions.
  if (physical < 0 || physical >= FFieldDefs.GetCount()) return false;
  const TORBFieldDef* field = FFieldDefs.GetDef(physical);
  info.FieldNo = physical;
  info.FieldType = field->FAdvancedFieldType;
  info.BaseFieldType = field->FBaseFieldType;
  info.FieldSize = field->FFieldSize;
  return true;
}

void TORBCursor::ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) {
  // info.FieldNo is physical and is not range-checked here, so it must come from FindField.
  const TORBFieldDef* field = FFieldDefs.GetDef(info.FieldNo);
  if (FCurrentRecordBuffer == nullptr || CheckNullFlag(info.FieldNo, FCurrentRecordBuffer))
    value.Clear(field->FBaseFieldType);
  else
    value.SetData(FCurrentRecordBuffer + field->FMemoryOffset, field->FMemoryDataSize, field->FBaseFieldType, false);
}

// ---------------------------------------------------------------------------
// Geometry and buffers

void TORBCursor::ComputeBufferLayout() {
  const int32_t count = FFieldDefs.GetCount();
  if (count == 0) {
    FBookmarkOffset = 0;
    FFieldValuesOffset = 0;
  } else {
    // Assumes the last definition ends the value area. For example, a last field at offset 20 of
    // size 8 puts the bookmark at 28, the key buffer at 28 + kBookmarkSize and the record at one
    // byte more for the flag.
    const TORBFieldDef* last = FFieldDefs.GetDef(count - 1);
    FBookmarkOffset = last->FMemoryOffset + last->FMemoryDataSize;
    FFieldValuesOffset = FFieldDefs.GetDef(0)->FMemoryOffset;
  }
  FKeyOffset = FBookmarkOffset;
  FKeyBufferSize = FBookmarkOffset + kBookmarkSize;
  FRecordSize = FBookmarkOffset + kBookmarkSize + 1;
  // Calculated fields would start at the record's end, but the buffer size equals the record size,
  // so no space is reserved for them.
  FCalculatedFieldsOffset = FRecordSize;
  FRecordBufferSize = FRecordSize;
}

uint8_t* TORBCursor::AllocateRecordBuffer() const {
  // At least one byte is requested even when there are no fields.
  return MemoryManager().AllocMem(static_cast<size_t>(std::max(FRecordBufferSize, 1)));
}

void TORBCursor::FreeRecordBuffer(uint8_t*& buffer) {
  // Clears the cursor's own pointers when they alias the freed buffer, so the current and edit
  // buffers never dangle.
  if (buffer == FCurrentRecordBuffer) FCurrentRecordBuffer = nullptr;
  if (buffer == FEditRecordBuffer) FEditRecordBuffer = nullptr;
  MemoryManager().FreeAndNillMem(buffer);
}

uint8_t* TORBCursor::AllocateKeyRecordBuffer() const {
  return MemoryManager().GetMem(static_cast<size_t>(std::max(FKeyBufferSize, 1)));
}

void TORBCursor::FreeKeyRecordBuffer(uint8_t*& buffer) const { MemoryManager().FreeAndNillMem(buffer); }

void TORBCursor::InternalInitKeyBuffer(uint8_t* buffer) {
  // The whole key buffer is zeroed first, including its bookmark area, before the record part is
  // initialised.
  std::memset(buffer, 0, static_cast<size_t>(FKeyBufferSize));
  InternalInitRecord(buffer, false);
}

TORBPageItemID TORBCursor::GetBookmark(const uint8_t* record_buffer) const {
  return LoadPageItemID(record_buffer + FBookmarkOffset);
}

void TORBCursor::SetBookmark(uint8_t* record_buffer, const TORBPageItemID& record_id) const {
  StorePageItemID(record_buffer + FBookmarkOffset, record_id);
}

uint8_t TORBCursor::GetBookmarkFlag(const uint8_t* record_buffer) const {
  // The flag byte sits right after the bookmark and is the "+1" in FRecordSize.
  return record_buffer[FBookmarkOffset + kBookmarkSize];
}

void TORBCursor::SetBookmarkFlag(uint8_t* record_buffer, uint8_t flag) const {
  record_buffer[FBookmarkOffset + kBookmarkSize] = flag;
}

// ---------------------------------------------------------------------------
// Field access

void TORBCursor::CheckFieldNo(int32_t field_no, int32_t count, int32_t code) const {
  if (field_no < 0 || field_no >= count) RaiseORB(code, kMsgInvalidFieldNumber, {field_no, count});
}

int32_t TORBCursor::PhysicalFieldNo(int32_t field_no) const {
  return FVisibleFieldDefs.GetDef(field_no)->FFieldNoReference;
}

const TORBFieldDef& TORBCursor::FieldOf(int32_t field_no, bool direct, int32_t code) const {
  if (direct) {
    // With direct access the number is checked against the physical definitions only.
    CheckFieldNo(field_no, FFieldDefs.GetCount(), code);
    return *FFieldDefs.GetDef(field_no);
  }
  // Otherwise both the visible number and the physical number it refers to must be in range, each
  // raising the caller's code.
  CheckFieldNo(field_no, FVisibleFieldDefs.GetCount(), code);
  const int32_t physical = PhysicalFieldNo(field_no);
  CheckFieldNo(physical, FFieldDefs.GetCount(), code);
  return *FFieldDefs.GetDef(physical);
}

bool TORBCursor::GetFieldData(int32_t field_no, void* buffer, const uint8_t* record_buffer) const {
  // field_no is a visible number and is translated before the physical access.
  CheckFieldNo(field_no, FVisibleFieldDefs.GetCount(), kErrGetFieldDataNo);
  return orb::GetFieldData(PhysicalFieldNo(field_no), FFieldDefs, buffer, record_buffer);
}

void TORBCursor::SetFieldData(int32_t field_no, const void* buffer, uint8_t* record_buffer) {
  CheckFieldNo(field_no, FVisibleFieldDefs.GetCount(), kErrSetFieldDataNo);
  orb::SetFieldData(PhysicalFieldNo(field_no), FFieldDefs, buffer, record_buffer);
}

void TORBCursor::GetFieldValue(TORBVariant& value, int32_t field_no, bool direct) const {
  const TORBFieldDef& field = FieldOf(field_no, direct, direct ? kErrGetFieldValueDirectNo : kErrGetFieldValueNo);
  const int32_t physical = direct ? field_no : PhysicalFieldNo(field_no);
  // A missing current buffer reads as NULL of the field's type, the same as a set null flag.
  if (FCurrentRecordBuffer == nullptr || CheckNullFlag(physical, FCurrentRecordBuffer)) {
    value.Clear(field.FBaseFieldType);
    return;
  }
  value.SetData(FCurrentRecordBuffer + field.FMemoryOffset, field.FMemoryDataSize, field.FBaseFieldType, true);
}

void TORBCursor::SetFieldValue(const TORBVariant& value, int32_t field_no, bool direct, uint8_t* record_buffer) {
  const TORBFieldDef& field = FieldOf(field_no, direct, direct ? kErrSetFieldValueDirectNo : kErrSetFieldValueNo);
  const int32_t physical = direct ? field_no : PhysicalFieldNo(field_no);
  // A null record_buffer means writing into the current record.
  uint8_t* buffer = record_buffer != nullptr ? record_buffer : FCurrentRecordBuffer;
  if (value.IsNull()) {
    SetNullFlag(true, physical, buffer);
    return;
  }
  // The range is checked on the original value before the cast, so the cast cannot wrap an
  // out-of-range number first.
  CheckIntegerRange(value, field);
  TORBVariant cast(value);
  cast.Cast(field.FBaseFieldType);
  CheckStringLength(cast, field);
  // The value may be shorter than the field (a short string): copy it,
  // zero the rest, so that the terminator stays inside the field.
  uint8_t* dest = buffer + field.FMemoryOffset;
  const int32_t size = field.FMemoryDataSize;
  std::memset(dest, 0, static_cast<size_t>(size));
  const int32_t n = std::min(size, cast.DataSize());
  if (n > 0 && cast.Data() != nullptr) std::memcpy(dest, cast.Data(), static_cast<size_t>(n));
  // The last character is forced to zero even when the data filled the field, so a narrow field of
  // 11 bytes keeps at most 10 characters.
  if (field.FBaseFieldType == bftChar || field.FBaseFieldType == bftVarchar) {
    if (size >= 1) dest[size - 1] = 0;
  } else if (field.FBaseFieldType == bftWideChar || field.FBaseFieldType == bftWideVarchar) {
    if (size >= 2) dest[size - 1] = dest[size - 2] = 0;
  }
  SetNullFlag(false, physical, buffer);
}

void CheckIntegerRange(const TORBVariant& value, const TORBFieldDef& field) {
  int64_t low = 0;
  int64_t high = 0;
  // Only the 8-, 16- and 32-bit integer types are checked; wider integers and all other types
  // return at once.
  switch (field.FBaseFieldType) {
    case bftSignedInt8: low = INT8_MIN; high = INT8_MAX; break;
    case bftSignedInt16: low = INT16_MIN; high = INT16_MAX; break;
    case bftSignedInt32: low = INT32_MIN; high = INT32_MAX; break;
    case bftUnsignedInt8: high = UINT8_MAX; break;
    case bftUnsignedInt16: high = UINT16_MAX; break;
    case bftUnsignedInt32: high = UINT32_MAX; break;
    default: return;
  }
  // A value that already has the field's type is not checked, since it fits by construction.
  if (value.IsNull() || value.DataType() == field.FBaseFieldType) return;
  const TORBBaseFieldType from = value.DataType();
  // Relies on the enum order: every type from bftSignedInt8 through bftExtended, plus currency,
  // counts as numeric.
  const bool numeric = (from >= bftSignedInt8 && from <= bftExtended) || from == bftCurrency;
  const bool text = from == bftChar || from == bftVarchar || from == bftWideChar || from == bftWideVarchar;
  if (!numeric && !text) return;
  // The whole value as a 64-bit integer (a fraction is dropped, as the
  // field's own conversion drops it); one outside 64 bits fails there.
  TORBVariant wide(value);
  wide.Cast(bftSignedInt64);
  const int64_t v = wide.AsInt64();
  // For example, 200 written to a signed 8-bit field is above 127 and raises.
  if (v < low || v > high)
    RaiseORB(kErrFieldValueOutOfRange, "Value %s is out of range for field '%s'",
             {value.AsAnsiString(), field.GetName()});
}

void CheckStringLength(const TORBVariant& value, const TORBFieldDef& field) {
  const TORBBaseFieldType type = field.FBaseFieldType;
  const bool wide = type == bftWideChar || type == bftWideVarchar;
  if ((!wide && type != bftChar && type != bftVarchar) || value.IsNull() || value.Data() == nullptr) return;
  const int32_t unit = wide ? 2 : 1;
  // The field keeps one terminating character.
  const int32_t capacity = field.FMemoryDataSize / unit - 1;
  const auto* data = static_cast<const uint8_t*>(value.Data());
  int32_t length = 0;
  if (!wide) {
    const void* end = std::memchr(data, 0, static_cast<size_t>(value.DataSize()));
    // The length runs up to the first zero byte, or over the whole data when there is none.
    length = end != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - data) : value.DataSize();
  } else {
    // Wide text is counted in two-byte units up to the first all-zero unit or the end of the data.
    while ((length + 1) * unit <= value.DataSize() && (data[length * unit] != 0 || data[length * unit + 1] != 0))
      ++length;
  }
  if (length > capacity)
    RaiseORB(kErrFieldValueTooLong, "Value of %d characters is too long for field '%s' of %d characters",
             {length, field.GetName(), capacity});
}

void TORBCursor::ClearStringFieldsGarbage(uint8_t* record_buffer) const {
  for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TORBFieldDef* field = FFieldDefs.GetDef(i);
    const TORBBaseFieldType type = field->FBaseFieldType;
    const bool wide = type == bftWideChar || type == bftWideVarchar;
    if (!wide && type != bftChar && type != bftVarchar) continue;
    uint8_t* data = record_buffer + field->FMemoryOffset;
    const size_t size = static_cast<size_t>(field->FMemoryDataSize);
    // A NULL string field is zeroed entirely.
    if (CheckNullFlag(i, record_buffer)) {
      std::memset(data, 0, size);
      continue;
    }
    size_t end = 0;
    // Otherwise every byte after the terminator is zeroed, so stale bytes beyond the text do not
    // stay in the buffer; the wide scan steps in two-byte units.
    if (wide) {
      while (end + 1 < size && (data[end] != 0 || data[end + 1] != 0)) end += 2;
    } else {
      while (end < size && data[end] != 0) ++end;
    }
    std::memset(data + end, 0, size - end);
  }
}

// ---------------------------------------------------------------------------
// View

void TORBCursor::SetIndexName(const std::u16string& name) {
  FIndexName = name;
  // An empty or unknown name leaves FIndexID at -1; either way the cached index position is
  // dropped.
  const TORBIndexDef* def = name.empty() ? nullptr : FIndexDefs.GetIndexDefByName(std::u16string_view(name));
  FIndexID = def != nullptr ? def->FObjectID : -1;
  FIndexPositionCache.Invalidate();
  DisableRecordBitmap();
}

void TORBCursor::ApplyRange(const uint8_t* start_buffer, const uint8_t* end_buffer, int32_t start_key_field_count,
                            int32_t end_key_field_count, bool start_exclusive, bool end_exclusive) {
  // Only the buffer pointers are kept, so the caller must keep both buffers alive while the range
  // is in use.
  FRangeStartBuffer = start_buffer;
  FRangeEndBuffer = end_buffer;
  FRangeStartKeyFieldCount = start_key_field_count;
  FRangeEndKeyFieldCount = end_key_field_count;
  FRangeStartExclusive = start_exclusive;
  FRangeEndExclusive = end_exclusive;
  DisableRecordBitmap();
}

void TORBCursor::ResetRange() {
  // Nulling the buffers is what marks that there is no range; the key counts and exclusive flags
  // keep their old values.
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

void TORBCursor::ApplyProjection(const std::vector<std::u16string>& field_names,
                                 const std::vector<std::u16string>& aliases) {
  // Both lists must be the same length and non-empty, and each name must be a physical field. All
  // checks raise before FVisibleFieldDefs is touched, so a failed call leaves the old projection
  // in place.
  if (field_names.size() != aliases.size())
    RaiseORB(kErrProjectionLengths, kMsgDifferentListLengths,
             {static_cast<int>(field_names.size()), static_cast<int>(aliases.size())});
  if (field_names.empty()) RaiseORB(kErrProjectionEmpty, "No fields were specified while setting projection");
  TORBFieldDefs visible;
  for (size_t i = 0; i < field_names.size(); ++i) {
    const int32_t physical = FFieldDefs.GetDefNumberByName(std::u16string_view(field_names[i]));
    if (physical < 0) RaiseORB(kErrProjectionField, "Cannot find field %s", {field_names[i]});
    TORBFieldDef* def = visible.AddCreated();
    def->Assign(*FFieldDefs.GetDef(physical));
    // Offsets and the physical reference are copied explicitly alongside Assign.
    def->FMemoryOffset = FFieldDefs.GetDef(physical)->FMemoryOffset;
    def->FDiskOffset = FFieldDefs.GetDef(physical)->FDiskOffset;
    def->FFieldNoReference = physical;
    const std::u16string& alias = aliases[i];
    if (alias.empty()) continue;
    std::u16string name = alias;
    // The new definition itself carries the physical name until renamed.
    def->SetName(std::u16string_view(u"\x01"));
    if (visible.GetDefNumberByName(std::u16string_view(name)) >= 0) {
      // A taken alias gets the first free suffix from _1 up to the field count; with aliases "A"
      // and "A" the second becomes "A_1". If every suffix is taken, the alias stays as it was.
      for (int32_t n = 1; n <= static_cast<int32_t>(field_names.size()); ++n) {
        std::u16string candidate = alias + u"_" + Utf8ToWide(std::to_string(n));
        if (visible.GetDefNumberByName(std::u16string_view(candidate)) < 0) {
          name = candidate;
          break;
        }
      }
    }
    def->SetName(std::u16string_view(name));
  }
  // The finished list replaces the visible definitions only after every field has resolved.
  FVisibleFieldDefs.Clear();
  for (int32_t i = 0; i < visible.GetCount(); ++i) {
    TORBFieldDef* def = FVisibleFieldDefs.AddCreated();
    def->Assign(*visible.GetDef(i));
    def->FMemoryOffset = visible.GetDef(i)->FMemoryOffset;
    def->FDiskOffset = visible.GetDef(i)->FDiskOffset;
    def->FFieldNoReference = visible.GetDef(i)->FFieldNoReference;
  }
}

void TORBCursor::SetSQLFilter(TORBExpression* expression) {
  FSQLFilterExpression = expression;
  // The expression gets this cursor as its resolver; a null expression removes the SQL filter.
  if (expression != nullptr) expression->AssignResolver(this);
  DisableRecordBitmap();
}

void TORBCursor::SetRecordFilter(TFilterRecordFunc filter, void* dataset) {
  FFilterRecord = std::move(filter);
  FDataset = dataset;
  DisableRecordBitmap();
}

void TORBCursor::DisableRecordBitmap() {
  // Does nothing when no bitmap exists.
  if (FRecordBitmap != nullptr) FRecordBitmap->Clear();
}

}  // namespace orb
