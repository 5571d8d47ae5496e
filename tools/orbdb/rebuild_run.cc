/*
 * Runs one rebuild while SIGINT and SIGTERM only set a flag. The progress callback handed to the
 * engine returns false once the flag is set, and the result's Log and Completed decide what is
 * printed and the exit status.
 */
#include "tools/orbdb/rebuild_run.h"

#include <signal.h>

#include <atomic>
#include <iostream>

#include "tools/orbdb/progress.h"

namespace orbdb {

namespace {

// Set by the signal handler and read by the progress callback. An atomic store is the only work
// the handler does.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

// Catches SIGINT and SIGTERM while it lives; the previous handlers come
// back after.
class TStopSignals {
 public:
  TStopSignals() {
    // Cleared each time, so a signal from an earlier run does not stop this one.
    g_stop.store(false);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FOldInt);
    sigaction(SIGTERM, &action, &FOldTerm);
  }
  ~TStopSignals() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
};

}  // namespace

int RunRebuild(const std::string& label, const std::string& path, orb::TORBRebuildOptions options) {
  TStopSignals signals;
  orb::TORBDatabaseCopyResult result;
  {
    TProgress progress(label, 100);
    options.Progress = [&](double percent) {
      progress.Update(static_cast<int64_t>(percent));
      // Returning false after a signal asks the engine to stop the copy.
      return !g_stop.load();
    };
    result = orb::RebuildDatabaseFile(path, options);
  }
  std::cout << result.Log;
  if (!result.Completed) {
    std::cerr << "orbdb: " << path << ": " << label << " did not complete; the file is unchanged\n";
    return 1;
  }
  return 0;
}

}  // namespace orbdb
