/*
 * Copies field values, records and whole tables between local cursors and sessions.
 * CopyRecordField moves one value, BLOBs as raw bytes. CopyRecords walks the source with
 * NextSourceRecord and inserts each record into the destination; it logs failures and, when errors
 * are ignored, goes on past them, committing per batch or once at the end. CopyTable checks the
 * names, opens the source, creates the destination table outside any transaction and hands both
 * cursors to CopyRecords. A failure either raises or appends a line to the caller's log and makes
 * the answer false.
 */
#include "engine/copy/record_copier.h"

#include <algorithm>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/index_defs.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/cursor/table_cursor.h"
#include "engine/platform/codepage.h"
#include "engine/platform/format.h"
#include "engine/platform/text_case.h"

namespace orb {

namespace {

std::string FormatMessage(std::string_view format, const FormatArgs& args) {
  // When the arguments do not fit the format, the bare format text is used, so a log entry never
  // fails to be written.
  return TryFormat(format, args).value_or(std::string(format));
}

void WriteBlob(TORBLocalCursor& cursor, int32_t field_no, const std::string& bytes, bool editing) {
  // The stream is opened for an inserted record unless editing. A null stream means the field
  // cannot take BLOB bytes.
  TORBLocalBLOBStream* stream = cursor.InternalCreateBlobStream(!editing, editing, field_no, bomWrite, false);
  if (stream == nullptr) RaiseORB(kErrCopyFieldUnsupported, "Field '%s' cannot hold a BLOB value", {field_no});
  // The stream is closed on both the failing and the normal path, and the write's exception is
  // rethrown after closing.
  try {
    stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    cursor.InternalCloseBLOB(stream);
    throw;
  }
  cursor.InternalCloseBLOB(stream);
}

std::string TableNameOf(const TORBLocalCursor& cursor) { return WideToUtf8(cursor.FTableName); }

// Moves `source` past record `record_no` (1-based; 0 before the first);
// true when it stands on a record. A next record that cannot be read is
// "corrupted": the records from there on are tried by record number, each
// one that cannot be reached is logged as skipped and the first one that
// can becomes the current record, `record_no` set to the one before it.
bool NextSourceRecord(TORBLocalCursor& source, int64_t& record_no, int64_t total, std::string& log,
                      bool& skipped) {
  TORBGetRecordResult read = grrError;
  try {
    // A read that throws is treated like grrError and leads to the scan by record number.
    read = source.GetRecordBuffer(grmNext);
  } catch (const Exception&) {
  }
  if (read == grrOK) return true;
  if (read == grrEOF) return false;
  // Example: record_no 4, records 5 and 6 unreadable, 7 readable. Records 5 and 6 are logged,
  // record_no becomes 6, and the caller's increment makes it 7. When no number up to total can be
  // read, the walk ends.
  for (int64_t n = record_no + 1; n <= total; ++n) {
    try {
      source.SetRecNo(n);
      if (source.GetRecordBuffer(grmCurrent) == grrOK) {
        record_no = n - 1;
        return true;
      }
    } catch (const Exception&) {
    }
    log += "Record #" + std::to_string(n) + " corrupted and skipped.\r\n";
    skipped = true;
  }
  return false;
}

}  // namespace

void CopyRecordField(TORBLocalCursor& source, int32_t from, TORBLocalCursor& destination, int32_t to,
                     TORBVariant& value, bool editing) {
  const TORBFieldDef& source_def = *source.FFieldDefs.GetDef(from);
  const TORBFieldDef& dest_def = *destination.FFieldDefs.GetDef(to);
  const bool source_blob = IsBLOBFieldType(source_def.FBaseFieldType);
  source.GetFieldValue(value, from, true);
  // A null source value becomes a null of the destination field's own type.
  if (value.IsNull()) {
    destination.SetFieldValue(TORBVariant(dest_def.FBaseFieldType), to, true);
    return;
  }
  if (source_blob && IsBLOBFieldType(dest_def.FBaseFieldType)) {
    // BLOB to BLOB copies the bytes, and an empty BLOB is stored as null. A BLOB going into a
    // non-BLOB field falls through to the plain assignment below.
    const std::string bytes = ReadBlobBytes(source, from);
    if (bytes.empty()) {
      destination.SetFieldValue(TORBVariant(dest_def.FBaseFieldType), to, true);
    } else {
      WriteBlob(destination, to, bytes, editing);
    }
    return;
  }
  destination.SetFieldValue(value, to, true);
}

int32_t CopyPercent(int64_t done, int64_t total, int32_t min_progress, int32_t max_progress) {
  // A total of zero or less shows as finished.
  if (total <= 0) return max_progress;
  const int64_t span = static_cast<int64_t>(max_progress) - min_progress;
  // Example: done 5 of 8, from 0 to 100, gives (500 + 4) / 8 = 63. A done above total counts as
  // total.
  done = std::clamp<int64_t>(done, 0, total);
  // done * span stays far inside 64 bits: done is a record count (below
  // 2^48) and span at most 2^32.
  return static_cast<int32_t>(min_progress + (done * span + total / 2) / total);
}

bool CopyRecords(TORBLocalCursor& source, TORBLocalCursor& destination, std::string& log,
                 const TORBCopyRecordsOptions& options) {
  const std::string table = TableNameOf(source);
  // Destination field of each source field, by name; -1 for none.
  std::vector<int32_t> targets;
  for (int32_t i = 0; i < source.FFieldDefs.GetCount(); ++i) {
    const std::string& name = source.FFieldDefs.GetDef(i)->GetName();
    targets.push_back(destination.FFieldDefs.GetDefNumberByName(std::string_view(name)));
  }
  const int64_t total = source.GetRecordCount();
  const int64_t range = static_cast<int64_t>(options.MaxProgress) - options.MinProgress;
  // Progress is reported every step records, a step between 1 and 30. A total of 1000 over a range
  // of 100 gives 1000 / 100 + 1 = 11; a total of 10000 gives 101, capped at 30; a zero range
  // reports every record.
  const int64_t step = range == 0 ? 1 : std::min<int64_t>(total / range + 1, 30);

  TORBBaseSession& session = *destination.FSession;
  bool result = true;
  int64_t in_batch = 0;
  int64_t record_no = 0;
  TORBVariant value;
  session.StartTransaction();
  try {
    source.InternalFirst();
    bool skipped = false;
    // record_no counts source records, corrupted ones included, so log entries and progress use
    // the source's numbering.
    while (NextSourceRecord(source, record_no, total, log, skipped)) {
      ++record_no;
      destination.InternalInitRecord(destination.FCurrentRecordBuffer, true);
      for (int32_t i = 0; i < static_cast<int32_t>(targets.size()); ++i) {
        if (targets[i] < 0) continue;
        try {
          CopyRecordField(source, i, destination, targets[i], value);
        } catch (const EORBException& e) {
          log += FormatMessage(
              "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s\r\n",
              {table, record_no, AnsiToUtf8(source.FFieldDefs.GetDef(i)->GetName()), std::string(e.what())});
          // A failed field is stored as null, so the remaining fields and the post still run when
          // errors are ignored.
          try {
            destination.SetFieldValue(TORBVariant(destination.FFieldDefs.GetDef(targets[i])->FBaseFieldType),
                                      targets[i], true);
          } catch (const EORBException&) {
          }
          // Without IgnoreErrors the field's exception is rethrown after its log entry and reaches
          // the rollback below.
          if (!options.IgnoreErrors) throw;
          result = false;
        }
      }
      try {
        destination.InternalPost(true);
        Check(destination.FErrorCode, destination.FErrorMessage);
        // Only records that were posted count toward the batch.
        ++in_batch;
      } catch (const EORBException& e) {
        log += FormatMessage("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                             {table, record_no, std::string(e.what())});
        log += "\r\n";
        if (!options.IgnoreErrors) throw;
        result = false;
      }
      // Committing each full batch and starting the next keeps the earlier batches even when a
      // later failure rolls back the open one.
      if (options.BatchSize > 0 && in_batch >= options.BatchSize) {
        session.Commit(false);
        session.StartTransaction();
        in_batch = 0;
      }
      // Progress is reported on the first record, on every step-th record and on the last. A false
      // answer breaks out of the loop, and the records copied so far are committed below.
      if (options.Progress && (record_no == 1 || record_no % step == 0 || record_no == total) &&
          !options.Progress(record_no, total)) {
        log += "Terminated by User.\r\n";
        result = false;
        break;
      }
    }
    session.Commit(false);
    // Records left out unread are a loss like any other.
    if (skipped) result = false;
  } catch (...) {
    try {
      session.Rollback();
    } catch (...) {
    }
    throw;
  }
  return result;
}

namespace {

// Ends a copy step that failed: logged, and raised unless ignoring errors.
bool Fail(std::string& log, bool ignore_errors, int32_t code, const std::string& message) {
  // The message is logged first, then raised with its code unless errors are ignored; otherwise
  // the caller returns false.
  log += message + "\r\n";
  if (!ignore_errors) RaiseORB(code, "%s", {message});
  return false;
}

}  // namespace

bool CopyTable(TORBLocalSession& source, const std::u16string& table, TORBLocalSession& destination,
               const std::u16string& new_name, std::string& log, const TORBCopyTableOptions& options) {
  const std::string file = WideToUtf8(destination.FDatabaseFileName);
  const std::string name = WideToUtf8(new_name);
  // The names are compared case-insensitively, and only when both arguments are the same session
  // object.
  if (&source == &destination && UpperCaseW(table) == UpperCaseW(new_name))
    return Fail(log, options.IgnoreErrors, kErrCopyIntoItself,
                FormatMessage("Cannot copy table '%s.%s' into it self", {file, name}));

  TORBTableCursor from(source, table);
  from.Open();
  TORBLocalCursor& source_cursor = from.Cursor();
  if (destination.TableExists(new_name)) {
    // Without Overwrite, an existing table ends the copy before anything is created.
    if (!options.Overwrite)
      return Fail(log, options.IgnoreErrors, kErrCopyTableExists,
                  FormatMessage("Table '%s.%s' already exists", {file, name}));
    // Creating the table replaces it, in the commit that creates the new
    // one: a failed create keeps the old table.
  }
  // Created before the copy's transaction starts: a table cannot be
  // created inside one.
  TORBIndexDefs indexes;
  // Without CopyIndexes the table is created with no indexes. Temporary indexes are never copied.
  if (options.CopyIndexes) {
    for (int32_t i = 0; i < source_cursor.FIndexDefs.GetCount(); ++i) {
      const TORBIndexDef& index = *source_cursor.FIndexDefs.GetIndexDef(i);
      if (!index.FTemporary) indexes.AddCreated()->Assign(index);
    }
  }
  try {
    TORBLocalCursor creator;
    creator.FSession = &destination;
    creator.FTableName = new_name;
    creator.CreateTable(source_cursor.FFieldDefs, indexes, source_cursor.FConstraintDefs);
  } catch (const EORBException& e) {
    // A create failure is reported under its own code, wrapping the engine's message.
    return Fail(log, options.IgnoreErrors, kErrCopyCreateTable,
                FormatMessage("Create table '%s.%s' error: '%s'", {file, name, std::string(e.what())}));
  }
  TORBTableCursor to(destination, new_name);
  to.Open();
  TORBCopyRecordsOptions records = options.Records;
  // The table options' IgnoreErrors overrides the one inside Records.
  records.IgnoreErrors = options.IgnoreErrors;
  return CopyRecords(source_cursor, to.Cursor(), log, records);
}

}  // namespace orb
