/*
 * Runs a cursor over a table held by a local session's database data. Opening binds the cursor to
 * a table data object, copies its field, index and constraint definitions and lays out the
 * buffers; closing gives back streams, locks and the table data. Create, delete, empty and rename
 * run through ManageTable, which closes the cursor, works under the database data's lock and
 * closes again, so the cursor ends closed either way. Navigation and searches pass the work to the
 * table data and then stamp the current buffer's bookmark. Caller field numbers are visible
 * numbers, mapped to physical ones under a projection.
 */
#include "engine/cursor/local_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/field_manager.h"
#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/cursor/disk_table_locks.h"
#include "engine/cursor/session_autoinc.h"
#include "engine/cursor/table_checks.h"
#include "engine/data/constraint_manager.h"
#include "engine/data/database_data.h"
#include "engine/data/index.h"
#include "engine/data/index_manager.h"
#include "engine/data/scan_condition.h"
#include "engine/data/table_data.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_table_data.h"
#include "engine/memory/temporary_table_data.h"
#include "engine/platform/clock.h"
#include "engine/platform/text_case.h"
#include "engine/session/local_session.h"
#include "engine/table/memory_manager.h"

namespace orb {

namespace {

constexpr std::string_view kMsgTableNotFound = "Table '%s' not found";
constexpr std::string_view kMsgTableNotFoundName = "Table not found, table name = %s";

// Holds the database data's lock for a scope.
class TDatabaseDataGuard {
 public:
  // Locks in the constructor and unlocks in the destructor, so any return or exception inside the
  // scope releases the lock; copying is deleted so the lock and unlock happen once each.
  explicit TDatabaseDataGuard(TORBDatabaseData* data) : FData(data) { FData->Lock(); }
  ~TDatabaseDataGuard() { FData->Unlock(); }
  TDatabaseDataGuard(const TDatabaseDataGuard&) = delete;
  TDatabaseDataGuard& operator=(const TDatabaseDataGuard&) = delete;

 private:
  TORBDatabaseData* FData;
};

// A record buffer of the memory manager, freed with the scope.
class TScratchBuffer {
 public:
  // A size of zero or less still gets a one-byte block, so the memory manager is never asked for
  // zero bytes: FRecordBufferSize 0 allocates 1 byte.
  explicit TScratchBuffer(int32_t size) : FBuffer(MemoryManager().AllocMem(static_cast<size_t>(std::max(size, 1)))) {}
  ~TScratchBuffer() { MemoryManager().FreeAndNillMem(FBuffer); }
  TScratchBuffer(const TScratchBuffer&) = delete;
  TScratchBuffer& operator=(const TScratchBuffer&) = delete;
  uint8_t* Get() const { return FBuffer; }

