/*
 * A database component that connects a session to an engine database through an engine session
 * handle (TORBLocalSession). The handle is either created and owned here (FOwnedHandle) or
 * borrowed from another connected component with the same database name or passed in through
 * SetHandle (FAcquiredHandle). FHandle points at whichever is in use, and closing an owner closes
 * its borrowers first. Maintenance (compact, repair, password and settings changes) needs the
 * database closed and runs the engine's rebuild or copy of the file, with before/after/progress
 * events or a wait window around it. Attached datasets are closed when the connection closes.
 */
#include "components/orb_database.h"

#include <algorithm>
#include <exception>

#include "components/dataset.h"
#include "components/db_common.h"
#include "components/orb_session.h"
#include "components/orb_session_list.h"
#include "components/prompts.h"
#include "components/wait_window.h"
#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_header.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/maint/database_rebuild.h"
#include "engine/maint/executable_database.h"
#include "engine/platform/codepage.h"
#include "engine/platform/file.h"
#include "engine/session/local_session.h"

namespace orb {

namespace {

// The engine's native error for a wrong password; only this error leads to a password prompt.
constexpr int32_t kErrIncorrectPassword = 30445;
constexpr std::string_view kMsgCannotConvert =
    "Cannot convert database to the new format. Please report this problem together with the database file "
    "if you can.";

// The database names that select the engine's own in-memory and temporary
// databases (exact, as the engine compares them); they have no file.
bool IsEngineDatabaseName(std::string_view name) { return name == "MEMORY" || name == "TEMP"; }

// Compared after conversion from UTF-8 to ANSI, with SameName's rules.
bool SameText(std::string_view a, std::string_view b) { return SameName(Utf8ToAnsi(a), Utf8ToAnsi(b)); }

// Whether the connected engine session's file has a format older than the
// current one (opening it needs a conversion).
bool IsOldFormat(const TORBLocalSession& handle) {
  // Each link may be absent; a missing link counts as the current format, so the repair question
  // is asked instead of the conversion notice.
  const TORBDiskDatabaseData* disk = handle.DiskDatabaseData();
  const TORBDiskPageManager* pages = disk != nullptr ? disk->DiskPageManager() : nullptr;
  return pages != nullptr && pages->GetDbHeader().Version < kDBMinimumSoundVersion;
}

// Holds the global session lock with `session` current.
class TSessionLock {
 public:
  // Locks for the guard's whole lifetime and unlocks in the destructor, including when an
  // exception leaves the scope.
  explicit TSessionLock(TORBSession& session) : FSession(session) { FSession.LockSession(); }
  ~TSessionLock() { FSession.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TORBSession& FSession;
};

}  // namespace

// The session is the owner when it is one; otherwise the first of the owner's components that is a
// session with AutoSessionName; otherwise the default session. The component registers with
// whichever session it gets.
TORBDatabase::TORBDatabase(TComponent* owner) : TComponent(owner) {
  FSession = dynamic_cast<TORBSession*>(owner);
  if (FSession == nullptr && owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount() && FSession == nullptr; ++i) {
      auto* session = dynamic_cast<TORBSession*>(owner->Components(i));
      if (session != nullptr && session->AutoSessionName()) FSession = session;
    }
  }
  if (FSession == nullptr) FSession = ORBDefaultSession();
  if (FSession != nullptr) {
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
  }
}

// Close errors are swallowed so unregistering from the session always happens.
TORBDatabase::~TORBDatabase() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // Destructors never raise.
  }
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

// --- Connection ---

void TORBDatabase::Open() {
  // Opening a connected database does nothing.
  if (Connected()) return;
  try {
    DoOpen();
  } catch (const std::exception& e) {
    // At design time an error is shown instead of raised; only std::exception-derived errors are
    // caught.
    if (!Designing()) throw;
    Prompts().ShowError(e.what());
  }
}

