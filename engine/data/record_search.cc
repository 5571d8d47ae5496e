/*
 * Finds the next record in cursor order that meets a search expression, a key condition and the
 * cursor's filters, range and distinct state, or marks every match in a record bitmap. Run gathers
 * the conditions into FConditions and turns expression conjuncts into index scan conditions. It
 * then picks a start and optional end condition (FStart, FEnd) for one index range, and records
 * which conjuncts that range covers (FLeftOut) and whether anything else must be tested
 * (FCheckOthers). IsRecordMatch reads all of this state, so it is valid only after Run's setup
 * steps. The scan then follows the cursor's index: none, the range's index, or another index.
 */
#include "engine/data/record_search.h"

#include <algorithm>

#include "engine/base/field_defs.h"
#include "engine/base/field_manager.h"
#include "engine/base/index_defs.h"
#include "engine/base/orb_exception.h"
#include "engine/data/cursor_interface.h"
#include "engine/data/index.h"
#include "engine/data/index_manager.h"
#include "engine/data/record_bitmap.h"
#include "engine/data/record_manager.h"
#include "engine/data/record_search_gather.h"
#include "engine/data/record_search_merge.h"
#include "engine/data/table_data.h"
#include "engine/expr/expression.h"
#include "engine/table/page_manager.h"

namespace orb {

namespace {

// Points the cursor's current record buffer at the scan's buffer, so that
// the expressions read the record being tested.
class TCurrentBufferSwap {
 public:
  // Saves the cursor's own buffer and restores it in the destructor, also when a scan throws.
  TCurrentBufferSwap(TORBCursorInterface* cursor, uint8_t* buffer)
      : FCursor(cursor), FSaved(cursor->GetCurrentRecordBuffer()) {
    FCursor->SetCurrentRecordBuffer(buffer);
  }
  ~TCurrentBufferSwap() { FCursor->SetCurrentRecordBuffer(FSaved); }
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