 private:
  uint8_t* FBuffer;
};

bool IsBlobType(TORBBaseFieldType type) { return type == bftBlob || type == bftClob || type == bftWideClob; }

}  // namespace

TORBLocalCursor::~TORBLocalCursor() {
  // Closing may raise, and an exception leaving a destructor would end the program, so any error
  // here is dropped.
  try {
    CloseTable();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Opening and closing

TORBDatabaseData* TORBLocalCursor::AcquireDatabaseData() {
  // Only a local session has database data; any other session, or none, raises, and FDatabaseData
  // is set only on success.
  auto* session = dynamic_cast<TORBLocalSession*>(FSession);
  TORBDatabaseData* data = session != nullptr ? session->DatabaseData() : nullptr;
  if (data == nullptr) RaiseORB(kErrCursorNoDatabase, "Cursor has no connected session. Table: '%s'", {FTableName});
  FDatabaseData = data;
  return data;
}

void TORBLocalCursor::OpenTableByFieldDefs(const TORBFieldDefs& field_defs, const TORBIndexDefs& index_defs,
                                           const TORBConstraintDefs& constraint_defs) {
  // An open cursor keeps its table, and the definitions given are then ignored.
  if (FIsOpen) return;
  TORBDatabaseData* data = AcquireDatabaseData();
  TDatabaseDataGuard guard(data);
  TORBTableData* table = data->FindTableData(this);
  if (table == nullptr) {
    // On a disk database a table data object is made for a table not yet loaded, without creating
    // a table. Elsewhere a missing table is an error except in design mode, where it is created
    // from the given definitions.
    if (dynamic_cast<TORBDiskDatabaseData*>(data) != nullptr) {
      table = data->FindOrCreateTableData(this);
    } else {
      if (!FIsDesignMode) RaiseORB(kErrOpenTableNotFound, kMsgTableNotFoundName, {FTableName});
      table = data->FindOrCreateTableData(this);
      table->CreateTable(this, field_defs, index_defs, constraint_defs);
    }
  }
  OpenTable(table);
}

void TORBLocalCursor::OpenTable(TORBTableData* table_data) {
  if (FIsOpen) return;
  FDatabaseData = table_data->DatabaseData();
  TDatabaseDataGuard guard(FDatabaseData);
  FTableData = table_data;
  FIsTemporary = dynamic_cast<const TORBTemporaryTableData*>(table_data) != nullptr;
  // A database that this process may only read makes every table of it
  // read-only, whatever the opener asked for.
  if (FDatabaseData->FReadOnly) FReadOnly = true;
  // If any step fails, the table data closes for this cursor and is forgotten; FIsOpen is set only
  // after every step has passed.
  try {
    // The repairing flag is set before the table data's open so that the open already sees it.
    FTableData->FIsRepairing = FIsRepairing;
    FTableData->OpenTable(this);
    FFirstPosition = true;
    FLastPosition = false;
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
    FBLOBStreams.clear();
    FRecordBitmap = std::make_unique<TORBRecordBitmap>(FTableData);
    // Needs FTableData set above, because the field definitions come from the table's field
    // manager.
    InternalInitFieldDefs();
    // Reapplying the stored index name looks up that index's object ID in this table's freshly
    // copied index definitions.
    if (!FIndexName.empty()) SetIndexName(FIndexName);
    SetTableLocks(TORBDiskTableLocks::ForTable(FTableData, *this, FSession != nullptr && FSession->GetMultiUser()));
  } catch (...) {
    FTableData->CloseTable(this);
    FTableData = nullptr;
    FRecordBitmap.reset();
    throw;
  }
  FIsOpen = true;
}

void TORBLocalCursor::InternalInitFieldDefs() {
  FFieldDefs.Assign(FTableData->FieldManager()->FieldDefs());
  FFieldDefs.RecalcFieldOffsets();
  // Each physical field refers to its own number; visible definitions refer to these numbers, and
  // PhysicalFieldNo and PhysicalNames follow them.
  for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) FFieldDefs.GetDef(i)->FFieldNoReference = i;
  ComputeBufferLayout();
  // While a projection is being set, the visible list it builds is kept. Otherwise visible fields
  // match the physical ones one to one, with the offsets just computed, so visible number i is
  // physical number i.
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (int32_t i = 0; i < FVisibleFieldDefs.GetCount(); ++i) {
      TORBFieldDef* def = FVisibleFieldDefs.GetDef(i);
      def->FMemoryOffset = FFieldDefs.GetDef(i)->FMemoryOffset;
      def->FDiskOffset = FFieldDefs.GetDef(i)->FDiskOffset;
      def->FFieldNoReference = i;
    }
  }
  FConstraintDefs.Assign(FTableData->ConstraintManager()->ConstraintDefs());
}

void TORBLocalCursor::CloseTable() {
  // A batch left open is dropped, as a disconnect drops a transaction.
  if (FTableData != nullptr && FBatchUpdate) CancelBatchUpdate();
  if (FTableData != nullptr) {
    TORBTableData* table = FTableData;
    TORBDatabaseData* data = table->DatabaseData();
    TDatabaseDataGuard guard(data);
    // Nothing is left to write into: every stream is dropped unwritten.
    while (!FBLOBStreams.empty()) DestroyStream(FBLOBStreams.back().get(), true);
    // Each DestroyStream call above has to take the stream off FBLOBStreams, or that loop would
    // not end. Table locks are then given back before the table data closes this cursor.
    FTableLocks.reset();
    table->CloseTable(this);
    const bool disk = dynamic_cast<TORBDiskDatabaseData*>(data) != nullptr;
    // FTableData is cleared before any delete or free, while `table` keeps the pointer for them.
    FTableData = nullptr;
    // A design-mode table in a non-disk database does not outlive its cursor. A disk table's data
    // is freed once no cursor uses it, unless the table data asks to stay loaded.
    if (FIsDesignMode && !disk)
      table->DeleteTable(this, true);
    else if (disk && table->CursorList().empty() && !table->StaysLoadedUnused())
      data->FreeTableData(table);
  }
  // The rest runs even when no table was open, so CloseTable on a closed cursor only clears state.
  FBLOBStreams.clear();
  FEditStart.clear();
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FFieldDefs.Clear();
  // Visible definitions built by a projection in progress survive the close.
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
  // Closed: the next open opens the table again.
  FIsOpen = false;
}

// ---------------------------------------------------------------------------
// Table management

template <typename Fn>
void TORBLocalCursor::ManageTable(Fn&& fn) {
  // Table management works on a closed cursor and leaves it closed on success and on failure; the
  // database data stays locked while `fn` runs.
  CloseTable();
  FIsOpen = false;
  TORBDatabaseData* data = AcquireDatabaseData();
  TDatabaseDataGuard guard(data);
  try {
    fn(data);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

// Uses FDatabaseData, which AcquireDatabaseData in ManageTable sets before `fn` runs.
bool TORBLocalCursor::InternalTableExists() { return FDatabaseData->TableExists(FTableName); }

void TORBLocalCursor::CreateTable(const TORBFieldDefs& field_defs, const TORBIndexDefs& index_defs,
                                  const TORBConstraintDefs& constraint_defs) {
  ManageTable([&](TORBDatabaseData* data) {
    if (data->FReadOnly)
      RaiseORB(kErrCreateTableReadOnly, "Cannot create table '%s'. Database is open read-only", {FTableName});
    // An engine that stores tables replaces a stored one in the same
    // commit that creates the new one, so a failed create keeps the old
    // data; only a table data already in hand is deleted first.
    if (TORBTableData* old = data->FindTableData(this)) {
      // One left by a drop or a failed open names no stored table: it goes.
      if (dynamic_cast<TORBDiskDatabaseData*>(data) != nullptr && !data->TableExists(FTableName) &&
          old->CursorList().empty())
        data->FreeTableData(old);
      else
        old->DeleteTable(this, false);
    }
    // Any old table data is gone by now, so this makes a fresh object for the new definitions.
    TORBTableData* table = data->FindOrCreateTableData(this);
    if (table == nullptr) RaiseORB(kErrCreateTableNoData, kMsgPointerIsNil);
    table->CreateTable(this, field_defs, index_defs, constraint_defs);
  });
}

void TORBLocalCursor::DeleteTable() {
  ManageTable([&](TORBDatabaseData* data) {
    if (data->FReadOnly)
      RaiseORB(kErrDeleteTableReadOnly, "Cannot delete table '%s'. Database is open read-only", {FTableName});
    if (!InternalTableExists()) RaiseORB(kErrDeleteTableNotFound, kMsgTableNotFound, {FTableName});
    TORBTableData* table = data->FindOrCreateTableData(this);
    if (table == nullptr) RaiseORB(kErrDeleteTableNoData, kMsgTableNotFoundName, {FTableName});
    // A stored table that no cursor has open has no fields loaded (the
    // engine opens it itself to delete it); the session then holds no
    // values of its fields either.
    if (FSession != nullptr && table->FieldManager() != nullptr) {
      const TORBFieldDefs& fields = table->FieldManager()->FieldDefs();
      // Each field's object ID is dropped from the session before the table itself is deleted.
      for (int32_t i = 0; i < fields.GetCount(); ++i) FSession->DeleteObject(fields.GetDef(i)->FObjectID);
    }
    table->DeleteTable(this, false);
    // No cursor has it open (the delete refuses otherwise), and it names no
    // stored table any more: a later create must not find it.
    if (dynamic_cast<TORBDiskDatabaseData*>(data) != nullptr && table->CursorList().empty())
      data->FreeTableData(table);
  });
}

void TORBLocalCursor::EmptyTable() {
  ManageTable([&](TORBDatabaseData* data) {
    if (data->FReadOnly)
      RaiseORB(kErrEmptyTableReadOnly, "Cannot empty table '%s'. Database is open read-only", {FTableName});
    if (!InternalTableExists()) RaiseORB(kErrEmptyTableNotFound, kMsgTableNotFound, {FTableName});
    TORBTableData* table = data->FindOrCreateTableData(this);
    if (table == nullptr) RaiseORB(kErrEmptyTableNoData, kMsgTableNotFoundName, {FTableName});
    table->EmptyTable(this);
  });
}

void TORBLocalCursor::RenameTable(const std::u16string& new_name) {
  ManageTable([&](TORBDatabaseData* data) {
    if (data->FReadOnly)
      RaiseORB(kErrRenameTableReadOnly, "Cannot rename table '%s'. Database is open read-only", {FTableName});
    if (!InternalTableExists()) RaiseORB(kErrRenameTableNotFound, kMsgTableNotFound, {FTableName});
    if (new_name == FTableName) RaiseORB(kErrRenameTableItself, "Cannot rename table '%s' into itself", {FTableName});
    // A change of case only, as "orders" to "Orders", skips the existence check, which would
    // otherwise find the table itself; an identical name was refused above.
    if (UpperCaseW(new_name) != UpperCaseW(FTableName) && data->TableExists(new_name))
      RaiseORB(kErrRenameTableExists, "Table %s already exists", {new_name});
    TORBTableData* table = data->FindOrCreateTableData(this);
    if (table == nullptr) RaiseORB(kErrRenameTableNoData, kMsgTableNotFoundName, {FTableName});
    table->RenameTable(new_name, this);
    // The cursor takes the new name, so later opens use it.
    FTableName = new_name;
  });
}

void TORBLocalCursor::RenameField(const std::u16string& field_name, const std::u16string& new_field_name) {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  if (FDatabaseData->FReadOnly)
    RaiseORB(kErrRenameFieldReadOnly, "Cannot rename field '%s' of table '%s'. Database is open read-only",
             {field_name, FTableName});
  // The table data stays locked for the rename and for the reload of definitions below.
  TORBTableDataLock lock(FTableData);
  // Another process that has the table open keeps the names it loaded and
  // would later store them back with its own definition changes: on a
  // shared file the rename waits for the table to be this session's alone.
  auto* disk = dynamic_cast<TORBDiskTableData*>(FTableData);
  const bool shared = disk != nullptr && FDatabaseData->FMultiUser;
  if (shared && !disk->LockTable(GetSessionID(), ltX, TORBDiskTableData::kOpenLockTries,
                                 TORBDiskTableData::kOpenLockDelayMs))
    RaiseORB(kErrDiskDefinitionChangeLocked, "Cannot access table '%s' in exclusive mode. Table is open by another user",
             {FTableName});
  // The exclusive lock is released on success and on failure alike.
  try {
    FTableData->RenameField(field_name, new_field_name);
  } catch (...) {
    if (shared) disk->UnlockTable(GetSessionID(), ltX, true);
    throw;
  }
  if (shared) disk->UnlockTable(GetSessionID(), ltX, true);
  // All definitions are reloaded, because indexes and constraints may name the renamed field.
  InternalInitFieldDefs();
  RefreshDefs();
}

void TORBLocalCursor::RefreshDefs() {
  FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  FConstraintDefs.Assign(FTableData->ConstraintManager()->ConstraintDefs());
  // The active index is found again by name; an empty name, or an index that is gone, leaves
  // FIndexID at -1.
  const TORBIndexDef* def =
      FIndexName.empty() ? nullptr : FIndexDefs.GetIndexDefByName(std::u16string_view(FIndexName));
  FIndexID = def != nullptr ? def->FObjectID : -1;
}

TORBIndexDefs& TORBLocalCursor::GetIndexDefs() {
  // An open cursor refreshes its copy under the table data's lock; a closed one returns its last
  // copy, which CloseTable cleared.
  if (FTableData != nullptr) {
    TORBTableDataLock lock(FTableData);
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  }
  return FIndexDefs;
}

void TORBLocalCursor::AddIndex(const TORBIndexDef& index_def) {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  if (FDatabaseData->FReadOnly)
    RaiseORB(kErrAddIndexReadOnly, "Cannot create index '%s' of table '%s'. Database is open read-only",
             {index_def.GetName(), FTableName});
  // Duplicate names are checked against the cursor's copy of the definitions.
  if (FIndexDefs.GetIndexDefByName(index_def.GetName()) != nullptr)
    RaiseORB(kErrAddIndexExists, "Cannot create index '%s'. Index already exists", {index_def.GetName()});
  // A rollback would take back the index's pages but not its definition.
  if (!index_def.FTemporary) CheckNotInTransaction(FSession, kErrAddIndexInTransaction, "AddIndex");
  TORBTableDataLock lock(FTableData);
  FTableData->AddIndex(index_def, this);
  RefreshDefs();
}

void TORBLocalCursor::DeleteIndex(const std::u16string& index_name) {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  if (FDatabaseData->FReadOnly)
    RaiseORB(kErrDeleteIndexReadOnly, "Cannot delete index '%s' of table '%s'. Database is open read-only",
             {index_name, FTableName});
  const TORBIndexDef* def = FIndexDefs.GetIndexDefByName(std::u16string_view(index_name));
  if (def == nullptr) RaiseORB(kErrDeleteIndexNotFound, "Cannot delete index '%s'. Index not found", {index_name});
  if (!def->FTemporary) CheckNotInTransaction(FSession, kErrDeleteIndexInTransaction, "DeleteIndex");
  TORBTableDataLock lock(FTableData);
  const int32_t index_id = def->FObjectID;
  // Deleting the active index first leaves the cursor with no index, so it never refers to a
  // deleted one.
  if (index_id == FIndexID) SetIndexName(u"");
  FTableData->DeleteIndex(index_id, this);
  RefreshDefs();
}

void TORBLocalCursor::DeleteAllIndexes() {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  if (FDatabaseData->FReadOnly)
    RaiseORB(kErrDeleteAllIndexesReadOnly, "Cannot delete the indexes of table '%s'. Database is open read-only",
             {FTableName});
  // No exception is made for temporary indexes here: any transaction refuses this call.
  CheckNotInTransaction(FSession, kErrDeleteAllIndexesInTransaction, "DeleteAllIndexes");
  TORBTableDataLock lock(FTableData);
  SetIndexName(u"");
  FTableData->DeleteAllIndexes(this);
  RefreshDefs();
}

namespace {

// Projection aliases stand for their physical fields.
std::vector<std::u16string> PhysicalNames(const TORBFieldDefs& fields, const TORBFieldDefs& visible,
                                          const std::vector<std::u16string>& names) {
  std::vector<std::u16string> result = names;
  // A name that is a physical field is kept, even if it is also an alias. Otherwise an alias maps
  // through FFieldNoReference, so alias "Total" of field "Amount" becomes "Amount". A name
  // matching neither passes unchanged for the table data to judge.
  for (std::u16string& name : result) {
    if (fields.GetDefNumberByName(std::u16string_view(name)) >= 0) continue;
    const int32_t v = visible.GetDefNumberByName(std::u16string_view(name));
    if (v >= 0) name = fields.GetDef(visible.GetDef(v)->FFieldNoReference)->GetWideName();
  }
  return result;
}

}  // namespace

std::u16string TORBLocalCursor::FindOrCreateIndex(const std::vector<std::u16string>& field_names,
                                                  const std::vector<std::u16string>& asc_desc_list,
                                                  const std::vector<std::u16string>& case_sensitivity_list,
                                                  bool& is_created) {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  TORBTableDataLock lock(FTableData);
  std::u16string name =
      FTableData->FindOrCreateIndex(this, PhysicalNames(FFieldDefs, FVisibleFieldDefs, field_names), asc_desc_list,
                                    case_sensitivity_list, is_created);
  // The copy is refreshed because the call may have created an index.
  FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  return name;
}

bool TORBLocalCursor::IndexExists(const std::vector<std::u16string>& field_names,
                                  const std::vector<std::u16string>& asc_desc_list,
                                  const std::vector<std::u16string>& case_sensitivity_list) {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  TORBTableDataLock lock(FTableData);
  return FTableData->IndexExists(this, PhysicalNames(FFieldDefs, FVisibleFieldDefs, field_names), asc_desc_list,
                                 case_sensitivity_list);
}

// ---------------------------------------------------------------------------
// Locks

void TORBLocalCursor::LockTableData() {
  if (FTableData == nullptr) RaiseORB(kErrLockTableDataNil, kMsgNilPointer);
  FTableData->Lock();
}

void TORBLocalCursor::UnlockTableData() {
  if (FTableData == nullptr) RaiseORB(kErrUnlockTableDataNil, kMsgNilPointer);
  FTableData->Unlock();
}

bool TORBLocalCursor::LockTable(TORBLockType type, int32_t try_count, int32_t delay_ms,
                                bool allow_exclusive_after_shared) {
  if (FTableData == nullptr) RaiseORB(kErrLockTableNil, kMsgPointerIsNil);
  // A cursor with no table locks needs none, so every request succeeds.
  if (FTableLocks == nullptr) return true;
  // There is at least one try, and the delay comes only between tries: try_count 3 with delay_ms
  // 50 tries at about 0, 50 and 100 ms, then returns false.
  for (int32_t i = 0; i < std::max(try_count, 1); ++i) {
    if (i > 0 && delay_ms > 0) SleepMs(delay_ms);
    if (FTableLocks->LockTable(type, allow_exclusive_after_shared)) return true;
  }
  return false;
}

bool TORBLocalCursor::UnlockTable(TORBLockType type, bool ignore_if_not_locked) {
  if (FTableData == nullptr) RaiseORB(kErrUnlockTableNil, kMsgPointerIsNil);
  if (FTableLocks == nullptr) return true;
  return FTableLocks->UnlockTable(type, ignore_if_not_locked);
}

// ---------------------------------------------------------------------------
// Records and fields

void TORBLocalCursor::InternalInitRecord(uint8_t* buffer, bool inserting) {
  const int32_t count = FFieldDefs.GetCount();
  const int32_t bitmap = GetNullBitmapSize(count);
  // Every bit of the null bitmap is set and the field values after it, up to the bookmark, are
  // zeroed; the bookmark and calculated fields are left as they are.
  std::memset(buffer, 0xFF, static_cast<size_t>(bitmap));
  if (FBookmarkOffset > bitmap) std::memset(buffer + bitmap, 0, static_cast<size_t>(FBookmarkOffset - bitmap));
  // Only a new record of an open, non-temporary table gets default values, applied under the table
  // data's lock with a session object passed to the field manager.
  if (inserting && FTableData != nullptr && !IsTemporaryTable()) {
    TORBTableDataLock lock(FTableData);
    TORBSessionAutoinc session(FSession);
    FTableData->FieldManager()->ApplyDefaultValuesToRecordBuffer(&session, buffer);
  }
}

void TORBLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer == nullptr) return;
  // Streams opened on this buffer would write into freed memory.
  std::vector<TORBLocalBLOBStream*> on_buffer;
  // Streams are gathered first because DestroyStream changes FBLOBStreams, which a loop over that
  // same list could not survive.
  for (const auto& stream : FBLOBStreams)
    if (stream->RecordBuffer() == buffer) on_buffer.push_back(stream.get());
  for (TORBLocalBLOBStream* stream : on_buffer) DestroyStream(stream, true);
  // The table data's cache for this buffer is cleared before the memory is freed.
  if (FTableData != nullptr) FTableData->ClearBlobsCacheInRecordBuffer(buffer);
  TORBCursor::FreeRecordBuffer(buffer);
}

void TORBLocalCursor::CopyFieldValue(int32_t source_field_no, bool direct, int32_t dest_field_no,
                                     TORBCursor& dest_cursor) {
  // The source number is visible unless `direct`; the destination is always a visible number of
  // `dest_cursor`.
  const TORBFieldDef& source = FieldOf(source_field_no, direct, kErrCopyFieldSourceNo);
  const int32_t source_physical = direct ? source_field_no : PhysicalFieldNo(source_field_no);
  if (dest_field_no < 0 || dest_field_no >= dest_cursor.VisibleFieldCount())
    RaiseORB(kErrCopyFieldDestNo, kMsgInvalidFieldNumber, {dest_field_no, dest_cursor.VisibleFieldCount()});
  const int32_t dest_physical = dest_cursor.PhysicalFieldNo(dest_field_no);
  const TORBFieldDef& dest = *dest_cursor.FFieldDefs.GetDef(dest_physical);
  uint8_t* dest_buffer = dest_cursor.FCurrentRecordBuffer;
  // A null source only sets the destination's null flag; the destination's bytes stay as they
  // were.
  if (CheckNullFlag(source_physical, FCurrentRecordBuffer)) {
    SetNullFlag(true, dest_physical, dest_buffer);
    return;
  }
  const bool source_blob = IsBlobType(source.FBaseFieldType);
  // BLOB to BLOB copies the stored data between the two table data objects, so the destination
  // must be a local cursor with an open table.
  if (source_blob && IsBlobType(dest.FBaseFieldType)) {
    auto* dest_local = dynamic_cast<TORBLocalCursor*>(&dest_cursor);
    if (dest_local == nullptr || dest_local->FTableData == nullptr)
      RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {dest_cursor.FTableName});
    std::vector<uint8_t> data = FTableData->GetDirectBlobData(GetSessionID(), source_physical, FCurrentRecordBuffer);
    dest_local->FTableData->SetDirectBlobData(dest_cursor.GetSessionID(), dest_physical, dest_buffer, data);
    return;
  }
  // With the same type and size, the bytes are copied as they stand and the field is marked not
  // null. Any other pair, such as a BLOB into a string field, goes through a value, so the
  // destination's range and length checks apply.
  if (!source_blob && source.FBaseFieldType == dest.FBaseFieldType &&
      source.FMemoryDataSize == dest.FMemoryDataSize) {
    std::memcpy(dest_buffer + dest.FMemoryOffset, FCurrentRecordBuffer + source.FMemoryOffset,
                static_cast<size_t>(source.FMemoryDataSize));
    SetNullFlag(false, dest_physical, dest_buffer);
    return;
  }
  TORBVariant value;
  GetFieldValue(value, source_field_no, direct);
  dest_cursor.SetFieldValue(value, dest_field_no, false);
}