void TORBDatabase::DoOpen() {
  CheckDatabaseName();
  CheckSessionName(true);
  // A shared handle is looked for first; only when none is found is a new engine session made
  // under the session lock.
  if (FHandleShared && OpenFromExistingDB()) return;
  TSessionLock lock(*FSession);
  // A missing file raises, except for temporary databases and the engine's MEMORY and TEMP
  // databases, which have none.
  if (!FTemporary && !IsEngineDatabaseName(FDatabaseName) && !Exists()) {
    DatabaseErrorFmt(kSDatabaseFileMissing, {FDatabaseFileName});
  }
  std::unique_ptr<TORBLocalSession> handle = CreateHandle();
  ConnectHandle(handle);
  // Connecting can change these settings, so they are read back from the engine session; ReadOnly
  // is kept as set while designing.
  if (!Designing()) FReadOnly = handle->FReadOnly;
  FCryptoAlgorithm = handle->FPassword.CryptoAlgorithm;
  FPageSize = handle->FPageSize;
  FPageCountInExtent = handle->FPageCountInExtent;
  FMaxConnections = handle->FMaxSessionCount;
  // Ownership moves to the component only after a successful connect; on failure the handle is
  // destroyed in ConnectHandle.
  FOwnedHandle = std::move(handle);
  FHandle = FOwnedHandle.get();
  FAcquiredHandle = false;
  FSession->DBNotify(dbOpen, *this);
}

bool TORBDatabase::OpenFromExistingDB() {
  // Borrows from the first other connected component that shares its handle and has the same
  // database name, copying its settings; the borrowed handle is not owned, so DestroyHandle only
  // forgets it.
  for (int i = 0; i < FSession->DatabaseCount(); ++i) {
    TORBDatabase* other = FSession->Databases(i);
    if (other == this || !other->HandleShared() || !other->Connected()) continue;
    if (!SameText(other->DatabaseName(), FDatabaseName)) continue;
    FHandle = other->FHandle;
    FAcquiredHandle = true;
    FReadOnly = other->FReadOnly;
    FCryptoAlgorithm = other->FCryptoAlgorithm;
    FPageSize = other->FPageSize;
    FPageCountInExtent = other->FPageCountInExtent;
    FMaxConnections = other->FMaxConnections;
    FSession->DBNotify(dbOpen, *this);
    return true;
  }
  return false;
}

// Builds a disconnected engine session from the component's current settings; each call makes a
// new one, so a retry picks up a changed password.
std::unique_ptr<TORBLocalSession> TORBDatabase::CreateHandle() const {
  auto handle = std::make_unique<TORBLocalSession>();
  handle->FDatabaseName = Utf8ToWide(FDatabaseName);
  handle->FDatabaseFileName = PathToWide(FDatabaseFileName);
  handle->FPassword.Password = Utf8ToAnsi(FPassword);
  handle->FPassword.CryptoAlgorithm = FCryptoAlgorithm;
  handle->FPageSize = FPageSize;
  handle->FPageCountInExtent = FPageCountInExtent;
  handle->FMaxSessionCount = FMaxConnections;
  handle->FReadOnly = FReadOnly;
  handle->FExclusive = FExclusive;
  handle->FMultiUser = FMultiUser;
  // Each session name is a connection of its own in multi-user mode.
  if (FMultiUser) handle->FSessionName = Utf8ToWide(FSessionName);
  handle->FSessionComponentManager = FSession != nullptr ? FSession->Handle() : nullptr;
  return handle;
}

