/*
 * Copies a source database table by table into a newly created file. CopyDatabase creates and
 * opens the target, then builds a TTableCopier for each table and gives it that table's slice of
 * the 0 to 100 progress range. The copier recreates the table's structure in the target and walks
 * the source rows in physical order, inserting them. It commits every RowsPerCommit rows and
 * reports progress every 1024 rows. With IgnoreErrors the walk steps past unreadable record pages
 * through ReadOn and logs each loss into the shared result, and after the last table the target is
 * truncated, flushed, disconnected and synced before the final report of 100.
 */
#include "engine/cursor/table_cursor.h"
#include "engine/maint/database_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/current_error.h"
#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/base/variant.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/disk/disk_database_data.h"
#include "engine/platform/codepage.h"
#include "engine/platform/file.h"
#include "engine/session/local_session.h"

namespace orb {

namespace {

constexpr std::string_view kMsgCreateDatabase = "Create database error: '%s'";
constexpr std::string_view kMsgCopyTable = "Problem occured while copying table '%s': '%s'";
// Rows between two progress reports inside a table.
constexpr int64_t kProgressEveryRows = 1024;

// Falls back to the raw format string when TryFormat yields nothing, so the log still gets a line
// when formatting fails.
std::string FormatText(std::string_view format, const FormatArgs& args) {
  const std::optional<std::string> text = TryFormat(format, args);
  return text ? *text : std::string(format);
}

// Every entry ends in a newline, and Completed tests whether the log is empty, so any logged line
// counts as a failure when errors are not ignored.
void LogLine(std::string& log, const std::string& line) {
  log += line;
  log += '\n';
}

// Copies the rows of one table into the same table of the new database.
class TTableCopier {
 public:
  // Keeps references to the sessions, name, options and result, so all of them must outlive the
  // copier; the two percentages bound what Report passes to the callback.
  TTableCopier(TORBLocalSession& source, TORBLocalSession& target, const std::u16string& name,
               const TORBDatabaseCopyOptions& options, TORBDatabaseCopyResult& result, int64_t first_percent,
               int64_t last_percent)
      : FSource(source),
        FTarget(target),
        FName(name),
        FNameText(WideToUtf8(name)),
        FOptions(options),
        FResult(result),
        FFirstPercent(first_percent),
        FLastPercent(last_percent) {}

  // False when the progress callback stopped the copy.
  bool Run() {
    // The repair runs before the source cursor opens, so the walk below uses the rebuilt row count
    // and page index.
    if (FOptions.IgnoreErrors) RepairIndex();
    TORBTableCursor source_table(FSource, FName);
    TORBLocalCursor& source = source_table.Open();
    {
      TORBLocalCursor creator;
      creator.FSession = &FTarget;
      creator.FTableName = FName;
      // The target table gets the source's field, index and constraint definitions; the scoped
      // creator cursor is gone before the table is opened for inserting.
      creator.CreateTable(source.FFieldDefs, source.FIndexDefs, source.FConstraintDefs);
    }
    TORBTableCursor target_table(FTarget, FName);
    TORBLocalCursor& target = target_table.Open();
    // Kept for AfterRow, which must end the bulk insert on this cursor before each batch commit.
    FTargetCursor = &target;
    const int32_t field_count = source.FFieldDefs.GetCount();
    // One flag per field, read by CopyRow; only BLOB fields are read whole, and only when errors
    // are ignored.
    FBlobField.assign(static_cast<size_t>(field_count), false);
    for (int32_t i = 0; i < field_count; ++i) {
      FBlobField[static_cast<size_t>(i)] = IsBLOBFieldType(source.FFieldDefs.GetDef(i)->FBaseFieldType);
    }
    try {
      // The expected count only scales progress and, when repairing, is compared with the rows
      // copied. An unreadable count becomes 0, which keeps every reported percentage at
      // FFirstPercent.
      FExpected = source.GetRecordCount();
    } catch (...) {
      if (!FOptions.IgnoreErrors) throw;
      FExpected = 0;
    }
    // One transaction spans the rows up to the first batch commit; AfterRow closes it and opens
    // the next one every RowsPerCommit rows.
    FTarget.StartTransaction();
    try {
      const bool finished = CopyRows(source, target);
      // Ends the bulk insert of the last, partial batch before the final commit. This also runs
      // when the callback stopped the copy, so the rows copied so far are committed.
      target.EndBulkInsert();
      FTarget.Commit(false);
      return finished;
    } catch (...) {
      // A failing rollback is swallowed so that the copy error is the one rethrown.
      try {
        FTarget.Rollback();
      } catch (...) {
      }
      throw;
    }
  }

