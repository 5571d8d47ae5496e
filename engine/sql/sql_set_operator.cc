/*
 * Implements the set-operation operators: a replay leaf that hands out stored result rows, an
 * arena-backed open-addressing set of byte keys, and the streaming set operation over two child
 * operators. The constructor pairs the columns and fixes each side's conversions. Open opens both
 * children, sizes the key tables and, for EXCEPT and INTERSECT, reads the whole right input into
 * FKeys with kInRight. Next then streams rows (left then right for UNION) and keeps or drops each
 * one by its key. Value and TakeRow read the row that the last successful Next loaded, and Close
 * clears every table.
 */
#include "engine/sql/sql_set_operator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/base/variant_convert.h"
#include "engine/expr/sql_names.h"
#include "engine/platform/codepage.h"

namespace orb {

namespace {

// Both names pass through SqlNameUpper before the comparison.
bool SameName(std::u16string_view a, std::u16string_view b) { return SqlNameUpper(a) == SqlNameUpper(b); }

// A column whose values can be compared: not bytes, BLOB or GUID. A
// computed column of unknown type (only nulls) compares like any other.
bool Comparable(TORBAdvancedFieldType type) { return type == aftUnknown || IsConvertableFieldType(type); }

// The type in which the values of two paired columns meet: the wider
// number, the string for a string and a number or date, and so on. A pair
// without one raises 10335.
TORBAdvancedFieldType CommonColumnType(const TORBSQLOpColumn& left, const TORBSQLOpColumn& right) {
  // Equal types, or an unknown right side, keep the left type, and an unknown left side takes the
  // right type: INTEGER paired with an all-null column stays INTEGER.
  if (left.FType == right.FType || right.FType == aftUnknown) return left.FType;
  if (left.FType == aftUnknown) return right.FType;
  TORBAdvancedFieldType type = GetCommonDataType(left.FType, right.FType, false);
  // GetCommonDataType is tried again with its arguments swapped before the pair is rejected.
  if (type == aftUnknown) type = GetCommonDataType(right.FType, left.FType, false);
  if (type == aftUnknown) {
    const std::string reason = "Cannot compare Incompatible DataTypes: '" + WideToUtf8(AftToStr(left.FType)) +
                               "' and '" + WideToUtf8(AftToStr(right.FType)) + "'";
    RaiseORB(kErrSetOperationCompare, "Cannot compare values for fields: %s, %s. Error: %s",
             FormatArgs{left.FName, right.FName, reason});
  }
  return type;
}

// Copies the names out, makes them unique with the namespace-level overload (qualified so this
// function does not call itself), and writes them back in the same order.
void MakeNamesUnique(std::vector<TORBSQLOpColumn>& columns) {
  std::vector<std::u16string> names;
  for (const TORBSQLOpColumn& column : columns) names.push_back(column.FName);
  orb::MakeNamesUnique(names);
  for (size_t i = 0; i < columns.size(); ++i) columns[i].FName = std::move(names[i]);
}

// Returns the first visible column whose name matches, or -1, so hidden columns never pair by
// name.
int32_t FindByName(const TORBSQLOperator& op, std::u16string_view name) {
  for (int32_t i = 0; i < op.ColumnCount(); ++i)
    if (!op.Column(i).FHidden && SameName(op.Column(i).FName, name)) return i;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORBSQLRowsReplay

TORBSQLRowsReplay::TORBSQLRowsReplay(std::unique_ptr<TORBSQLResult> rows) : FRows(std::move(rows)) {
  // Each replayed column copies only the result column's name, type and size.
  for (const TORBSQLColumn& c : FRows->Columns()) {
    TORBSQLOpColumn column;
    column.FName = c.FName;
    column.FType = c.FType;
    column.FSize = c.FSize;
    FColumns.push_back(std::move(column));
  }
}

// FPos starts at -1, so the first call moves to row 0. Past the end it stays at RowCount, so later
// calls keep returning false: with 2 rows, -1→0 true, →1 true, →2 false, then 2 false.
bool TORBSQLRowsReplay::Next() {
  if (FPos < FRows->RowCount()) ++FPos;
  return FPos < FRows->RowCount();
}

const TORBVariant& TORBSQLRowsReplay::Value(int32_t column) {
  // Before the first Next, FPos -1 becomes a huge size_t and at() throws std::out_of_range.
  return FRows->Rows().at(static_cast<size_t>(FPos)).at(static_cast<size_t>(column));
}

// The stored values are moved out and left moved-from, so each row can be taken only once.
void TORBSQLRowsReplay::TakeRow(std::vector<TORBVariant>& row, size_t count) {
  std::vector<TORBVariant>& source = FRows->Rows().at(static_cast<size_t>(FPos));
  row.resize(count);
  for (size_t i = 0; i < count; ++i) row[i] = std::move(source.at(i));
}

// ---------------------------------------------------------------------------
// TORBSQLKeySet

void TORBSQLKeySet::Reserve(size_t count) {
  // An estimate: beyond a million keys the set grows as it fills.
  count = std::min<size_t>(count, size_t{1} << 20);
  // The slot count is a power of two, at least 16 and at least twice the count, so the table stays
  // at most half full. For 100 keys: 16, 32, 64, 128, 256.
  size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  // Reserve never shrinks the table.
  if (slots > FSlots.size()) Rehash(slots);
}

// Linear probing from hash & mask. It always ends on a match or an empty slot because Insert and
// Upsert keep at least half of the slots empty. The bytes are compared only after the hash and
// length match.
size_t TORBSQLKeySet::Find(std::string_view key, uint64_t hash) const {
  const size_t mask = FSlots.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (slot.Length == kEmpty) return i;
    if (slot.Hash == hash && slot.Length == key.size() &&
        std::string_view(FArena).substr(static_cast<size_t>(slot.Offset), slot.Length) == key)
      return i;
  }
}

// Reinserts each used slot by its stored hash. The arena is untouched, so offsets stay valid.
// slot_count must be a power of two for the mask.
void TORBSQLKeySet::Rehash(size_t slot_count) {
  std::vector<TSlot> old = std::move(FSlots);
  FSlots.assign(slot_count, TSlot());
  for (const TSlot& slot : old) {
    if (slot.Length == kEmpty) continue;
    size_t i = static_cast<size_t>(slot.Hash) & (slot_count - 1);
    while (FSlots[i].Length != kEmpty) i = (i + 1) & (slot_count - 1);
    FSlots[i] = slot;
  }
}

bool TORBSQLKeySet::Insert(std::string_view key) {
  // Growth happens before Find, so the slot found belongs to the final table. With 16 slots and 8
  // keys, (8+1)*2 = 18 > 16 doubles the table to 32.
  if ((FCount + 1) * 2 > FSlots.size()) Rehash(std::max<size_t>(16, FSlots.size() * 2));
  const uint64_t hash = std::hash<std::string_view>{}(key);
  TSlot& slot = FSlots[Find(key, hash)];
  if (slot.Length != kEmpty) return false;
  slot.Hash = hash;
  slot.Offset = FArena.size();
  slot.Length = static_cast<uint32_t>(key.size());
  // The key bytes live only in the arena, and the slot records where.
  FArena.append(key);
  ++FCount;
  return true;
}

uint32_t& TORBSQLKeySet::Upsert(std::string_view key) {
  // The same growth rule as Insert, so a returned reference can be invalidated only by a later
  // growth.
  if ((FCount + 1) * 2 > FSlots.size()) Rehash(std::max<size_t>(16, FSlots.size() * 2));
  const uint64_t hash = std::hash<std::string_view>{}(key);
  TSlot& slot = FSlots[Find(key, hash)];
  if (slot.Length == kEmpty) {
    slot.Hash = hash;
    slot.Offset = FArena.size();
    slot.Length = static_cast<uint32_t>(key.size());
    // A new key starts with no flags, and callers OR their bits into the returned reference.
    slot.Flags = 0;
    FArena.append(key);
    ++FCount;
  }
  return slot.Flags;
}

uint32_t* TORBSQLKeySet::Lookup(std::string_view key) {
  // The count check also keeps Find away from an unallocated table, whose mask would wrap around.
  if (FCount == 0) return nullptr;
  TSlot& slot = FSlots[Find(key, std::hash<std::string_view>{}(key))];
  return slot.Length == kEmpty ? nullptr : &slot.Flags;
}

bool TORBSQLKeySet::Contains(std::string_view key) const {
  if (FCount == 0) return false;
  return FSlots[Find(key, std::hash<std::string_view>{}(key))].Length != kEmpty;
}

void TORBSQLKeySet::Clear() {
  // Assigning fresh objects releases the memory, where clear() would keep the capacity.
  FSlots = std::vector<TSlot>();
  FArena = std::string();
  FCount = 0;
}

// ---------------------------------------------------------------------------
// TORBSQLSetOperation

TORBSQLSetOperation::TORBSQLSetOperation(TORBSetOperationType type, bool all, bool corresponding,
                                         const std::vector<std::u16string>& corresponding_fields,
                                         TORBSQLOperatorPtr left, TORBSQLOperatorPtr right)
    : FType(type), FAll(all), FLeft(std::move(left)), FRight(std::move(right)) {
  // Each side records its child so that LoadRow can read that side's values.
  FLeftSide.Op = FLeft.get();
  FRightSide.Op = FRight.get();
  PairColumns(corresponding, corresponding_fields);
  // Reached, for instance, when CORRESPONDING finds no shared name or every pair had a BLOB
  // column.
  if (FColumns.empty())
    RaiseORB(kErrSetOperationNoColumns, "Empty field list, item count = %d", FormatArgs{0});
  // Left names may repeat, for example when CORRESPONDING BY lists a name twice, so the output
  // names are made unique.
  MakeNamesUnique(FColumns);
  // Rows meet by full keys only where their other columns meet: a string
  // column's collation key is made only for rows that share the rest.
  bool strings = false;
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (IsStringFieldType(FColumns[i].FType)) strings = true;
    else FPartialColumns.push_back(i);
  }
  // Keys are deferred only for operations that compare rows and have both a string column and
  // another column. With only strings, the partial key would be empty and shared by every row.
  FDeferKeys = !(FType == sotUnion && FAll) && strings && !FPartialColumns.empty();
  FValues.resize(FColumns.size());
  FConverted.resize(FColumns.size());
}

void TORBSQLSetOperation::PairColumns(bool corresponding, const std::vector<std::u16string>& corresponding_fields) {
  if (!corresponding) {
    // Positional pairing stops at the shorter side and does not skip hidden columns: 3 left and 2
    // right columns give the pairs (0,0) and (1,1).
    const int32_t count = std::min(FLeft->ColumnCount(), FRight->ColumnCount());
    for (int32_t i = 0; i < count; ++i) AddPair(i, i);
    return;
  }
  if (corresponding_fields.empty()) {
    // Follows the left column order and keeps only the visible left columns that have a visible
    // right namesake.
    for (int32_t i = 0; i < FLeft->ColumnCount(); ++i) {
      if (FLeft->Column(i).FHidden) continue;
      const int32_t j = FindByName(*FRight, FLeft->Column(i).FName);
      if (j >= 0) AddPair(i, j);
    }
    return;
  }
  // Follows the list order. A name missing on either side is skipped without error, and a name
  // listed twice pairs twice.
  for (const std::u16string& name : corresponding_fields) {
    const int32_t i = FindByName(*FLeft, name);
    const int32_t j = FindByName(*FRight, name);
    if (i >= 0 && j >= 0) AddPair(i, j);
  }
}

void TORBSQLSetOperation::AddPair(int32_t left_column, int32_t right_column) {
  const TORBSQLOpColumn& left = FLeft->Column(left_column);
  const TORBSQLOpColumn& right = FRight->Column(right_column);
  const bool compares = !(FType == sotUnion && FAll);
  // A pair that cannot be compared is dropped without error, unless the operation is UNION ALL.
  if (compares && (!Comparable(left.FType) || !Comparable(right.FType))) return;
  TORBSQLOpColumn column = left;
  column.FHidden = false;
  column.FType = CommonColumnType(left, right);
  column.FSize = std::max(left.FSize, right.FSize);
  const TORBBaseFieldType kind = AdvancedFieldTypeToBaseFieldType(column.FType);
  // A side whose column has the output type gives its values as they are.
  const auto cast_from = [&](const TORBSQLOpColumn& side) {
    // For an INTEGER left and FLOAT right, the output is FLOAT, the left values are cast to the
    // float kind and the right values pass as they are. An unknown-typed side always gets a cast,
    // but LoadRow never casts nulls.
    return side.FType != aftUnknown && AdvancedFieldTypeToBaseFieldType(side.FType) == kind ? bftUnknown : kind;
  };
  FLeftSide.Columns.push_back(left_column);
  FLeftSide.CastTo.push_back(cast_from(left));
  FRightSide.Columns.push_back(right_column);
  FRightSide.CastTo.push_back(cast_from(right));
  FColumns.push_back(std::move(column));
}

void TORBSQLSetOperation::LoadRow(const TSide& side, bool with_key) {
  // FCurrent records the side so that TakeRow asks the right child for its values.
  FCurrent = &side;
  if (with_key) FKey.clear();
  for (size_t i = 0; i < FValues.size(); ++i) {
    const TORBVariant& value = side.Op->Value(side.Columns[i]);
    const TORBBaseFieldType kind = side.CastTo[i];
    // A value is converted only when its own kind differs, and FConverted records this for
    // TakeRow.
    if (kind != bftUnknown && !value.IsNull() && value.DataType() != kind) {
      FValues[i].Assign(value, true);
      FValues[i].Cast(kind);
      FConverted[i] = true;
    } else {
      FValues[i].Assign(value, false);
      FConverted[i] = false;
    }
    // Keys are built from the converted values, so equal numbers of different kinds produce the
    // same key.
    if (with_key) AppendValueKey(FKey, FValues[i], false);
  }
}

void TORBSQLSetOperation::Open() {
  // Clearing first lets a reopened operator start with empty tables.
  ClearKeys();
  FLeftDone = false;
  FCurrent = nullptr;
  FLeft->Open();
  FRight->Open();
  if (FType == sotUnion && FAll) return;
  const double left_rows = FLeft->EstimatedRows(), right_rows = FRight->EstimatedRows();
  // Without ALL the left rows given join the right keys.
  // (With deferred keys the full keys are fewer: the table grows to them.)
  const double keys = right_rows + (FAll || FType == sotIntersect ? 0 : left_rows);
  // A negative estimate means unknown, so nothing is reserved.
  if (right_rows >= 0 && left_rows >= 0) {
    if (!FDeferKeys) {
      FKeys.Reserve(static_cast<size_t>(keys));
    } else {
      // Partial keys repeat where full keys are needed: sized for the
      // larger input, the tables grow past that only when they must.
      FPartialKeys.Reserve(static_cast<size_t>(std::max(left_rows, right_rows)));
      if (FType != sotUnion) FKeys.Reserve(static_cast<size_t>(right_rows));
    }
  }
  // UNION reads both inputs in Next.
  if (FType == sotUnion) return;
  // The right input is read once, into the table of its keys.
  while (FRight->Next()) {
    uint32_t* fresh = nullptr;
    // With add true, fresh is never null here. A right row with a new partial key waits in
    // FDeferred, flagged kInRight.
    if (!KeyOfRow(FRightSide, true, fresh)) Defer(*fresh, kInRight);
    else FKeys.Upsert(FKey) |= kInRight;
  }
}

bool TORBSQLSetOperation::KeyOfRow(const TSide& side, bool add, uint32_t*& fresh) {
  // The full key is built here only when keys are not deferred, because deferral builds it below.
  LoadRow(side, !FDeferKeys);
  if (!FDeferKeys) return true;
  FPartialKey.clear();
  for (size_t column : FPartialColumns) AppendValueKey(FPartialKey, FValues[column], false);
  uint32_t* partial = add ? &FPartialKeys.Upsert(FPartialKey) : FPartialKeys.Lookup(FPartialKey);
  // A null entry (lookup miss) or a 0 entry (just added) means no earlier row shares this partial
  // key.
  if (partial == nullptr || *partial == 0) {
    fresh = partial;
    return false;
  }
  // Example: ("x",1) is deferred as entry 1. Then ("y",1) finds 1, puts ("x",1)'s full key into
  // FKeys with its flags and sets kPromoted. A third row with 1 builds only its own key.
  if (*partial != kPromoted) {
    // The one row before with this partial key gets its full key now,
    // from its values' bytes as Defer kept them.
    const TDeferred row = FDeferred[*partial - 1];
    *partial = kPromoted;
    FKey.clear();
    const char* at = FDeferredBytes.data() + row.Offset;
    TORBVariant value;
    for (size_t i = 0; i < FValues.size(); ++i) {
      // Reads the bytes in the order Defer wrote them: a null marker, then the kind byte, the size
      // and the data.
      if (*at++ == 0) {
        AppendValueKey(FKey, TORBVariant(), false);
        continue;
      }
      const auto type = static_cast<TORBBaseFieldType>(*at++);
      int32_t size = 0;
      std::memcpy(&size, at, sizeof size);
      at += sizeof size;
      value.SetData(at, size, type, false);
      AppendValueKey(FKey, value, false);
      at += size;
    }
    FKeys.Upsert(FKey) |= row.Flags;
  }
  // FKey was used for the promoted row, so the current row's full key is rebuilt from FValues.
  FKey.clear();
  for (const TORBVariant& value : FValues) AppendValueKey(FKey, value, false);
  return true;
}

void TORBSQLSetOperation::Defer(uint32_t& partial, uint32_t flags) {
  // Deferred rows stay until ClearKeys, and their flags travel with them into FKeys on promotion.
  FDeferred.push_back({FDeferredBytes.size(), flags});
  // Per value: 0 for null, else 1, its kind, its size and its bytes.
  for (const TORBVariant& value : FValues) {
    if (value.IsNull()) {
      FDeferredBytes.push_back('\0');
      continue;
    }
    FDeferredBytes.push_back('\1');
    FDeferredBytes.push_back(static_cast<char>(value.DataType()));
    const int32_t size = value.DataSize();
    FDeferredBytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    FDeferredBytes.append(static_cast<const char*>(value.Data()), static_cast<size_t>(size));
  }
  // Stores the row's number plus one, so 0 still means a new entry: the first deferred row stores
  // 1, at index 0.
  partial = static_cast<uint32_t>(FDeferred.size());
}

void TORBSQLSetOperation::ClearKeys() {
  FKeys.Clear();
  FPartialKeys.Clear();
  FDeferred = std::vector<TDeferred>();
  FDeferredBytes = std::string();
}

bool TORBSQLSetOperation::Next() {
  uint32_t* fresh = nullptr;
  if (FType == sotUnion) {
    for (;;) {
      // Left rows first; FLeftDone switches to the right input once.
      const TSide* side = &FLeftSide;
      if (!FLeftDone) {
        if (!FLeft->Next()) {
          FLeftDone = true;
          continue;
        }
      } else {
        if (!FRight->Next()) return false;
        side = &FRightSide;
      }
      if (FAll) {
        LoadRow(*side, false);
        return true;
      }
      // A new partial key means no earlier row matches, so the row is given and deferred with
      // kGiven. A later duplicate then finds kGiven once promoted.
      if (!KeyOfRow(*side, true, fresh)) {
        Defer(*fresh, kGiven);
        return true;
      }
      uint32_t& flags = FKeys.Upsert(FKey);
      // Any flag means this key has already been given.
      if (flags != 0) continue;  // given already
      flags = kGiven;
      return true;
    }
  }
  while (FLeft->Next()) {
    // A left row whose partial key no right row has (fresh) has no equal
    // right row; only EXCEPT without ALL keeps it for the rows after.
    const bool except_distinct = FType == sotExcept && !FAll;
    // Only EXCEPT without ALL adds partial keys for left rows. The other cases only look up, so
    // fresh stays null. A row with an unknown partial key is skipped by INTERSECT and given by
    // EXCEPT.
    if (!KeyOfRow(FLeftSide, except_distinct, fresh)) {
      if (FType == sotIntersect) continue;
      if (except_distinct) Defer(*fresh, kGiven);
      return true;
    }
    if (FAll) {
      // EXCEPT ALL gives rows whose key is absent and INTERSECT ALL gives rows whose key is
      // present. No kGiven is recorded, so every left duplicate is kept.
      if (FKeys.Contains(FKey) == (FType == sotIntersect)) return true;
      continue;
    }
    if (FType == sotIntersect) {
      uint32_t* flags = FKeys.Lookup(FKey);
      // A row is given only if a right row has its key and no earlier left row was given with it.
      if (flags == nullptr || (*flags & kInRight) == 0 || (*flags & kGiven) != 0) continue;
      *flags |= kGiven;
      return true;
    }
    uint32_t& flags = FKeys.Upsert(FKey);
    // kInRight or kGiven both drop the row. A new key is marked kGiven so that later duplicates
    // drop too.
    if (flags != 0) continue;  // a right row's key, or given already
    flags = kGiven;
    return true;
  }
  return false;
}

void TORBSQLSetOperation::Close() {
  ClearKeys();
  FCurrent = nullptr;
  FLeft->Close();
  FRight->Close();
}

// Output column order, holding values after any conversion.
const TORBVariant& TORBSQLSetOperation::Value(int32_t column) { return FValues.at(static_cast<size_t>(column)); }

void TORBSQLSetOperation::TakeRow(std::vector<TORBVariant>& row, size_t count) {
  // The child hands its values over; a value that was not converted is
  // the child's own and is moved on, a converted one is this operator's.
  const TSide& side = *FCurrent;
  // The child's whole row is fetched because side.Columns holds child positions.
  side.Op->TakeRow(FTaken, static_cast<size_t>(side.Op->ColumnCount()));
  row.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int32_t source = side.Columns[i];
    if (FConverted[i]) {
      row[i] = std::move(FValues[i]);
      continue;
    }
    // A column paired twice: the second takes a copy.
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j) repeated = side.Columns[j] == source;
    if (repeated)
      row[i].Assign(FTaken[static_cast<size_t>(source)], true);
    else
      row[i] = std::move(FTaken[static_cast<size_t>(source)]);
  }
}