int64_t TORBLocalCursor::LastAutoincValue(int32_t field_no) {
  if (FTableData == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {FTableName});
  TORBTableDataLock lock(FTableData);
  // A visible field number, mapped to its physical field under a
  // projection.
  if (field_no < 0 || field_no >= FVisibleFieldDefs.GetCount())
    RaiseORB(kErrAutoincFieldNoUpdate, "Field #%d not found", {field_no});
  TORBSessionAutoinc session(FSession);
  return FTableData->LastAutoincValue(&session, PhysicalFieldNo(field_no));
}

// ---------------------------------------------------------------------------
// Navigation

void TORBLocalCursor::InternalFirst() {
  // Only the position flags change; no record is read until GetRecordBuffer.
  FFirstPosition = true;
  FLastPosition = false;
}

void TORBLocalCursor::InternalLast() {
  FFirstPosition = false;
  FLastPosition = true;
}

TORBGetRecordResult TORBLocalCursor::GetRecordBuffer(TORBGetRecordMode mode) {
  // The table data takes its lock for the read; what follows touches only
  // this cursor's own buffer.
  if (FTableData == nullptr) RaiseORB(kErrLockTableDataNil, kMsgNilPointer);
  const TORBGetRecordResult result = FTableData->GetRecordBuffer(this, mode);
  // On success the current buffer is stamped with the record's ID and the current flag, so a later
  // bookmark read finds this record.
  if (result == grrOK && FCurrentRecordBuffer != nullptr) {
    SetBookmark(FCurrentRecordBuffer, FCurrentRecordID);
    SetBookmarkFlag(FCurrentRecordBuffer, bfCurrent);
  }
  return result;
}

