/*
 * Writes an executable database by joining a program stub and a database file into one output, and
 * releases a database's free tail through an exclusive session. The join refuses an output that is
 * one of its inputs and opens the database with writes denied. It streams both files through one
 * shared 1 MiB buffer with a running output offset, then flushes and closes the output, and any
 * failure removes the partial output. At the end the stub's permission bits are carried over to
 * the output.
 */
#include "engine/maint/executable_database.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/platform/file.h"
#include "engine/session/local_session.h"

namespace orb {

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

bool SameFile(const std::string& a, const std::string& b) {
  // Equal names match without calling stat; otherwise device and inode decide, and a path that
  // cannot be stat'ed matches nothing.
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

[[noreturn]] void Fail(const std::string& output_path, const std::string& what, const PlatformStatus& s) {
  RaiseORB(kErrMaintExecutable, "Cannot write executable database '%s': %s", {output_path, what + ": " + s.Text()});
}

// Appends the whole of `in` to `out` from offset `*at`.
void AppendFile(TPlatformFile& in, const std::string& in_path, TPlatformFile& out, const std::string& out_path,
                int64_t* at, std::vector<uint8_t>& block) {
  // Reads from the start of in and stops at the first read of zero bytes. The offset at carries on
  // across calls, so the second file lands right after the first.
  int64_t offset = 0;
  for (;;) {
    size_t done = 0;
    PlatformStatus s = in.ReadSomeAt(offset, block.data(), block.size(), &done);
    if (!s.Ok()) Fail(out_path, "reading '" + in_path + "'", s);
    if (done == 0) return;
    s = out.WriteAt(*at, block.data(), done);
    if (!s.Ok()) Fail(out_path, "writing", s);
    offset += static_cast<int64_t>(done);
    *at += static_cast<int64_t>(done);
  }
}

}  // namespace

void TruncateDatabaseFile(const std::string& path, const TORBPassword& password) {
  TORBLocalSession session;
  session.FDatabaseFileName = PathToWide(path);
  session.FPassword = password;
  session.FExclusive = true;
  session.FMultiUser = false;
  session.SetConnected(true);
  // The session is disconnected on both paths; a failed disconnect during cleanup is swallowed so
  // that the truncate error is rethrown.
  try {
    session.TruncateDatabase();
  } catch (...) {
    try {
      session.SetConnected(false);
    } catch (...) {
    }
    throw;
  }
  session.SetConnected(false);
}

void MakeExecutableDatabase(const std::string& stub_path, const std::string& database_path,
                            const std::string& output_path) {
  for (const std::string* input : {&stub_path, &database_path}) {
    if (SameFile(*input, output_path)) {
      RaiseORB(kErrMaintSameFile, "Output file '%s' is the input file '%s'", {output_path, *input});
    }
  }
  TPlatformFile database;
  // Writes to the database are denied while it is copied, so the output cannot catch it half
  // changed.
  PlatformStatus s = database.Open(database_path, FileAccess::kRead, FileShare::kDenyWrite,
                                   FileDisposition::kOpenExisting);
  if (!s.Ok()) Fail(output_path, "opening '" + database_path + "'", s);
  TPlatformFile stub;
  s = stub.Open(stub_path, FileAccess::kRead, FileShare::kDenyNone, FileDisposition::kOpenExisting);
  if (!s.Ok()) Fail(output_path, "opening '" + stub_path + "'", s);
  TPlatformFile out;
  // kCreateAlways replaces any existing output, and kDenyAll keeps others off it while it is
  // written.
  s = out.Open(output_path, FileAccess::kWrite, FileShare::kDenyAll, FileDisposition::kCreateAlways);
  if (!s.Ok()) Fail(output_path, "creating it", s);
  try {
    std::vector<uint8_t> block(kBlockSize);
    int64_t at = 0;
    AppendFile(stub, stub_path, out, output_path, &at, block);
    AppendFile(database, database_path, out, output_path, &at, block);
    s = out.Flush();
    if (!s.Ok()) Fail(output_path, "flushing", s);
    s = out.Close();
    if (!s.Ok()) Fail(output_path, "closing", s);
  } catch (...) {
    // The results of Close and Delete are discarded so that the original failure propagates.
    out.Close();
    TPlatformFile::Delete(output_path);
    throw;
  }
  // The stub keeps its permissions' execute bits for the output.
  struct stat st {};
  // Only the permission bits are kept; a failed stat or chmod is not reported.
  if (::stat(stub_path.c_str(), &st) == 0) ::chmod(output_path.c_str(), st.st_mode & 07777);
}

}  // namespace orb
