/*
 * Opens a named table of the database through a local cursor and adds table upkeep (create,
 * delete, empty, rename, indexes, field renames, repair), import and export by record copy, and
 * key work: searches, ranges and a master-detail link. Most upkeep runs on a cursor made for the
 * call while a database flag (dbfTable, dbfIndexList, dbfFieldList, dbfRepair) holds the database,
 * and lets it go on success and on failure alike. Key work goes through FKeyBuffer, which points
 * at one of the dataset's key buffers; the lookup, range and saved buffers are filled under a
 * temporary set-key state and then handed to the cursor. The active index is FIndexName, either a
 * name or, with FFieldsIndex, a field list resolved to a name; ranges and master links depend on
 * its fields.
 */
#include "components/orb_table.h"

#include <cstring>
#include <exception>
#include <memory>

#include "components/dataset_copy.h"
#include "components/field.h"
#include "components/orb_database.h"
#include "components/wait_window.h"
#include "engine/base/current_error.h"
#include "engine/base/orb_exception.h"
#include "engine/base/stream.h"
#include "engine/cursor/table_checks.h"
#include "engine/platform/codepage.h"
#include "engine/platform/format.h"
#include "engine/platform/text_case.h"

namespace orb {

namespace {

constexpr std::string_view kSNoTableName = "Missing TableName property";
constexpr std::string_view kSIndexFieldMissing = "Cannot access index field '%s'";

// Only spaces are cut, not tabs or line breaks; "  T1 " gives "T1", and a text of spaces alone
// gives "".
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

TORBTable::TORBTable(TComponent* owner) : TORBDataSet(owner) {
  // Both callbacks capture `this`; the destructor detaches the link so neither can run against a
  // table being destroyed.
  FMasterLink.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
}

TORBTable::~TORBTable() {
  Destroying();
  FMasterLink.SetDataSource(nullptr);
}

void TORBTable::SetTableName(std::string name) {
  // An unchanged name returns before CheckInactive, so setting the same name on an open table does
  // not raise.
  if (name == FTableName) return;
  CheckInactive();
  FTableName = std::move(name);
  DataEvent(dePropertyChange);
}

void TORBTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TORBTable::SetTemporary(bool value) {
  CheckInactive();
  FTemporary = value;
  // Turning it on moves the table to the "TEMP" database; turning it off leaves the database name
  // as it is.
  if (value) SetDatabaseName("TEMP");
}

void TORBTable::SetDisableTempFiles(bool value) {
  CheckInactive();
  FDisableTempFiles = value;
}

void TORBTable::CheckTableName() const {
  // A name of spaces alone counts as missing, as it does for the name the cursor gets.
  if (Trimmed(FTableName).empty()) DatabaseError(std::string(kSNoTableName));
}

bool TORBTable::Exists() {
  // No database name gives false without trying to hold a database.
  if (DatabaseName().empty()) return false;
  try {
    const bool held = Database() != nullptr;
    // When no database is held yet, one is held under dbfTable just for the check and let go
    // afterwards.
    if (!held) SetDBFlag(dbfTable, true);
    bool exists = false;
    try {
      // A failed lookup counts as "does not exist"; the inner catch makes sure the flag is still
      // released.
      exists = Database()->TableExists(FTableName);
    } catch (...) {
    }
    if (!held) SetDBFlag(dbfTable, false);
    return exists;
  } catch (...) {
    // Failing to hold or release the database also gives false: Exists never raises.
    return false;
  }
}

// Describes a cursor without opening it. REQUIRES: the database is held, since Database() is read
// without a null check.
std::unique_ptr<TORBLocalCursor> TORBTable::NewCursor(bool exclusive) const {
  auto cursor = std::make_unique<TORBLocalCursor>();
  cursor->FSession = Database()->Handle();
  cursor->FTableName = AnsiToWide(Trimmed(FTableName));
  cursor->FExclusive = exclusive;
  // The cursor is read-only when either the table or its database component is ReadOnly.
  cursor->FReadOnly = ReadOnly() || Database()->ReadOnly();
  cursor->FInMemory = InMemory();
  cursor->FTemporary = FTemporary;
  // In-memory tables never spill; a database made on the table's behalf
  // has no setting of its own, so the table's counts there.
  cursor->FDisableTempFiles =
      InMemory() || (Database()->Temporary() ? FDisableTempFiles : Database()->DisableTempFiles());
  cursor->FIsRepairing = FRepairing;
  return cursor;
}

// The check runs on the database's session; `code` and `operation` go into the error it raises.
void TORBTable::RaiseInTransaction(int32_t code, const char* operation) const {
  CheckNotInTransaction(Database()->Handle(), code, operation);
}

template <typename Fn>
void TORBTable::WithTableCursor(TORBDBFlag reason, Fn&& fn) {
  // The database is held for the whole call; the cursor, made inside the try, is destroyed before
  // the flag is released on either path.
  SetDBFlag(reason, true);
  try {
    std::unique_ptr<TORBLocalCursor> cursor = NewCursor(true);
    // Upkeep needs a writable cursor even when the table or database is ReadOnly.
    cursor->FReadOnly = false;
    fn(*cursor);
  } catch (...) {
    SetDBFlag(reason, false);
    throw;
  }
  SetDBFlag(reason, false);
}

// --- opening ---

void TORBTable::CreateHandle() {
  CheckTableName();
  std::unique_ptr<TORBLocalCursor> cursor = NewCursor(FExclusive);
  // A missing table is never created here, whatever definitions are kept.
  cursor->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  // The dataset's read-only state follows the cursor's as it stands after opening.
  SetReadOnlyState(cursor->FReadOnly);
  SetHandle(std::move(cursor));
  // Index errors destroy the new handle, so the table is never left half open.
  try {
    ReadIndexDefs();
    Handle()->SetIndexName(AnsiToWide(ResolveIndexName()));
  } catch (...) {
    DestroyHandle();
    throw;
  }
}

void TORBTable::InitFieldDefs() {
  // On an open table the definitions come from its handle; otherwise a cursor is opened just to
  // read them and destroyed again.
  if (Handle() != nullptr) return TORBDataSet::InitFieldDefs();
  SetDBFlag(dbfFieldList, true);
  try {
    CheckTableName();
    std::unique_ptr<TORBLocalCursor> cursor = NewCursor(FExclusive);
    cursor->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    SetHandle(std::move(cursor));
    TORBDataSet::InitFieldDefs();
    DestroyHandle();
  } catch (...) {
    DestroyHandle();
    SetDBFlag(dbfFieldList, false);
    throw;
  }
  SetDBFlag(dbfFieldList, false);
}

void TORBTable::ReadIndexDefs() {
  // Engine definitions are converted to the advanced form, then to the framework's FIndexDefs,
  // which is then marked as current.
  EngineToAdvIndexDefs(Handle()->GetIndexDefs(), AdvIndexDefs());
  AdvToHostIndexDefs(AdvIndexDefs(), FIndexDefs);
  FIndexDefs.SetUpdated(true);
}

std::string TORBTable::ResolveIndexName() const {
  if (FIndexName.empty()) return {};
  // With FFieldsIndex, FIndexName is a field list; for example "Name;City" resolves to the name of
  // the index defined over those fields.
  if (!FFieldsIndex) return FIndexName;
  return FIndexDefs.FindIndexForFields(FIndexName).Name();
}

void TORBTable::PrepareCursor() {
  // A master link with fields turns the master's current values into this table's range before the
  // first read.
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    SetLinkRange();
    SetCursorRange();
  }
}

// --- table management ---

void TORBTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  WithTableCursor(dbfTable, [this](TORBLocalCursor& cursor) {
    // Definitions converted from the framework's are kept only once the
    // table exists, so that a refused creation takes corrected framework
    // definitions next time.
    TORBAdvFieldDefs& adv = AdvFieldDefs();
    // With no advanced field definitions the framework's FieldDefs are the source; otherwise the
    // advanced ones are corrected, checked and written back to FieldDefs.
    const bool from_host = adv.Count() == 0;
    TORBAdvFieldDefs converted;
    if (from_host) {
      for (int i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs()[i].DataType() == ftGuid) FieldDefs()[i].SetSize(38);
      HostToAdvFieldDefs(FieldDefs(), converted);
      CheckAdvFieldDefs(converted, FTableName);
    } else {
      AutoCorrectAdvFieldDefs(adv);
      CheckAdvFieldDefs(adv, FTableName);
      AdvToHostFieldDefs(adv, FieldDefs());
    }
    const TORBAdvFieldDefs& defs = from_host ? converted : adv;
    TORBAdvIndexDefs& adv_indexes = AdvIndexDefs();
    // Index definitions use the same rule: the framework's FIndexDefs when the advanced list is
    // empty, else the advanced list, copied back to FIndexDefs.
    const bool indexes_from_host = adv_indexes.Count() == 0;
    TORBAdvIndexDefs converted_indexes;
    if (indexes_from_host)
      HostToAdvIndexDefs(FIndexDefs, converted_indexes);
    else
      AdvToHostIndexDefs(adv_indexes, FIndexDefs);
    TORBAdvIndexDefs& index_defs = indexes_from_host ? converted_indexes : adv_indexes;
    // Indexes are corrected against the field definitions actually chosen, converted or advanced.
    AutoCorrectAdvIndexDefs(index_defs, defs);
    TORBIndexDefs indexes;
    for (int32_t i = 0; i < index_defs.Count(); ++i) FillORBIndexDef(index_defs.Defs(i), &defs, *indexes.AddCreated());
    TORBFieldDefs fields;
    TORBConstraintDefs constraints;
    // Constraints are left out only for temporary tables, which this
    // component does not create.
    AdvToEngineFieldDefs(defs, indexes, /*temporary=*/false, fields, constraints);
    // The transaction check comes after all conversion and checking, so definition errors are
    // reported first and nothing is created inside a transaction.
    RaiseInTransaction(20182, "CreateTable");
    cursor.CreateTable(fields, indexes, constraints);
    if (from_host) adv.Assign(converted);
    if (indexes_from_host) adv_indexes.Assign(converted_indexes);
  });
}