 private:
  void Log(const std::string& line) { LogLine(FResult.Log, "Table '" + FNameText + "': " + line); }

  // Validates the row count and the record page index and rebuilds them
  // when they fail, so that the walk finds every listed page.
  void RepairIndex() {
    TORBDiskDatabaseData* disk = FSource.DiskDatabaseData();
    if (disk == nullptr) return;
    try {
      disk->RepairTableData(FName);
    } catch (...) {
      Log("its record page index cannot be repaired: " + CurrentErrorMessage());
    }
  }

  // Maps rows onto the range from FFirstPercent to FLastPercent in proportion to FExpected, capped
  // at FExpected so surplus rows never pass FLastPercent. Example: a range of 20 to 40 with 3000
  // of 4000 rows gives 20 + 20 * 3000 / 4000 = 35.
  bool Report(int64_t rows) {
    if (!FOptions.Progress) return true;
    double percent = static_cast<double>(FFirstPercent);
    if (FExpected > 0) {
      const int64_t done = std::min(rows, FExpected);
      percent += static_cast<double>(FLastPercent - FFirstPercent) * static_cast<double>(done) /
                 static_cast<double>(FExpected);
    }
    return FOptions.Progress(percent);
  }

  // Puts the current source row into the new table; false (ignoring
  // errors) when the row is left out.
  bool CopyRow(TORBLocalCursor& source, TORBLocalCursor& target) {
    // Starts a fresh target record before its fields are filled.
    target.InternalInitRecord(target.FCurrentRecordBuffer, true);
    int32_t field_no = 0;
    try {
      // field_no is declared outside the loop so that the catch below can name the field that
      // failed.
      for (field_no = 0; field_no < static_cast<int32_t>(FBlobField.size()); ++field_no) {
        if (FOptions.IgnoreErrors && FBlobField[static_cast<size_t>(field_no)]) {
          // Read whole, so that a BLOB that cannot be decoded is found
          // here instead of being carried over; the row keeps its other
          // fields.
          TORBVariant value;
          try {
            value = GetFieldValueWithBlobs(source, field_no);
          } catch (...) {
            const TORBPageItemID id = source.GetCurrentRecordID();
            Log("field '" + AnsiToUtf8(source.FFieldDefs.GetDef(field_no)->GetName()) + "' of the row in slot " +
                std::to_string(id.PageItemNo) + " of record page " + std::to_string(id.PageNo) +
                " cannot be read and is left empty: " + CurrentErrorMessage());
          }
          // When the read failed, value is still default-constructed and is stored as it is; the
          // log line calls the field left empty.
          SetORBVariantIntoField(value, target, field_no, true);
        } else {
          // Non-BLOB fields, and every field when errors are not ignored, are copied cursor to
          // cursor.
          source.CopyFieldValue(field_no, false, field_no, target);
        }
      }
    } catch (...) {
      const std::string message = CurrentErrorMessage();
      try {
        // The half-filled target record is cancelled before rethrowing or logging; a failure to
        // cancel is swallowed so that the field error is the one reported.
        target.InternalCancel(true);
      } catch (...) {
      }
      if (!FOptions.IgnoreErrors) throw;
      const TORBPageItemID id = source.GetCurrentRecordID();
      Log("the row in slot " + std::to_string(id.PageItemNo) + " of record page " + std::to_string(id.PageNo) +
          " is left out, its field '" + AnsiToUtf8(source.FFieldDefs.GetDef(field_no)->GetName()) +
          "' cannot be read: " + message);
      return false;
    }
    // Repair posts each row on its own, so a row that cannot be stored fails alone; otherwise rows
    // go through the bulk insert.
    if (FOptions.IgnoreErrors) {
      target.InternalPost(true);
    } else {
      target.BulkInsert();
    }
    // Storing reports failure through the cursor's error code rather than by throwing. Without
    // IgnoreErrors the code and message go to Check; with it the row is logged and skipped.
    if (target.FErrorCode != 0) {
      const std::string message = target.FErrorMessage.empty() ? "Cannot insert record" : target.FErrorMessage;
      const int32_t code = target.FErrorCode;
      target.InternalCancel(true);
      if (!FOptions.IgnoreErrors) Check(code, message);
      const TORBPageItemID id = source.GetCurrentRecordID();
      Log("the row in slot " + std::to_string(id.PageItemNo) + " of record page " + std::to_string(id.PageNo) +
          " is left out, it cannot be stored: " + message);
      return false;
    }
    return true;
  }

