/*
 * Describes one field of a record (base and advanced type, declared size, BLOB compression
 * settings, auto-increment range and default value) and a list of such fields that lays them out
 * in a record. The definition is written to and read from a stream in one fixed order, and after
 * loading its memory and disk sizes are derived again from type and size. The list's loader then
 * computes each field's memory and disk offset from those sizes through LayOutFields. A
 * process-wide parser hook, when one is set, turns a non-null string default value into an
 * expression object kept beside the value.
 */
#include "engine/base/field_defs.h"

#include <atomic>
#include <span>
#include <vector>

#include "engine/base/metadata_io.h"
#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/base/stream.h"

namespace orb {

namespace {

// The hook is atomic, so one thread can set it while another reads it; while it holds null, no
// default value gets an expression object.
std::atomic<TORBDefaultValueExprParser> g_default_value_expr_parser{nullptr};


}  // namespace

// Only CreateDefaultValueExprIfNeeded calls the parser, so a new parser affects definitions
// assigned or loaded afterwards and leaves existing expression objects as they are.
void SetDefaultValueExprParser(TORBDefaultValueExprParser parser) { g_default_value_expr_parser.store(parser); }

TORBDefaultValueExprParser GetDefaultValueExprParser() { return g_default_value_expr_parser.load(); }

// TORBFieldDef

TORBFieldDef::~TORBFieldDef() = default;

// The base part is always copied. The field members are copied only when the source really is a
// TORBFieldDef and is not this object. Sizes and offsets are copied rather than recomputed, so the
// copy keeps the source's layout. The expression object is not copied; it is rebuilt from the
// copied default value with whatever parser is current.
void TORBFieldDef::Assign(const TORBMetaObjectDef& source) {
  TORBMetaObjectDef::Assign(source);
  const auto* field = dynamic_cast<const TORBFieldDef*>(&source);
  if (field == nullptr || field == this) return;
  FBaseFieldType = field->FBaseFieldType;
  FAdvancedFieldType = field->FAdvancedFieldType;
  FFieldSize = field->FFieldSize;
  FDiskDataSize = field->FDiskDataSize;
  FMemoryDataSize = field->FMemoryDataSize;
  FDiskOffset = field->FDiskOffset;
  FMemoryOffset = field->FMemoryOffset;
  FFieldNoReference = field->FFieldNoReference;
  FDefaultValue.Assign(field->FDefaultValue, true);
  FBLOBCompressionAlgorithm = field->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = field->FBLOBCompressionMode;
  FBLOBBlockSize = field->FBLOBBlockSize;
  FAutoincIncrement = field->FAutoincIncrement;
  FAutoincInitialValue = field->FAutoincInitialValue;
  FAutoincMinValue = field->FAutoincMinValue;
  FAutoincMaxValue = field->FAutoincMaxValue;
  FAutoincCycled = field->FAutoincCycled;
  CreateDefaultValueExprIfNeeded();
}

// The order of writes must match LoadFromStream exactly: base members, base type, advanced type,
// size, the three BLOB members (only for BLOB base types), five auto-increment values, then the
// default value. Data sizes and offsets are not written, because the loader derives them again.
void TORBFieldDef::SaveToStream(TStream& stream) const {
  TORBMetaObjectDef::SaveToStream(stream);
  metaio::SaveU8(stream, FBaseFieldType, 10170);
  metaio::SaveU8(stream, FAdvancedFieldType, 10171);
  metaio::SaveI32(stream, FFieldSize, 10172);
  // The loader makes the same test on the base type it has just read, so the optional BLOB block
  // stays in step on both sides.
  if (IsBLOBFieldType(FBaseFieldType)) {
    metaio::SaveU8(stream, FBLOBCompressionAlgorithm, 10175);
    metaio::SaveU8(stream, FBLOBCompressionMode, 10176);
    metaio::SaveI32(stream, FBLOBBlockSize, 10177);
  }
  metaio::SaveI64(stream, FAutoincIncrement, 30412);
  metaio::SaveI64(stream, FAutoincInitialValue, 30413);
  metaio::SaveI64(stream, FAutoincMinValue, 30414);
  metaio::SaveI64(stream, FAutoincMaxValue, 30415);
  metaio::SaveBool(stream, FAutoincCycled, 30416);
  FDefaultValue.SaveToStream(stream);
}

void TORBFieldDef::LoadFromStream(TStream& stream) {
  TORBMetaObjectDef::LoadFromStream(stream);
  // Each type byte is range-checked before the cast, so a bad byte in the stream raises through
  // RaiseInvalidValue instead of becoming an out-of-range enum.
  const uint8_t base = metaio::LoadU8(stream, 10187);
  if (base >= kBaseFieldTypeCount) metaio::RaiseInvalidValue(stream, base, 1, 10187);
  FBaseFieldType = static_cast<TORBBaseFieldType>(base);
  const uint8_t advanced = metaio::LoadU8(stream, 10188);
  if (advanced >= kAdvancedFieldTypeCount) metaio::RaiseInvalidValue(stream, advanced, 1, 10188);
  FAdvancedFieldType = static_cast<TORBAdvancedFieldType>(advanced);
  FFieldSize = metaio::LoadI32(stream, 10189);
  if (IsBLOBFieldType(FBaseFieldType)) {
    const uint8_t algorithm = metaio::LoadU8(stream, 10192);
    // Only the algorithm byte is checked (values up to acaPPM); the mode byte and the block size
    // are taken as read.
    if (algorithm > acaPPM) metaio::RaiseInvalidValue(stream, algorithm, 1, 10192);
    FBLOBCompressionAlgorithm = static_cast<TORBCompressionAlgorithm>(algorithm);
    FBLOBCompressionMode = metaio::LoadU8(stream, 10193);
    FBLOBBlockSize = metaio::LoadI32(stream, 10194);
  }
  FAutoincIncrement = metaio::LoadI64(stream, 30407);
  FAutoincInitialValue = metaio::LoadI64(stream, 30408);
  FAutoincMinValue = metaio::LoadI64(stream, 30409);
  FAutoincMaxValue = metaio::LoadI64(stream, 30410);
  FAutoincCycled = metaio::LoadBool(stream, 30411);
  // The default value is reset to the newly read base type before it reads its own data, because
  // that data follows the field's type.
  FDefaultValue.Clear(FBaseFieldType);
  FDefaultValue.LoadFromStream(stream);
  CreateDefaultValueExprIfNeeded();
  // Only the data sizes are refreshed here. Offsets depend on every field in the list, so
  // TORBFieldDefs::LoadFromStream sets them once all fields are loaded.
  RecalcInternalSizes();
}

// The type is mapped and checked before any member changes, so an unsupported type raises and
// leaves the field untouched. Offsets are not updated here; the owning list's RecalcFieldOffsets
// has to run afterwards for them to follow the new size.
void TORBFieldDef::SetFieldDefDataType(TORBAdvancedFieldType advanced_field_type, int32_t field_size) {
  const TORBBaseFieldType base = AdvancedFieldTypeToBaseFieldType(advanced_field_type);
  if (base == bftUnknown) RaiseORB(30007, "Unsupported data type '%s'", {AftToStr(advanced_field_type)});
  FAdvancedFieldType = advanced_field_type;
  FBaseFieldType = base;
  FFieldSize = field_size;
  RecalcInternalSizes();
}

// This mirrors the overload above, mapping in the other direction. A base type with no advanced
// counterpart raises before anything is changed.
void TORBFieldDef::SetFieldDefDataType(TORBBaseFieldType base_field_type, int32_t field_size) {
  const TORBAdvancedFieldType advanced = BaseFieldTypeToAdvancedFieldType(base_field_type);
  if (advanced == aftUnknown) RaiseORB(30008, "Unsupported data type '%s'", {BftToStr(base_field_type)});
  FAdvancedFieldType = advanced;
  FBaseFieldType = base_field_type;
  FFieldSize = field_size;
  RecalcInternalSizes();
}

void TORBFieldDef::RecalcInternalSizes() {
  const int32_t memory_size = GetDataSizeInMemory(FBaseFieldType, FFieldSize);
  const int32_t disk_size = GetDataSizeOnDisk(FBaseFieldType, FFieldSize);
  FMemoryDataSize = memory_size;
  FDiskDataSize = disk_size;
}

// The old expression is dropped first. It is rebuilt only for a non-null string default value with
// a parser installed, so clearing the default or giving it a non-string type leaves no expression
// behind.
void TORBFieldDef::CreateDefaultValueExprIfNeeded() {
  FDefaultValueExpr.reset();
  if (FDefaultValue.IsNull() || !FDefaultValue.IsStringDataType()) return;
  if (TORBDefaultValueExprParser parser = GetDefaultValueExprParser()) FDefaultValueExpr = parser(FDefaultValue);
}

// TORBFieldDefs

void TORBFieldDefs::LoadFromStream(TStream& stream) {
  TORBMetaObjectDefs::LoadFromStream(stream);
  RecalcFieldOffsets();
}

void TORBFieldDefs::RecalcFieldOffsets() {
  // Sizes, then offsets, of the memory and the disk layout in one block.
  const auto n = static_cast<size_t>(GetCount());
  // One allocation holds four arrays of n entries each. For n = 3: memory sizes are at [0,3), disk
  // sizes at [3,6), memory offsets at [6,9) and disk offsets at [9,12).
  std::vector<int32_t> scratch(4 * n);
  const std::span<int32_t> memory_sizes(scratch.data(), n), disk_sizes(scratch.data() + n, n),
      memory_offsets(scratch.data() + 2 * n, n), disk_offsets(scratch.data() + 3 * n, n);
  for (size_t i = 0; i < n; ++i) {
    const TORBFieldDef* def = GetDef(static_cast<int32_t>(i));
    memory_sizes[i] = def->FMemoryDataSize;
    disk_sizes[i] = def->FDiskDataSize;
  }
  // The two layouts are computed independently, so a field's memory offset and disk offset may
  // differ. The returned totals are not needed here.
  LayOutFields(memory_sizes, memory_offsets);
  LayOutFields(disk_sizes, disk_offsets);
  for (size_t i = 0; i < n; ++i) {
    TORBFieldDef* def = GetDef(static_cast<int32_t>(i));
    def->FMemoryOffset = memory_offsets[i];
    def->FDiskOffset = disk_offsets[i];
  }
}

// With an empty offsets span, LayOutFields is used only for the total it returns. The offsets
// stored in the definitions are left alone.
int32_t TORBFieldDefs::GetMemoryRecordBufferSize() const {
  std::vector<int32_t> sizes;
  for (int32_t i = 0; i < GetCount(); ++i) sizes.push_back(GetDef(i)->FMemoryDataSize);
  return LayOutFields(sizes, {});
}

int32_t TORBFieldDefs::GetDiskRecordBufferSize() const {
  std::vector<int32_t> sizes;
  for (int32_t i = 0; i < GetCount(); ++i) sizes.push_back(GetDef(i)->FDiskDataSize);
  return LayOutFields(sizes, {});
}

}  // namespace orb