void TORBTable::DeleteTable() {
  // An open table is closed rather than refused, unlike the other upkeep calls.
  Close();
  CheckTableName();
  WithTableCursor(dbfTable, [this](TORBLocalCursor& cursor) {
    RaiseInTransaction(20183, "DeleteTable");
    cursor.DeleteTable();
  });
}

void TORBTable::EmptyTable() {
  CheckInactive();
  CheckTableName();
  WithTableCursor(dbfTable, [](TORBLocalCursor& cursor) { cursor.EmptyTable(); });
}

void TORBTable::RenameTable(const std::string& new_name) {
  CheckInactive();
  CheckTableName();
  WithTableCursor(dbfTable, [this, &new_name](TORBLocalCursor& cursor) {
    RaiseInTransaction(20181, "RenameTable");
    cursor.RenameTable(AnsiToWide(new_name));
  });
  // The name changes only after the rename succeeded; a failure keeps the old name.
  FTableName = new_name;
}

template <typename Fn>
void TORBTable::WithExclusiveIndexCursor(const char* operation, int32_t transaction_code, Fn&& fn) {
  // Runs `fn` under an exclusive table lock, tried FLockRetry.ExclusiveTries times with
  // FLockRetry.DelayMs between tries; the lock is released whether `fn` succeeds or raises.
  const auto locked = [&](TORBLocalCursor& cursor) {
    RaiseInTransaction(transaction_code, operation);
    // False means the lock could not be taken within the tries, reported as 20228 with the table
    // name.
    if (!cursor.LockTable(ltX, FLockRetry.ExclusiveTries, FLockRetry.DelayMs, false))
      RaiseORB(20228, "Cannot access table '%s' in exclusive mode. Table is open by another user",
               {Ansi(FTableName)});
    try {
      fn(cursor);
    } catch (...) {
      cursor.UnlockTable(ltX, true);
      throw;
    }
    cursor.UnlockTable(ltX, true);
  };
  if (Active()) {
    // On an open table, pending edits are posted and the cursor synced to the current record
    // before the handle itself is locked.
    CheckBrowseMode();
    UpdateCursorPos();
    SetDBFlag(dbfIndexList, true);
    try {
      locked(*Handle());
      // The open table's index definitions are read again after the change.
      ReadIndexDefs();
    } catch (...) {
      SetDBFlag(dbfIndexList, false);
      throw;
    }
    SetDBFlag(dbfIndexList, false);
    return;
  }
  CheckTableName();
  SetDBFlag(dbfIndexList, true);
  try {
    // Opened shared: another user's cursor on the table makes the
    // exclusive lock wait, not the open fail.
    std::unique_ptr<TORBLocalCursor> cursor = NewCursor(false);
    cursor->FReadOnly = false;
    cursor->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    locked(*cursor);
    cursor->CloseTable();
  } catch (...) {
    SetDBFlag(dbfIndexList, false);
    throw;
  }
  SetDBFlag(dbfIndexList, false);
  // A closed table marks its index definitions as out of date instead of reading them now.
  FIndexDefs.SetUpdated(false);
}

void TORBTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                         const std::string& desc_fields, const std::string& case_ins_fields) {
  TORBAdvIndexDef source;
  source.FName = name;
  source.FFields = fields;
  source.FOptions = options;
  source.FDescFields = desc_fields;
  source.FCaseInsFields = case_ins_fields;
  TORBIndexDef def;
  // Both checks run before any lock is taken: a name of spaces raises 20046, a field list naming
  // no field raises 20047.
  if (Trimmed(name).empty()) RaiseORB(20046, "Invalid index name '%s'", {Ansi(name)});
  if (SplitFieldNames(fields).empty()) RaiseORB(20047, "Cannot find index field '%s'", {Ansi(fields)});
  FillORBIndexDef(source, nullptr, def);
  WithExclusiveIndexCursor("AddIndex", 20175, [&](TORBLocalCursor& cursor) { cursor.AddIndex(def); });
}

void TORBTable::DeleteIndex(const std::string& name) {
  // Whether the deleted index is the active one is decided before deleting, while a field list can
  // still be resolved to its name; names are compared with SameName.
  const bool active_index = !FIndexName.empty() && SameName(ResolveIndexName(), name);
  WithExclusiveIndexCursor("DeleteIndex", 20177,
                           [&](TORBLocalCursor& cursor) { cursor.DeleteIndex(AnsiToWide(name)); });
  if (active_index) ForgetActiveIndex();
}

void TORBTable::DeleteAllIndexes() {
  WithExclusiveIndexCursor("DeleteAllIndexes", 20178, [](TORBLocalCursor& cursor) { cursor.DeleteAllIndexes(); });
  // Any active index is forgotten, since none remain.
  if (!FIndexName.empty()) ForgetActiveIndex();
}

void TORBTable::ForgetActiveIndex() {
  // The cursor has let go of the index already.
  FIndexName.clear();
  // The table falls back to no index; when open, index info is rebuilt and Resync(0) reloads the
  // buffers in the new order.
  FFieldsIndex = false;
  if (Active()) {
    UpdateIndexInfo();
    Resync(0);
  }
}

void TORBTable::RenameField(const std::string& old_name, const std::string& new_name) {
  CheckInactive();
  const bool exclusive = FExclusive;
  // The table is opened exclusively for the rename; FExclusive returns to the caller's setting on
  // success and on failure.
  FExclusive = true;
  try {
    Open();
    RaiseInTransaction(20179, "RenameField");
    Handle()->RenameField(AnsiToWide(old_name), AnsiToWide(new_name));
    Close();
  } catch (...) {
    FExclusive = exclusive;
    Close();
    throw;
  }
  FExclusive = exclusive;
}

// --- import and export ---

namespace {

std::string FormatText(std::string_view format, const FormatArgs& args) {
  // When formatting fails, the format text itself is returned unchanged.
  return TryFormat(format, args).value_or(std::string(format));
}

}  // namespace