// Retries the connect until it succeeds or raises. A wrong password (30445) is retried up to
// kMaxPasswordPrompts times while AskPassword agrees; any other error, or a refused prompt, is
// rethrown.
void TORBDatabase::ConnectHandle(std::unique_ptr<TORBLocalSession>& handle) {
  int password_prompts = 0;
  for (;;) {
    try {
      handle->SetConnected(true);
      if (handle->FRepairNeeded && !FSilentMode && !Designing() &&
          (IsOldFormat(*handle) ? AskConvert() : AskRepair())) {
        // The file is released before the rebuild, which works on the file directly.
        handle.reset();
        // Set while repairing so RepairInto does not open and close again and AskConvert/AskRepair
        // answer no to any nested request.
        FNoRepairRequest = true;
        try {
          const std::string log = RepairDatabase();
          if (!log.empty()) Prompts().ShowWarning(log);
        } catch (...) {
          FNoRepairRequest = false;
          // Any repair failure is reported as this single conversion error.
          RaiseORB(20238, kMsgCannotConvert);
        }
        FNoRepairRequest = false;
        // A fresh engine session is connected to the rebuilt file; an error here goes through the
        // same password handling.
        handle = CreateHandle();
        handle->SetConnected(true);
      }
      return;
    } catch (const EORBException& e) {
      // The engine session goes with its failure; a new one is made for
      // another password.
      handle.reset();
      if (e.NativeError() != kErrIncorrectPassword || password_prompts >= kMaxPasswordPrompts || !AskPassword()) {
        throw;
      }
      ++password_prompts;
      handle = CreateHandle();
    } catch (...) {
      handle.reset();
      throw;
    }
  }
}

bool TORBDatabase::AskPassword() {
  // With a handler, only its answer counts; it must set the password itself before asking to try
  // again.
  if (OnPassword) {
    bool try_again = false;
    OnPassword(*this, try_again);
    return try_again;
  }
  if (FSilentMode) return false;
  std::optional<std::string> password = Prompts().AskPassword();
  // A cancelled prompt ends the retries.
  if (!password) return false;
  FPassword = std::move(*password);
  return true;
}

bool TORBDatabase::AskConvert() {
  // Declines while a repair is already running.
  if (FNoRepairRequest) return false;
  Prompts().ShowInformation(std::string(kSOldFormat));
  return true;
}

bool TORBDatabase::AskRepair() {
  if (FNoRepairRequest) return false;
  if (OnNeedRepair) {
    bool repair = false;
    OnNeedRepair(*this, repair);
    return repair;
  }
  return Prompts().Confirm(std::string(kSNeedRepair)) == TPromptAnswer::kYes;
}

void TORBDatabase::Close() {
  // FClosing stops reentry while DBNotify or a dataset's close calls back into Close.
  if (!Connected() || FClosing) return;
  FClosing = true;
  try {
    if (FSession != nullptr) FSession->DBNotify(dbClose, *this);
    CloseDataSets();
  } catch (...) {
    // On failure the flag is reset and the handle kept, so the database stays connected.
    FClosing = false;
    throw;
  }
  FClosing = false;
  // Components that took this one's engine session let go of it first.
  if (!FAcquiredHandle && FSession != nullptr) {
    // Walks backwards and rechecks the index, since each Close can change the session's database
    // list.
    for (int i = FSession->DatabaseCount(); i-- > 0;) {
      if (i >= FSession->DatabaseCount()) continue;
      TORBDatabase* other = FSession->Databases(i);
      if (other != this && other->FAcquiredHandle && other->FHandle == FHandle) other->Close();
    }
  }
  // Reference count is reset whatever it was, because the connection goes.
  FRefCount = 0;
  DestroyHandle();
}

void TORBDatabase::DestroyHandle() {
  // Cleared before the owned handle is disconnected, so Connected() is already false during that
  // disconnect.
  FHandle = nullptr;
  const bool acquired = FAcquiredHandle;
  FAcquiredHandle = false;
  if (acquired) return;
  // Moved out so FOwnedHandle is empty even if disconnecting raises; the handle is destroyed when
  // this scope ends.
  std::unique_ptr<TORBBaseSession> handle = std::move(FOwnedHandle);
  if (handle) handle->SetConnected(false);
}

void TORBDatabase::SetConnected(bool value) {
  // While properties are being streamed in, the value is only stored; Loaded opens afterwards.
  if (ComponentState() & csReading) {
    FStreamedConnected = value;
  } else if (value) {
    Open();
  } else {
    Close();
  }
}

void TORBDatabase::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) Open();
}

bool TORBDatabase::Exists() const { return TPlatformFile::Exists(FDatabaseFileName); }

bool TORBDatabase::InTransaction() const { return FHandle != nullptr && FHandle->GetInTransaction(); }

