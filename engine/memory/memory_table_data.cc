/*
 * Keeps a table in memory: records live in a memory record manager, index trees in pages from a
 * memory page manager, and BLOB values in a map keyed by handles that record buffers hold. Record
 * changes that Logging selects are logged as before-images between BeginUndoLog and CommitUndoLog
 * or RollbackUndoLog. BLOBs those changes replaced are kept until commit, so a rollback can
 * restore records that name them. A handle written into a buffer stays in FUnpostedBlobs until a
 * record holding it is inserted or updated, which decides whether a replaced value is freed at
 * once or once the record is posted. Structural changes apply their page changes at once, and a
 * failed index build cancels them.
 */
#include "engine/memory/memory_table_data.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/data/constraint_manager.h"
#include "engine/data/database_data.h"
#include "engine/data/index_manager.h"
#include "engine/memory/memory_database_data.h"
#include "engine/memory/table_index_factory.h"
#include "engine/platform/byte_order.h"

namespace orb {

TORBMemoryTableData::TORBMemoryTableData(TORBDatabaseData* database_data, std::u16string table_name,
                                         int32_t alloc_records_by, std::function<bool()> is_design_mode)
    : TORBTableData(database_data, std::move(table_name)),
      FAllocRecordsBy(alloc_records_by),
      FIsDesignMode(std::move(is_design_mode)),
      FMemoryPageManager(std::make_unique<TORBMemoryPageManager>()) {
  // The base class works through FPageManager, while FMemoryPageManager owns the manager.
  FPageManager = FMemoryPageManager.get();
  FDisableTempFiles = true;
}

TORBMemoryTableData::~TORBMemoryTableData() {
  // Cleanup runs under the table lock, and its errors are swallowed because a destructor must not
  // throw.
  try {
    TORBTableDataLock lock(this);
    if (FRecordManager != nullptr) EmptyTable(nullptr);
    if (FIndexManager != nullptr) DeleteAllIndexes(nullptr);
    FPageManager->ApplyChanges(TORBPageManager::kSystemSession);
  } catch (...) {
  }
  // The indexes use the page manager: close them before it goes.
  FIndexManager.reset();
  FPageManager = nullptr;
}

TORBMemoryRecordManager* TORBMemoryTableData::MemoryRecordManager() const {
  return static_cast<TORBMemoryRecordManager*>(FRecordManager.get());
}

void TORBMemoryTableData::CreateRecordManager() {
  // A table without fields gets a record buffer size of 0; CreateTable allows that only in design
  // mode.
  const bool has_fields = FFieldManager != nullptr && FFieldManager->FieldDefs().GetCount() > 0;
  const bool design_mode = FIsDesignMode && FIsDesignMode();
  FRecordManager = std::make_unique<TORBMemoryRecordManager>(
      has_fields ? FFieldManager->GetMemoryRecordBufferSize() : 0, FAllocRecordsBy, design_mode);
}

void TORBMemoryTableData::CreateIndexManager(const TORBIndexDefs& index_defs) {
  // Built over this table's page manager before the base class sets up the indexes.
  FIndexManager = std::make_unique<TORBBaseIndexManager>(this, FPageManager);
  TORBTableData::CreateIndexManager(index_defs);
}

void TORBMemoryTableData::CreateConstraintManager(const TORBConstraintDefs& constraint_defs) {
  // Any foreign key is refused before the base class sees the constraint definitions.
  for (int32_t i = 0; i < constraint_defs.GetCount(); ++i)
    if (constraint_defs.GetDef(i)->GetConstraintType() == ctFK) RaiseORB(kErrMemoryForeignKey, kMsgNotImplemented);
  TORBTableData::CreateConstraintManager(constraint_defs);
}

void TORBMemoryTableData::ApplyChanges(int32_t /*session_id*/, bool in_transaction) {
  // Only changes made inside a transaction are reported to a memory database; the session id is
  // not used.
  if (in_transaction)
    if (auto* database = dynamic_cast<TORBMemoryDatabaseData*>(FDatabaseData)) database->NoteTransactionChange();
  FPageManager->ApplyChanges(0);
}

// Index pages are changed in place, so there is no earlier copy to go back
// to: a record change that failed half way has already been undone entry by
// entry, and what its pages hold now is the table's state. Keeping them
// (rather than dropping the pages the failed change added, which the trees
// may still point to) is the only sound cancel here.
void TORBMemoryTableData::CancelChanges(int32_t /*session_id*/, bool /*in_transaction*/) {
  FPageManager->ApplyChanges(0);
}

void TORBMemoryTableData::CreateTable(TORBCursorInterface* cursor, const TORBFieldDefs& field_defs,
                                      const TORBIndexDefs& index_defs, const TORBConstraintDefs& constraint_defs) {
  TORBTableDataLock lock(this);
  // The field count is checked before any manager is built.
  if (field_defs.GetCount() == 0 && !(FIsDesignMode && FIsDesignMode()))
    RaiseORB(kErrMemoryNoFields, "Error creating table - no fields were specified");
  FTableName = cursor->GetTableName();
  // Fields come before the record manager, which takes its buffer size from the field manager.
  CreateFieldManager(field_defs);
  CreateIndexManager(index_defs);
  CreateConstraintManager(constraint_defs);
  CreateRecordManager();
  InitCursor(cursor);
  try {
    FIndexManager->CreateIndexesByIndexDefs(cursor);
  } catch (...) {
    // Only the new trees took pages, and nothing else points to them.
    try {
      FPageManager->CancelChanges(0);
    } catch (...) {
    }
    throw;
  }
  // Reached only when the index build succeeded; the new structure is applied outside any
  // transaction.
  ApplyChanges(cursor->GetSessionID(), false);
}

void TORBMemoryTableData::DeleteTable(TORBCursorInterface* cursor, bool design_mode) {
  TORBDatabaseData* database = FDatabaseData;
  // The database lock is held across both the delete and the free, and released on both paths.
  database->Lock();
  try {
    TORBTableData::DeleteTable(cursor, design_mode);
    // In design mode with cursors still open the table data is kept; otherwise the database frees
    // it.
    if (!(design_mode && !FCursorList.empty())) database->FreeTableData(this);
  } catch (...) {
    database->Unlock();
    throw;
  }
  database->Unlock();
}

void TORBMemoryTableData::EmptyTable(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // Nothing is left to take back, and every value goes below.
  FUndoLog.clear();
  FUndoKeptBlobs.clear();
  TORBTableData::EmptyTable(cursor);
  FBlobs.clear();
  FUnpostedBlobs.clear();
  // cursor may be null here, since the destructor passes nullptr; the record manager is emptied
  // under the system session.
  if (FRecordManager != nullptr) FRecordManager->Empty(TORBPageManager::kSystemSession);
  FPageManager->ApplyChanges(0);
}

int32_t TORBMemoryTableData::AddIndex(const TORBIndexDef& index_def, TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  int32_t index_id = -1;
  try {
    index_id = TORBTableData::AddIndex(index_def, cursor);
  } catch (...) {
    // The index manager has dropped the definition; give back the pages
    // the build took, which nothing else points to.
    try {
      FPageManager->CancelChanges(0);
    } catch (...) {
    }
    throw;
  }
  // Applied with the cursor's transaction state, so a change made inside a transaction is reported
  // to the database.
  ApplyChanges(cursor->GetSessionID(), cursor->InTransaction());
  return index_id;
}

void TORBMemoryTableData::DeleteIndex(int32_t index_id, TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  TORBTableData::DeleteIndex(index_id, cursor);
  // A null cursor falls back to the system session outside any transaction.
  ApplyChanges(cursor != nullptr ? cursor->GetSessionID() : TORBPageManager::kSystemSession,
               cursor != nullptr && cursor->InTransaction());
}

int64_t TORBMemoryTableData::GetBitmapRecordCount(int32_t /*session_id*/) {
  TORBMemoryRecordManager* records = MemoryRecordManager();
  if (records == nullptr) RaiseORB(kErrMemoryNoRecordManager, kMsgNilPointer);
  // Bit numbers are slot numbers: cover every slot in use.
  return records->FRecordCount == 0 ? 0 : records->LastRecordID() + 1;
}

// Record IDs carry the slot in PageNo with item 0, so in both directions the bitmap bit is the
// slot number.
int64_t TORBMemoryTableData::GetBitmapRecNoByRecordID(const TORBPageItemID& record_id) { return record_id.PageNo; }

TORBPageItemID TORBMemoryTableData::GetRecordIDByBitmapRecNo(int64_t bit_no) {
  return {static_cast<int32_t>(bit_no), 0};
}

bool TORBMemoryTableData::InsertRecord(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  if (FRecordManager == nullptr) RaiseORB(10010, kMsgNilPointer);
  if (cursor->GetCurrentRecordBuffer() == nullptr) RaiseORB(10018, kMsgNilPointer);
  if (!TORBTableData::InsertRecord(cursor)) return false;
  // Once the insert succeeds, the record's handles belong to a stored record, so replacing them in
  // a buffer no longer frees them at once.
  MarkPosted(cursor->GetCurrentRecordBuffer());
  // An insert logs only its ID; rollback deletes whatever record is then found there.
  if (Logging(cursor)) FUndoLog.push_back({TUndoEntry::kInserted, cursor->GetCurrentRecordID(), {}});
  return true;
}

bool TORBMemoryTableData::UpdateRecord(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  if (FRecordManager == nullptr) RaiseORB(10014, kMsgNilPointer);
  if (cursor->GetCurrentRecordBuffer() == nullptr) RaiseORB(10017, kMsgNilPointer);
  const bool logging = Logging(cursor);
  const TORBPageItemID record_id = cursor->GetCurrentRecordID();
  std::vector<uint8_t> before;
  // The before-image is read from storage before the base update changes it.
  if (logging) before = StoredImage(cursor->GetSessionID(), record_id);
  // Handles taken from the edit buffer before the update. Any of them missing from the new record
  // is released after posting. Example: old handles 5 and 8 with new handles 5 and 12 release 8.
  const std::vector<uint64_t> old_handles =
      cursor->GetEditRecordBuffer() != nullptr ? BlobHandles(cursor->GetEditRecordBuffer()) : std::vector<uint64_t>{};
  if (!TORBTableData::UpdateRecord(cursor)) return false;
  const std::vector<uint64_t> new_handles = BlobHandles(cursor->GetCurrentRecordBuffer());
  MarkPosted(cursor->GetCurrentRecordBuffer());
  for (uint64_t handle : old_handles)
    if (std::find(new_handles.begin(), new_handles.end(), handle) == new_handles.end())
      FreeReplacedBlob(handle, logging);
  // An update whose before-image could not be read is not logged.
  if (logging && !before.empty()) FUndoLog.push_back({TUndoEntry::kUpdated, record_id, std::move(before)});
  return true;
}

bool TORBMemoryTableData::DeleteRecord(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  if (FRecordManager == nullptr || cursor->GetCurrentRecordBuffer() == nullptr) RaiseORB(10013, kMsgNilPointer);
  const bool logging = Logging(cursor);
  const TORBPageItemID record_id = cursor->GetCurrentRecordID();
  // The stored record's values, freed once it is gone.
  std::vector<uint8_t> stored = StoredImage(cursor->GetSessionID(), record_id);
  const std::vector<uint64_t> handles = stored.empty() ? std::vector<uint64_t>{} : BlobHandles(stored.data());
  // Handles are released only after the delete succeeds.
  if (!TORBTableData::DeleteRecord(cursor)) return false;
  for (uint64_t handle : handles) FreeReplacedBlob(handle, logging);
  if (logging && !stored.empty()) FUndoLog.push_back({TUndoEntry::kDeleted, record_id, std::move(stored)});
  return true;
}

std::vector<uint8_t> TORBMemoryTableData::StoredImage(int32_t session_id, const TORBPageItemID& record_id) {
  // At least one byte is allocated, so data() is valid for a record size of 0. An unreadable
  // record yields an empty vector, which callers treat as nothing to log or free.
  std::vector<uint8_t> stored(static_cast<size_t>(std::max(FRecordManager->FRecordBufferSize, 1)));
  if (ReadRecordByID(session_id, record_id, stored.data()) != grrOK) stored.clear();
  return stored;
}

void TORBMemoryTableData::FreeReplacedBlob(uint64_t handle, bool logging) {
  // While logging, a replaced BLOB is kept so that a rollback restoring the old image still finds
  // its value; CommitUndoLog frees it.
  if (logging)
    FUndoKeptBlobs.push_back(handle);
  else
    FreeBlob(handle);
}

// ---------------------------------------------------------------------------
// Undo log

void TORBMemoryTableData::BeginUndoLog(const TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // A new log starts by committing the previous one, which frees the BLOBs it kept.
  CommitUndoLog();
  FUndoCursor = cursor;
}

void TORBMemoryTableData::CommitUndoLog() {
  TORBTableDataLock lock(this);
  for (uint64_t handle : FUndoKeptBlobs) FreeBlob(handle);
  FUndoKeptBlobs.clear();
  FUndoLog.clear();
  FUndoCursor = nullptr;
}

namespace {

// The buffers and position of a cursor, put back when the scope ends.
class TCursorStateHold {
 public:
  explicit TCursorStateHold(TORBCursorInterface* cursor)
      : FCursor(cursor),
        FCurrent(cursor->GetCurrentRecordBuffer()),
        FEdit(cursor->GetEditRecordBuffer()),
        FPosition(cursor->SavePosition()) {}
  ~TCursorStateHold() {
    // The buffers are restored before the position; the cursor must outlive the hold.
    FCursor->SetCurrentRecordBuffer(FCurrent);
    FCursor->SetEditRecordBuffer(FEdit);
    FCursor->RestorePosition(FPosition);
  }
  TCursorStateHold(const TCursorStateHold&) = delete;
  TCursorStateHold& operator=(const TCursorStateHold&) = delete;