std::function<bool(int32_t)> TORBTable::CopyProgressRoute(const TTableProgressEvent& event, const std::string& message,
                                                          std::unique_ptr<TORBWaitWindow>& window) {
  // A progress event wins over any wait window. The route holds `event` by reference, so it may
  // only run while the caller's event lives.
  if (event) {
    return [this, &event](int32_t percent) {
      bool go_on = true;
      event(*this, percent, go_on);
      return go_on;
    };
  }
  const bool silent = Database() != nullptr && Database()->SilentMode();
  // No event, and silent database, temporary table or no window factory: an empty route, so the
  // copy reports no progress.
  if (silent || FTemporary || !WaitWindowFactory()) return {};
  // The window is owned by the caller's `window`, which must outlive the returned route since the
  // route keeps a raw pointer to it.
  window = WaitWindowFactory()();
  if (!window) return {};
  window->Start(message);
  TORBWaitWindow* shown = window.get();
  return [shown](int32_t percent) { return shown->Progress(percent); };
}

// Copies `source` into `destination` under this table's table-data lock,
// framed by the before and after events; a non-empty copy log becomes one
// entry of `log` (`what` names the operation).
void TORBTable::LockedCopy(TDataSet& source, TDataSet& destination, const TDataSetNotifyEvent& before,
                           const TDataSetNotifyEvent& after, const TTableProgressEvent& progress,
                           const std::string& wait_message, std::string_view what, std::string& log) {
  // Raises 10260 when the table has no handle; the table data stays locked from here until the
  // after event has run.
  TORBLocalCursor& cursor = CheckedHandle(10260);
  cursor.LockTableData();
  std::string copy_log;
  std::unique_ptr<TORBWaitWindow> window;
  try {
    if (before) before(*this);
    TDataSetCopyOptions options;
    // Record errors go into copy_log instead of stopping the copy.
    options.IgnoreErrors = true;
    options.Progress = CopyProgressRoute(progress, wait_message, window);
    CopyDataSetRecords(source, destination, copy_log, options);
  } catch (...) {
    // Ignoring errors, the copy raises only where it cannot go on (the
    // destination refuses new records, an event raised): logged as well.
    copy_log += CurrentErrorMessage() + "\r\n";
  }
  // The window is closed whether or not the copy raised.
  if (window) window->Finish();
  // A copy log "X\r\n" with `what` "importing" adds "Error importing table. Cannot copy data due
  // to error: X\r\n\r\n" to `log`.
  if (!copy_log.empty())
    log += FormatText(std::string("Error ") + std::string(what) + " table. Cannot copy data due to error: %s\r\n",
                      {copy_log});
  // The after event runs even when the copy failed; if it raises, the data lock is released before
  // the error goes on.
  try {
    if (after) after(*this);
  } catch (...) {
    cursor.UnlockTableData();
    throw;
  }
  cursor.UnlockTableData();
}

