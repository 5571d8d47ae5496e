/*
 * Holds the shared state of one table (field, index, constraint and record managers plus the list
 * of cursors that have it open) and carries out cursor requests against it under the database
 * lock. Plain moves go through InternalGetRecordBuffer, which sends index-ordered moves to the
 * index manager and all other reads to the record manager. A cursor whose view is restricted is
 * instead walked through FindRecord, which answers from a current record bitmap or scans with
 * TORBRecordSearch, and can fill that bitmap on the way. Record changes write the record manager
 * and the index manager in a fixed order and undo finished steps on failure. Pending page changes
 * are then applied or cancelled, but only outside a transaction. CreateFieldManager must run
 * before GetRecordBufferSize or InitCursor can report a non-zero buffer size.
 */
#include "engine/data/table_data.h"

#include <algorithm>
#include <cassert>

#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/data/constraint_manager.h"
#include "engine/data/database_data.h"
#include "engine/data/index.h"
#include "engine/data/index_manager.h"
#include "engine/data/record_bitmap.h"
#include "engine/data/record_manager.h"
#include "engine/data/record_search.h"
#include "engine/data/scan_condition.h"
#include "engine/expr/expression.h"
#include "engine/platform/codepage.h"
#include "engine/platform/text_case.h"
#include "engine/table/page_manager.h"

namespace orb {

namespace {

// Points the cursor's current record buffer elsewhere for its lifetime.
class TBufferSwap {
 public:
  // Saves the cursor's current record buffer pointer and points the cursor at the given buffer.
  // The destructor puts the saved pointer back, so the swap is undone even when navigation throws.
  // Copying is deleted so that the restore happens exactly once.
  TBufferSwap(TORBCursorInterface* cursor, uint8_t* buffer)
      : FCursor(cursor), FSaved(cursor->GetCurrentRecordBuffer()) {
    FCursor->SetCurrentRecordBuffer(buffer);
  }
  ~TBufferSwap() { FCursor->SetCurrentRecordBuffer(FSaved); }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

 private:
  TORBCursorInterface* FCursor;
  uint8_t* FSaved;
};

// Holds the cursor's distinct buffer for the duration of one navigation.
class TDistinctBufferHold {
 public:
  // Works like TBufferSwap, but for the distinct buffer. GetRecordBufferOfRecords uses it so that
  // the distinct search sees the record being left for as long as one move lasts.
  TDistinctBufferHold(TORBCursorInterface* cursor, uint8_t* buffer)
      : FCursor(cursor), FSaved(cursor->GetDistinctRecordBuffer()) {
    FCursor->SetDistinctRecordBuffer(buffer);
  }
  ~TDistinctBufferHold() { FCursor->SetDistinctRecordBuffer(FSaved); }
  TDistinctBufferHold(const TDistinctBufferHold&) = delete;
  TDistinctBufferHold& operator=(const TDistinctBufferHold&) = delete;

