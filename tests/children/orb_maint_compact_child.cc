// Child program for the crash tests of database rebuilding: rebuilds the
// database file ARGV[1] again and again, alternating its page size between
// 4096 and 2048 so that every rebuild rewrites the whole file, and prints
// "ready" after the first, until it is killed or its standard input ends.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "engine/maint/database_rebuild.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    for (int i = 0;; ++i) {
      orb::TORBRebuildOptions options;
      options.PageSize = i % 2 == 0 ? 2048 : 4096;
      if (!orb::RebuildDatabaseFile(argv[1], options).Completed) return 1;
      if (i == 0) {
        std::puts("ready");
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