TORBGetRecordResult TORBLocalCursor::GetFirstRecordAfterPage(int32_t& page_no) {
  auto* disk = dynamic_cast<TORBDiskTableData*>(FTableData);
  // Page skipping follows physical storage, so an active index or a restricted view makes it
  // unavailable.
  if (disk == nullptr || FIndexID != -1 || IsViewRestricted())
    RaiseORB(kErrPageSkipUnavailable,
             "Reading on past a record page needs a disk table read in physical order. Table: '%s'", {FTableName});
  const TORBGetRecordResult result = disk->GetFirstRecordAfterPage(this, page_no);
  if (result == grrOK && FCurrentRecordBuffer != nullptr) {
    SetBookmark(FCurrentRecordBuffer, FCurrentRecordID);
    SetBookmarkFlag(FCurrentRecordBuffer, bfCurrent);
  }
  return result;
}

int64_t TORBLocalCursor::GetRecordCount() {
  TTableDataScope lock(*this);
  return FTableData->GetRecordCount(this);
}

int64_t TORBLocalCursor::GetRecNo() {
  TTableDataScope lock(*this);
  return FTableData->GetRecNo(this);
}

void TORBLocalCursor::SetRecNo(int64_t rec_no) {
  TTableDataScope lock(*this);
  FTableData->SetRecNo(this, rec_no);
}