 private:
  TORBCursorInterface* FCursor;
  uint8_t* FSaved;
};

// Gives every definition in the collection a fresh id from the database, replacing the ids that
// Assign copied in. It accepts any collection that has GetCount and GetDef whose definitions carry
// FObjectID.
template <typename Def>
void GiveNewObjectIds(TORBDatabaseData* database_data, const Def& defs) {
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.GetDef(i)->FObjectID = database_data->GetNewObjectId();
}

}  // namespace

TORBTableData::TORBTableData(TORBDatabaseData* database_data, std::u16string table_name)
    : FDatabaseData(database_data), FTableName(std::move(table_name)) {}

// Releases the managers in this fixed order (field, index, constraint, record) before the members
// are destroyed, rather than leaving the order to the members' declaration order.
TORBTableData::~TORBTableData() {
  FFieldManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
}

// With no database data there is nothing to lock, so Lock and Unlock do nothing.
void TORBTableData::Lock() {
  if (FDatabaseData != nullptr) FDatabaseData->Lock();
}

void TORBTableData::Unlock() {
  if (FDatabaseData != nullptr) FDatabaseData->Unlock();
}

// The manager is created on the first call and reused afterwards. Each call replaces the
// definitions wholesale, gives them new ids, recomputes the field offsets that GetRecordBufferSize
// depends on, and resets the auto-increment counters.
void TORBTableData::CreateFieldManager(const TORBFieldDefs& field_defs) {
  if (FFieldManager == nullptr) FFieldManager = std::make_unique<TORBBaseFieldManager>(this);
  TORBFieldDefs& defs = FFieldManager->FieldDefs();
  defs.Assign(field_defs);
  GiveNewObjectIds(FDatabaseData, defs);
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
}

// Builds the index definitions first and only then renumbers them, because the manager creates its
// own definition objects from the ones passed in.
void TORBTableData::CreateIndexManager(const TORBIndexDefs& index_defs) {
  if (FIndexManager == nullptr) FIndexManager = std::make_unique<TORBBaseIndexManager>(this, nullptr);
  FIndexManager->CreateIndexDefs(index_defs);
  GiveNewObjectIds(FDatabaseData, FIndexManager->IndexDefs());
}

// All types are checked before anything is changed, so a definition that is not PK, Unique,
// NotNull or Check raises and leaves the existing constraint manager untouched.
void TORBTableData::CreateConstraintManager(const TORBConstraintDefs& constraint_defs) {
  for (int32_t i = 0; i < constraint_defs.GetCount(); ++i) {
    const TORBConstraintType type = constraint_defs.GetDef(i)->GetConstraintType();
    if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
      RaiseORB(kErrUnsupportedConstraint, kMsgNotImplemented);
  }
  if (FConstraintManager == nullptr) FConstraintManager = std::make_unique<TORBBaseConstraintManager>(this);
  TORBConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  defs.Assign(constraint_defs);
  // The table name is converted to the ANSI code page once and then shared by every constraint
  // definition.
  const std::string table_name = WideToAnsi(FTableName);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    TORBConstraintDef* def = defs.GetDef(i);
    def->FObjectID = FDatabaseData->GetNewObjectId();
    // The type check above limits the else branch to ctNotNull and ctCheck definitions, and both
    // are set through TORBConstraintDefNotNull.
    if (def->GetConstraintType() == ctPK || def->GetConstraintType() == ctUnique)
      static_cast<TORBConstraintDefUnique*>(def)->SetTableName(table_name);
    else
      static_cast<TORBConstraintDefNotNull*>(def)->SetTableName(table_name);
  }
  // Runs only after every constraint has received its new id. Auto names are filled in last.
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

// Raises when there is no field manager or it holds zero fields. Otherwise it returns the
// in-memory record size from the field manager.
int32_t TORBTableData::GetRecordBufferSize() const {
  if (FFieldManager == nullptr || FFieldManager->FieldDefs().GetCount() == 0)
    RaiseORB(kErrNoFieldsSpecified, "Error creating table - no fields were specified");
  return FFieldManager->GetMemoryRecordBufferSize();
}

// Unlike GetRecordBufferSize, this does not raise on a table without fields; it gives the cursor a
// size of 0 and an offset of 0. Field values start right after the null bitmap, so the offset
// equals the bitmap's size.
void TORBTableData::InitCursor(TORBCursorInterface* cursor) {
  const bool has_fields = FFieldManager != nullptr && FFieldManager->FieldDefs().GetCount() > 0;
  cursor->SetRecordBufferSize(has_fields ? GetRecordBufferSize() : 0);
  cursor->SetFieldValuesOffset(has_fields ? FFieldManager->FieldDefs().GetNullBitmapSize() : 0);
}

// Inside a transaction the pending page changes are left alone, to be settled by the transaction.
// Without a page manager both calls do nothing.
void TORBTableData::ApplyChanges(int32_t session_id, bool in_transaction) {
  if (!in_transaction && FPageManager != nullptr) FPageManager->ApplyChanges(session_id);
}

void TORBTableData::CancelChanges(int32_t session_id, bool in_transaction) {
  if (!in_transaction && FPageManager != nullptr) FPageManager->CancelChanges(session_id);
}

// Raises whenever any cursor is registered and design mode is off. The caller's own cursor counts
// too if it was registered through OpenTable.
void TORBTableData::DeleteTable(TORBCursorInterface* /*cursor*/, bool design_mode) {
  TORBTableDataLock lock(this);
  if (!design_mode && !FCursorList.empty())
    RaiseORB(kErrDeleteOpenTable, "Cannot delete table '%s'. Table is open by another dataset", {FTableName});
}

// A null cursor empties the indexes under the system session.
void TORBTableData::EmptyTable(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  if (FFieldManager != nullptr) FFieldManager->InitLastAutoIncValues();
  if (FIndexManager != nullptr)
    FIndexManager->EmptyAllIndexes(cursor != nullptr ? cursor->GetSessionID() : TORBPageManager::kSystemSession);
}

void TORBTableData::RenameTable(const std::u16string& new_table_name, TORBCursorInterface* /*cursor*/) {
  TORBTableDataLock lock(this);
  // The check also counts the caller's own cursor if it is registered.
  if (!FCursorList.empty())
    RaiseORB(kErrRenameOpenTable, "Cannot rename table '%s'. Table is open by another dataset", {FTableName});
  FTableName = new_table_name;
}

void TORBTableData::OpenTable(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // A cursor is registered at most once, so a single CloseTable removes it. Closing a cursor that
  // is not registered does nothing.
  if (std::find(FCursorList.begin(), FCursorList.end(), cursor) == FCursorList.end()) FCursorList.push_back(cursor);
}

void TORBTableData::CloseTable(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  std::erase(FCursorList, cursor);
}

void TORBTableData::RenameField(const std::u16string& field_name, const std::u16string& new_field_name) {
  TORBTableDataLock lock(this);
  // Dereferences FFieldManager without a check, so CreateFieldManager must have run first.
  TORBFieldDefs& defs = FFieldManager->FieldDefs();
  TORBFieldDef* field = defs.GetFieldDefByName(std::u16string_view(field_name));
  if (field == nullptr) RaiseORB(kErrRenameFieldNotFound, "Field '%s' not found", {field_name});
  TORBFieldDef* existing = defs.GetFieldDefByName(std::u16string_view(new_field_name));
  // A change of letter case alone renames the field to itself.
  if (existing != nullptr && existing != field)
    RaiseORB(kErrRenameFieldExists, "Cannot rename field '%s'. Field '%s' already exists",
             {field_name, new_field_name});
  field->SetName(std::u16string_view(new_field_name));
  // The index manager is told the old and new names only after the field itself has been renamed.
  if (FIndexManager != nullptr) FIndexManager->RenameField(field_name, new_field_name);
}

int32_t TORBTableData::AddIndex(const TORBIndexDef& index_def, TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // CreateIndex works through the cursor, so the cursor's position is saved here and restored on
  // every path out.
  const TORBCursorPosition saved = cursor->SavePosition();
  int32_t index_id = -1;
  try {
    index_id = FIndexManager->CreateIndex(cursor, index_def);
    const TORBIndexDef* created = static_cast<TORBIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(index_id));
    // A constraint is derived only for a non-temporary index created through a non-temporary
    // cursor.
    if (!created->FTemporary && !cursor->IsTemporary() && FConstraintManager != nullptr) {
      try {
        FConstraintManager->AddConstraintFromIndex(*created);
      } catch (...) {
        // No index without the constraint it implies.
        try {
          // The constraint is removed before the index is dropped. Errors during cleanup are
          // swallowed so that the rethrow passes on the original failure.
          FConstraintManager->DeleteConstraintForIndexID(index_id);
          FIndexManager->DropIndex(cursor->GetSessionID(), index_id);
        } catch (...) {
        }
        throw;
      }
    }
  } catch (...) {
    cursor->RestorePosition(saved);
    throw;
  }
  cursor->RestorePosition(saved);
  return index_id;
}