bool TORBTable::ImportTable(TDataSet& source, std::string& log, const TIndexDefs* index_defs) {
  // All four definition lists are cleared, so the new table takes its structure only from `source`
  // and `index_defs`.
  SetFiltered(false);
  const std::string before = log;
  CheckInactive();
  FieldDefs().Clear();
  FIndexDefs.Clear();
  AdvFieldDefs().Clear();
  AdvIndexDefs().Clear();
  const bool opened = !source.Active();
  if (opened) source.Open();
  // A source opened here is closed on every way out, its close errors ignored; one that was
  // already open stays open.
  struct TCloser {
    TDataSet& DataSet;
    bool Close;
    ~TCloser() {
      if (!Close) return;
      try {
        DataSet.Close();
      } catch (...) {
      }
    }
  } closer{source, opened};

  try {
    auto* engine = dynamic_cast<TORBDataSet*>(&source);
    // An engine dataset with advanced definitions passes them on unchanged, without its temporary
    // indexes.
    if (engine != nullptr && engine->AdvFieldDefs().Count() > 0) {
      AdvFieldDefs().Assign(engine->AdvFieldDefs());
      AdvIndexDefs().Assign(engine->AdvIndexDefs(), /*with_temporary=*/false);
      for (int32_t i = 0; i < AdvIndexDefs().Count(); ++i) {
        if (!AdvIndexDefs().Defs(i).FName.empty()) continue;
        // Only the first unnamed index is named idxPrimaryKey; the break leaves any later unnamed
        // index alone.
        AdvIndexDefs().Defs(i).FName = "idxPrimaryKey";
        break;
      }
    } else {
      source.FieldDefs().Update();
      for (int i = 0; i < source.FieldDefs().Count(); ++i) {
        const TFieldDef& def = source.FieldDefs()[i];
        FieldDefs().Add(def.Name(), def.DataType(), def.Size(), def.Required()).SetPrecision(def.Precision());
      }
      bool named = false;
      for (int i = 0; index_defs != nullptr && i < index_defs->Count(); ++i) {
        const TIndexDef& def = (*index_defs)[i];
        // Indexes without fields are skipped with a log line; the import goes on.
        if (def.Fields().empty()) {
          log += FormatText("Cannot import index '%s'. Index type is not supported, index skipped", {def.Name()});
          log += "\r\n";
          continue;
        }
        std::string name = def.Name();
        // As above, only the first unnamed index becomes idxPrimaryKey; later unnamed ones keep an
        // empty name.
        if (name.empty() && !named) {
          name = "idxPrimaryKey";
          named = true;
        }
        TIndexDef& added = FIndexDefs.Add(name, def.Fields(), def.Options());
        added.SetDescFields(def.DescFields());
        added.SetCaseInsFields(def.CaseInsFields());
      }
    }
    CreateTable();
  } catch (...) {
    log += FormatText("Error importing table. Cannot create table due to error: %s\r\n", {CurrentErrorMessage()});
    // A table that could not be created is reported in `log` and gives false without raising.
    return false;
  }

  Open();
  try {
    LockedCopy(source, *this, BeforeImport, AfterImport, OnImportProgress, "Import Table...", "importing", log);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  // True only when nothing was added to `log`; what the caller's log held before does not count.
  return log == before;
}

bool TORBTable::ImportTable(TDataSet& source) {
  std::string log;
  return ImportTable(source, log, nullptr);
}

bool TORBTable::ExportTable(TDataSet& destination, const std::function<void()>& create_table, std::string& log) {
  const std::string before = log;
  // The destination is closed first so its definitions can be replaced.
  destination.Close();
  const bool was_active = Active();
  TBookmark position;
  if (was_active) {
    CheckBrowseMode();
    // An open table posts pending edits and keeps its position, then is closed and opened again,
    // so the copy reads it from a fresh open.
    if (BookmarkAvailable()) position = Bookmark();
    Close();
  }
  Open();
  // Back where it was, or closed.
  const auto restore = [&] {
    if (!was_active) {
      Close();
      return;
    }
    try {
      // Failing to go back to the bookmark is ignored: the table stays open wherever it is.
      if (!position.empty() && BookmarkValid(position)) GotoBookmark(position);
    } catch (...) {
    }
  };

  try {
    auto* engine = dynamic_cast<TORBDataSet*>(&destination);
    if (engine != nullptr) {
      // An engine destination takes the advanced field definitions; any other takes copies of the
      // framework's FieldDefs.
      engine->AdvFieldDefs().Assign(AdvFieldDefs());
    } else {
      destination.FieldDefs().Clear();
      for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& def = FieldDefs()[i];
        destination.FieldDefs().Add(def.Name(), def.DataType(), def.Size(), def.Required()).SetPrecision(def.Precision());
      }
    }
    // `create_table` runs after the definitions are in place, to make the destination's storage
    // from them.
    if (create_table) create_table();
  } catch (...) {
    log += FormatText("Error exporting table. Cannot create table due to error: %s\r\n", {CurrentErrorMessage()});
    restore();
    return false;
  }
  try {
    destination.Open();
    // No destination field is required, so records with empty values still copy.
    for (int i = 0; i < destination.FieldDefs().Count(); ++i) destination.FieldDefs()[i].SetRequired(false);
    for (int i = 0; i < destination.FieldCount(); ++i) destination.Fields()[i].SetRequired(false);
  } catch (...) {
    log += FormatText("Error exporting table. Cannot open destination table due to error: %s\r\n", {CurrentErrorMessage()});
    restore();
    return false;
  }
  try {
    LockedCopy(*this, destination, BeforeExport, AfterExport, OnExportProgress, "Export Table...", "exporting", log);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // As with import: true only when this export added nothing to `log`.
  return log == before;
}

bool TORBTable::ExportTable(TDataSet& destination, const std::function<void()>& create_table) {
  std::string log;
  return ExportTable(destination, create_table, log);
}

void TORBTable::ValidateAndRepairMostUpdatedAndRecordPageIndex() {
  CheckTableName();
  SetDBFlag(dbfRepair, true);
  // NewCursor reads FRepairing into the cursor's FIsRepairing, so opening and closing that cursor
  // is the whole repair; the flag is cleared on both paths.
  FRepairing = true;
  try {
    std::unique_ptr<TORBLocalCursor> cursor = NewCursor(FExclusive);
    cursor->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    cursor->CloseTable();
  } catch (...) {
    FRepairing = false;
    SetDBFlag(dbfRepair, false);
    throw;
  }
  FRepairing = false;
  SetDBFlag(dbfRepair, false);
}

// --- open table ---

namespace {

std::vector<std::u16string> WideNames(const std::vector<std::string>& names) {
  std::vector<std::u16string> wide;
  wide.reserve(names.size());
  // Same count and order as `names`.
  for (const std::string& name : names) wide.push_back(AnsiToWide(name));
  return wide;
}

}  // namespace

void TORBTable::ApplyDistinct(const std::vector<std::string>& field_names, const std::vector<std::string>& asc_desc,
                              const std::vector<std::string>& case_sensitivity) {
  TORBLocalCursor& cursor = CheckedHandle(10319);
  CheckBrowseMode();
  UpdateCursorPos();
  // The cursor makes its own index for the distinct view; its name becomes FIndexName, as a name
  // and not a field list.
  cursor.ApplyDistinct(WideNames(field_names), WideNames(asc_desc), WideNames(case_sensitivity));
  ReadIndexDefs();
  FIndexName = WideToAnsi(cursor.FIndexName);
  FFieldsIndex = false;
  UpdateIndexInfo();
  // The view starts again at its first record.
  First();
}

void TORBTable::ApplyDistinct(TORBTable& source) {
  TORBLocalCursor& cursor = CheckedHandle(10319);
  TORBLocalCursor& other = source.CheckedHandle(10319);
  CheckBrowseMode();
  UpdateCursorPos();
  // The source's index may be one it made itself since this cursor read
  // the table's definitions.
  cursor.GetIndexDefs();
  cursor.SetIndexName(other.FIndexName);
  // This table takes the source's index and distinct field count, so both show the same distinct
  // view.
  cursor.SetDistinctFieldCount(other.GetDistinctFieldCount());
  cursor.DisableRecordBitmap();
  ReadIndexDefs();
  FIndexName = WideToAnsi(other.FIndexName);
  FFieldsIndex = false;
  UpdateIndexInfo();
  First();
}

std::string TORBTable::FindOrCreateIndex(const std::vector<std::string>& field_names,
                                         const std::vector<std::string>& asc_desc,
                                         const std::vector<std::string>& case_sensitivity, bool& is_created) {
  TORBLocalCursor& cursor = CheckedHandle(10311);
  // `is_created` is set by the cursor.
  return WideToAnsi(
      cursor.FindOrCreateIndex(WideNames(field_names), WideNames(asc_desc), WideNames(case_sensitivity), is_created));
}

bool TORBTable::IndexExists(const std::vector<std::string>& field_names, const std::vector<std::string>& asc_desc,
                            const std::vector<std::string>& case_sensitivity) {
  TORBLocalCursor& cursor = CheckedHandle(10514);
  return cursor.IndexExists(WideNames(field_names), WideNames(asc_desc), WideNames(case_sensitivity));
}

// `field_no` counts from 0.
int64_t TORBTable::LastAutoincValue(int32_t field_no) { return CheckedHandle(10299).LastAutoincValue(field_no); }

int64_t TORBTable::LastAutoincValue(const std::string& field_name) {
  CheckedHandle(10299);
  // A field with FieldNo 3 asks for field number 2.
  return LastAutoincValue(FieldByName(field_name).FieldNo() - 1);
}

bool TORBTable::IsRecordLocked() {
  TORBLocalCursor* cursor = Handle();
  // False without a handle, on an empty table, or while inserting, when the current record is not
  // in the table yet.
  if (cursor == nullptr || IsEmpty() || State() == dsInsert) return false;
  cursor->SetCurrentRecordBuffer(ActiveBuffer());
  return cursor->IsRecordLocked();
}

// --- the active index ---

void TORBTable::SetIndex(const std::string& value, bool fields_index) {
  // Switching an open table's index posts pending edits first.
  if (Active()) CheckBrowseMode();
  if (value == FIndexName && fields_index == FFieldsIndex) return;
  const std::string old_name = FIndexName;
  const bool old_fields = FFieldsIndex;
  FIndexName = value;
  FFieldsIndex = fields_index;
  if (!Active()) return;
  // A failed switch restores the old name and flag and switches back to the old index before the
  // error goes on.
  try {
    SwitchToIndex(ResolveIndexName());
  } catch (...) {
    FIndexName = old_name;
    FFieldsIndex = old_fields;
    SwitchToIndex(ResolveIndexName());
    throw;
  }
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    // The range key is built over the new index's fields, so the master's range is made again for
    // it.
    SetLinkRange();
    SetCursorRange();
    // The master's range decides what is visible now.
    First();
    return;
  }
  // The same record, now in the new index's order.
  Resync(0);
}