// Closes any current connection first; a null handle only closes. The handle must belong to this
// component's session, and it is borrowed, never owned.
void TORBDatabase::SetHandle(TORBBaseSession* handle) {
  if (Connected()) Close();
  if (handle == nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (handle->FSessionComponentManager != FSession->Handle()) DatabaseError(std::string(kSHandleOtherSession));
  FHandle = handle;
  FAcquiredHandle = true;
  FSession->DBNotify(dbOpen, *this);
}

TORBLocalSession* TORBDatabase::LocalHandle() const { return dynamic_cast<TORBLocalSession*>(FHandle); }

// --- Whole database ---

void TORBDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  TSessionLock lock(*FSession);
  std::unique_ptr<TORBLocalSession> handle = CreateHandle();
  handle->CreateDatabase();
}

void TORBDatabase::DeleteDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  // Refused while any open file holds the database (its share lock).
  const PlatformStatus status = TPlatformFile::Delete(FDatabaseFileName);
  if (!status.Ok()) {
    RaiseORB(kErrDeleteDatabaseFile, "Cannot delete database file '%s': %s", {FDatabaseFileName, status.Text()});
  }
}

// FDatabaseFileName changes only after a successful rename.
void TORBDatabase::RenameDatabase(const std::string& new_file_name) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  const PlatformStatus status = TPlatformFile::Rename(FDatabaseFileName, new_file_name, false);
  if (!status.Ok()) {
    RaiseORB(kErrRenameDatabaseFile, "Cannot rename database file '%s' to '%s': %s",
             {FDatabaseFileName, new_file_name, status.Text()});
  }
  FDatabaseFileName = new_file_name;
}

namespace {

constexpr int32_t kErrMaxConnections = 20274;
constexpr int32_t kErrOperationFailed = 30456;

// Function-local static, so the factory exists on first use; SetWaitWindowFactory replaces it.
TORBWaitWindowFactory& Factory() {
  static TORBWaitWindowFactory factory;
  return factory;
}

}  // namespace

void SetWaitWindowFactory(TORBWaitWindowFactory factory) { Factory() = std::move(factory); }
const TORBWaitWindowFactory& WaitWindowFactory() { return Factory(); }

// Needs the database closed: at design time CheckInactive closes it, otherwise it raises.
void TORBDatabase::OpenCloseOnce() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  // The password prompt and the repair question, once, before the copy.
  if (!FNoRepairRequest) {
    Open();
    Close();
  }
}

TORBDatabaseCopyResult TORBDatabase::InternalCopyDatabase(const std::string& new_file_name, bool ignore_errors,
                                                          const TORBPassword& password, int32_t page_size,
                                                          int32_t page_count_in_extent, int32_t max_connections,
                                                          TMaintenanceKind kind) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  TDatabaseNotifyEvent* before = nullptr;
  TDatabaseNotifyEvent* after = nullptr;
  TProgressEvent* progress = nullptr;
  std::string message;
  // Chooses the event trio and wait text for the kind of operation.
  switch (kind) {
    case TMaintenanceKind::kRepair:
      before = &BeforeRepair, after = &AfterRepair, progress = &OnRepairProgress;
      message = "Repairing Database...";
      break;
    case TMaintenanceKind::kCompact:
      before = &BeforeCompact, after = &AfterCompact, progress = &OnCompactProgress;
      message = "Compacting Database...";
      break;
    case TMaintenanceKind::kChangePassword:
      before = &BeforeChangePassword, after = &AfterChangePassword, progress = &OnChangePasswordProgress;
      message = "Changing Database Password...";
      break;
    case TMaintenanceKind::kChangeSettings:
      before = &BeforeChangeDatabaseSettings, after = &AfterChangeDatabaseSettings,
      progress = &OnChangeDatabaseSettingsProgress;
      message = "Changing Database Settings...";
      break;
  }
  if (*before) (*before)(*this);
  std::unique_ptr<TORBWaitWindow> window;
  // A wait window is shown only when no progress handler is set, silent mode is off and a factory
  // is installed; the factory may return none.
  if (!*progress && !FSilentMode && WaitWindowFactory()) {
    window = WaitWindowFactory()();
    if (window) window->Start(message);
  }
  TORBRebuildOptions options;
  // The current password opens the old file; NewPassword is written to the new one.
  options.Password.Password = Utf8ToAnsi(FPassword);
  options.Password.CryptoAlgorithm = FCryptoAlgorithm;
  options.NewPassword = password;
  // Page settings are narrowed to 16 bits for the rebuild options.
  options.PageSize = static_cast<uint16_t>(page_size);
  options.PageCountInExtent = static_cast<uint16_t>(page_count_in_extent);
  options.MaxSessionCount = max_connections;
  options.IgnoreErrors = ignore_errors;
  // Returns false to stop the operation: the handler's cancel flag wins; otherwise the window's
  // answer; with neither, it always continues.
  options.Progress = [&](double percent) {
    if (*progress) {
      bool cancel = false;
      (*progress)(*this, percent, cancel);
      return !cancel;
    }
    return window ? window->Progress(percent) : true;
  };
  TORBDatabaseCopyResult result;
  try {
    // An empty name rebuilds the database file in place; otherwise the copy goes to the new file
    // and the original stays.
    result = new_file_name.empty() ? RebuildDatabaseFile(FDatabaseFileName, options)
                                   : CopyDatabaseFile(FDatabaseFileName, new_file_name, options);
  } catch (...) {
    // The window is finished and the after event fired on failure too, before the error goes on.
    if (window) window->Finish();
    if (*after) (*after)(*this);
    throw;
  }
  if (window) window->Finish();
  if (*after) (*after)(*this);
  return result;
}