int TORBLocalCursor::CompareRecordsOrder(const TORBPageItemID& record_id1, const TORBPageItemID& record_id2) {
  TTableDataScope lock(*this);
  // With an active index, both records are read into scratch buffers and compared on every index
  // column. An unreadable first record gives -1, and an unreadable second record gives 1.
  if (FIndexID != -1) {
    TScratchBuffer buffer1(FRecordBufferSize);
    TScratchBuffer buffer2(FRecordBufferSize);
    if (FTableData->ReadRecordByID(GetSessionID(), record_id1, buffer1.Get()) != grrOK) return -1;
    if (FTableData->ReadRecordByID(GetSessionID(), record_id2, buffer2.Get()) != grrOK) return 1;
    TORBIndex* index = FTableData->IndexManager()->OpenIndex(FIndexID);
    const int result =
        index->CompareRecordBuffersByIndex(buffer1.Get(), buffer2.Get(), index->IndexDef().GetColumnCount());
    if (result != 0) return result < 0 ? -1 : 1;
  }
  // Equal index keys, or no index, fall back to physical order: page number, then item number, so
  // (5, 2) comes before (5, 7).
  if (record_id1.PageNo != record_id2.PageNo) return record_id1.PageNo < record_id2.PageNo ? -1 : 1;
  if (record_id1.PageItemNo != record_id2.PageItemNo) return record_id1.PageItemNo < record_id2.PageItemNo ? -1 : 1;
  return 0;
}