  // Counts a stored row both in the table's total and in the whole copy's total. Example: with
  // RowsPerCommit 20000, rows 20000, 40000 and so on each close a batch, and rows 1024, 2048 and
  // so on each report progress; a false report stops the copy.
  bool AfterRow(int64_t& rows) {
    ++rows;
    ++FResult.RowsCopied;
    if (FOptions.RowsPerCommit > 0 && rows % FOptions.RowsPerCommit == 0) {
      FTargetCursor->EndBulkInsert();
      FTarget.Commit(false);
      FTarget.StartTransaction();
    }
    if (rows % kProgressEveryRows == 0 && !Report(rows)) return false;
    return true;
  }

  bool CopyRows(TORBLocalCursor& source, TORBLocalCursor& target) {
    int64_t rows = 0;
    // Positions the cursor before the first row, so each grmNext read yields the next row in
    // physical order.
    source.InternalFirst();
    if (!FOptions.IgnoreErrors) {
      for (;;) {
        const TORBGetRecordResult read = source.GetRecordBuffer(grmNext);
        if (read == grrEOF) break;
        // Without IgnoreErrors, any read result other than a row or the end of the table raises,
        // so no unreadable stretch is skipped.
        if (read != grrOK) RaiseORB(kErrSQLRowRead, "Cannot read the rows of table '%s' to change them", {FName});
        CopyRow(source, target);
        if (!AfterRow(rows)) return false;
      }
      return Report(rows);
    }
    // Reading on past what cannot be read: as orbdb dump does.
    FLastPage = -1;
    for (;;) {
      TORBGetRecordResult read = grrError;
      std::string step_error;
      try {
        read = source.GetRecordBuffer(grmNext);
      } catch (...) {
        step_error = CurrentErrorMessage();
      }
      // A plain error result with no exception, once some page has been read, is taken as a lock
      // on the table and ends the walk.
      if (read == grrError && step_error.empty() && FLastPage >= 0) {
        Log("cannot read on after record page " + std::to_string(FLastPage) + ": the table is locked");
        break;
      }
      // An error or the end of the table hands over to ReadOn, which either puts the source on the
      // first row of a later page or ends the walk.
      if (read != grrOK && !ReadOn(source, step_error)) break;
      // Noted before the row is copied, so that a failure on the next step is placed after this
      // page.
      FLastPage = source.GetCurrentRecordID().PageNo;
      // A row that was left out is not counted and does not advance progress.
      if (!CopyRow(source, target)) continue;
      if (!AfterRow(rows)) return false;
    }
    // Only reached when repairing, where rows may have been skipped or the stored count may be
    // wrong.
    if (rows != FExpected) {
      Log(std::to_string(rows) + " of its " + std::to_string(FExpected) + " rows could be copied");
    }
    return Report(rows);
  }