// A compaction that did not complete raises with the operation's log; success always returns true.
bool TORBDatabase::CompactInto(const std::string& new_file_name) {
  OpenCloseOnce();
  const TORBDatabaseCopyResult result =
      InternalCopyDatabase(new_file_name, false, {Utf8ToAnsi(FPassword), FCryptoAlgorithm}, FPageSize,
                           FPageCountInExtent, FMaxConnections, TMaintenanceKind::kCompact);
  if (!result.Completed) RaiseORB(kErrOperationFailed, "Operation %s failed: %s", {"CompactDatabase", result.Log});
  return true;
}

// The new file replaces the database file (RebuildDatabaseFile) when no
// name is given.
bool TORBDatabase::CompactDatabase() { return CompactInto(""); }

bool TORBDatabase::CompactDatabase(const std::string& new_file_name) {
  if (new_file_name.empty()) return CompactDatabase();
  return CompactInto(new_file_name);
}

// Saves FNoRepairRequest and restores it on every path. Repair always runs with ignore_errors set,
// so damaged records are left out instead of stopping it.
bool TORBDatabase::RepairInto(const std::string& new_file_name, std::string& log) {
  const bool asked = FNoRepairRequest;
  FNoRepairRequest = true;
  TORBDatabaseCopyResult result;
  try {
    // A file that needs repair is not offered for repair again here.
    if (!asked) OpenCloseOnce();
    result = InternalCopyDatabase(new_file_name, true, {Utf8ToAnsi(FPassword), FCryptoAlgorithm}, FPageSize,
                                  FPageCountInExtent, FMaxConnections, TMaintenanceKind::kRepair);
  } catch (...) {
    FNoRepairRequest = asked;
    throw;
  }
  FNoRepairRequest = asked;
  log = result.Log;
  return result.Completed;
}

std::string TORBDatabase::RepairDatabase() {
  std::string log;
  // A failed repair always yields a non-empty log; a successful one may return an empty string,
  // which ConnectHandle shows nothing for.
  if (!RepairInto("", log) && log.empty()) log = "Unknown error";
  return log;
}

bool TORBDatabase::RepairDatabase(const std::string& new_file_name, std::string& log) {
  return RepairInto(new_file_name, log);
}

void TORBDatabase::TruncateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  TruncateDatabaseFile(FDatabaseFileName, {Utf8ToAnsi(FPassword), FCryptoAlgorithm});
}

std::string TORBDatabase::ChangePassword(const std::string& new_password) {
  return ChangePassword(new_password, FCryptoAlgorithm);
}

