// Child program for the crash tests of database rebuilding: rebuilds the
// database file ARGV[1] again and again, alternating its page size between
// 4096 and 2048 so that every rebuild rewrites the whole file, and prints
// "ready MICROSECONDS" after the first (how long it took), until it is
// killed or its standard input ends.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "engine/maint/database_rebuild.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0;; ++i) {
      orb::TORBRebuildOptions options;
      options.PageSize = i % 2 == 0 ? 2048 : 4096;
      if (!orb::RebuildDatabaseFile(argv[1], options).Completed) return 1;
      if (i == 0) {
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("ready %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
        std::fflush(stdout);
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char c;
        if (read(STDIN_FILENO, &c, 1) <= 0) return 0;
      }
    }
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
}
