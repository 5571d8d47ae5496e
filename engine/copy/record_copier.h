#pragma once

// Copying records and tables.
//
// CopyRecords copies every record of one open table into another, fields
// matched by name, in one transaction of the destination's session (or
// in batches of `BatchSize` records), appending what goes wrong to a text
// log. Without IgnoreErrors the first failure is raised after its log
// entry and the rows of the open transaction are rolled back; with it a
// field that cannot be assigned is stored as null and a record that
// cannot be posted is left out, and the answer is false. A progress
// callback that answers false stops the copy: "Terminated by User." is
// logged, the records copied so far stay and the answer is false. A
// source record that cannot be read is logged as "Record #n corrupted and
// skipped." and the copy goes on with the next record that can be reached
// by its record number; the answer is then false.
//
// CopyTable copies a table, definition and records, into another (or the
// same) database: the destination table is created first, outside any
// transaction, then the records are copied.

#include <cstdint>
#include <string>

#include "engine/copy/sql_script_writer.h"
#include "engine/cursor/local_cursor.h"
#include "engine/session/local_session.h"

namespace orb {

inline constexpr int32_t kErrCopyFieldUnsupported = 10499;
inline constexpr int32_t kErrCopyMemoryTableExists = 10515;
inline constexpr int32_t kErrCopyNoFieldObject = 20297;
inline constexpr int32_t kErrCopyIntoItself = 30447;
inline constexpr int32_t kErrCopyTableExists = 30448;
inline constexpr int32_t kErrCopyCreateTable = 30450;

struct TORBCopyRecordsOptions {
  bool IgnoreErrors = false;
  // Records per transaction; 0 for one transaction around the whole copy.
  int64_t BatchSize = 0;
  // Told after the first record and then every few records.
  TORBCopyProgress Progress;
  int32_t MinProgress = 0;
  int32_t MaxProgress = 100;
};

// The percent a progress event shows after `done` of `total` records, from
// `min_progress` to `max_progress`, rounded to the nearest; `max_progress`
// when `total` is 0. 64-bit throughout.
int32_t CopyPercent(int64_t done, int64_t total, int32_t min_progress, int32_t max_progress);

// The current record's field `from` of `source` into field `to` of the
// record `destination` is inserting or editing: BLOBs as their bytes,
// other values through the engine's field assignment (converted when the
// types differ).
void CopyRecordField(TORBLocalCursor& source, int32_t from, TORBLocalCursor& destination, int32_t to,
                     TORBVariant& value, bool editing = false);

// REQUIRES: both cursors open, each with a record buffer of its own as
// current buffer; the destination's session not in a transaction.
bool CopyRecords(TORBLocalCursor& source, TORBLocalCursor& destination, std::string& log,
                 const TORBCopyRecordsOptions& options);

struct TORBCopyTableOptions {
  bool IgnoreErrors = false;
  bool Overwrite = false;
  bool CopyIndexes = true;
  TORBCopyRecordsOptions Records;
};

// Copies table `table` of `source` as `new_name` of `destination` (which
// may be `source`). Answers false when an error was ignored or the copy
// was stopped; raises the first failure unless ignoring errors:
// 30447 for a copy into itself, 30448 for an existing destination (without
// Overwrite), 30450 when it cannot be created.
bool CopyTable(TORBLocalSession& source, const std::u16string& table, TORBLocalSession& destination,
               const std::u16string& new_name, std::string& log, const TORBCopyTableOptions& options);

}  // namespace orb