 private:
  TORBCursorInterface* FCursor;
  uint8_t* FSaved;
};

// -1: the condition bounds the range from below, 1: from above, 0: both
// (an equality).
int BoundSide(TORBSearchCondition condition) {
  // Example: scGreaterEqual gives -1, scLowerEqual 1, scEqual 0.
  switch (condition) {
    case scGreater:
    case scGreaterEqual: return -1;
    case scLower:
    case scLowerEqual: return 1;
    default: return 0;
  }
}

// Never returns; the message names the index and the record's page and item numbers.
[[noreturn]] void RaisePosition(int32_t code, int32_t index_id, const TORBPageItemID& record_id) {
  RaiseORB(code, "Cannot find record position in index %d, RecordID = %d %d",
           {index_id, record_id.PageNo, static_cast<int32_t>(record_id.PageItemNo)});
}

}  // namespace

struct TORBRecordSearch::TScanState {
  bool Restart = false;
  bool GoForward = true;
  TORBRecordBitmap* Bitmap = nullptr;
  bool FillBitmap = false;
  // A complete scan on restart may leave the bitmap describing the view.
  bool MayActivateBitmap = false;
  std::vector<uint8_t> Buffer;
  // Written only when a match is taken; Run copies it out only on success.
  TORBPageItemID Found{};
};

TORBRecordSearch::TORBRecordSearch(TORBTableData* table_data, TORBCursorInterface* cursor)
    : FTableData(table_data), FCursor(cursor), FSessionID(cursor->GetSessionID()) {}

bool TORBRecordSearch::Run(TORBExpression* search_expression, const TORBScanCondition* key_condition, bool restart,
                           bool go_forward, TORBPageItemID* record_id, TORBRecordBitmap* bitmap, bool fill_bitmap) {
  // Must run first: the conversion and optimization below work on the conditions gathered here.
  PrepareConditions(search_expression, key_condition, go_forward);
  const int32_t record_size = FTableData->RecordManager()->FRecordBufferSize;
  // The CanScan callback limits range conditions to indexes that can serve range scans.
  CreateIndexScanConditionsFromExpressions(FConditions, FTableData->FieldManager()->FieldDefs(),
                                           FTableData->IndexManager()->IndexDefs(), record_size,
                                           [this](int32_t index_id) { return CanScan(index_id); });
  TORBBaseIndexManager* indexes = FTableData->IndexManager();
  // Each referenced index is opened to give the optimizer its column count and a comparator over
  // record buffers.
  const bool compatible = OptimizeSearchConditions(FConditions, [indexes](int32_t index_id) {
    TORBIndex* index = indexes->OpenIndex(index_id);
    TORBConditionIndexInfo info;
    info.ColumnCount = index->IndexDef().GetColumnCount();
    info.CompareKeys = [index](const uint8_t* a, const uint8_t* b, int32_t count) {
      return index->CompareRecordBuffersByIndex(a, b, count);
    };
    return info;
  });
  // A false result from the optimizer ends the search with no record found and no scan.
  if (!compatible) return false;
  ChooseScanConditions(restart, go_forward);
  // The conjuncts the chosen range already guarantees; IsRecordMatch skips them.
  FLeftOut = CoveredNodes(FStart, FEnd);
  FCheckOthers = NeedToCheckOtherConditions(FStart, FEnd, FLeftOut);

  TScanState state;
  state.Restart = restart;
  state.GoForward = go_forward;
  state.Bitmap = bitmap;
  state.FillBitmap = fill_bitmap;
  // Only a complete scan from the start, with no search expression or key condition, describes the
  // cursor's own view and may activate the bitmap.
  state.MayActivateBitmap = bitmap != nullptr && restart && search_expression == nullptr && key_condition == nullptr;
  // At least one byte, so data() is usable even for a zero record size.
  state.Buffer.assign(static_cast<size_t>(std::max(record_size, 1)), 0);
  TCurrentBufferSwap swap(FCursor, state.Buffer.data());
  bool found = false;
  // No range was chosen; every record is read and tested in cursor order.
  if (FStart == -1) {
    found = ScanWithoutCondition(state);
  } else {
    if (FStart >= FConditions.Count())
      RaiseORB(kErrScanConditionNumber, "Invalid condition number = %d, count = %d", {FStart, FConditions.Count()});
    // The scan depends on the cursor's order: physical order, the range's own index, or another
    // index.
    const int32_t current_index = FCursor->GetIndexID();
    if (current_index == -1)
      found = ScanWithoutCurrentIndex(state);
    else if (current_index == FConditions.Item(FStart).IndexID)
      found = ScanOnCurrentIndex(state);
    else
      found = ScanOnOtherCurrentIndex(state);
  }
  // record_id stays untouched when nothing is found.
  if (found && record_id != nullptr) *record_id = state.Found;
  return found;
}

// ---------------------------------------------------------------------------
// Conditions

void TORBRecordSearch::PrepareConditions(TORBExpression* search_expression, const TORBScanCondition* key_condition,
                                         bool go_forward) {
  const int32_t record_size = FTableData->RecordManager()->FRecordBufferSize;
  const int32_t cursor_index = FCursor->GetIndexID();
  // The key condition goes first, then expressions, range bounds and the distinct bound. The range
  // start and end are added one after the other so that the cost step can pair them.
  if (key_condition != nullptr) {
    TORBScanSearchCondition key(true);
    static_cast<TORBScanCondition&>(key) = *key_condition;
    key.SetExternalKey(key_condition->KeyRecordBuffer, key_condition->KeyRecordBufferSize);
    // A key search needs an index to compare its key with.
    if (key.IndexID == -1)
      RaiseORB(kErrKeySearchNoIndex,
               "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    FConditions.AddCondition(key);
  }
  if (search_expression != nullptr) FConditions.AddExpression(search_expression);
  if (TORBExpression* filter = FCursor->GetFilterExpression()) FConditions.AddExpression(filter);
  if (TORBExpression* filter = FCursor->GetSQLFilterExpression()) FConditions.AddExpression(filter);
  // A range is defined on the cursor's index, so without one it is ignored.
  if (FCursor->IsRangeApplied() && cursor_index != -1) {
    if (const uint8_t* start = FCursor->GetRangeStartBuffer()) {
      TORBScanSearchCondition c(true);
      c.SetExternalKey(start, record_size);
      c.KeyFieldCount = FCursor->GetRangeStartKeyFieldCount();
      c.Condition = FCursor->GetRangeStartExclusive() ? scGreater : scGreaterEqual;
      c.IndexID = cursor_index;
      FConditions.AddCondition(c);
    }
    if (const uint8_t* end = FCursor->GetRangeEndBuffer()) {
      TORBScanSearchCondition c(true);
      c.SetExternalKey(end, record_size);
      c.KeyFieldCount = FCursor->GetRangeEndKeyFieldCount();
      c.Condition = FCursor->GetRangeEndExclusive() ? scLower : scLowerEqual;
      c.IndexID = cursor_index;
      FConditions.AddCondition(c);
    }
  }
  // Not applied when the cursor sits before the first or after the last record.
  if (FCursor->IsDistinctApplied() && cursor_index != -1 && FCursor->GetDistinctRecordBuffer() != nullptr &&
      !FCursor->GetFirstPosition() && !FCursor->GetLastPosition()) {
    // The next distinct key group.
    TORBScanSearchCondition c(true);
    c.SetExternalKey(FCursor->GetDistinctRecordBuffer(), record_size);
    c.KeyFieldCount = FCursor->GetDistinctFieldCount();
    // Strict, so the rest of the current group is skipped. Example: distinct on one field with
    // current key "B": forward finds the first record with a key above "B".
    c.Condition = go_forward ? scGreater : scLower;
    c.IndexID = cursor_index;
    FConditions.AddCondition(c);
  }
}

bool TORBRecordSearch::CanScan(int32_t index_id) {
  // Results are memoized in two lists, so each index is opened and probed at most once per search
  // object.
  if (std::find(FScannable.begin(), FScannable.end(), index_id) != FScannable.end()) return true;
  if (std::find(FNotScannable.begin(), FNotScannable.end(), index_id) != FNotScannable.end()) return false;
  // An index without range-scan state cannot serve ranges: its conditions
  // are tested per record.
  const bool can = FTableData->IndexManager()->OpenIndex(index_id)->CreateSearchInfo() != nullptr;
  (can ? FScannable : FNotScannable).push_back(index_id);
  return can;
}

namespace {

bool IsLowerBound(TORBSearchCondition op) { return op == scGreater || op == scGreaterEqual; }
bool IsUpperBound(TORBSearchCondition op) { return op == scLower || op == scLowerEqual; }

// Whether `a` and `b` bound one index column from both sides with exact
// keys: the range between them holds exactly the rows meeting both, nulls
// excluded wherever the index sorts them (a null lies beyond one bound).
bool IsClosedRange(const TORBScanSearchCondition& a, const TORBScanSearchCondition& b) {
  // Only single-field bounds made from expressions, on the same index and without a prefix key,
  // can cover the conjuncts of both. Example: x > 5 and x < 10 on an index over x.
  if (!a.CreatedFromExpression || !b.CreatedFromExpression || a.IndexID != b.IndexID) return false;
  if (a.KeyFieldCount != 1 || b.KeyFieldCount != 1 || a.PartialCompare || b.PartialCompare) return false;
  return (IsLowerBound(a.Condition) && IsUpperBound(b.Condition)) ||
         (IsUpperBound(a.Condition) && IsLowerBound(b.Condition));
}

}  // namespace

std::vector<const TORBExprNode*> TORBRecordSearch::CoveredNodes(int32_t first, int32_t second) const {
  std::vector<const TORBExprNode*> nodes;
  // A closed range lets both conditions hand over their parent nodes even when neither covers them
  // alone.
  const bool closed = first >= 0 && second >= 0 && IsClosedRange(FConditions.Item(first), FConditions.Item(second));
  for (const int32_t no : {first, second}) {
    if (no < 0) continue;
    const TORBScanSearchCondition& c = FConditions.Item(no);
    if (c.CoversParentNodes || closed)
      nodes.insert(nodes.end(), c.ParentExpressionNodes.begin(), c.ParentExpressionNodes.end());
  }
  return nodes;
}

bool TORBRecordSearch::NeedToCheckOtherConditions(int32_t first, int32_t second,
                                                  const std::vector<const TORBExprNode*>& left_out) const {
  // A cursor record filter is never covered by a range.
  if (FCursor->HasRecordFilter()) return true;
  for (int32_t i = 0; i < FConditions.Count(); ++i) {
    if (i == first || i == second) continue;
    const TORBScanSearchCondition& c = FConditions.Item(i);
    // An index condition not made from an expression has no conjunct that can be left out, so it
    // must be tested.
    if (c.IsIndexCondition() && !c.CreatedFromExpression) return true;
    if (c.IsExpressionCondition()) {
      // Any conjunct the range does not cover needs a per-record test.
      for (const TORBExprNode* node : CollectConjuncts(*c.Expression))
        if (std::find(left_out.begin(), left_out.end(), node) == left_out.end()) return true;
    }
  }
  return false;
}

bool TORBRecordSearch::IsRecordMatch(const uint8_t* record_buffer) {
  for (int32_t i = 0; i < FConditions.Count(); ++i) {
    // The range itself guarantees the chosen start and end conditions.
    if (i == FStart || i == FEnd) continue;
    TORBScanSearchCondition& c = FConditions.Item(i);
    if (c.IsExpressionCondition()) {
      if (!EvaluateConjuncts(*c.Expression, FLeftOut)) return false;
      continue;
    }
    // Conditions made from conjuncts are decided by their conjuncts.
    if (c.CreatedFromExpression) continue;
    // A non-expression condition without an operator or key rejects every record.
    if (c.Condition == scNone || c.KeyRecordBuffer == nullptr) return false;
    TORBIndex* index = FTableData->IndexManager()->OpenIndex(c.IndexID);
    const int32_t count = EffectiveKeyFieldCount(c.KeyFieldCount, index->IndexDef().GetColumnCount());
    // The record's key is compared with the condition's key, so scLower holds when the record
    // sorts before the key.
    const int order = index->CompareRecordBuffersByIndex(record_buffer, c.KeyRecordBuffer, count);
    bool holds = false;
    switch (c.Condition) {
      case scEqual: holds = order == 0; break;
      case scLower: holds = order < 0; break;
      case scGreater: holds = order > 0; break;
      case scLowerEqual: holds = order <= 0; break;
      case scGreaterEqual: holds = order >= 0; break;
      default: holds = false; break;
    }
    if (!holds) return false;
  }
  // The cursor's record filter runs last, after every cheaper test has passed.
  if (FCursor->HasRecordFilter() && !FCursor->FilterRecord(record_buffer)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Choosing the range

void TORBRecordSearch::ChooseScanConditions(bool restart, bool go_forward) {
  // Both start at -1, so any early return that picks nothing leaves Run to scan without a range.
  FStart = FEnd = -1;
  const int32_t current_index = FCursor->GetIndexID();
  auto usable = [this](int32_t i) {
    const TORBScanSearchCondition& c = FConditions.Item(i);
    return c.IsIndexCondition() && c.Condition != scNone && c.KeyRecordBuffer != nullptr && CanScan(c.IndexID);
  };

  // A prefix key can only be tested by the index itself: it bounds the
  // scan whatever the costs.
  for (int32_t i = 0; i < FConditions.Count(); ++i) {
    const TORBScanSearchCondition& c = FConditions.Item(i);
    if (usable(i) && c.PartialCompare && !c.CreatedFromExpression) {
      FStart = i;
      return;
    }
  }
  // Equality on a single-column unique, primary or auto-increment index.
  const TORBFieldDefs& fields = FTableData->FieldManager()->FieldDefs();
  // The first usable equality on a single-column unique, primary or auto-increment index is taken
  // without costing.
  for (int32_t i = 0; i < FConditions.Count(); ++i) {
    if (!usable(i) || FConditions.Item(i).Condition != scEqual) continue;
    const TORBIndexDef& def = FTableData->IndexManager()->OpenIndex(FConditions.Item(i).IndexID)->IndexDef();
    if (def.GetColumnCount() != 1) continue;
    const int32_t field_no = fields.GetDefNumberByName(std::u16string_view(def.GetIndexColumn(0)->GetFieldName()));
    const bool autoinc = field_no >= 0 && IsAutoincFieldType(fields.GetDef(field_no)->FAdvancedFieldType);
    if (def.FUnique || def.FPrimary || autoinc) {
      FStart = i;
      return;
    }
  }
  // The one index condition, on the cursor's index.
  int32_t index_conditions = 0;
  int32_t only = -1;
  // Counts every index condition, usable or not; the shortcut below applies only when exactly one
  // exists.
  for (int32_t i = 0; i < FConditions.Count(); ++i) {
    if (!FConditions.Item(i).IsIndexCondition()) continue;
    ++index_conditions;
    only = i;
  }
  if (index_conditions == 1 && usable(only) && FConditions.Item(only).IndexID == current_index) {
    FStart = only;
    return;
  }

  // By cost, in pages.
  double best = static_cast<double>(FTableData->InternalGetRecordCount(FSessionID));
  int32_t first = -1;
  int32_t second = -1;
  // Adjacent conditions on one index become a pair when they bound opposite sides or are both
  // equalities. Example: scGreater then scLower are costed together and i advances by 2. scGreater
  // then scGreaterEqual are costed one at a time.
  for (int32_t i = 0; i < FConditions.Count();) {
    if (!usable(i)) {
      ++i;
      continue;
    }
    int32_t pair = -1;
    if (i + 1 < FConditions.Count() && usable(i + 1) &&
        FConditions.Item(i + 1).IndexID == FConditions.Item(i).IndexID) {
      // Two bounds on one side would leave the tighter one unchecked.
      const int a = BoundSide(FConditions.Item(i).Condition);
      const int b = BoundSide(FConditions.Item(i + 1).Condition);
      if (a != b || a == 0) pair = i + 1;
    }
    const double cost = CandidateCost(i, pair);
    if (cost < best) {
      best = cost;
      first = i;
      second = pair;
    }
    i += pair == -1 ? 1 : 2;
  }
  if (first == -1) return;
  const TORBPageManager* pages = FTableData->PageManager();
  // A cheaper unconditioned scan leaves FStart at -1. The page size test keeps
  // ScanWithoutConditionCost from dividing by zero.
  if (pages != nullptr && pages->GetPageDataSize() != 0 && ScanWithoutConditionCost(restart, go_forward) < best)
    return;
  if (second == -1) {
    FStart = first;
    return;
  }
  // The lower bound starts a forward scan, the upper bound a backward one.
  const int a = BoundSide(FConditions.Item(first).Condition);
  const int b = BoundSide(FConditions.Item(second).Condition);
  // An equality counts as the lower bound when paired with an upper one. Example: scLower first
  // and scGreaterEqual second make the second the start of a forward scan and the first its end.
  const bool first_is_lower = a < 0 || (a == 0 && b > 0);
  const int32_t lower = first_is_lower ? first : second;
  const int32_t upper = first_is_lower ? second : first;
  FStart = go_forward ? lower : upper;
  FEnd = go_forward ? upper : lower;
}

double TORBRecordSearch::CandidateCost(int32_t first, int32_t second) {
  const TORBScanSearchCondition& start = FConditions.Item(first);
  const TORBScanSearchCondition& end = second == -1 ? start : FConditions.Item(second);
  TORBIndex* index = FTableData->IndexManager()->OpenIndex(start.IndexID);
  const int64_t record_count = FTableData->InternalGetRecordCount(FSessionID);
  // n is the index's estimate of records in the range.
  const double n = static_cast<double>(index->GetApproxRangeRecordCount(FSessionID, record_count, &start, &end));
  const TORBPageManager* pages = FTableData->PageManager();
  // Without a page manager or page size, costs are counted per byte (page = 1).
  const double page = pages != nullptr && pages->GetPageDataSize() != 0 ? pages->GetPageDataSize() : 1.0;
  const TORBFieldDefs& fields = FTableData->FieldManager()->FieldDefs();
  const TORBIndexDef& def = index->IndexDef();
  // An entry is estimated as the record ID plus the disk sizes of the index columns.
  double entry = kPageItemIDSize;
  for (int32_t c = 0; c < def.GetColumnCount(); ++c) {
    const int32_t no = fields.GetDefNumberByName(std::u16string_view(def.GetIndexColumn(c)->GetFieldName()));
    if (no >= 0) entry += fields.GetDef(no)->FDiskDataSize;
  }
  const double record = FTableData->FieldManager()->GetDiskRecordBufferSize();
  const int32_t current_index = FCursor->GetIndexID();
  const bool other_order = current_index != -1 && current_index != start.IndexID;
  // Index pages read. Example: n = 1000, entry 20 bytes, page 4000 bytes gives 5. Reading records
  // (record size 400) adds 100.
  double cost = n * entry / page;
  const std::vector<const TORBExprNode*> covered = CoveredNodes(first, second);
  // Records must be read when another index orders the result or another condition has to be
  // tested.
  if (other_order || NeedToCheckOtherConditions(first, second, covered)) cost += n * record / page;
  // A different cursor order adds a second pass over index entries.
  if (other_order) cost += n * entry / page;
  return cost;
}

double TORBRecordSearch::ScanWithoutConditionCost(bool restart, bool go_forward) {
  const int64_t count = FTableData->InternalGetRecordCount(FSessionID);
  int64_t left = count;
  if (!restart) {
    const int64_t at = FTableData->RecordManager()->GetApproximateRecNo(FSessionID, FCursor->GetCurrentRecordID());
    // Example: 1000 records with the cursor near record 300 leave 700 forward and 300 backward.
    left = go_forward ? count - at : at;
  }
  left = std::clamp<int64_t>(left, 0, count);
  // Through the cursor's index each remaining record counts as one unit.
  if (FCursor->GetIndexID() != -1) return static_cast<double>(left);
  const double page = FTableData->PageManager()->GetPageDataSize();
  return static_cast<double>(left) * FTableData->FieldManager()->GetDiskRecordBufferSize() / page;
}

// ---------------------------------------------------------------------------
// Scans

void TORBRecordSearch::ShowInBitmap(TScanState& state, const TORBPageItemID& record_id,
                                    const uint8_t* record_buffer) {
  // Does nothing without a bitmap.
  TORBRecordBitmap* bitmap = state.Bitmap;
  if (bitmap == nullptr) return;
  if (!bitmap->FIndexBased) {
    bitmap->ShowRecord(record_id);
    return;
  }
  TORBIndex* index = FTableData->IndexManager()->OpenIndex(bitmap->FIndexID);
  std::unique_ptr<TORBIndexPosition> position = index->CreateIndexPosition();
  // An index-based bitmap marks positions in its own index; a record whose position is not found
  // is left unmarked.
  if (index->GetIndexPosition(FSessionID, record_id, record_buffer, *position))
    bitmap->ShowRecord(bitmap->FIndexID, *position);
}

// In the cursor's order, every record tested.
bool TORBRecordSearch::ScanWithoutCondition(TScanState& state) {
  TORBIndexPositionCache cache;
  TORBNavigationInfo info;
  info.GetRecordMode = state.GoForward ? grmNext : grmPrior;
  info.IndexID = FCursor->GetIndexID();
  info.RecordBuffer = state.Buffer.data();
  // A restart begins at the first or last record by direction; otherwise stepping continues from
  // the cursor's current record.
  if (state.Restart) {
    info.FirstPosition = state.GoForward;
    info.LastPosition = !state.GoForward;
  } else {
    info.RecordID = FCursor->GetCurrentRecordID();
    info.FirstPosition = FCursor->GetFirstPosition();
    info.LastPosition = FCursor->GetLastPosition();
  }
  for (;;) {
    FTableData->InternalGetRecordBuffer(FSessionID, info, &cache, FTableData->RecordManager()->FTableState);
    if (info.GetRecordResult != grrOK) return false;
    // Only the first read uses the start flags; later reads step to the next or prior record.
    info.FirstPosition = false;
    info.LastPosition = false;
    if (!IsRecordMatch(state.Buffer.data())) continue;
    ShowInBitmap(state, info.RecordID, state.Buffer.data());
    // When filling the bitmap, every record is visited, and the loop ends only when reads stop,
    // returning false.
    if (state.FillBitmap) continue;
    state.Found = info.RecordID;
    return true;
  }
}

// The range of the cursor's own index, in its order.
bool TORBRecordSearch::ScanOnCurrentIndex(TScanState& state) {
  const TORBScanSearchCondition& start = FConditions.Item(FStart);
  const TORBScanSearchCondition* end = FEnd == -1 ? nullptr : &FConditions.Item(FEnd);
  TORBIndex* index = FTableData->IndexManager()->OpenIndex(start.IndexID);
  std::unique_ptr<TORBIndexSearchInfo> search_info = index->CreateSearchInfo();
  uint8_t* buffer = state.Buffer.data();
  TORBPageItemID record_id{};
  // Continuing needs the current record's buffer and ID as the point FindRecord continues from.
  if (!state.Restart) {
    record_id = FCursor->GetCurrentRecordID();
    if (FTableData->ReadRecordByID(FSessionID, record_id, buffer) != grrOK) return false;
  }
  bool first_call = true;
  for (;;) {
    // Only the first call may restart; search_info carries the scan's place between calls.
    const bool restart = state.Restart && first_call;
    first_call = false;
    if (!index->FindRecord(FSessionID, restart, state.GoForward, &start, end, buffer, record_id, search_info.get()))
      return false;
    const bool need_record = FCheckOthers || state.Bitmap != nullptr;
    // The record is read only when tests or the bitmap need it; an unreadable one is skipped.
    if (need_record && FTableData->ReadRecordByID(FSessionID, record_id, buffer) != grrOK) continue;
    if (FCheckOthers && !IsRecordMatch(buffer)) continue;
    ShowInBitmap(state, record_id, buffer);
    if (state.FillBitmap) continue;
    state.Found = record_id;
    return true;
  }
}

// The whole range, keeping the match nearest to the current record in
// physical order.
bool TORBRecordSearch::ScanWithoutCurrentIndex(TScanState& state) {
  const TORBScanSearchCondition& start = FConditions.Item(FStart);
  const TORBScanSearchCondition* end = FEnd == -1 ? nullptr : &FConditions.Item(FEnd);
  TORBIndex* index = FTableData->IndexManager()->OpenIndex(start.IndexID);
  TORBBaseRecordManager* records = FTableData->RecordManager();
  std::unique_ptr<TORBIndexSearchInfo> search_info = index->CreateSearchInfo();
  uint8_t* buffer = state.Buffer.data();
  const TORBPageItemID current = FCursor->GetCurrentRecordID();
  // The bitmap is initialized as record-based (index -1) and sized to the table's bitmap record
  // count.
  if (state.Restart && state.Bitmap != nullptr && !state.FillBitmap) {
    FTableData->InitRecordBitmap(state.Bitmap, -1);
    state.Bitmap->SetSize(FTableData->GetBitmapRecordCount(FSessionID));
  }
  bool have_best = false;
  TORBPageItemID best{};
  TORBPageItemID record_id{};
  bool first_call = true;
  for (;;) {
    // The range is always scanned from its start, since index order says nothing about physical
    // order.
    const bool restart = first_call;
    first_call = false;
    if (!index->FindRecord(FSessionID, restart, state.GoForward, &start, end, buffer, record_id, search_info.get()))
      break;
    const bool need_record = FCheckOthers || (state.Bitmap != nullptr && state.Bitmap->FIndexBased);
    if (need_record && FTableData->ReadRecordByID(FSessionID, record_id, buffer) != grrOK) continue;
    if (FCheckOthers && !IsRecordMatch(buffer)) continue;
    ShowInBitmap(state, record_id, buffer);
    if (state.FillBitmap) continue;
    if (!state.Restart) {
      const int side = records->CompareRecordID(record_id, current);
      // Only records beyond the current one in scan direction count. Example: going forward from
      // ID 5, matches 9, 3 and 7 give 9 then 7, and 7 is kept.
      if (state.GoForward ? side <= 0 : side >= 0) continue;
    }
    if (!have_best || (state.GoForward ? records->CompareRecordID(record_id, best) < 0
                                       : records->CompareRecordID(record_id, best) > 0)) {
      best = record_id;
      have_best = true;
    }
  }
  // Activated only after a scan that ran through the whole range.
  if (state.MayActivateBitmap && !state.FillBitmap) state.Bitmap->FActive = true;
  if (!have_best) return false;
  state.Found = best;
  return true;
}

// The whole range of the scan index, keeping the match nearest to the
// current record in the order of the cursor's index.
bool TORBRecordSearch::ScanOnOtherCurrentIndex(TScanState& state) {
  const TORBScanSearchCondition& start = FConditions.Item(FStart);
  const TORBScanSearchCondition* end = FEnd == -1 ? nullptr : &FConditions.Item(FEnd);
  TORBBaseIndexManager* indexes = FTableData->IndexManager();
  TORBIndex* index = indexes->OpenIndex(start.IndexID);
  const int32_t order_index_id = FCursor->GetIndexID();
  TORBIndex* order_index = indexes->OpenIndex(order_index_id);
  uint8_t* buffer = state.Buffer.data();

  std::unique_ptr<TORBIndexPosition> current;
  if (!state.Restart) {
    // The current record's position in the cursor's index is found and checked to point back at
    // that record; any failure throws.
    const TORBPageItemID current_id = FCursor->GetCurrentRecordID();
    if (FTableData->ReadRecordByID(FSessionID, current_id, buffer) != grrOK)
      RaisePosition(kErrPositionReadFailed, order_index_id, current_id);
    current = order_index->CreateIndexPosition();
    if (!order_index->GetIndexPosition(FSessionID, current_id, buffer, *current))
      RaisePosition(kErrPositionLookupFailed, order_index_id, current_id);
    TORBPageItemID at{};
    order_index->GetRecordIDByIndexPosition(FSessionID, *current, at);
    if (at != current_id) RaisePosition(kErrPositionLookupOther, order_index_id, current_id);
  }
  if (state.Restart && state.Bitmap != nullptr && !state.FillBitmap)
    FTableData->InitRecordBitmap(state.Bitmap, order_index_id);

  std::unique_ptr<TORBIndexSearchInfo> search_info = index->CreateSearchInfo();
  std::unique_ptr<TORBIndexPosition> best;
  std::unique_ptr<TORBIndexPosition> position = order_index->CreateIndexPosition();
  TORBPageItemID best_id{};
  TORBPageItemID record_id{};
  bool first_call = true;
  for (;;) {
    const bool restart = first_call;
    first_call = false;
    if (!index->FindRecord(FSessionID, restart, state.GoForward, &start, end, buffer, record_id, search_info.get()))
      break;
    // Always read: the record's position in the cursor's index needs its buffer.
    if (FTableData->ReadRecordByID(FSessionID, record_id, buffer) != grrOK) continue;
    if (FCheckOthers && !IsRecordMatch(buffer)) continue;
    if (!order_index->GetIndexPosition(FSessionID, record_id, buffer, *position))
      RaisePosition(kErrFoundPositionFailed, order_index_id, record_id);
    if (state.Bitmap != nullptr) {
      // A bitmap on the cursor's own index takes the position already found, with no second
      // lookup.
      if (state.Bitmap->FIndexBased && state.Bitmap->FIndexID == order_index_id)
        state.Bitmap->ShowRecord(order_index_id, *position);
      else
        ShowInBitmap(state, record_id, buffer);
    }
    if (state.FillBitmap) continue;
    if (current != nullptr) {
      const int side = order_index->CompareRecordPositionsInIndex(*position, *current);
      // Only positions beyond the current one in scan direction count.
      if (state.GoForward ? side <= 0 : side >= 0) continue;
    }
    if (best == nullptr) {
      best = order_index->CreateIndexPosition();
    } else {
      const int side = order_index->CompareRecordPositionsInIndex(*position, *best);
      // On equal positions the match found first is kept.
      if (state.GoForward ? side >= 0 : side <= 0) continue;
    }
    best->Assign(*position);
    best_id = record_id;
  }
  if (state.MayActivateBitmap && !state.FillBitmap) state.Bitmap->FActive = true;
  if (best == nullptr) return false;
  state.Found = best_id;
  return true;
}

}  // namespace orb
