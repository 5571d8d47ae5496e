/*
 * Runs a join of two child operators by one of three methods, plus a leaf over a materialized
 * subquery result and a wrapper that reorders columns. The planner sets up a TORBSQLJoin with
 * AddKey, AddMerged, SetCondition and one Use* call before Open. Open computes conversion kinds
 * for key pairs. It then either loads the build child into memory (hashed for the hash method) or
 * opens it for per-row index reads, and only then opens the probe child. Next is a phase machine
 * over probe rows, null-extended unmatched rows and leftover build rows, while Value maps output
 * column numbers onto whichever side currently supplies them.
 */
#include "engine/sql/sql_join.h"

#include <cmath>
#include <functional>
#include <string_view>

#include "engine/base/orb_exception.h"
#include "engine/base/variant_convert.h"
#include "engine/expr/expression_nodes.h"
#include "engine/platform/codepage.h"

namespace orb {

namespace {

// Qualifies the column with its alias when set, else its table name, else gives the bare name;
// alias "o" and name "id" give "o.id".
std::string ColumnText(const TORBSQLOpColumn& c) {
  const std::u16string& table = c.FTableAlias.empty() ? c.FTableName : c.FTableAlias;
  return WideToUtf8(table.empty() ? c.FName : table + u"." + c.FName);
}

// Any kind other than the three outer kinds, jkInner included, is shown as INNER.
const char* KindText(TORBSQLJoinKind kind) {
  switch (kind) {
    case jkLeft: return "LEFT";
    case jkRight: return "RIGHT";
    case jkFull: return "FULL";
    default: return "INNER";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TORBSQLJoin

TORBSQLJoin::TORBSQLJoin(TORBSQLOperatorPtr left, TORBSQLOperatorPtr right, TORBSQLJoinKind kind)
    : FLeft(std::move(left)), FRight(std::move(right)), FKind(kind) {
  // Output columns are all left columns followed by all right columns, so right column n is output
  // column left count + n; AddMerged later appends merged columns after both.
  for (const TORBSQLOpColumn& c : FLeft->FColumns) FColumns.push_back(c);
  for (const TORBSQLOpColumn& c : FRight->FColumns) FColumns.push_back(c);
}

// Close can throw when a child's Close fails; the destructor swallows that so destruction never
// propagates an exception.
TORBSQLJoin::~TORBSQLJoin() {
  try {
    Close();
  } catch (...) {
  }
}

// Key k pairs FLeftKeys[k] with FRightKeys[k]; both vectors always grow together, so their sizes
// stay equal.
void TORBSQLJoin::AddKey(int32_t left_column, int32_t right_column) {
  FLeftKeys.push_back(left_column);
  FRightKeys.push_back(right_column);
}

// The merged column copies the left column's description, drops its table qualifiers so it is
// found only by its bare name, and is hidden; when the two types differ it takes their common
// type. Value gives the left value unless it is null, then the right one.
void TORBSQLJoin::AddMerged(const std::u16string& name, int32_t left_column, int32_t right_column) {
  FMerged.push_back({left_column, right_column});
  TORBSQLOpColumn column = FLeft->Column(left_column);
  column.FName = name;
  column.FTableName.clear();
  column.FTableAlias.clear();
  column.FHidden = true;
  column.FMerged = true;
  if (column.FType != FRight->Column(right_column).FType)
    column.FType = GetCommonDataType(column.FType, FRight->Column(right_column).FType, true);
  FColumns.push_back(std::move(column));
}

// The resolver is this join, so the condition's field references are read through Value and see
// the current candidate pair, merged columns included.
void TORBSQLJoin::SetCondition(std::unique_ptr<TORBExpression> condition) {
  FCondition = std::move(condition);
  if (FCondition) FCondition->AssignResolver(this);
}

void TORBSQLJoin::UseHash(bool build_right) {
  // Without key columns there is nothing to hash, so the nested loop is chosen instead.
  FMethod = FLeftKeys.empty() ? kNestedLoop : kHash;
  FBuildRight = build_right;
}

void TORBSQLJoin::UseNestedLoop(bool build_right) {
  FMethod = kNestedLoop;
  FBuildRight = build_right;
}

// Here FBuildRight means the re-read inner side is the right child; constants[k] receives the
// probe side's value of key k on each probe row.
void TORBSQLJoin::UseIndexNestedLoop(bool inner_right, std::vector<TORBExprNodeConst*> constants) {
  FMethod = kIndexNestedLoop;
  FBuildRight = inner_right;
  FConstants = std::move(constants);
}

void TORBSQLJoin::ComputeKeyKinds() {
  // Runs at each Open. A key pair keeps bftUnknown (no conversion) when either type is unknown,
  // both base types are equal, or both are numeric; otherwise both sides are cast to the common
  // type before keying.
  FKeyKinds.assign(FLeftKeys.size(), bftUnknown);
  for (size_t k = 0; k < FLeftKeys.size(); ++k) {
    const TORBBaseFieldType l = AdvancedFieldTypeToBaseFieldType(FLeft->Column(FLeftKeys[k]).FType);
    const TORBBaseFieldType r = AdvancedFieldTypeToBaseFieldType(FRight->Column(FRightKeys[k]).FType);
    if (l == bftUnknown || r == bftUnknown || l == r) continue;
    if (IsNumericFieldType(l) && IsNumericFieldType(r)) continue;
    const TORBBaseFieldType common = GetCommonDataType(l, r, true);
    // Kinds that never meet (a comparison would fail): the pair stays
    // unconverted, and the differing kind bytes of the keys never match.
    FKeyKinds[k] = common;
  }
}

// Builds one byte key from all key columns by appending each value's key form. Returns false when
// any value is null or cannot be cast to its pair's kind, so such a row matches nothing. The cast
// works on a separate variant, leaving the source value as it was.
template <typename Get>
static bool MakeKey(const std::vector<int32_t>& columns, const std::vector<TORBBaseFieldType>& kinds, Get&& get,
                    std::string& key) {
  key.clear();
  for (size_t k = 0; k < columns.size(); ++k) {
    const TORBVariant& v = get(columns[k]);
    if (v.IsNull()) return false;
    const TORBBaseFieldType kind = kinds[k];
    // No cast when no kind was chosen, the value already has it, or both are numeric, since
    // numbers compare by value across kinds.
    if (kind == bftUnknown || v.DataType() == kind || (v.IsNumericDataType() && IsNumericFieldType(kind))) {
      AppendValueKey(key, v, false);
      continue;
    }
    TORBVariant converted;
    converted.Assign(v, true);
    try {
      converted.Cast(kind);
    } catch (const EORBException&) {
      return false;  // not a value of the common kind: equal to none
    }
    if (converted.IsNull()) return false;
    AppendValueKey(key, converted, false);
  }
  return true;
}

// Both sides use the same FKeyKinds, so a pair is cast to the same kind on either side.
bool TORBSQLJoin::RowKey(TORBSQLOperator& side, bool right, std::string& key) {
  return MakeKey(right ? FRightKeys : FLeftKeys, FKeyKinds,
                 [&](int32_t column) -> const TORBVariant& { return side.Value(column); }, key);
}

// Pulls every build row into FBuildRows and, when keyed, stores its key, or an empty string with
// FBuildHasKey false; the flag, not the string, marks a missing key. FMatched gets one flag per
// row for the leftovers pass.
void TORBSQLJoin::ReadBuildSide() {
  TORBSQLOperator& build = Build();
  build.Open();
  FInnerOpen = true;
  const size_t count = static_cast<size_t>(build.ColumnCount());
  const bool keyed = !FLeftKeys.empty();
  const std::vector<int32_t>& key_columns = FBuildRight ? FRightKeys : FLeftKeys;
  std::string key;
  while (build.Next()) {
    std::vector<TORBVariant> row;
    build.TakeRow(row, count);
    bool has_key = true;
    if (keyed)
      has_key = MakeKey(key_columns, FKeyKinds,
                        [&](int32_t column) -> const TORBVariant& { return row[static_cast<size_t>(column)]; }, key);
    FBuildRows.push_back(std::move(row));
    if (keyed) {
      FBuildHasKey.push_back(has_key);
      FBuildKeys.push_back(has_key ? key : std::string());
    }
  }
  FMatched.assign(FBuildRows.size(), false);
  if (FMethod == kHash) BuildHashTable();
}

// Sizes the table to a power of two at least twice the row count and at least 16: 20 rows give 16,
// 32, then 64 slots with mask 63. At most half the slots are used, so every probe sequence reaches
// an empty slot. A repeated key makes the new row the slot's head and chains the old head behind
// it, so candidates come out in reverse read order.
void TORBSQLJoin::BuildHashTable() {
  size_t capacity = 16;
  while (capacity < FBuildRows.size() * 2) capacity *= 2;
  FSlotMask = capacity - 1;
  FSlotRow.assign(capacity, kNoRow);
  FSlotHash.assign(capacity, 0);
  FChain.assign(FBuildRows.size(), kNoRow);
  const std::hash<std::string_view> hasher;
  for (uint32_t no = 0; no < FBuildRows.size(); ++no) {
    // Rows without a key are never entered, so they match no probe row.
    if (!FBuildHasKey[no]) continue;
    const std::string& key = FBuildKeys[no];
    const size_t hash = hasher(key);
    for (size_t slot = hash & FSlotMask;; slot = (slot + 1) & FSlotMask) {
      uint32_t& head = FSlotRow[slot];
      if (head == kNoRow) {
        head = no;
        FSlotHash[slot] = hash;
        break;
      }
      // Comparing the stored hash first avoids a string compare on most slots held by other keys.
      if (FSlotHash[slot] == hash && FBuildKeys[head] == key) {
        FChain[no] = head;
        head = no;
        break;
      }
    }
  }
}

// Follows the same linear probe sequence as BuildHashTable; an empty slot ends the search. Returns
// the head of the key's chain, or kNoRow.
uint32_t TORBSQLJoin::FindKey(const std::string& key) const {
  const size_t hash = std::hash<std::string_view>()(key);
  for (size_t slot = hash & FSlotMask;; slot = (slot + 1) & FSlotMask) {
    const uint32_t head = FSlotRow[slot];
    if (head == kNoRow) return kNoRow;
    if (FSlotHash[slot] == hash && FBuildKeys[head] == key) return head;
  }
}

// Close first, so reopening starts from a clean state. The build side is fully read (or, for index
// nested loop, opened for re-reads) before the probe side is opened.
void TORBSQLJoin::Open() {
  Close();
  FOpen = true;
  ComputeKeyKinds();
  FPhase = kProbe;
  FProbeNull = FBuildNull = false;
  FProbeMatched = false;
  FCandidatesStarted = false;
  if (FMethod == kIndexNestedLoop) {
    Build().Open();
    FInnerOpen = true;
  } else {
    ReadBuildSide();
  }
  Probe().Open();
}

// For hash, candidates start at the chain head of the probe key; for nested loop, at build row 0;
// for index nested loop, the probe key values go into the filter constants and the inner table is
// rewound so its filter uses them. With keys, a null or unconvertible probe key leaves no
// candidates. Always returns true.
bool TORBSQLJoin::StartProbeRow() {
  FProbeMatched = false;
  FCandidatesStarted = true;
  FProbeHasKey = FLeftKeys.empty() || RowKey(Probe(), !FBuildRight, FProbeKey);
  FCandidate = kNoRow;
  FScanPos = 0;
  switch (FMethod) {
    case kHash:
      if (FProbeHasKey) FCandidate = FindKey(FProbeKey);
      break;
    case kNestedLoop:
      break;
    case kIndexNestedLoop:
      if (!FProbeHasKey) break;
      // Constant k takes the probe side's column of key k: the left key column when the inner side
      // is right.
      for (size_t k = 0; k < FConstants.size(); ++k)
        FConstants[k]->Value.Assign(Probe().Value(FBuildRight ? FLeftKeys[k] : FRightKeys[k]), true);
      Build().Rewind({});
      break;
  }
  return true;
}

// Loops until a candidate passes the condition or the source runs out. FBuildRow and FBuildNull
// are set before the condition runs, because the condition reads values through Value. Only
// in-memory rows get a matched flag, since the index method has no leftovers pass.
bool TORBSQLJoin::NextCandidate() {
  for (;;) {
    uint32_t row = 0;
    switch (FMethod) {
      case kHash:
        if (FCandidate == kNoRow) return false;
        row = FCandidate;
        FCandidate = FChain[row];
        break;
      case kNestedLoop:
        if (FScanPos >= FBuildRows.size()) return false;
        row = static_cast<uint32_t>(FScanPos++);
        // With keys, rows whose key differs, or where either side has no key, are skipped.
        if (!FLeftKeys.empty() && (!FProbeHasKey || !FBuildHasKey[row] || FBuildKeys[row] != FProbeKey)) continue;
        break;
      case kIndexNestedLoop:
        if (!FProbeHasKey || !Build().Next()) return false;
        break;
    }
    FBuildRow = row;
    FBuildNull = false;
    if (FCondition && !FCondition->GetResult()) continue;
    if (FMethod != kIndexNestedLoop) FMatched[row] = true;
    return true;
  }
}

// In kProbe each probe row yields its candidates and then, if the probe side is preserved and
// nothing matched, one row with the build side null. At the probe end a build-preserving join (not
// index nested loop) enters kBuildLeftovers, which yields each unmatched build row with the probe
// side null. Example: LEFT join building right, a probe row without partner gives one row whose
// right columns read null.
bool TORBSQLJoin::Next() {
  for (;;) {
    switch (FPhase) {
      case kProbe:
        if (FCandidatesStarted) {
          if (NextCandidate()) {
            FProbeMatched = true;
            return true;
          }
          FCandidatesStarted = false;
          if (PreservesProbe() && !FProbeMatched) {
            FBuildNull = true;
            return true;
          }
        }
        FBuildNull = false;
        if (!Probe().Next()) {
          // FScanPos is reset so the leftovers pass scans build rows from the start.
          FPhase = PreservesBuild() && FMethod != kIndexNestedLoop ? kBuildLeftovers : kDone;
          FScanPos = 0;
          continue;
        }
        StartProbeRow();
        continue;
      case kBuildLeftovers:
        FProbeNull = true;
        FBuildNull = false;
        while (FScanPos < FBuildRows.size()) {
          const size_t i = FScanPos++;
          if (!FMatched[i]) {
            FBuildRow = static_cast<uint32_t>(i);
            return true;
          }
        }
        FPhase = kDone;
        continue;
      case kDone:
        return false;
    }
  }
}

// Returns at once unless open, so repeated calls and the destructor's call do nothing. The build
// side is closed even when closing the probe side throws, and the exception is then rethrown.
void TORBSQLJoin::Close() {
  if (!FOpen) return;
  FOpen = false;
  FPhase = kDone;
  FBuildRows.clear();
  FBuildKeys.clear();
  FBuildHasKey.clear();
  FMatched.clear();
  FSlotRow.clear();
  FSlotHash.clear();
  FChain.clear();
  FCandidatesStarted = false;
  try {
    Probe().Close();
  } catch (...) {
    if (FInnerOpen) {
      FInnerOpen = false;
      Build().Close();
    }
    throw;
  }
  if (FInnerOpen) {
    FInnerOpen = false;
    Build().Close();
  }
}

// Example with 3 left and 2 right columns: column 4 is right column 1 and column 5 is merged pair
// 0. The side marked null reads FNull; the build side reads from memory except with the index
// method, where the inner child supplies its current row.
const TORBVariant& TORBSQLJoin::Value(int32_t column) {
  const int32_t left_count = FLeft->ColumnCount();
  const int32_t right_count = FRight->ColumnCount();
  const auto side_value = [&](bool right, int32_t no) -> const TORBVariant& {
    if (right == FBuildRight) {
      if (FBuildNull) return FNull;
      if (FMethod == kIndexNestedLoop) return Build().Value(no);
      return FBuildRows[FBuildRow][static_cast<size_t>(no)];
    }
    if (FProbeNull) return FNull;
    return Probe().Value(no);
  };
  if (column < left_count) return side_value(false, column);
  if (column < left_count + right_count) return side_value(true, column - left_count);
  const TMerged& merged = FMerged.at(static_cast<size_t>(column - left_count - right_count));
  const TORBVariant& left = side_value(false, merged.Left);
  return left.IsNull() ? side_value(true, merged.Right) : left;
}

// Gives the plan text, such as "HashJoin LEFT (build right) on o.id = c.id and condition".
std::string TORBSQLJoin::Name() const {
  std::string name;
  switch (FMethod) {
    case kHash: name = "HashJoin"; break;
    case kNestedLoop: name = "NestedLoopJoin"; break;
    case kIndexNestedLoop: name = "IndexNestedLoopJoin"; break;
  }
  name += std::string(" ") + KindText(FKind);
  if (FMethod == kIndexNestedLoop)
    name += FBuildRight ? " (index probe right)" : " (index probe left)";
  else
    name += FBuildRight ? " (build right)" : " (build left)";
  for (size_t k = 0; k < FLeftKeys.size(); ++k) {
    name += k == 0 ? " on " : " and ";
    name += ColumnText(FLeft->Column(FLeftKeys[k])) + " = " + ColumnText(FRight->Column(FRightKeys[k]));
  }
  if (FCondition) name += FLeftKeys.empty() ? " on condition" : " and condition";
  return name;
}

// ---------------------------------------------------------------------------
// TORBSQLRowsScan

TORBSQLRowsScan::TORBSQLRowsScan(std::unique_ptr<TORBSQLResult> rows, const std::u16string& alias)
    : FRows(std::move(rows)), FAlias(alias) {
  // Every column is qualified by the alias, as both table name and alias.
  for (const TORBSQLColumn& c : FRows->Columns()) {
    TORBSQLOpColumn column;
    column.FName = c.FName;
    column.FTableName = alias;
    column.FTableAlias = alias;
    column.FType = c.FType;
    column.FSize = c.FSize;
    FColumns.push_back(std::move(column));
  }
}

// FPos starts at -1 after Open; with 3 rows it steps to 0, 1 and 2, then is set to 3 and false is
// returned. An empty result returns false at once.
bool TORBSQLRowsScan::Next() {
  if (FPos + 1 >= FRows->RowCount()) {
    FPos = FRows->RowCount();
    return false;
  }
  ++FPos;
  return true;
}

// at() throws when FPos is not on a row.
const TORBVariant& TORBSQLRowsScan::Value(int32_t column) {
  return FRows->Rows().at(static_cast<size_t>(FPos)).at(static_cast<size_t>(column));
}

std::string TORBSQLRowsScan::Name() const { return "SubqueryScan " + WideToUtf8(FAlias); }

// ---------------------------------------------------------------------------
// TORBSQLReorder

TORBSQLReorder::TORBSQLReorder(TORBSQLOperatorPtr child, std::vector<int32_t> columns)
    : FChild(std::move(child)), FMap(std::move(columns)) {
  // FMap[i] names the child column shown as output column i.
  for (int32_t no : FMap) FColumns.push_back(FChild->Column(no));
}

}  // namespace orb