void TORBTableData::DeleteIndex(int32_t index_id, TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // An unknown id yields a null definition. Then no constraint is touched, but DropIndex is still
  // called.
  const TORBIndexDef* def = static_cast<TORBIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(index_id));
  const bool temporary_cursor = cursor != nullptr && cursor->IsTemporary();
  if (def != nullptr && !def->FTemporary && !temporary_cursor && FConstraintManager != nullptr)
    FConstraintManager->DeleteConstraintForIndexID(index_id);
  // A null cursor drops the index under the system session.
  FIndexManager->DropIndex(cursor != nullptr ? cursor->GetSessionID() : TORBPageManager::kSystemSession, index_id);
}

void TORBTableData::EmptyIndex(int32_t index_id, int32_t session_id) {
  TORBTableDataLock lock(this);
  FIndexManager->EmptyIndex(session_id, index_id);
}

void TORBTableData::DeleteAllIndexes(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // Always deletes whichever index is at position 0, because each DeleteIndex shrinks the
  // collection; indexing by a counter would skip entries.
  while (FIndexManager->IndexDefs().GetCount() > 0)
    DeleteIndex(FIndexManager->IndexDefs().GetIndexDef(0)->FObjectID, cursor);
}

void TORBTableData::EmptyAllIndexes(int32_t session_id) {
  TORBTableDataLock lock(this);
  FIndexManager->EmptyAllIndexes(session_id);
}

std::u16string TORBTableData::FindOrCreateIndex(TORBCursorInterface* cursor,
                                                const std::vector<std::u16string>& field_names,
                                                const std::vector<std::u16string>& asc_desc_list,
                                                const std::vector<std::u16string>& case_sensitivity_list,
                                                bool& is_created) {
  TORBTableDataLock lock(this);
  const TORBCursorPosition saved = cursor->SavePosition();
  std::u16string name;
  try {
    // The index manager sets is_created.
    const int32_t index_id =
        FIndexManager->FindOrCreateIndex(cursor, field_names, asc_desc_list, case_sensitivity_list, is_created);
    const TORBMetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(index_id);
    // A missing id raises inside the try, so pending changes are cancelled and the position is
    // restored like on any other failure.
    if (def == nullptr) RaiseORB(kErrIndexIDNotFound, "Cannot find index by ID = %d", {index_id});
    name = def->GetWideName();
    ApplyChanges(cursor->GetSessionID(), cursor->InTransaction());
  } catch (...) {
    // Cancel errors are swallowed so that the original exception is the one that propagates.
    try {
      CancelChanges(cursor->GetSessionID(), cursor->InTransaction());
    } catch (...) {
    }
    cursor->RestorePosition(saved);
    throw;
  }
  cursor->RestorePosition(saved);
  return name;
}

bool TORBTableData::IndexExists(TORBCursorInterface* cursor, const std::vector<std::u16string>& field_names,
                                const std::vector<std::u16string>& asc_desc_list,
                                const std::vector<std::u16string>& case_sensitivity_list) {
  TORBTableDataLock lock(this);
  return FIndexManager->IsIndexExists(cursor, field_names, asc_desc_list, case_sensitivity_list);
}

bool TORBTableData::IsUniqueConstraintFailed(int32_t session_id, int32_t index_id, const uint8_t* new_record_buffer,
                                             const uint8_t* old_record_buffer, bool to_insert,
                                             const TORBPageItemID& /*record_id*/) {
  TORBTableDataLock lock(this);
  // An empty table cannot hold a conflicting key, so the index is never opened.
  if (InternalGetRecordCount(session_id) == 0) return false;
  TORBIndex* index = FIndexManager->OpenIndex(index_id);
  if (to_insert) return !index->CanInsertRecord(session_id, new_record_buffer);
  // For an update the index gets both buffers, so the record's own old key is not counted as a
  // conflict.
  return !index->CanUpdateRecord(session_id, old_record_buffer, new_record_buffer);
}

bool TORBTableData::CheckConstraints(int32_t session_id, const uint8_t* new_record_buffer,
                                     const uint8_t* old_record_buffer, bool to_insert,
                                     const TORBPageItemID& current_record_id, bool raise_exception,
                                     bool check_unique_indexes) {
  TORBTableDataLock lock(this);
  // A table without a constraint manager passes every check.
  if (FConstraintManager == nullptr) return true;
  return FConstraintManager->CheckConstraints(session_id, new_record_buffer, old_record_buffer, to_insert,
                                              current_record_id, raise_exception, check_unique_indexes);
}

// Does nothing for a null buffer or a missing field manager. BLOB, CLOB and wide CLOB fields are
// cleared by their position in the field definitions.
void TORBTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* record_buffer) {
  if (FFieldManager == nullptr || record_buffer == nullptr) return;
  const TORBFieldDefs& defs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TORBBaseFieldType type = defs.GetDef(i)->FBaseFieldType;
    if (type == bftBlob || type == bftClob || type == bftWideClob) ClearBLOBFieldInRecordBuffer(i, record_buffer);
  }
}

