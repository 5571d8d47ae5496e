#pragma once

// Compacting, repairing, re-keying and changing the settings of a database
// file: the file is opened exclusively and copied into a new file (see
// database_copy.h) with the wanted settings; in place, the complete copy
// then replaces the file.
//
// The replacement is safe against crashes and failures: the copy is written
// beside the file (its name followed by ".tmp"), flushed, and renamed over
// the file by one atomic rename while the file is still held exclusively,
// after which the directory is flushed. A copy that fails, is stopped or is
// incomplete never replaces the file and is deleted; at any moment the file
// under the database's name is either the old database or the new one,
// whole.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/disk/encryption.h"
#include "engine/maint/database_copy.h"

namespace orb {

struct TORBRebuildOptions {
  // Opens the database.
  TORBPassword Password;
  // Settings of the new file; those left unset keep the database's own.
  std::optional<uint16_t> PageSize;
  std::optional<uint16_t> PageCountInExtent;
  std::optional<int32_t> MaxSessionCount;
  // An empty password makes the new file unencrypted.
  std::optional<TORBPassword> NewPassword;
  // Repair: copy what can be read and log what cannot.
  bool IgnoreErrors = false;
  TORBCopyProgress Progress;
};

// The name of the copy that replaces `path`.
inline std::string RebuildCopyPath(const std::string& path) { return path + ".tmp"; }

// Copies database file `path` into a new file `new_path` (replacing a file
// of that name). Refused before anything is written: a `new_path` that is
// `path`'s file or its journal (kErrMaintSameFile), a drive with less free
// space than the database file's size (20303), and, unless IgnoreErrors, a
// file marked as needing repair (kErrFileNeedsRepair). A copy that raises
// or does not complete deletes the new file.
TORBDatabaseCopyResult CopyDatabaseFile(const std::string& path, const std::string& new_path,
                                        const TORBRebuildOptions& options);

// Copies `path` into RebuildCopyPath(path) as CopyDatabaseFile does and,
// when the copy completed, replaces `path` with it (see above). Failures
// to replace raise kErrMaintReplace with the file unchanged.
TORBDatabaseCopyResult RebuildDatabaseFile(const std::string& path, const TORBRebuildOptions& options);

}  // namespace orb
