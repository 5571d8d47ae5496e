/*
 * Serves a plain one-table SELECT as a live result that reads and changes the table through a
 * cursor instead of copying rows. Open checks the query shape and returns nullptr when the query
 * cannot be served this way; once the WHERE condition is taken over, it raises instead. Reading
 * goes through Next, Rewind and a per-row value cache filled on demand. Changes go through Edit or
 * Insert, SetValue, then Post or Cancel, with FState deciding which calls are allowed. After
 * Delete the following row is already read and held as pending, so the next Next returns it
 * without moving.
 */
#include "engine/sql/sql_live_result.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/table_checks.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/sql_names.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_subquery.h"

namespace orb {

namespace {

// Compares SQL names case-insensitively, as SqlNameUpper folds them.
bool SameName(std::u16string_view a, std::u16string_view b) { return SqlNameUpper(a) == SqlNameUpper(b); }

// The query has the shape of a plain view of one table; the columns it
// names are checked once the table is open.
bool IsViewShape(const TORBQueryExprNode& query) {
  // Rejects LIMIT, OFFSET, a query-level ORDER BY, DISTINCT, TOP, a first-row number, INTO,
  // grouping, anything but exactly one base table, and computed or duplicated list items. A
  // select-level ORDER BY is accepted only when it names columns.
  if (query.FNodeType != qetSelect || query.FLimit >= 0 || query.FOffset >= 0 || !query.FOrderBy.empty())
    return false;
  const TORBSelectSpec& select = *query.FSelect;
  if (select.FDistinct || select.FTopRowCount >= 0 || select.FFirstRowNo >= 0 || select.FHasInto) return false;
  if (!select.FGroupByFields.empty() || select.FHavingCondition) return false;
  if (select.FFromTables.size() != 1 || select.FFromTables.front()->FTableType != attTable) return false;
  if (select.FSelectList.empty()) return false;
  for (const TORBSelectListItem& item : select.FSelectList)
    if (!item.FAllFields && (item.FIsExpression || item.FIsDuplicatedField)) return false;
  return std::all_of(select.FOrderBy.begin(), select.FOrderBy.end(),
                     [](const TORBSortSpecification& spec) { return spec.FExpr == nullptr; });
}

// Walks the field nodes below `node`.
template <typename Fn>
void ForEachField(TORBExprNode* node, Fn&& fn) {
  // Visits a node before its children, depth first, so fn also sees field nodes nested inside
  // other nodes.
  if (node == nullptr) return;
  if (auto* field = dynamic_cast<TORBExprNodeField*>(node)) fn(*field);
  for (auto& child : node->Children) ForEachField(child.get(), fn);
}

}  // namespace

TORBSQLLiveResult::TORBSQLLiveResult() = default;

// Cancels an unposted insert or edit, then detaches the filter and the record buffer from the
// cursor before freeing the buffer and closing the table. Errors from Cancel and from
// disconnecting the external session are swallowed.
TORBSQLLiveResult::~TORBSQLLiveResult() {
  if (FCursor) {
    try {
      Cancel();
    } catch (...) {
    }
    FCursor->SetSQLFilter(nullptr);
    FCursor->FCurrentRecordBuffer = nullptr;
    if (FBuffer != nullptr) FCursor->FreeRecordBuffer(FBuffer);
    FCursor->CloseTable();
    FCursor.reset();
  }
  if (FExternalSession) {
    try {
      FExternalSession->SetConnected(false);
    } catch (...) {
    }
  }
}

std::unique_ptr<TORBSQLLiveResult> TORBSQLLiveResult::Open(TORBSQLContext& context, TORBQueryExprNode& query,
                                                           const TPrepareWhere& prepare_where) {
  // A nullptr return leaves the query object untouched; that holds for every return before the
  // WHERE condition is moved out.
  if (!context.FRequestLive || !IsViewShape(query)) return nullptr;
  TORBSelectSpec& select = *query.FSelect;
  // The table's own filter cannot run a subquery: such a query is a copy.
  if (select.FSearchCondition && ContainsSubquery(*select.FSearchCondition->Root())) return nullptr;
  const TORBTableReference& ref = *select.FFromTables.front();
  const std::u16string& table_name = ref.FTableName;
  const std::u16string& alias = ref.FPseudonym;
  const auto names_table = [&](const std::u16string& qualifier) {
    return qualifier.empty() || SameName(qualifier, table_name) || SameName(qualifier, alias);
  };

  std::unique_ptr<TORBSQLLiveResult> result(new TORBSQLLiveResult());
  // A table in another database gets its own session, owned by the result and disconnected in the
  // destructor; otherwise the context's session is shared.
  TORBBaseSession* session = context.SessionFor(ref.FInMemory);
  if (!ref.FDatabaseName.empty()) {
    result->FExternalSession = OpenOtherDatabase(context, ref);
    session = result->FExternalSession.get();
  } else {
    result->FSharedSession = context.ShareSession(session);
  }
  result->FCursor = std::make_unique<TORBLocalCursor>();
  TORBLocalCursor& cursor = *result->FCursor;
  cursor.FSession = session;
  cursor.FTableName = table_name;
  try {
    cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  } catch (const EORBException& e) {
    // Any open failure is raised again as a table-open error carrying the table name and the
    // cause.
    RaiseORB(kErrSQLTableOpen, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
             FormatArgs{table_name, static_cast<int>(cursor.FInMemory), std::string(e.what())});
  }

  // The select list as physical fields, each once, with its result name.
  const TORBFieldDefs& fields = cursor.FFieldDefs;
  std::vector<int32_t> physical;
  std::vector<std::u16string> names;
  // An unknown qualifier or field name gives nullptr rather than an error; `*` adds every physical
  // field in table order under its stored name.
  for (const TORBSelectListItem& item : select.FSelectList) {
    if (!names_table(item.FTableName)) return nullptr;
    if (item.FAllFields) {
      for (int32_t i = 0; i < fields.GetCount(); ++i) {
        physical.push_back(i);
        names.push_back(AnsiToWide(fields.GetDef(i)->GetName()));
      }
      continue;
    }
    const int32_t no = fields.GetDefNumberByName(std::u16string_view(item.FFieldName));
    if (no < 0) return nullptr;
    physical.push_back(no);
    names.push_back(item.FPseudonym.empty() ? AnsiToWide(fields.GetDef(no)->GetName()) : item.FPseudonym);
  }
  // Each physical field may appear once, since the projection maps one cursor field to one result
  // column; SELECT a, a or SELECT *, a gives nullptr.
  for (size_t i = 0; i < physical.size(); ++i)
    if (std::find(physical.begin(), physical.begin() + static_cast<std::ptrdiff_t>(i), physical[i]) !=
        physical.begin() + static_cast<std::ptrdiff_t>(i))
      return nullptr;
  // ORDER BY finds items by the names they were given.
  const std::vector<std::u16string> given_names = names;
  // Names are made unique only after the copy, so ORDER BY still matches names as written.
  MakeNamesUnique(names);

  // ORDER BY: a result column by position or name, else a table column.
  std::vector<std::u16string> order_fields, directions, cases;
  // A number is a 1-based result column: ORDER BY 2 over three items sorts on the second item's
  // field. An unqualified name first matches a result name, then a table field. A BLOB field or a
  // name not found gives nullptr.
  for (const TORBSortSpecification& spec : select.FOrderBy) {
    int32_t no = -1;
    if (spec.FColumnName.empty()) {
      if (spec.FNumber < 1 || static_cast<size_t>(spec.FNumber) > physical.size()) return nullptr;
      no = physical[static_cast<size_t>(spec.FNumber - 1)];
    } else {
      if (!names_table(spec.FTableName)) return nullptr;
      if (spec.FTableName.empty())
        for (size_t i = 0; i < given_names.size() && no < 0; ++i)
          if (SameName(given_names[i], spec.FColumnName)) no = physical[i];
      if (no < 0) no = fields.GetDefNumberByName(std::u16string_view(spec.FColumnName));
      if (no < 0) return nullptr;
    }
    const TORBFieldDef* def = fields.GetDef(no);
    if (IsBLOBFieldType(def->FAdvancedFieldType)) return nullptr;
    order_fields.push_back(AnsiToWide(def->GetName()));
    directions.push_back(spec.FDescending ? u"DESC" : u"ASC");
    cases.push_back(u"CASE");
  }

  // From here on the query is the result's.
  if (select.FSearchCondition) {
    // From this point a bad table reference in WHERE is raised as an error, not answered with
    // nullptr.
    ForEachField(select.FSearchCondition->Root(), [&](TORBExprNodeField& field) {
      if (!names_table(field.TableName()))
        RaiseORB(kErrSQLTableReference,
                 "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                 FormatArgs{table_name, alias, field.TableName()});
    });
    std::unique_ptr<TORBExpression> where = std::move(select.FSearchCondition);
    // prepare_where, when given, may replace the condition before it becomes the cursor's filter;
    // the result owns the condition in FFilter.
    result->FFilter = prepare_where ? prepare_where(std::move(where)) : std::move(where);
    // Bound to the physical fields before the projection renames them.
    result->FFilter->AssignResolver(&cursor);
    result->FFilter->Root()->PatchWideStrings();
    cursor.SetSQLFilter(result->FFilter.get());
  }
  std::string plan = "LiveTable " + WideToUtf8(table_name);
  // The sort is served by an index on the ORDER BY fields, found or created; the plan text records
  // which of the two happened.
  if (!order_fields.empty()) {
    bool created = false;
    const std::u16string index = cursor.FindOrCreateIndex(order_fields, directions, cases, created);
    cursor.SetIndexName(index);
    plan += (created ? " order by new temporary index " : " order by index ") + WideToUtf8(index);
  }
  if (result->FFilter) plan += " filtered";
  std::vector<std::u16string> field_names;
  for (int32_t no : physical) field_names.push_back(AnsiToWide(fields.GetDef(no)->GetName()));
  // Afterwards the cursor shows only the selected fields, in select order, under the unique names;
  // Value and SetValue use these visible field numbers.
  cursor.ApplyProjection(field_names, names);
  result->FProjectionFields = std::move(field_names);
  result->FProjectionNames = std::move(names);
  std::vector<TORBSQLColumn> columns;
  for (size_t i = 0; i < physical.size(); ++i) {
    const TORBFieldDef* def = fields.GetDef(physical[i]);
    columns.push_back({result->FProjectionNames[i], def->FAdvancedFieldType, def->FFieldSize});
  }
  result->Describe(std::move(columns), std::move(plan));
  // The result owns this buffer and makes it the cursor's current buffer before each read; FOnRow
  // stays false until Next reads a row.
  result->FBuffer = cursor.AllocateRecordBuffer();
  cursor.FCurrentRecordBuffer = result->FBuffer;
  cursor.InternalFirst();
  const size_t count = static_cast<size_t>(cursor.VisibleFieldCount());
  // One cache slot and one read flag per visible field.
  result->FValues.resize(count);
  result->FValueRead.assign(count, false);
  return result;
}

// Only allowed while browsing; the buffer is detached and freed, the result stands on no row and
// no longer holds the cursor.
std::unique_ptr<TORBLocalCursor> TORBSQLLiveResult::ReleaseCursor() {
  CheckBrowsing();
  FCursor->FCurrentRecordBuffer = nullptr;
  if (FBuffer != nullptr) FCursor->FreeRecordBuffer(FBuffer);
  FBuffer = nullptr;
  FOnRow = false;
  FPending = false;
  return std::move(FCursor);
}

// ---------------------------------------------------------------------------
// Reading

int64_t TORBSQLLiveResult::RowCount() const { return FCursor->GetRecordCount(); }

// Moves and ReleaseCursor need browse mode, so an unposted insert or edit must be posted or
// cancelled first.
void TORBSQLLiveResult::CheckBrowsing() const {
  if (FState != TState::kBrowse)
    RaiseORB(kErrSQLResultEditing, "Query result is already in insert or edit mode");
}

// Called on every move and change so that Value rereads fields from the buffer.
void TORBSQLLiveResult::ForgetValues() { std::fill(FValueRead.begin(), FValueRead.end(), false); }

// Rereads the record at the cursor's position into FBuffer; true when a row was read.
bool TORBSQLLiveResult::ReadCurrent() {
  FCursor->FCurrentRecordBuffer = FBuffer;
  ForgetValues();
  return FCursor->GetRecordBuffer(grmCurrent) == grrOK;
}

// A pending row left by Delete is already in the buffer, so it is given without reading. Otherwise
// grrError is raised as a lock error and any other non-OK result ends the rows.
bool TORBSQLLiveResult::Next() {
  CheckBrowsing();
  ForgetValues();
  if (FPending) {
    FPending = false;
    FOnRow = true;
    return true;
  }
  FCursor->FCurrentRecordBuffer = FBuffer;
  const TORBGetRecordResult read = FCursor->GetRecordBuffer(grmNext);
  FOnRow = read == grrOK;
  if (read == grrError) RaiseORB(kErrSQLTableLocked, "Table is locked");
  return FOnRow;
}

void TORBSQLLiveResult::Rewind() {
  CheckBrowsing();
  ForgetValues();
  FCursor->InternalFirst();
  FOnRow = false;
  FPending = false;
}

// Outside browse mode the buffer holds the row being edited or inserted, so values can be read
// without a current row. Each field is read from the buffer at most once until the next
// ForgetValues.
const TORBVariant& TORBSQLLiveResult::Value(int32_t i) const {
  if (FState == TState::kBrowse && !FOnRow) RaiseORB(kErrSQLResultNoRow, "Query result stands on no row");
  const size_t at = static_cast<size_t>(i);
  if (i < 0 || at >= FValues.size())
    RaiseORB(kErrGetFieldValueNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
             FormatArgs{i, static_cast<int>(FValues.size())});
  if (!FValueRead[at]) {
    FCursor->FCurrentRecordBuffer = FBuffer;
    FValues[at] = GetFieldValueWithBlobs(*FCursor, i);
    FValueRead[at] = true;
  }
  return FValues[at];
}

// ---------------------------------------------------------------------------
// Changing

bool TORBSQLLiveResult::ReadOnly() const { return FCursor->FReadOnly; }

void TORBSQLLiveResult::CheckChangeable() const {
  if (ReadOnly()) RaiseReadOnly();
  CheckBrowsing();
}

// Points the cursor at the buffer's record by its bookmark and clears the first/last flags so
// InternalEdit acts on that record. On failure the state stays browse, and the row is reread as
// stored before Check reports the error.
void TORBSQLLiveResult::Edit() {
  CheckChangeable();
  if (!FOnRow) RaiseORB(kErrSQLResultNoRow, "Query result stands on no row");
  TORBLocalCursor& cursor = *FCursor;
  cursor.FCurrentRecordBuffer = FBuffer;
  cursor.FCurrentRecordID = cursor.GetBookmark(FBuffer);
  cursor.FFirstPosition = false;
  cursor.FLastPosition = false;
  cursor.SetEditRecordBuffer(nullptr);
  cursor.InternalEdit();
  if (cursor.FErrorCode != 0) {
    // The row as stored now: another session may have changed it.
    const int32_t status = cursor.FErrorCode;
    const std::string message = cursor.FErrorMessage;
    FOnRow = ReadCurrent();
    Check(status, message.empty() ? std::string_view("Cannot edit record") : std::string_view(message));
  }
  FState = TState::kEdit;
  ForgetValues();
}

// Saves the position and the row and pending flags so Cancel can return to where the insert began.
// The buffer is set up as a new record flagged as inserted, and FGiven starts with one false flag
// per visible field.
void TORBSQLLiveResult::Insert() {
  CheckChangeable();
  TORBLocalCursor& cursor = *FCursor;
  FInsertFrom = cursor.SaveCursorPosition();
  FInsertFromRow = FOnRow;
  FInsertFromPending = FPending;
  cursor.FCurrentRecordBuffer = FBuffer;
  cursor.InternalInitRecord(FBuffer, true);
  cursor.SetBookmark(FBuffer, TORBPageItemID{-1, 0xFFFF});
  cursor.SetBookmarkFlag(FBuffer, bfInserted);
  cursor.InternalInsert();
  FGiven.assign(static_cast<size_t>(cursor.VisibleFieldCount()), false);
  FState = TState::kInsert;
  FPending = false;
  ForgetValues();
}

// In insert mode the field is marked given, so WriteBlobDefaults leaves it alone.
void TORBSQLLiveResult::SetValue(int32_t i, const TORBVariant& value) {
  if (FState == TState::kBrowse)
    RaiseORB(kErrSQLResultNotEditing, "Query result is not in insert or edit mode");
  if (i < 0 || i >= FCursor->VisibleFieldCount())
    RaiseORB(kErrSetFieldValueNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
             FormatArgs{i, FCursor->VisibleFieldCount()});
  FCursor->FCurrentRecordBuffer = FBuffer;
  ForgetValues();
  SetORBVariantIntoField(value, *FCursor, i, FState == TState::kInsert);
  if (FState == TState::kInsert) FGiven[static_cast<size_t>(i)] = true;
}

// On success the result returns to browse, standing on the posted row. A constraint failure keeps
// the insert or edit open so values can be corrected and posted again; other failures cancel it
// first. The message is copied before Cancel, because Cancel drives the cursor again.
void TORBSQLLiveResult::Post() {
  if (FState == TState::kBrowse)
    RaiseORB(kErrSQLResultNotEditing, "Query result is not in insert or edit mode");
  TORBLocalCursor& cursor = *FCursor;
  const bool inserting = FState == TState::kInsert;
  cursor.FCurrentRecordBuffer = FBuffer;
  if (inserting) WriteBlobDefaults();
  cursor.InternalPost(inserting);
  ForgetValues();
  const int32_t status = cursor.FErrorCode;
  if (status == 0) {
    FState = TState::kBrowse;
    FOnRow = true;
    FPending = false;
    return;
  }
  const std::string message = cursor.FErrorMessage;
  if (status != kStatusConstraint) Cancel();
  Check(status, message.empty() ? std::string_view(inserting ? "Cannot insert record" : "Cannot update record")
                                : std::string_view(message));
}

// BLOB defaults are written through the cursor's visible fields. FGiven uses visible numbering,
// and `given` maps it onto physical numbers for the case where every field is shown. The loop
// stops at the first hidden field with a BLOB default text; without one, the defaults are written
// under the current projection.
void TORBSQLLiveResult::WriteBlobDefaults() {
  TORBLocalCursor& cursor = *FCursor;
  const TORBFieldDefs& fields = cursor.FFieldDefs;
  std::vector<bool> given(static_cast<size_t>(fields.GetCount()), false);
  for (int32_t i = 0; i < cursor.VisibleFieldCount(); ++i)
    if (FGiven[static_cast<size_t>(i)]) given[static_cast<size_t>(cursor.PhysicalFieldNo(i))] = true;
  bool hidden_default = false;
  std::string text;
  for (int32_t i = 0; i < fields.GetCount() && !hidden_default; ++i) {
    const bool visible = std::find(FProjectionFields.begin(), FProjectionFields.end(),
                                   AnsiToWide(fields.GetDef(i)->GetName())) != FProjectionFields.end();
    hidden_default = !visible && DefaultBlobText(*fields.GetDef(i), text);
  }
  if (!hidden_default) {
    SetDefaultBlobFieldsValues(cursor, FGiven);
    return;
  }
  // The BLOB streams reach visible fields only: every field is shown while
  // the defaults are written.
  std::vector<std::u16string> all;
  for (int32_t i = 0; i < fields.GetCount(); ++i) all.push_back(AnsiToWide(fields.GetDef(i)->GetName()));
  // Shows every field with no result names; the result's projection is restored afterwards, also
  // when writing throws.
  cursor.ApplyProjection(all, std::vector<std::u16string>(all.size()));
  try {
    SetDefaultBlobFieldsValues(cursor, given);
  } catch (...) {
    cursor.ApplyProjection(FProjectionFields, FProjectionNames);
    throw;
  }
  cursor.ApplyProjection(FProjectionFields, FProjectionNames);
}

// Returns at once in browse mode, so the destructor and Post can call it without checking. The
// state becomes browse before the cursor is touched.
void TORBSQLLiveResult::Cancel() {
  if (FState == TState::kBrowse) return;
  TORBLocalCursor& cursor = *FCursor;
  const bool inserting = FState == TState::kInsert;
  FState = TState::kBrowse;
  cursor.FCurrentRecordBuffer = FBuffer;
  cursor.InternalCancel(inserting);
  // After a cancelled insert the saved position is restored, and the row is reread only if the
  // result stood on a row or held a pending one; the flags then return to their values from before
  // Insert.
  if (inserting) {
    cursor.RestoreCursorPosition(FInsertFrom);
    const bool had_row = FInsertFromRow || FInsertFromPending;
    const bool read = had_row && ReadCurrent();
    FOnRow = read && FInsertFromRow;
    FPending = read && FInsertFromPending;
  } else {
    // The values as stored: the ones set since Edit go.
    FOnRow = ReadCurrent();
  }
  ForgetValues();
}

// Before deleting, a scratch buffer reads ahead to learn whether a following row exists, then the
// position is restored. The scratch buffer is freed and the position restored on an exception as
// well.
void TORBSQLLiveResult::Delete() {
  CheckChangeable();
  if (!FOnRow) RaiseORB(kErrSQLResultNoRow, "Query result stands on no row");
  TORBLocalCursor& cursor = *FCursor;
  cursor.FCurrentRecordID = cursor.GetBookmark(FBuffer);
  cursor.FFirstPosition = false;
  cursor.FLastPosition = false;
  // Whether a row follows this one in the view: the cursor then moves on
  // to it (else back to the one before).
  const TORBCursorPosition here = cursor.SaveCursorPosition();
  bool has_next = false;
  {
    uint8_t* scratch = cursor.AllocateRecordBuffer();
    cursor.FCurrentRecordBuffer = scratch;
    try {
      has_next = cursor.GetRecordBuffer(grmNext) == grrOK;
    } catch (...) {
      cursor.FCurrentRecordBuffer = FBuffer;
      cursor.FreeRecordBuffer(scratch);
      cursor.RestoreCursorPosition(here);
      throw;
    }
    cursor.FCurrentRecordBuffer = FBuffer;
    cursor.FreeRecordBuffer(scratch);
    cursor.RestoreCursorPosition(here);
  }
  cursor.InternalDelete();
  const int32_t status = cursor.FErrorCode;
  // On failure the saved position is restored and the row reread as stored before Check reports
  // the error.
  if (status != 0) {
    const std::string message = cursor.FErrorMessage;
    cursor.RestoreCursorPosition(here);
    FOnRow = ReadCurrent();
    Check(status, message.empty() ? std::string_view("Cannot delete record") : std::string_view(message));
  }
  FOnRow = false;
  ForgetValues();
  // With a following row, the row now at the cursor is read and held pending so the next Next
  // gives it; otherwise the cursor moves to the last row and nothing is pending.
  if (has_next) {
    FPending = ReadCurrent();
  } else {
    FPending = false;
    cursor.InternalLast();
  }
}

}  // namespace orb