  // After a step that raised `step_error` or (when empty) found no row:
  // true with the source on the first row of the first readable record
  // page after FLastPage, false at the end of the table or where it cannot
  // go on. Each loss is logged once.
  bool ReadOn(TORBLocalCursor& source, std::string step_error) {
    // An empty step_error after some page was read means that page ran out early. The rest of that
    // page is reported as lost, but only once a later page has been reached.
    bool cut_short = step_error.empty() && FLastPage >= 0;
    // Clears the flag once it has been reported, so the cut-short line is written at most once per
    // call.
    auto tell_cut_short = [&] {
      if (cut_short) {
        Log("record page " + std::to_string(FLastPage) +
            " cannot be read to its end, its rows after the last one read are left out");
      }
      cut_short = false;
    };
    for (;;) {
      // Starts from FLastPage, so the checks below can compare the page the call leaves in this
      // variable with the last page read.
      int32_t page = FLastPage;
      TORBGetRecordResult result = grrError;
      try {
        result = source.GetFirstRecordAfterPage(page);
      } catch (...) {
        const std::string message = CurrentErrorMessage();
        // The step's own error is logged only when it differs from the new one, so one fault is
        // not logged twice.
        if (!step_error.empty() && step_error != message) Log(step_error);
        step_error.clear();
        // No page was passed, so the walk cannot move on and the error ends the table.
        if (page <= FLastPage) {
          Log(message);
          return false;
        }
        tell_cut_short();
        Log("record page " + std::to_string(page) + " cannot be read, its rows are left out: " + message);
        // The unreadable page counts as passed, and the loop tries the page after it. Example: the
        // last page read is 7 and page 8 throws, so FLastPage becomes 8 and the next try starts
        // after page 8.
        FLastPage = page;
        continue;
      }
      if (!step_error.empty()) Log(step_error);
      if (result == grrEOF) return false;
      if (result != grrOK) {
        Log("cannot read on after record page " + std::to_string(FLastPage) + ": the table is locked");
        return false;
      }
      // A page at or before the last one read would go back over rows already copied, so the walk
      // ends there.
      if (page <= FLastPage) {
        Log("the record page index lists page " + std::to_string(page) + " after page " +
            std::to_string(FLastPage));
        return false;
      }
      tell_cut_short();
      return true;
    }
  }

  TORBLocalSession& FSource;
  TORBLocalSession& FTarget;
  const std::u16string& FName;
  std::string FNameText;
  const TORBDatabaseCopyOptions& FOptions;
  TORBDatabaseCopyResult& FResult;
  int64_t FFirstPercent;
  int64_t FLastPercent;
  // The stored row count, used for progress and for the final comparison; 0 when it could not be
  // read.
  int64_t FExpected = 0;
  TORBLocalCursor* FTargetCursor = nullptr;
  // The physical page of the last row read, or -1 before any row.
  int32_t FLastPage = -1;
  std::vector<bool> FBlobField;
};

// Connects an exclusive single-user session to the new file.
std::unique_ptr<TORBLocalSession> OpenTarget(const std::string& path, const TORBPassword& password) {
  auto session = std::make_unique<TORBLocalSession>();
  session->FDatabaseFileName = PathToWide(path);
  session->FPassword = password;
  session->FExclusive = true;
  session->FMultiUser = false;
  // The file name, password and sharing flags are all set before the session connects.
  session->SetConnected(true);
  return session;
}

// The file's data and size reach the disk.
void SyncFile(const std::string& path) {
  TPlatformFile file;
  // The file is reopened by path after the session has closed, and the flush goes through this new
  // handle.
  PlatformStatus s = file.Open(path, FileAccess::kRead, FileShare::kDenyNone, FileDisposition::kOpenExisting);
  if (s.Ok()) s = file.Flush();
  if (!s.Ok()) RaiseORB(kErrMaintSync, "Cannot flush file '%s' to the disk: %s", {path, s.Text()});
  // A failed close is reported as a failed flush, because the data may not have reached the disk.
  s = file.Close();
  if (!s.Ok()) RaiseORB(kErrMaintSync, "Cannot flush file '%s' to the disk: %s", {path, s.Text()});
}

// Turns header-error suppression of the source on for the copy and back
// off after it.
class TSuppressHeaderErrors {
 public:
  explicit TSuppressHeaderErrors(TORBLocalSession& session) : FSession(session) {
    FSession.SetSuppressDBHeaderErrors(true);
  }
  ~TSuppressHeaderErrors() {
    try {
      // An error while turning suppression off is swallowed, because a destructor must not throw
      // during unwinding.
      FSession.SetSuppressDBHeaderErrors(false);
    } catch (...) {
    }
  }
  TSuppressHeaderErrors(const TSuppressHeaderErrors&) = delete;
  TSuppressHeaderErrors& operator=(const TSuppressHeaderErrors&) = delete;