TField* TORBTable::IndexField(int index) const {
  // `index` must be 0 to IndexFieldCount() - 1; outside that kSFieldIndexError is raised.
  if (index < 0 || index >= IndexFieldCount()) DatabaseError(std::string(kSFieldIndexError));
  const int32_t field_no = IndexFieldMap()[static_cast<size_t>(index)];
  for (int i = 0; i < Fields().Count(); ++i)
    if (Fields()[i].FieldNo() == field_no) return &Fields()[i];
  // nullptr when no field of the dataset has that field number.
  return nullptr;
}

TField& TORBTable::IndexFields(int index) const {
  TField* field = IndexField(index);
  if (field == nullptr) {
    const int32_t no = IndexFieldMap()[static_cast<size_t>(index)];
    // Names the field definition at position no - 1 when there is one, else the bare number: no 4
    // with 3 definitions gives "4".
    DatabaseErrorFmt(kSIndexFieldMissing, {Ansi(no > 0 && no <= const_cast<TORBTable*>(this)->FieldDefs().Count()
                                                    ? const_cast<TORBTable*>(this)->FieldDefs()[no - 1].Name()
                                                    : std::to_string(no))});
  }
  return *field;
}

// --- keys ---

void TORBTable::StartKeyEdit(TORBKeyIndex index, bool clear) {
  CheckBrowseMode();
  // From here field writes go to the chosen key buffer; a copy in kiSave lets Cancel restore it.
  FKeyBuffer = KeyBuffer(index);
  std::memcpy(KeyBuffer(kiSave), FKeyBuffer, static_cast<size_t>(Handle()->FKeyBufferSize));
  if (clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  SetModified(KeyModified(FKeyBuffer));
  DataEvent(deDataSetChange);
}

void TORBTable::Post() {
  TORBDataSet::Post();
  // A set-key edit ends: its key buffer records whether any key field was changed, and the table
  // returns to browse state.
  if (State() != dsSetKey) return;
  DataEvent(deCheckBrowseMode);
  SetKeyModified(FKeyBuffer, Modified());
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

void TORBTable::Cancel() {
  TORBDataSet::Cancel();
  if (State() != dsSetKey) return;
  // The key buffer gets back the copy saved when the key edit started.
  std::memcpy(FKeyBuffer, KeyBuffer(kiSave), static_cast<size_t>(Handle()->FKeyBufferSize));
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

void TORBTable::CheckSetKeyState() const {
  // Each key property below is read or set only in set-key state.
  if (State() != dsSetKey) DatabaseError(std::string(kSNotEditing));
}

bool TORBTable::KeyExclusive() const {
  CheckSetKeyState();
  return KeyExclusiveOf(FKeyBuffer);
}

void TORBTable::SetKeyExclusive(bool value) {
  CheckSetKeyState();
  SetKeyExclusiveOf(FKeyBuffer, value);
}

int32_t TORBTable::KeyFieldCount() const {
  CheckSetKeyState();
  return KeyFieldCountOf(FKeyBuffer);
}

void TORBTable::SetKeyFieldCount(int32_t value) {
  CheckSetKeyState();
  SetKeyFieldCountOf(FKeyBuffer, value);
}

void TORBTable::SetKeyFields(TORBKeyIndex index, const std::vector<TORBVariant>& values) {
  // A table without index fields cannot take keys.
  if (IndexFieldCount() == 0) DatabaseError(std::string(kSNoFieldIndexes));
  uint8_t* saved_key = FKeyBuffer;
  // The temporary set-key state makes field writes land in the key buffer; FKeyBuffer and the
  // state are restored on both paths.
  const TDataSetState saved = SetTempState(dsSetKey);
  FKeyBuffer = KeyBuffer(index);
  try {
    InitKeyBuffer(FKeyBuffer);
    // Value i goes to index field i; more values than index fields raise from IndexFields.
    for (size_t i = 0; i < values.size(); ++i) IndexFields(static_cast<int>(i)).SetAsVariant(values[i]);
    SetKeyFieldCountOf(FKeyBuffer, static_cast<int32_t>(values.size()));
    SetKeyModified(FKeyBuffer, Modified());
  } catch (...) {
    FKeyBuffer = saved_key;
    RestoreState(saved);
    throw;
  }
  FKeyBuffer = saved_key;
  RestoreState(saved);
}

bool TORBTable::SearchKey(TORBSearchCondition condition) {
  TORBLocalCursor& cursor = CheckedHandle(10282);
  uint8_t* key = KeyBuffer(kiLookup);
  int32_t count = KeyFieldCountOf(key);
  // A count of 0 or more than the index has means all index fields: a count of 5 on a 3-field
  // index searches 3.
  if (count <= 0 || count > IndexFieldCount()) count = IndexFieldCount();
  UpdateCursorPos();
  CursorPosChanged();
  const TORBCursorPosition position = cursor.SaveCursorPosition();
  // The buffer past the buffered records takes the found record, so the records on show are
  // untouched by the search.
  uint8_t* scratch = Buffer(RecordCountInBuffers());
  cursor.SetCurrentRecordBuffer(scratch);
  bool found = false;
  // The index search of the cursor's table, within the cursor's view.
  uint8_t* saved_key = cursor.FKeyBuffer;
  cursor.FKeyBuffer = key;
  try {
    found = cursor.FindKey(condition, count, false);
  } catch (...) {
    cursor.FKeyBuffer = saved_key;
    cursor.RestoreCursorPosition(position);
    throw;
  }
  cursor.FKeyBuffer = saved_key;
  // A miss puts the cursor back where it was; a hit leaves it on the found record, for the resync
  // that follows.
  if (!found) cursor.RestoreCursorPosition(position);
  return found;
}

template <typename Fn>
void TORBTable::WithSharedLock(Fn&& fn) {
  TORBLocalCursor& cursor = CheckedHandle(10282);
  // A failed lock does not stop `fn`; the lock is released only when it was taken.
  const bool locked = cursor.LockTable(ltS, FLockRetry.SharedTries, FLockRetry.DelayMs, false);
  try {
    fn();
  } catch (...) {
    if (locked) cursor.UnlockTable(ltS, true);
    throw;
  }
  if (locked) cursor.UnlockTable(ltS, true);
}

bool TORBTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  // A miss returns false without moving and without the after-scroll event, though before-scroll
  // has run.
  if (!SearchKey(scEqual)) return false;
  WithSharedLock([this] { Resync(rmCenter); });
  DoAfterScroll();
  return true;
}

void TORBTable::GotoNearest() {
  CheckBrowseMode();
  DoBeforeScroll();
  const bool exclusive = KeyExclusiveOf(KeyBuffer(kiLookup));
  // An exclusive key looks for the first key strictly greater, otherwise the first greater or
  // equal; with none the table goes to its last record.
  if (!SearchKey(exclusive ? scGreater : scGreaterEqual)) {
    WithSharedLock([this] { Last(); });
    return;
  }
  WithSharedLock([this] { Resync(rmCenter); });
  DoAfterScroll();
}

bool TORBTable::FindKey(const std::vector<TORBVariant>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  return GotoKey();
}

void TORBTable::FindNearest(const std::vector<TORBVariant>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

// --- ranges ---

bool TORBTable::SetCursorRange() {
  TORBLocalCursor& cursor = CheckedHandle(10287);
  const size_t size = static_cast<size_t>(cursor.FKeyBufferSize);
  // All four buffers are passed through the cursor's ClearStringFieldsGarbage before they are
  // compared byte for byte.
  for (TORBKeyIndex index : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    cursor.ClearStringFieldsGarbage(KeyBuffer(index));
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiCurRangeEnd), size) == 0)
    return false;
  uint8_t* start = KeyBuffer(kiRangeStart);
  uint8_t* end = KeyBuffer(kiRangeEnd);
  const auto count_of = [this](const uint8_t* key) {
    const int32_t count = KeyFieldCountOf(key);
    // A key count of 0 means every index field.
    return count == 0 ? IndexFieldCount() : count;
  };
  // The cursor keeps pointers to the bounds in force.
  std::memcpy(KeyBuffer(kiCurRangeStart), start, size);
  std::memcpy(KeyBuffer(kiCurRangeEnd), end, size);
  uint8_t* cur_start = KeyBuffer(kiCurRangeStart);
  uint8_t* cur_end = KeyBuffer(kiCurRangeEnd);
  // An unmodified bound is passed as nullptr: a start set with no end covers from the start to the
  // end of the index.
  cursor.ApplyRange(KeyModified(cur_start) ? cur_start : nullptr, KeyModified(cur_end) ? cur_end : nullptr,
                    count_of(cur_start), count_of(cur_end), KeyExclusiveOf(cur_start), KeyExclusiveOf(cur_end));
  return true;
}

void TORBTable::ApplyRange() {
  CheckBrowseMode();
  // The table goes to its first record only when the range actually changed.
  if (SetCursorRange()) WithSharedLock([this] { First(); });
}

void TORBTable::SetRange(const std::vector<TORBVariant>& start_values, const std::vector<TORBVariant>& end_values) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, start_values);
  SetKeyFields(kiRangeEnd, end_values);
  ApplyRange();
}

void TORBTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  // With no bound in force there is nothing to undo and the position is kept.
  if (!KeyModified(KeyBuffer(kiCurRangeStart)) && !KeyModified(KeyBuffer(kiCurRangeEnd))) return;
  InitKeyBuffer(KeyBuffer(kiCurRangeStart));
  InitKeyBuffer(KeyBuffer(kiCurRangeEnd));
  Handle()->ResetRange();
  // Back to the whole table, on the record that was current.
  WithSharedLock([this] { Resync(0); });
}

// --- master-detail ---

void TORBTable::SetMasterSource(TDataSource* source) {
  // Refused only for a source that leads back to this table; nullptr always detaches.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(std::string(kSCircularDataLink));
  FMasterLink.SetDataSource(source);
}

void TORBTable::SetLinkRange() {
  const std::vector<TField*>& master = FMasterLink.Fields();
  uint8_t* saved_key = FKeyBuffer;
  const TDataSetState saved = SetTempState(dsSetKey);
  FKeyBuffer = KeyBuffer(kiRangeStart);
  try {
    InitKeyBuffer(FKeyBuffer);
    SetKeyModified(FKeyBuffer, true);
    // Master field i becomes index field i of the start key, which is marked modified even when no
    // values are given.
    for (size_t i = 0; i < master.size(); ++i) IndexFields(static_cast<int>(i)).SetAsVariant(master[i]->AsVariant());
    SetKeyFieldCountOf(FKeyBuffer, static_cast<int32_t>(master.size()));
  } catch (...) {
    FKeyBuffer = saved_key;
    RestoreState(saved);
    throw;
  }
  FKeyBuffer = saved_key;
  RestoreState(saved);
  // The end bound is a copy of the start, so the range holds exactly the master's values: master
  // CustNo 7 gives the range 7 to 7.
  std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart), static_cast<size_t>(Handle()->FKeyBufferSize));
}

