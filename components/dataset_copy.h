#pragma once

// Copying the records of one framework dataset into another: what the
// table component's import and export rest on. Each source record is
// appended to the destination, fields matched by name (a source field
// without a destination field is left out), and posted. What goes wrong
// is appended to a text log, one entry per failure:
//   a value that cannot be assigned: the field is stored as null;
//   a record that cannot be posted: it is left out.
// Without IgnoreErrors the first of these is raised after its log entry;
// with it the copy goes on and the answer is false. A source record that
// cannot be read is logged as "Record #n corrupted and skipped." in either
// mode, the copy goes on with the next record it can reach by its record
// number, and the answer is false. A progress callback that answers false
// stops the copy with "Terminated by User." in the log (the records copied
// so far stay) and the answer false. The source's position is restored at
// the end, also on failure.

#include <cstdint>
#include <functional>
#include <string>

namespace orb {

class TDataSet;

struct TDataSetCopyOptions {
  bool IgnoreErrors = false;
  // Told the percent done (MinProgress to MaxProgress) after the first
  // record and then every few records; answers false to stop.
  std::function<bool(int32_t percent)> Progress;
  int32_t MinProgress = 0;
  int32_t MaxProgress = 100;
};

// REQUIRES: both datasets open.
bool CopyDataSetRecords(TDataSet& source, TDataSet& destination, std::string& log,
                        const TDataSetCopyOptions& options);

}  // namespace orb