 private:
  TORBLocalSession& FSession;
};

}  // namespace

// Integer division spreads the 100 points over the tables. Example: 3 tables get 0 to 33, 33 to 66
// and 66 to 100, so the last range always ends at 100.
void TableProgressRange(int64_t index, int64_t count, int64_t& first, int64_t& last) {
  first = index * 100 / count;
  last = (index + 1) * 100 / count;
}

TORBDatabaseCopyResult CopyDatabase(TORBLocalSession& source, const std::string& target_path,
                                    const TORBDatabaseCopyOptions& options) {
  TORBDatabaseCopyResult result;
  std::unique_ptr<TORBLocalSession> target;
  try {
    // Creating and opening share one handler. With IgnoreErrors, a target that cannot be made
    // returns a result holding only the log line, with Completed false.
    CreateDiskDatabase(PathToWide(target_path), options.Target);
    target = OpenTarget(target_path, options.Target.Password);
  } catch (...) {
    const std::string message = CurrentErrorMessage();
    LogLine(result.Log, FormatText(kMsgCreateDatabase, {message}));
    if (!options.IgnoreErrors) RaiseORB(30449, kMsgCreateDatabase, {message});
    return result;
  }
  // Suppression lasts until the function leaves, whether by a normal exit, an early return or an
  // exception.
  TSuppressHeaderErrors suppress(source);
  std::vector<std::u16string> tables;
  source.GetTablesList(tables);
  const int64_t count = static_cast<int64_t>(tables.size());
  for (int64_t i = 0; i < count; ++i) {
    const std::u16string& name = tables[static_cast<size_t>(i)];
    int64_t first = 0;
    int64_t last = 0;
    TableProgressRange(i, count, first, last);
    // Starts true, so a table that throws under IgnoreErrors does not stop the loop; only a false
    // from Run does.
    bool go_on = true;
    try {
      TTableCopier copier(source, *target, name, options, result, first, last);
      go_on = copier.Run();
      // Counted whenever Run returns, including when it returns false.
      ++result.TablesCopied;
    } catch (...) {
      const std::string message = CurrentErrorMessage();
      const std::string text = WideToUtf8(name);
      LogLine(result.Log, FormatText(kMsgCopyTable, {text, message}));
      if (!options.IgnoreErrors) RaiseORB(20199, kMsgCopyTable, {text, message});
    }
    if (!go_on) {
      result.Aborted = true;
      LogLine(result.Log, std::string(kMsgTerminatedByUser));
      return result;
    }
  }
  // Truncating, flushing and disconnecting come before SyncFile, which reopens the file by path
  // and flushes it to the disk.
  target->TruncateDatabase();
  target->FlushBuffers();
  target->SetConnected(false);
  target.reset();
  SyncFile(target_path);
  // The final report of 100 comes only after the file is synced; stopping here still leaves
  // Completed false.
  if (options.Progress && !options.Progress(100.0)) {
    result.Aborted = true;
    LogLine(result.Log, std::string(kMsgTerminatedByUser));
    return result;
  }
  // Without IgnoreErrors, any logged line means something failed; with it, the copy counts as
  // complete whatever was lost.
  result.Completed = options.IgnoreErrors || result.Log.empty();
  return result;
}

}  // namespace orb
