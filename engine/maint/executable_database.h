#pragma once

// Whole-file operations on a database that need no copy of its tables:
// releasing the free space at the end of the file, and writing an
// executable database (a program followed by the database file; the engine
// opens such a file by finding the database header's signature in it).

#include <string>

#include "engine/disk/encryption.h"

namespace orb {

// Opens `path` exclusively, releases the free extents at the end of the
// file and closes it again (also on failure).
void TruncateDatabaseFile(const std::string& path, const TORBPassword& password);

// Writes `output_path`: the whole file `stub_path` followed by the whole
// database file `database_path`, copied in 1 MiB blocks (the database is
// read with writing denied to others). Refused before anything is written
// when the output is one of the inputs (kErrMaintSameFile); a failure
// (kErrMaintExecutable) deletes what was written of the output.
void MakeExecutableDatabase(const std::string& stub_path, const std::string& database_path,
                            const std::string& output_path);

}  // namespace orb