// Rewrites the file in place with the new password and algorithm; the component's password changes
// only when the operation completed, and the log is returned either way.
std::string TORBDatabase::ChangePassword(const std::string& new_password, TORBCryptoAlgorithm new_crypto_algorithm) {
  OpenCloseOnce();
  const TORBDatabaseCopyResult result =
      InternalCopyDatabase("", false, {Utf8ToAnsi(new_password), new_crypto_algorithm}, FPageSize,
                           FPageCountInExtent, FMaxConnections, TMaintenanceKind::kChangePassword);
  if (result.Completed) {
    FPassword = new_password;
    FCryptoAlgorithm = new_crypto_algorithm;
  }
  return result.Log;
}

bool TORBDatabase::ChangeDatabaseSettings(std::string& log, bool ignore_errors, const std::string& new_password,
                                          TORBCryptoAlgorithm new_crypto_algorithm, int32_t new_page_size,
                                          int32_t new_page_count_in_extent, int32_t new_max_connections) {
  OpenCloseOnce();
  // Checked after OpenCloseOnce, so a bad value is reported only after the password and repair
  // questions.
  if (new_max_connections < 1) RaiseORB(kErrMaxConnections, "MaxConnections value must be positive ( >= 0)");
  const TORBDatabaseCopyResult result = InternalCopyDatabase(
      "", ignore_errors, {Utf8ToAnsi(new_password), new_crypto_algorithm}, new_page_size, new_page_count_in_extent,
      new_max_connections, TMaintenanceKind::kChangeSettings);
  log = result.Log;
  // The component's settings follow the file only on completion; otherwise they stay as before.
  if (result.Completed) {
    FPassword = new_password;
    FCryptoAlgorithm = new_crypto_algorithm;
    FPageSize = new_page_size;
    FPageCountInExtent = new_page_count_in_extent;
    FMaxConnections = new_max_connections;
  }
  return result.Completed;
}

// Requires the database closed; the executable is built from the stub and the database file.
void TORBDatabase::MakeExecutableDatabase(const std::string& stub_file_name, const std::string& output_file_name) {
  CheckDatabaseName();
  CheckConnected();
  orb::MakeExecutableDatabase(stub_file_name, FDatabaseFileName, output_file_name);
}

// --- Transactions and other operations ---

void TORBDatabase::StartTransaction() {
  CheckActive();
  // Nested transactions are refused.
  if (FHandle->GetInTransaction()) DatabaseError(std::string(kSInTransaction));
  FHandle->StartTransaction();
}

void TORBDatabase::Commit(bool flush_buffers) {
  CheckActive();
  FHandle->Commit(flush_buffers);
}

void TORBDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}

void TORBDatabase::FlushBuffers() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  FHandle->FlushBuffers();
}

int32_t TORBDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  TORBLocalSession* local = LocalHandle();
  // Handles that are not local engine sessions report 0.
  return local != nullptr ? local->GetDBFileConnectionsCount() : 0;
}

// Opens the database if needed and closes it again only when it opened it; any error is swallowed
// and leaves whatever names were collected.
void TORBDatabase::GetTablesList(std::vector<std::string>& list) {
  list.clear();
  const bool was_connected = Connected();
  try {
    if (!was_connected) Open();
    if (FHandle != nullptr) {
      std::vector<std::u16string> names;
      FHandle->GetTablesList(names);
      for (const std::u16string& name : names) list.push_back(WideToUtf8(name));
    }
  } catch (...) {
    // The list keeps what was found.
  }
  if (!was_connected) {
    try {
      Close();
    } catch (...) {
      // As above.
    }
  }
}

// Leaves the database connected if it had to open it.
bool TORBDatabase::TableExists(std::string_view table_name) {
  if (!Connected()) Open();
  if (FHandle == nullptr) return false;
  return FHandle->TableExists(Utf8ToWide(table_name));
}

// --- Datasets ---

void TORBDatabase::AttachDataSet(TDataSet* data_set) {
  // Null pointers and duplicates are ignored.
  if (data_set != nullptr && std::find(FDataSets.begin(), FDataSets.end(), data_set) == FDataSets.end()) {
    FDataSets.push_back(data_set);
  }
}