std::string TORBSQLSetOperation::Name() const {
  switch (FType) {
    // These are the names shown in the plan.
    case sotUnion: return FAll ? "UnionAll" : "HashUnion";
    case sotExcept: return FAll ? "HashExceptAll" : "HashExcept";
    default: return FAll ? "HashIntersectAll" : "HashIntersect";
  }
}

double TORBSQLSetOperation::EstimatedRows() const {
  const double left = FLeft->EstimatedRows();
  const double right = FRight->EstimatedRows();
  // Unknown on either side makes the result unknown. Left 100 and right 40 give 140 for UNION, 100
  // for EXCEPT and 40 for INTERSECT.
  if (left < 0 || right < 0) return -1;
  switch (FType) {
    case sotUnion: return left + right;
    case sotExcept: return left;
    default: return std::min(left, right);
  }
}

// ---------------------------------------------------------------------------

namespace {

// Indents two spaces per depth level.
void ExplainInto(std::string& out, const TORBSQLOperator& op, int depth) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  // A replayed query prints its own plan, line by line at this indent. A final newline adds no
  // empty line: "a\nb\n" prints two lines.
  if (const auto* rows = dynamic_cast<const TORBSQLRowsReplay*>(&op)) {
    const std::string& plan = rows->Plan();
    size_t start = 0;
    while (start < plan.size()) {
      size_t end = plan.find('\n', start);
      if (end == std::string::npos) end = plan.size();
      out += indent;
      out.append(plan, start, end - start);
      out += '\n';
      start = end + 1;
    }
    return;
  }
  out += indent;
  out += op.Name();
  const double estimate = op.EstimatedRows();
  // Rounded to the nearest row: an estimate of 2.6 shows "(rows=3)", and an unknown estimate
  // prints nothing.
  if (estimate >= 0) out += " (rows=" + std::to_string(static_cast<int64_t>(std::llround(estimate))) + ")";
  out += '\n';
  for (const TORBSQLOperator* child : op.Children()) ExplainInto(out, *child, depth + 1);
}

}  // namespace

std::string ExplainWithQueries(const TORBSQLOperator& root) {
  std::string out;
  // The root is printed at depth 0, with no indent.
  ExplainInto(out, root, 0);
  return out;
}

}  // namespace orb
