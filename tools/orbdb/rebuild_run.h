#pragma once

// Runs one rebuild of a database file (compact, repair, re-key, settings)
// with a progress bar on a terminal; an interrupt (Ctrl-C) or a terminate
// signal during the copy stops it at the next progress step, leaving the
// file as it was.

#include <string>

#include "engine/maint/database_rebuild.h"

namespace orbdb {

// Rebuilds `path` in place with `options` (its Progress is set here).
// Prints the log's lines on standard output ("dropped" losses of a repair,
// or why it stopped) and returns 0 when the copy replaced the file, 1
// otherwise. Engine failures raise.
int RunRebuild(const std::string& label, const std::string& path, orb::TORBRebuildOptions options);

}  // namespace orbdb
