/*
 * Guards a database copy made through CopyDatabase and, when rebuilding, swaps the copy in for the
 * original. Run first refuses an output that is the file or its journal, or a directory with less
 * room than the file's size. It then opens the source exclusively as the only session and refuses
 * a file that needs repair unless errors are ignored. Each unset setting of the copy comes from
 * the source, and the output is deleted when the copy throws or does not complete. For a rebuild,
 * the finished copy is renamed over the original while the source session still holds it, and then
 * the directory is fsynced.
 */
#include "engine/maint/database_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/data/database_data.h"
#include "engine/disk/rollback_journal.h"
#include "engine/platform/codepage.h"
#include "engine/platform/file.h"
#include "engine/session/local_session.h"

namespace orb {

namespace {

constexpr int32_t kErrNotEnoughSpace = 20303;
constexpr std::string_view kMsgNotEnoughSpace =
    "There is not enough free space on drive to perform required operation with the database file.";

// Returns the part before the last slash: 'a/b.db' gives 'a', '/b.db' gives '/' and 'b.db' gives
// '.'.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Compares device and inode, so hard links and different spellings of one path match; a path that
// cannot be stat'ed matches nothing.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void CheckNotSameFile(const std::string& path, const std::string& new_path) {
  // Also the same name of a file that does not exist yet.
  if (new_path == path || SameFile(path, new_path)) {
    RaiseORB(kErrMaintSameFile, "Output file '%s' is the input file '%s'", {new_path, path});
  }
  // Compared by name first, because SameFile matches nothing for a journal that does not exist.
  const std::string journal = TORBRollbackJournal::PathFor(path);
  if (new_path == journal || SameFile(journal, new_path)) {
    RaiseORB(kErrMaintSameFile, "Output file '%s' is the input file '%s'", {new_path, journal});
  }
}

void CheckFreeSpace(const std::string& path, const std::string& new_path) {
  struct stat st {};
  // When either stat call fails, the check is skipped rather than raising.
  if (::stat(path.c_str(), &st) != 0) return;  // the open reports a missing file
  struct statvfs vfs {};
  if (::statvfs(DirectoryOf(new_path).c_str(), &vfs) != 0) return;
  // Free blocks open to unprivileged users times the fragment size. Example: 1000 blocks of 4096
  // bytes give 4096000 bytes, which are compared with the source file's size.
  const unsigned long long available =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  if (available < static_cast<unsigned long long>(st.st_size)) RaiseORB(kErrNotEnoughSpace, kMsgNotEnoughSpace);
}

std::unique_ptr<TORBLocalSession> OpenExclusive(const std::string& path, const TORBPassword& password) {
  auto session = std::make_unique<TORBLocalSession>();
  session->FDatabaseFileName = PathToWide(path);
  session->FPassword = password;
  session->FExclusive = true;
  session->FMultiUser = false;
  session->SetConnected(true);
  return session;
}

void DeleteQuietly(const std::string& path) {
  // The results of both deletions are discarded, so cleanup never replaces the error being
  // reported.
  TPlatformFile::Delete(path);
  ::unlink(TORBRollbackJournal::PathFor(path).c_str());
}

// The rename reaches the disk.
PlatformStatus SyncDirectory(const std::string& directory) {
  // Calling fsync on the directory itself is what makes the rename durable on POSIX systems.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PlatformStatus::FromErrno(errno);
  PlatformStatus s;
  if (::fsync(fd) != 0) s = PlatformStatus::FromErrno(errno);
  ::close(fd);
  return s;
}

TORBDatabaseCopyResult Run(const std::string& path, const std::string& new_path, const TORBRebuildOptions& options,
                           bool replace) {
  CheckNotSameFile(path, new_path);
  CheckFreeSpace(path, new_path);
  // This session stays open to the end, holding the file while the copy is made and, when
  // replacing, while the copy is renamed over it.
  std::unique_ptr<TORBLocalSession> source = OpenExclusive(path, options.Password);
  // Sessions of one process share the open database: the exclusive open
  // keeps only other processes away.
  if (source->DatabaseData()->SessionCount() != 1) {
    RaiseORB(kErrMaintInUse, "Database file '%s' is open in another session and cannot be rebuilt", {path});
  }
  if (source->FRepairNeeded && !options.IgnoreErrors) {
    RaiseORB(kErrFileNeedsRepair,
             "Database file '%s' needs repair (a commit was interrupted or it was written by an older version); "
             "it is not changed until it is repaired",
             {path});
  }
  TORBDatabaseCopyOptions copy;
  // Each unset option falls back to the source's own setting; a NewPassword that is set overrides
  // the source password, even when it is empty.
  copy.Target.PageSize = options.PageSize.value_or(static_cast<uint16_t>(source->FPageSize));
  copy.Target.PageCountInExtent = options.PageCountInExtent.value_or(static_cast<uint16_t>(source->FPageCountInExtent));
  copy.Target.MaxSessionCount = options.MaxSessionCount.value_or(source->FMaxSessionCount);
  copy.Target.Password = options.NewPassword.value_or(source->FPassword);
  copy.IgnoreErrors = options.IgnoreErrors;
  copy.Progress = options.Progress;
  TORBDatabaseCopyResult result;
  // A copy that throws deletes the partial output and rethrows; one that returns incomplete
  // deletes it and returns the result, log included.
  try {
    result = CopyDatabase(*source, new_path, copy);
  } catch (...) {
    DeleteQuietly(new_path);
    throw;
  }
  if (!result.Completed) {
    DeleteQuietly(new_path);
    return result;
  }
  if (replace) {
    // The source is still held exclusively: no other open of the file, in
    // this process or another, sees the exchange half done.
    if (::rename(new_path.c_str(), path.c_str()) != 0) {
      const PlatformStatus s = PlatformStatus::FromErrno(errno);
      DeleteQuietly(new_path);
      RaiseORB(kErrMaintReplace, "Cannot replace database file '%s' with its new copy: %s", {path, s.Text()});
    }
    // The directory sync runs only after a successful rename, so a failure here raises with the
    // new file already in place.
    const PlatformStatus s = SyncDirectory(DirectoryOf(path));
    if (!s.Ok()) {
      RaiseORB(kErrMaintSync, "Cannot flush file '%s' to the disk: %s", {DirectoryOf(path), s.Text()});
    }
  }
  source->SetConnected(false);
  return result;
}

}  // namespace

TORBDatabaseCopyResult CopyDatabaseFile(const std::string& path, const std::string& new_path,
                                        const TORBRebuildOptions& options) {
  return Run(path, new_path, options, false);
}

TORBDatabaseCopyResult RebuildDatabaseFile(const std::string& path, const TORBRebuildOptions& options) {
  return Run(path, RebuildCopyPath(path), options, true);
}

}  // namespace orb