bool TORBTableData::FindKey(TORBCursorInterface* cursor, const TORBScanCondition& condition) {
  TORBTableDataLock lock(this);
  TORBScanCondition key = condition;
  // An IndexID of -1 in the condition means the cursor's current index is used.
  if (key.IndexID == -1) key.IndexID = cursor->GetIndexID();
  const TORBCursorPosition saved = cursor->SavePosition();
  try {
    TORBPageItemID found{};
    // Searches from the first record forward. On a miss the cursor is restored to where it was.
    if (!FindRecord(cursor, nullptr, &key, true, true, &found, nullptr, false)) {
      cursor->RestorePosition(saved);
      return false;
    }
    cursor->SetFirstPosition(false);
    cursor->SetLastPosition(false);
    // Unlike Locate, a hit moves only the record ID and does not reload the record buffer.
    cursor->SetCurrentRecordID(found);
    return true;
  } catch (...) {
    cursor->RestorePosition(saved);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Record bitmaps

void TORBTableData::InitRecordBitmap(TORBRecordBitmap* bitmap, int32_t index_id) {
  // Stamps the bitmap with the table state at build time. A cursor in natural order (index -1)
  // gets a record-ID bitmap; a cursor on, say, index 7 gets an index-based bitmap with FIndexID 7.
  bitmap->Clear();
  bitmap->FTableState = FRecordManager->FTableState;
  bitmap->FIndexBased = index_id != -1;
  bitmap->FIndexID = index_id;
}

void TORBTableData::RefreshCursorRecordBitmap(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  TORBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  if (bitmap == nullptr) return;
  // Rebuilds an active bitmap that is outdated, or builds one that was never built for a
  // restricted view. An inactive bitmap of an unrestricted view stays as it is.
  if ((bitmap->FActive && bitmap->GetOutdated()) || (!bitmap->FActive && cursor->IsViewRestricted()))
    BuildCursorRecordBitmap(cursor);
}

void TORBTableData::BuildCursorRecordBitmap(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  TORBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  InitRecordBitmap(bitmap, cursor->GetIndexID());
  const int32_t session_id = cursor->GetSessionID();
  // Only a record-ID bitmap is sized up front, to the bitmap record count for the session.
  if (!bitmap->FIndexBased) bitmap->SetSize(GetBitmapRecordCount(session_id));
  if (InternalGetRecordCount(session_id) > 0) {
    const TORBCursorPosition saved = cursor->SavePosition();
    try {
      // A forward fill from the start with no record ID output. The scan runs through the cursor,
      // so the position is restored afterwards. On failure the partial bitmap is cleared before
      // the exception continues.
      FindRecord(cursor, nullptr, nullptr, true, true, nullptr, bitmap, true);
    } catch (...) {
      cursor->RestorePosition(saved);
      bitmap->Clear();
      throw;
    }
    cursor->RestorePosition(saved);
  }
  // Complete, also for an empty table.
  bitmap->FActive = true;
}

int64_t TORBTableData::GetBitmapRecNoByIndexPosition(int32_t index_id, const TORBIndexPosition& position) {
  return FIndexManager->OpenIndex(index_id)->GetBitNoByIndexPosition(position);
}

void TORBTableData::GetIndexPositionByBitmapRecNo(int32_t index_id, int64_t bit_no, TORBIndexPosition& position) {
  FIndexManager->OpenIndex(index_id)->GetIndexPositionByBitNo(bit_no, position);
}

bool TORBTableData::GetIndexPositionByRecordID(int32_t session_id, int32_t index_id, const TORBPageItemID& record_id,
                                               TORBIndexPosition& position) {
  // The buffer is at least one byte long, so data() points to storage even when the record size is
  // 0. The record is read first because the index locates a position from the key values in the
  // buffer.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(FRecordManager->FRecordBufferSize, 1)));
  if (ReadRecordByID(session_id, record_id, buffer.data()) != grrOK) return false;
  return FIndexManager->OpenIndex(index_id)->GetIndexPosition(session_id, record_id, buffer.data(), position);
}

void TORBTableData::GetRecordIDByIndexPosition(int32_t session_id, int32_t index_id,
                                               const TORBIndexPosition& position, TORBPageItemID& record_id) {
  FIndexManager->OpenIndex(index_id)->GetRecordIDByIndexPosition(session_id, position, record_id);
}

void TORBTableData::UpdateCursorBitmap(TORBCursorInterface* cursor) {
  TORBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  if (bitmap == nullptr || !bitmap->FActive) return;
  // An index-based bitmap is cleared rather than patched for a single changed record. A record-ID
  // bitmap shows or hides the current record according to its visibility.
  if (bitmap->FIndexBased) {
    bitmap->Clear();
    return;
  }
  if (IsRecordVisible(cursor))
    bitmap->ShowRecord(cursor->GetCurrentRecordID());
  else
    bitmap->HideRecord(cursor->GetCurrentRecordID());
}

// ---------------------------------------------------------------------------
// Visibility

bool TORBTableData::IsRecordInRange(TORBCursorInterface* cursor) {
  // Without a range every record is in range. Each bound is compared on its own count of leading
  // key fields, and a missing bound buffer leaves that side open. At the start bound, an equal
  // comparison (0) rejects the record only when the start is exclusive; otherwise only a record
  // below the bound (order < 0) is rejected. The end bound is the mirror of this.
  if (!cursor->IsRangeApplied()) return true;
  TORBIndex* index = FIndexManager->OpenIndex(cursor->GetIndexID());
  const uint8_t* record = cursor->GetCurrentRecordBuffer();
  if (const uint8_t* start = cursor->GetRangeStartBuffer()) {
    const int order = index->CompareRecordBuffersByIndex(record, start, cursor->GetRangeStartKeyFieldCount());
    if (cursor->GetRangeStartExclusive() ? order <= 0 : order < 0) return false;
  }
  if (const uint8_t* end = cursor->GetRangeEndBuffer()) {
    const int order = index->CompareRecordBuffersByIndex(record, end, cursor->GetRangeEndKeyFieldCount());
    if (cursor->GetRangeEndExclusive() ? order >= 0 : order > 0) return false;
  }
  return true;
}

// Checks are made in this order: range, filter expression, SQL filter expression, record filter
// callback. The first one that fails hides the record.
bool TORBTableData::IsRecordVisible(TORBCursorInterface* cursor) {
  if (!IsRecordInRange(cursor)) return false;
  if (TORBExpression* filter = cursor->GetFilterExpression(); filter != nullptr && !filter->GetResult()) return false;
  if (TORBExpression* filter = cursor->GetSQLFilterExpression(); filter != nullptr && !filter->GetResult())
    return false;
  if (cursor->HasRecordFilter() && !cursor->FilterRecord(cursor->GetCurrentRecordBuffer())) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Navigation

TORBGetRecordResult TORBTableData::ReadRecordByID(int32_t session_id, const TORBPageItemID& record_id,
                                                  uint8_t* record_buffer) {
  TORBNavigationInfo info;
  // With grmCurrent, InternalGetRecordBuffer always uses the record manager, whatever IndexID
  // holds.
  info.GetRecordMode = grmCurrent;
  info.RecordID = record_id;
  info.RecordBuffer = record_buffer;
  InternalGetRecordBuffer(session_id, info, nullptr, FRecordManager->FTableState);
  return info.GetRecordResult;
}

bool TORBTableData::ReadStoredRecord(TORBCursorInterface* cursor, const TORBPageItemID& record_id,
                                     uint8_t* record_buffer, TORBGetRecordResult& result) {
  TORBTableDataLock lock(this);
  result = ReadRecordByID(cursor->GetSessionID(), record_id, record_buffer);
  // Always returns true; the outcome of the read is reported through result.
  return true;
}

void TORBTableData::InternalGetRecordBuffer(int32_t session_id, TORBNavigationInfo& navigation_info,
                                            TORBIndexPositionCache* cache, int32_t table_state) {
  if (FRecordManager == nullptr) RaiseORB(kErrNoRecordManager, kMsgNilPointer);
  if (FIndexManager == nullptr) RaiseORB(kErrNoIndexManager, kMsgNilPointer);
  if (navigation_info.RecordBuffer == nullptr) RaiseORB(kErrNoRecordBuffer, kMsgNilPointer);
  // Example: IndexID 3 with grmNext goes to the index manager with the position cache and table
  // state. A grmCurrent read, or any read with IndexID -1, goes to the record manager.
  if (navigation_info.IndexID != -1 && navigation_info.GetRecordMode != grmCurrent)
    FIndexManager->GetRecordBuffer(session_id, navigation_info, cache, table_state);
  else
    FRecordManager->GetRecordBuffer(session_id, navigation_info);
}

TORBGetRecordResult TORBTableData::GetRecordBuffer(TORBCursorInterface* cursor, TORBGetRecordMode mode) {
  TORBTableDataLock lock(this);
  // An empty table reports EOF for every mode, including grmCurrent, without navigating.
  if (InternalGetRecordCount(cursor->GetSessionID()) == 0) return grrEOF;
  return GetRecordBufferOfRecords(cursor, mode);
}

TORBGetRecordResult TORBTableData::GetRecordBufferOfRecords(TORBCursorInterface* cursor, TORBGetRecordMode mode) {
  assert(FDatabaseData == nullptr || FDatabaseData->CSect().HeldByCurrentThread());
  const int32_t session_id = cursor->GetSessionID();
  // A distinct buffer is held only when moving away from an actual record. At BOF or EOF there is
  // no record being left, so none is read.
  if (cursor->IsDistinctApplied() && mode != grmCurrent && !cursor->GetFirstPosition() &&
      !cursor->GetLastPosition()) {
    // The record being left, for the distinct search to compare against.
    std::vector<uint8_t> distinct(static_cast<size_t>(std::max(FRecordManager->FRecordBufferSize, 1)));
    // If the record being left cannot be read, the move fails with grrError.
    if (ReadRecordByID(session_id, cursor->GetCurrentRecordID(), distinct.data()) != grrOK) return grrError;
    TDistinctBufferHold hold(cursor, distinct.data());
    return InternalFindOrGetRecordBuffer(cursor, mode);
  }
  return InternalFindOrGetRecordBuffer(cursor, mode);
}

TORBGetRecordResult TORBTableData::InternalFindOrGetRecordBuffer(TORBCursorInterface* cursor,
                                                                 TORBGetRecordMode mode) {
  const int32_t session_id = cursor->GetSessionID();
  const bool restricted = cursor->IsViewRestricted();
  // Restricted views step through FindRecord instead of plain navigation. Moving forward past EOF,
  // or backward past BOF, stops at once.
  if (mode != grmCurrent && restricted) {
    const bool forward = mode == grmNext;
    if (forward && cursor->GetLastPosition()) return grrEOF;
    if (!forward && cursor->GetFirstPosition()) return grrBOF;
    // Distinct views are served by their bitmap, which the index thins out.
    if (cursor->IsDistinctApplied()) RefreshCursorRecordBitmap(cursor);
    // From BOF going forward the search restarts at the beginning; from EOF going backward it
    // restarts at the end.
    const bool restart = forward ? cursor->GetFirstPosition() : cursor->GetLastPosition();
    TORBPageItemID found{};
    if (FindRecord(cursor, nullptr, nullptr, restart, forward, &found, cursor->GetRecordBitmap(), false)) {
      const TORBGetRecordResult read = ReadRecordByID(session_id, found, cursor->GetCurrentRecordBuffer());
      if (read != grrOK) return read;
      cursor->SetCurrentRecordID(found);
      cursor->SetFirstPosition(false);
      cursor->SetLastPosition(false);
      return grrOK;
    }
    // When nothing more is visible, the cursor parks at EOF after a forward move or at BOF after a
    // backward move.
    cursor->SetFirstPosition(!forward);
    cursor->SetLastPosition(forward);
    return forward ? grrEOF : grrBOF;
  }
  TORBNavigationInfo info;
  info.GetRecordMode = mode;
  info.IndexID = cursor->GetIndexID();
  info.RecordID = cursor->GetCurrentRecordID();
  info.RecordBuffer = cursor->GetCurrentRecordBuffer();
  info.FirstPosition = cursor->GetFirstPosition();
  info.LastPosition = cursor->GetLastPosition();
  InternalGetRecordBuffer(session_id, info, cursor->GetIndexPositionCache(), FRecordManager->FTableState);
  // Any non-OK result, or any read in an unrestricted view, updates the cursor's position. A
  // grmCurrent read of a record that the restricted view hides returns grrError and leaves the
  // cursor's ID and flags unchanged.
  if (info.GetRecordResult != grrOK || !restricted || IsRecordVisible(cursor)) {
    cursor->SetCurrentRecordID(info.RecordID);
    cursor->SetFirstPosition(info.FirstPosition);
    cursor->SetLastPosition(info.LastPosition);
    return info.GetRecordResult;
  }
  return grrError;
}

// ---------------------------------------------------------------------------
// Record search

bool TORBTableData::FindRecord(TORBCursorInterface* cursor, TORBExpression* search_expression,
                               const TORBScanCondition* key_condition, bool restart, bool go_forward,
                               TORBPageItemID* record_id, TORBRecordBitmap* bitmap, bool fill_bitmap) {
  TORBTableDataLock lock(this);
  // An active, current bitmap answers a plain walk through the view alone
  // (an empty table leaves it empty), without asking for the row count: on
  // a shared file that is a read step of its own at every row.
  const bool plain_walk = search_expression == nullptr && key_condition == nullptr;
  if (bitmap != nullptr && plain_walk && !fill_bitmap && bitmap->FActive && !bitmap->GetOutdated())
    return FindRecordInBitmap(cursor, restart, go_forward, record_id, bitmap);
  // Any other request on an empty table finds nothing and leaves the bitmap untouched.
  if (InternalGetRecordCount(cursor->GetSessionID()) == 0) return false;
  // A fill, or an active bitmap that has become outdated, starts again from a cleared bitmap
  // stamped with the current table state.
  if (bitmap != nullptr && (fill_bitmap || (bitmap->FActive && bitmap->GetOutdated())))
    InitRecordBitmap(bitmap, cursor->GetIndexID());
  const bool found =
      FindRecordByScan(cursor, search_expression, key_condition, restart, go_forward, record_id, bitmap, fill_bitmap);
  if (bitmap != nullptr && fill_bitmap) {
    bitmap->FActive = true;
    // The distinct rule is applied only after a fill that started from the beginning, over the
    // first GetDistinctFieldCount key fields of the cursor's index.
    if (restart && cursor->IsDistinctApplied() && cursor->GetIndexID() != -1)
      FIndexManager->OpenIndex(cursor->GetIndexID())
          ->ApplyDistinctToRecordBitmap(cursor->GetSessionID(), bitmap, cursor->GetDistinctFieldCount());
  }
  return found;
}

bool TORBTableData::FindRecordInBitmap(TORBCursorInterface* cursor, bool restart, bool go_forward,
                                       TORBPageItemID* record_id, TORBRecordBitmap* bitmap) {
  const int32_t session_id = cursor->GetSessionID();
  TORBPageItemID found{};
  // In an index-based bitmap, bits stand for index positions, so the cursor's record ID must be
  // mapped to its position first. If the current record cannot be read, the search fails. A
  // restart passes no current position.
  if (bitmap->FIndexBased) {
    TORBIndex* index = FIndexManager->OpenIndex(bitmap->FIndexID);
    std::unique_ptr<TORBIndexPosition> current;
    if (!restart) {
      current = index->CreateIndexPosition();
      if (!GetIndexPositionByRecordID(session_id, bitmap->FIndexID, cursor->GetCurrentRecordID(), *current))
        return false;
    }
    std::unique_ptr<TORBIndexPosition> found_position = index->CreateIndexPosition();
    if (!bitmap->FindRecord(restart, go_forward, current.get(), *found_position, bitmap->FIndexID)) return false;
    index->GetRecordIDByIndexPosition(session_id, *found_position, found);
  } else if (!bitmap->FindRecord(restart, go_forward, cursor->GetCurrentRecordID(), found)) {
    return false;
  }
  if (record_id != nullptr) *record_id = found;
  return true;
}

bool TORBTableData::FindRecordByScan(TORBCursorInterface* cursor, TORBExpression* search_expression,
                                     const TORBScanCondition* key_condition, bool restart, bool go_forward,
                                     TORBPageItemID* record_id, TORBRecordBitmap* bitmap, bool fill_bitmap) {
  // A new search object is built for every call, bound to this table and the cursor.
  TORBRecordSearch search(this, cursor);
  return search.Run(search_expression, key_condition, restart, go_forward, record_id, bitmap, fill_bitmap);
}

bool TORBTableData::Locate(TORBCursorInterface* cursor, TORBExpression* search_expression) {
  TORBTableDataLock lock(this);
  if (search_expression == nullptr) RaiseORB(kErrLocateNoExpression, kMsgNilPointer);
  const TORBCursorPosition saved = cursor->SavePosition();
  try {
    TORBPageItemID found{};
    // Searches from the first record forward.
    if (!FindRecord(cursor, search_expression, nullptr, true, true, &found, nullptr, false)) {
      cursor->RestorePosition(saved);
      return false;
    }
    cursor->SetFirstPosition(false);
    cursor->SetLastPosition(false);
    cursor->SetCurrentRecordID(found);
    // After a hit the record buffer is reloaded. If that read fails, the method returns false but
    // leaves the cursor on the found record.
    return GetRecordBuffer(cursor, grmCurrent) == grrOK;
  } catch (...) {
    cursor->RestorePosition(saved);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Counting and numbering

int64_t TORBTableData::GetRecordCount(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // A restricted view counts the bits of its bitmap, which is built or refreshed first. Otherwise
  // it counts the table's records for the session.
  if (cursor->IsViewRestricted()) {
    RefreshCursorRecordBitmap(cursor);
    return cursor->GetRecordBitmap()->GetRecordCount();
  }
  return InternalGetRecordCount(cursor->GetSessionID());
}

void TORBTableData::SetRecNo(TORBCursorInterface* cursor, int64_t rec_no) {
  TORBTableDataLock lock(this);
  const int64_t count = GetRecordCount(cursor);
  if (count <= 0) return;
  // Record numbers are 1-based and clamped to the count; with 10 records, 0 becomes 1 and 25
  // becomes 10. An empty view leaves the cursor untouched.
  rec_no = std::clamp<int64_t>(rec_no, 1, count);
  const int32_t session_id = cursor->GetSessionID();
  const int32_t index_id = cursor->GetIndexID();
  TORBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  const bool restricted = cursor->IsViewRestricted();
  TORBPageItemID record_id{};
  // The route depends on the view: an index-based bitmap maps the number to an index position and
  // then to a record ID; a record-ID bitmap maps it directly; an index counts in key order; and
  // natural order uses the table's own numbering.
  if (restricted && bitmap->FIndexBased) {
    TORBIndex* index = FIndexManager->OpenIndex(bitmap->FIndexID);
    std::unique_ptr<TORBIndexPosition> position = index->CreateIndexPosition();
    bitmap->GetIndexPosByRecNo(bitmap->FIndexID, rec_no, *position);
    index->GetRecordIDByIndexPosition(session_id, *position, record_id);
  } else if (restricted) {
    record_id = bitmap->GetRecordIDByRecNo(rec_no);
  } else if (index_id != -1) {
    record_id = FIndexManager->OpenIndex(index_id)->GetRecordIDByRecNo(session_id, rec_no);
  } else {
    record_id = InternalSetRecNo(session_id, rec_no);
  }
  cursor->SetFirstPosition(false);
  cursor->SetLastPosition(false);
  cursor->SetCurrentRecordID(record_id);
}

int64_t TORBTableData::GetRecNo(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // Returns -1 at BOF, at EOF and for an empty view.
  if (cursor->GetFirstPosition() || cursor->GetLastPosition()) return -1;
  if (GetRecordCount(cursor) == 0) return -1;
  const int32_t session_id = cursor->GetSessionID();
  const bool restricted = cursor->IsViewRestricted();
  TORBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  if (restricted) RefreshCursorRecordBitmap(cursor);
  const TORBPageItemID record_id = cursor->GetCurrentRecordID();
  if (cursor->GetIndexID() != -1) {
    // Index lookups need the record's key values, so the record is read first. A record that
    // cannot be read gives -1.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(FRecordManager->FRecordBufferSize, 1)));
    if (ReadRecordByID(session_id, record_id, buffer.data()) != grrOK) return -1;
    if (restricted && bitmap->FIndexBased) {
      TORBIndex* index = FIndexManager->OpenIndex(bitmap->FIndexID);
      std::unique_ptr<TORBIndexPosition> position = index->CreateIndexPosition();
      if (!index->GetIndexPosition(session_id, record_id, buffer.data(), *position)) return -1;
      return bitmap->GetRecNoByIndexPos(bitmap->FIndexID, *position);
    }
    if (restricted) return bitmap->GetRecNoByRecordID(record_id);
    return FIndexManager->OpenIndex(cursor->GetIndexID())->GetRecNoByRecordID(session_id, record_id, buffer.data());
  }
  if (restricted) return bitmap->GetRecNoByRecordID(record_id);
  return InternalGetRecNo(session_id, record_id);
}

// ---------------------------------------------------------------------------
// Record changes

bool TORBTableData::InsertRecord(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  const int32_t session_id = cursor->GetSessionID();
  const bool in_transaction = cursor->InTransaction();
  const TORBPageItemID old_id = cursor->GetCurrentRecordID();
  TORBPageItemID record_id{};
  bool stored = false;
  try {
    // The record is stored first, and the cursor must carry its new ID before the indexes are
    // updated. If AddRecord refuses, nothing has been stored: the changes are cancelled and the
    // cursor keeps its old ID.
    if (!FRecordManager->AddRecord(session_id, cursor->GetCurrentRecordBuffer(), record_id)) {
      CancelChanges(session_id, in_transaction);
      return false;
    }
    stored = true;
    cursor->SetCurrentRecordID(record_id);
    FIndexManager->InsertRecord(cursor);
  } catch (...) {
    // The index manager has undone its own part; take the record out again.
    try {
      if (stored) FRecordManager->RemoveAddedRecord(session_id, record_id);
    } catch (...) {
    }
    // Cleanup errors are swallowed and the cursor goes back to its previous ID before the original
    // exception is rethrown.
    cursor->SetCurrentRecordID(old_id);
    try {
      CancelChanges(session_id, in_transaction);
    } catch (...) {
    }
    throw;
  }
  // Shows or hides the new record in a record-ID bitmap, and clears BOF and EOF because the cursor
  // now sits on that record.
  UpdateCursorBitmap(cursor);
  cursor->SetFirstPosition(false);
  cursor->SetLastPosition(false);
  ApplyChanges(session_id, in_transaction);
  return true;
}

bool TORBTableData::UpdateRecord(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  const int32_t session_id = cursor->GetSessionID();
  const bool in_transaction = cursor->InTransaction();
  const TORBPageItemID record_id = cursor->GetCurrentRecordID();
  // Records how far the update got, so that undo reverts only the finished steps, in reverse
  // order.
  enum { kNothing, kOldKeysRemoved, kRecordStored } done = kNothing;
  auto undo = [&]() noexcept {
    if (done == kRecordStored) {
      try {
        // Puts the edit record buffer back over the stored record.
        FRecordManager->UpdateRecord(session_id, cursor->GetEditRecordBuffer(), record_id);
      } catch (...) {
      }
    }
    if (done >= kOldKeysRemoved) FIndexManager->UndoUpdateRecord(cursor, true);
    try {
      CancelChanges(session_id, in_transaction);
    } catch (...) {
    }
  };
  try {
    // The first index call (true) runs before the record is written and the second (false) after
    // it. A refused write undoes the first call and returns false.
    FIndexManager->UpdateRecord(cursor, true);
    done = kOldKeysRemoved;
    if (!FRecordManager->UpdateRecord(session_id, cursor->GetCurrentRecordBuffer(), record_id)) {
      undo();
      return false;
    }
    done = kRecordStored;
    FIndexManager->UpdateRecord(cursor, false);
  } catch (...) {
    undo();
    throw;
  }
  UpdateCursorBitmap(cursor);
  ApplyChanges(session_id, in_transaction);
  return true;
}

bool TORBTableData::DeleteRecord(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  const int32_t session_id = cursor->GetSessionID();
  const bool in_transaction = cursor->InTransaction();
  // BLOB fields in the current buffer are cleared before anything else happens.
  ClearBLOBFieldsInRecordBuffer(cursor->GetCurrentRecordBuffer());

  // Where the cursor goes afterwards: the next record of its view, else the
  // prior one, else BOF.
  const TORBCursorPosition saved = cursor->SavePosition();
  // The default, with the first-position flag set and an empty record ID, leaves the cursor at BOF
  // when no neighbour is visible.
  TORBCursorPosition after{true, false, TORBPageItemID{}};
  {
    std::vector<uint8_t> scratch(static_cast<size_t>(std::max(FRecordManager->FRecordBufferSize, 1)));
    // The probing moves read into a copy of the record through TBufferSwap, so the cursor's real
    // buffer still holds the record to delete. The position is restored before deleting.
    std::copy_n(cursor->GetCurrentRecordBuffer(), FRecordManager->FRecordBufferSize, scratch.data());
    TBufferSwap swap(cursor, scratch.data());
    try {
      if (InternalFindOrGetRecordBuffer(cursor, grmNext) == grrOK) {
        after = cursor->SavePosition();
      } else {
        cursor->RestorePosition(saved);
        if (InternalFindOrGetRecordBuffer(cursor, grmPrior) == grrOK) after = cursor->SavePosition();
      }
    } catch (...) {
      cursor->RestorePosition(saved);
      throw;
    }
    cursor->RestorePosition(saved);
  }

  TORBRecordBitmap* bitmap = cursor->GetRecordBitmap();
  // Taken before the delete changes the table. If the bitmap was current, hiding the one deleted
  // record keeps it exact, so it is restamped below instead of being rebuilt. Distinct bitmaps
  // keep their old stamp.
  const bool bitmap_current = bitmap != nullptr && bitmap->FActive && !bitmap->GetOutdated();
  bool indexes_done = false;
  try {
    // Indexes are removed before the record. If the record manager refuses, the index removal is
    // undone and the cursor stays on the record.
    indexes_done = FIndexManager->DeleteRecord(cursor);
    if (!FRecordManager->DeleteRecord(session_id, saved.RecordID)) {
      if (indexes_done) FIndexManager->UndoDeleteRecord(cursor);
      CancelChanges(session_id, in_transaction);
      return false;
    }
  } catch (...) {
    if (indexes_done) FIndexManager->UndoDeleteRecord(cursor);
    try {
      CancelChanges(session_id, in_transaction);
    } catch (...) {
    }
    throw;
  }
  if (bitmap != nullptr && bitmap->FActive) {
    if (bitmap->FIndexBased) {
      bitmap->Clear();
    } else {
      bitmap->HideRecord(saved.RecordID);
      if (bitmap_current && !cursor->IsDistinctApplied()) bitmap->FTableState = FRecordManager->FTableState;
    }
  }
  // Only after a successful delete does the cursor move to the neighbour found earlier.
  cursor->RestorePosition(after);
  ApplyChanges(session_id, in_transaction);
  return true;
}

void TORBTableData::Rollback(int32_t session_id) {
  TORBTableDataLock lock(this);
  if (FIndexManager == nullptr) return;
  // Iterates over a copy, so changes to FCursorList during synchronization cannot invalidate the
  // loop. Only cursors of the given session are synchronized, and their is_changed result is
  // ignored.
  for (TORBCursorInterface* cursor : std::vector<TORBCursorInterface*>(FCursorList)) {
    if (cursor->GetSessionID() != session_id) continue;
    bool is_changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, is_changed);
  }
}

}  // namespace orb
