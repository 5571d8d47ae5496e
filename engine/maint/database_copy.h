#pragma once

// Copying a whole database into a new file: the core of compacting,
// repairing, re-keying and changing a database's settings. The new file is
// created with the wanted page size, extent size, connection count and
// password; every table of the source (its fields, indexes, constraints,
// rows and BLOBs) is created in it and filled in physical order, committed
// in bounded batches so that memory does not grow with the table. The new
// file is this copy's alone: its rows go in through the bulk insert (no
// per-row locking, state reload or undo; the newest state saved once per
// batch), except when repairing, where each row is posted on its own so
// that one that cannot be stored is left out alone.
//
// Without IgnoreErrors the first failure raises (20199 naming the table,
// 30449 when the new file cannot be made). With it (repair) each table's
// row count and record page index are validated and rebuilt first, a
// record page that cannot be read is stepped past, a row whose field
// cannot be read is left out, and each such loss is one line of the log;
// the next table follows a table that cannot be copied.
//
// The progress callback is given the percentage done (0 to 100) and
// returns false to stop: the copy then ends unfinished, with "Terminated
// by User." in its log.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/disk/database_creator.h"

namespace orb {

class TORBLocalSession;

// Returns false to stop the copy.
using TORBCopyProgress = std::function<bool(double percent_done)>;

struct TORBDatabaseCopyOptions {
  // Settings of the new file.
  TORBDiskDatabaseOptions Target;
  bool IgnoreErrors = false;
  // Rows inserted into the new file between two commits.
  int64_t RowsPerCommit = 20000;
  TORBCopyProgress Progress;
};

struct TORBDatabaseCopyResult {
  // Every table was copied (with IgnoreErrors: as far as it could be read)
  // and the new file is complete and flushed.
  bool Completed = false;
  // The progress callback stopped the copy.
  bool Aborted = false;
  // One line per failure or loss, each ending in a newline.
  std::string Log;
  int64_t TablesCopied = 0;
  int64_t RowsCopied = 0;
};

inline constexpr std::string_view kMsgTerminatedByUser = "Terminated by User.";

// Copies every table of `source` into a new database file `target_path`
// (an existing file there is replaced). The new file is committed,
// flushed, its free tail released and closed before this returns with
// Completed set; otherwise what was written of it is left for the caller
// to delete.
// REQUIRES: `source` is connected to a disk database, exclusively, outside
// a transaction; `target_path` is not its file.
TORBDatabaseCopyResult CopyDatabase(TORBLocalSession& source, const std::string& target_path,
                                    const TORBDatabaseCopyOptions& options);

// The integer percentage range [first, last) of table `index` out of
// `count` tables: index * 100 / count to (index + 1) * 100 / count.
// REQUIRES: 0 <= index < count.
void TableProgressRange(int64_t index, int64_t count, int64_t& first, int64_t& last);

}  // namespace orb