bool TORBLocalCursor::Locate(const std::u16string& key_field_names, const std::vector<TORBVariant>& key_values,
                             bool case_insensitive, bool partial_key) {
  TTableDataScope lock(*this);
  TORBExpression expression;
  // Field names are resolved through this cursor, so projection aliases can be used.
  expression.ParseForLocate(this, key_field_names, key_values, case_insensitive, partial_key);
  const bool found = FTableData->Locate(this, &expression);
  if (found && FCurrentRecordBuffer != nullptr) {
    SetBookmark(FCurrentRecordBuffer, FCurrentRecordID);
    SetBookmarkFlag(FCurrentRecordBuffer, bfCurrent);
  }
  return found;
}

bool TORBLocalCursor::FindKey(TORBSearchCondition condition, int32_t key_field_count, bool partial_compare) {
  TTableDataScope lock(*this);
  TORBScanCondition scan;
  scan.Condition = condition;
  // The key comes from FKeyBuffer, which the caller fills before the call.
  scan.KeyRecordBuffer = FKeyBuffer;
  scan.KeyRecordBufferSize = FKeyBufferSize;
  scan.KeyFieldCount = key_field_count;
  scan.IndexID = FIndexID;
  scan.PartialCompare = partial_compare;
  if (!FTableData->FindKey(this, scan)) return false;
  if (FCurrentRecordBuffer != nullptr) {
    SetBookmark(FCurrentRecordBuffer, FCurrentRecordID);
    SetBookmarkFlag(FCurrentRecordBuffer, bfCurrent);
  }
  return true;
}