void TORBTable::MasterChanged() {
  // A link without fields, or a closed table, ignores the master.
  if (!Active() || FMasterLink.Fields().empty()) return;
  CheckBrowseMode();
  SetLinkRange();
  // ApplyRange goes to the first record only when the master's values changed the range.
  ApplyRange();
}

void TORBTable::MasterDisabled() {
  // The whole table shows again when the master is disabled.
  if (Active()) CancelRange();
}

void TORBTable::DoOnNewRecord() {
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    const std::vector<TField*>& master = FMasterLink.Fields();
    // Master values fill index fields only up to the smaller of the two counts, before the base
    // new-record handling runs.
    for (size_t i = 0; i < master.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
      if (TField* field = IndexField(static_cast<int>(i))) field->SetAsVariant(master[i]->AsVariant());
  }
  TORBDataSet::DoOnNewRecord();
  // Blob defaults are written after the new-record handling.
  SetDefaultBlobFieldsValues();
}

void TORBTable::SetDefaultBlobFieldsValues() {
  TORBLocalCursor* cursor = Handle();
  if (cursor == nullptr) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField& field = Fields()[i];
    const int32_t no = field.FieldNo() - 1;
    // Calculated fields and fields beyond the cursor's visible ones get no default.
    if (field.Calculated() || no < 0 || no >= cursor->VisibleFieldCount()) continue;
    // The field's logical number is mapped to the cursor's physical one to find its definition.
    const TORBFieldDef* def = cursor->FFieldDefs.GetDef(cursor->PhysicalFieldNo(no));
    std::string text;
    if (!DefaultBlobText(*def, text)) continue;
    std::unique_ptr<TStream> stream = CreateBlobStream(field, bmWrite);
    // The default text goes in through a write blob stream; fields without a default text or
    // stream are left as they are.
    if (stream != nullptr) stream->Write(text.data(), static_cast<int64_t>(text.size()));
  }
}

}  // namespace orb