 private:
  TORBCursorInterface* FCursor;
  uint8_t* FCurrent;
  uint8_t* FEdit;
  TORBCursorPosition FPosition;
};

}  // namespace

void TORBMemoryTableData::RollbackUndoLog(TORBCursorInterface* cursor) {
  TORBTableDataLock lock(this);
  // The undo steps themselves are not logged; the kept values are named
  // by the images put back.
  std::vector<TUndoEntry> log = std::move(FUndoLog);
  FUndoLog.clear();
  // The kept handles are dropped from the list without being freed, so their values stay in FBlobs
  // for the images put back.
  FUndoKeptBlobs.clear();
  FUndoCursor = nullptr;
  if (log.empty() || FRecordManager == nullptr) return;
  TCursorStateHold hold(cursor);
  // Room for the cursor's bookmark after the record, as in its own buffers.
  const size_t size = static_cast<size_t>(std::max(FRecordManager->FRecordBufferSize, 1)) + 16;
  std::vector<uint8_t> current(size);
  std::vector<uint8_t> edit(size);
  // Records inserted again stand under new IDs.
  std::vector<std::pair<TORBPageItemID, TORBPageItemID>> moved;
  // Searches from the back, so the latest mapping wins. Example: a record deleted as 4:0 and
  // inserted again as 7:0 is found at 7:0 by older entries that name 4:0.
  auto now_at = [&moved](TORBPageItemID id) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      if (it->first == id) return it->second;
    return id;
  };
  std::exception_ptr failure;
  // Entries are undone newest first, so each one meets the state its change left.
  for (auto entry = log.rbegin(); entry != log.rend(); ++entry) {
    try {
      const TORBPageItemID id = now_at(entry->RecordID);
      std::fill(current.begin(), current.end(), uint8_t{0});
      cursor->SetCurrentRecordBuffer(current.data());
      cursor->SetEditRecordBuffer(nullptr);
      cursor->SetCurrentRecordID(id);
      if (entry->Kind == TUndoEntry::kInserted) {
        // An inserted record that is already gone is skipped.
        if (ReadRecordByID(cursor->GetSessionID(), id, current.data()) == grrOK) DeleteRecord(cursor);
      } else if (entry->Kind == TUndoEntry::kUpdated) {
        // The stored record goes into the edit buffer and the before-image into the current
        // buffer, so UpdateRecord releases BLOBs that only the later value held.
        if (ReadRecordByID(cursor->GetSessionID(), id, edit.data()) != grrOK) continue;
        std::copy(entry->Before.begin(), entry->Before.end(), current.begin());
        cursor->SetEditRecordBuffer(edit.data());
        UpdateRecord(cursor);
      } else {
        std::copy(entry->Before.begin(), entry->Before.end(), current.begin());
        // A deleted record comes back under a new ID, which is noted for the older entries.
        if (InsertRecord(cursor)) moved.emplace_back(entry->RecordID, cursor->GetCurrentRecordID());
      }
    } catch (...) {
      // Every entry is still tried; the first error is rethrown after the loop, and the hold
      // restores the cursor.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

TORBPageItemID TORBMemoryTableData::InternalSetRecNo(int32_t /*session_id*/, int64_t rec_no) {
  TORBMemoryRecordManager* records = MemoryRecordManager();
  if (records == nullptr) RaiseORB(10074, kMsgNilPointer);
  // Record numbers start at 1 and positions at 0: rec_no 1 asks for position 0.
  const int64_t slot = records->FindRecord(rec_no - 1);
  return {static_cast<int32_t>(slot), 0};
}

int64_t TORBMemoryTableData::InternalGetRecNo(int32_t /*session_id*/, const TORBPageItemID& record_id) {
  TORBMemoryRecordManager* records = MemoryRecordManager();
  if (records == nullptr) RaiseORB(10033, kMsgNilPointer);
  return records->GetTablePositionByRecordID(record_id.PageNo);
}

int64_t TORBMemoryTableData::InternalGetRecordCount(int32_t /*session_id*/) {
  if (FRecordManager == nullptr) RaiseORB(kErrMemoryNoRecordManager, kMsgNilPointer);
  return FRecordManager->FRecordCount;
}

int64_t TORBMemoryTableData::LastAutoincValue(TORBAutoincSession* session, int32_t field_no) {
  if (FFieldManager == nullptr) return 0;
  return FFieldManager->GetLastAutoinc(session, field_no);
}

std::unique_ptr<TORBIndex> TORBMemoryTableData::CreateIndexObject(const TORBIndexDef& index_def) {
  return CreateTableIndex(index_def, FIndexManager.get());
}

// ---------------------------------------------------------------------------
// BLOB values

const TORBFieldDef& TORBMemoryTableData::BlobField(int32_t field_no) const {
  const TORBFieldDefs& defs = FFieldManager->FieldDefs();
  // Range-checked, so every BLOB helper raises instead of reading past the definitions.
  if (field_no < 0 || field_no >= defs.GetCount())
    RaiseORB(10118, kMsgInvalidFieldNumber, {field_no, defs.GetCount()});
  return *defs.GetDef(field_no);
}

uint64_t TORBMemoryTableData::BlobHandle(int32_t field_no, const uint8_t* record_buffer) const {
  // A null field reads as handle 0, which means no value throughout this file.
  if (CheckNullFlag(field_no, record_buffer)) return 0;
  // The handle is stored little-endian at the field's memory offset.
  return LoadU64LE(record_buffer + BlobField(field_no).FMemoryOffset);
}

void TORBMemoryTableData::SetBlobHandle(int32_t field_no, uint8_t* record_buffer, uint64_t handle) {
  uint8_t* slot = record_buffer + BlobField(field_no).FMemoryOffset;
  // The field's bytes are zeroed before the handle is written, and the null flag follows the
  // handle: 0 makes the field null.
  std::fill_n(slot, 14, uint8_t{0});
  StoreU64LE(slot, handle);
  SetNullFlag(handle == 0, field_no, record_buffer);
}

uint64_t TORBMemoryTableData::StoreBlob(TORBStoredBLOB stored) {
  // Handles count upward and are not reused; a new value starts out unposted.
  const uint64_t handle = FNextBlobHandle++;
  FBlobs.emplace(handle, std::move(stored));
  FUnpostedBlobs.insert(handle);
  return handle;
}

std::vector<uint64_t> TORBMemoryTableData::BlobHandles(const uint8_t* record_buffer) const {
  std::vector<uint64_t> handles;
  if (FFieldManager == nullptr || record_buffer == nullptr) return handles;
  const TORBFieldDefs& defs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBlobField(*defs.GetDef(i)))
      if (const uint64_t handle = BlobHandle(i, record_buffer); handle != 0) handles.push_back(handle);
  return handles;
}

void TORBMemoryTableData::MarkPosted(const uint8_t* record_buffer) {
  for (uint64_t handle : BlobHandles(record_buffer)) FUnpostedBlobs.erase(handle);
}

void TORBMemoryTableData::FreeBlob(uint64_t handle) {
  FBlobs.erase(handle);
  // Also drops the handle from the unposted set, so no freed handle stays listed there.
  FUnpostedBlobs.erase(handle);
}

void TORBMemoryTableData::WriteBLOBFieldToRecordBuffer(int32_t /*session_id*/, int32_t field_no, TStream& source,
                                                       uint8_t* record_buffer) {
  TORBTableDataLock lock(this);
  const TORBFieldDef& field = BlobField(field_no);
  const uint64_t old_handle = BlobHandle(field_no, record_buffer);
  uint64_t handle = 0;
  // An empty stream stores no value and leaves the field null.
  if (source.GetSize() > 0) handle = StoreBlob(CompressBLOB(field, source));
  SetBlobHandle(field_no, record_buffer, handle);
  // A value no stored record holds can go at once; a stored one goes when
  // the record is posted (UpdateRecord).
  if (old_handle != 0 && FUnpostedBlobs.count(old_handle) != 0) FreeBlob(old_handle);
}

void TORBMemoryTableData::ClearBLOBFieldInRecordBuffer(int32_t field_no, uint8_t* record_buffer) {
  TORBTableDataLock lock(this);
  if (record_buffer == nullptr || CheckNullFlag(field_no, record_buffer)) return;
  const uint64_t handle = BlobHandle(field_no, record_buffer);
  if (FUnpostedBlobs.count(handle) != 0) FreeBlob(handle);
  SetBlobHandle(field_no, record_buffer, 0);
}

std::unique_ptr<TStream> TORBMemoryTableData::InternalCreateBlobStream(TORBCursorInterface* /*cursor*/,
                                                                       int32_t field_no, uint8_t* record_buffer,
                                                                       bool for_writing) {
  TORBTableDataLock lock(this);
  const TORBFieldDef& field = BlobField(field_no);
  if (field.FBLOBBlockSize == 0) RaiseORB(kErrBlobBlockSizeZero, kMsgStreamBlockSizeZero);
  const uint64_t handle = record_buffer != nullptr ? BlobHandle(field_no, record_buffer) : 0;
  // Writers and null fields get a stream over no stored value.
  if (for_writing || handle == 0) return OpenBLOBStream(field, nullptr);
  auto it = FBlobs.find(handle);
  if (it == FBlobs.end()) RaiseORB(kErrMemoryBlobMissing, "BLOB value of field %d not found", {field_no});
  return OpenBLOBStream(field, &it->second);
}

std::vector<uint8_t> TORBMemoryTableData::GetDirectBlobData(int32_t /*session_id*/, int32_t field_no,
                                                            const uint8_t* record_buffer) {
  TORBTableDataLock lock(this);
  const uint64_t handle = BlobHandle(field_no, record_buffer);
  if (handle == 0) return {};
  auto it = FBlobs.find(handle);
  if (it == FBlobs.end()) RaiseORB(kErrMemoryBlobMissing, "BLOB value of field %d not found", {field_no});
  return PackDirectBLOB(it->second.Descriptor, it->second.StoredForm.data(),
                        static_cast<int64_t>(it->second.StoredForm.size()));
}

void TORBMemoryTableData::SetDirectBlobData(int32_t /*session_id*/, int32_t field_no, uint8_t* record_buffer,
                                            const std::vector<uint8_t>& data) {
  TORBTableDataLock lock(this);
  BlobField(field_no);
  const uint64_t old_handle = BlobHandle(field_no, record_buffer);
  TORBStoredBLOB stored;
  // Data that does not unpack makes the field null instead of raising.
  const uint64_t handle = UnpackDirectBLOB(data, stored) ? StoreBlob(std::move(stored)) : 0;
  SetBlobHandle(field_no, record_buffer, handle);
  if (old_handle != 0 && FUnpostedBlobs.count(old_handle) != 0) FreeBlob(old_handle);
}

// Nothing is freed here: values live in FBlobs and are released through the handle logic above.
void TORBMemoryTableData::FreeDirectBlobData(int32_t, int32_t, uint8_t*) {}

}  // namespace orb