void TORBDatabase::DetachDataSet(TDataSet* data_set) { std::erase(FDataSets, data_set); }

void TORBDatabase::CloseDataSets() {
  // SQL-based datasets (queries) first: they may hold tables of the others.
  for (;;) {
    // Each closed dataset is detached, so the search moves on and both loops end when the list is
    // empty.
    auto it = std::find_if(FDataSets.begin(), FDataSets.end(), [](TDataSet* d) { return d->PSIsSQLBased(); });
    if (it == FDataSets.end()) break;
    TDataSet* data_set = *it;
    data_set->Close();
    DetachDataSet(data_set);
  }
  while (!FDataSets.empty()) {
    TDataSet* data_set = FDataSets.back();
    data_set->Close();
    DetachDataSet(data_set);
  }
}

// --- Settings ---

void TORBDatabase::SetDatabaseName(std::string name) {
  // While streaming, or when unchanged, the name is stored without checks.
  if ((ComponentState() & csReading) || name == FDatabaseName) {
    FDatabaseName = std::move(name);
    return;
  }
  CheckInactive();
  // The session may reject the name before it is stored.
  if (FSession != nullptr) FSession->ValidateDatabaseName(this, name);
  FDatabaseName = std::move(name);
}

void TORBDatabase::SetDatabaseFileName(std::string name) {
  // Changing the file name outside streaming closes the connection.
  if (!(ComponentState() & csReading) && name != FDatabaseFileName) Close();
  FDatabaseFileName = std::move(name);
}

void TORBDatabase::SetSessionName(std::string name) {
  if (ComponentState() & csReading) {
    FSessionName = std::move(name);
    return;
  }
  CheckInactive();
  if (name != FSessionName) FSessionName = std::move(name);
  // May move the component to the session now named, unless it is being destroyed.
  if (!(ComponentState() & csDestroying)) CheckSessionName(false);
}

void TORBDatabase::SetKeepConnection(bool value) {
  FKeepConnection = value;
  // Turning the option off closes the database only when no dataset is attached and the reference
  // count is 0.
  if (!value && FDataSets.empty() && FRefCount == 0) Close();
}

// --- Checks ---

void TORBDatabase::CheckDatabaseName() const {
  // Temporary databases need no name.
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(std::string(kSDatabaseNameMissing));
}

// When the named session differs from the current one, the database name is validated against it
// and the registration moves there; with required set, a missing session raises 20002 and a found
// one is activated.
void TORBDatabase::CheckSessionName(bool required) {
  TORBSession* found = ORBSessions().FindSession(FSessionName);
  if (found == nullptr) {
    if (required) RaiseORB(20002, "Invalid session name '%s'", {FSessionName});
    return;
  }
  if (found != FSession) {
    found->ValidateDatabaseName(this, FDatabaseName);
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = found;
    found->AddDatabase(this);
  }
  if (required) found->SetActive(true);
}

// Raises when connected: a precondition for operations that need the database closed.
void TORBDatabase::CheckConnected() const {
  if (Connected()) DatabaseError(std::string(kSDatabaseOpen));
}

void TORBDatabase::CheckActive() const {
  if (!Connected()) DatabaseError(std::string(kSDatabaseClosed));
}

void TORBDatabase::CheckInactive() {
  if (!Connected()) return;
  if (Designing()) {
    Close();
  } else {
    DatabaseError(std::string(kSDatabaseOpen));
  }
}

// After closing, moves to the default session unless there is none or it is the session going
// away, in which case the component is left without a session.
void TORBDatabase::SessionDestroyed() {
  try {
    Close();
  } catch (...) {
    // The session goes all the same.
  }
  TORBSession* fallback = ORBDefaultSession();
  if (fallback == nullptr || fallback == FSession) {
    FSession = nullptr;
    return;
  }
  FSession = fallback;
  FSessionName = fallback->SessionName();
  fallback->AddDatabase(this);
}

}  // namespace orb