bool TORBLocalCursor::IsAnyRecordMatchCondition(const std::u16string& field_name, TORBDataOperator op,
                                                const TORBVariant& value) {
  TTableDataScope lock(*this);
  TORBExpression expression;
  expression.ParseForIsAnyRecordMatchCondition(this, field_name, op, value);
  // A search of the view that leaves the cursor where it is.
  const TORBCursorPosition saved = SavePosition();
  uint8_t* saved_buffer = FCurrentRecordBuffer;
  // Locate writes the found record into a scratch buffer, so the caller's current buffer keeps its
  // contents; the buffer and position are put back on both paths.
  TScratchBuffer scratch(FRecordBufferSize);
  FCurrentRecordBuffer = scratch.Get();
  bool found = false;
  try {
    found = FTableData->Locate(this, &expression);
  } catch (...) {
    FCurrentRecordBuffer = saved_buffer;
    RestorePosition(saved);
    throw;
  }
  FCurrentRecordBuffer = saved_buffer;
  RestorePosition(saved);
  return found;
}

// ---------------------------------------------------------------------------
// View restriction

void TORBLocalCursor::ActivateFilters(const std::u16string& filter_text, bool case_insensitive, bool partial_key) {
  auto expression = std::make_unique<TORBExpression>();
  // Parsing into a new expression first keeps the old filter in place if the text does not parse.
  expression->ParseForFilter(this, filter_text, case_insensitive, partial_key);
  FFilterExpression = std::move(expression);
  // The record bitmap is turned off whenever the set of visible records changes: here on a filter
  // change, and below on a distinct set.
  DisableRecordBitmap();
}

void TORBLocalCursor::DeactivateFilters() {
  FFilterExpression.reset();
  DisableRecordBitmap();
}

void TORBLocalCursor::ApplyDistinct(const std::vector<std::u16string>& field_names,
                                    const std::vector<std::u16string>& asc_desc_list,
                                    const std::vector<std::u16string>& case_sensitivity_list) {
  TTableDataScope lock(*this);
  bool is_created = false;
  // The distinct set uses an index over exactly these fields, made active. FDistinctFieldCount
  // then counts all of them, so one record per distinct combination shows.
  const std::u16string name = FindOrCreateIndex(field_names, asc_desc_list, case_sensitivity_list, is_created);
  SetIndexName(name);
  FDistinctFieldCount = static_cast<int32_t>(field_names.size());
  DisableRecordBitmap();
}

}  // namespace orb
