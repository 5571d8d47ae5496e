// orbdb compact: rewrites a database file without its free space.

#include <memory>
#include <string>

#include "engine/platform/codepage.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/rebuild_run.h"

namespace orbdb {
namespace {

// Both values stay empty unless given on the command line.
struct CompactOptions {
  std::string path;
  std::string password;
};

void AddCompactCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("compact", "rewrite a database file without its free space");
  // The options are held by shared_ptr so the values CLI11 fills at parse time outlive this
  // function and reach the run callback.
  auto options = std::make_shared<CompactOptions>();
  sub->add_option("FILE", options->path, "the database file")->required();
  sub->add_option("--password", options->password, "the database password");
  OnRun(sub, [options] {
    orb::TORBRebuildOptions rebuild;
    // The password arrives as UTF-8 and is converted to the ANSI code page before it is handed to
    // the rebuild.
    rebuild.Password.Password = orb::Utf8ToAnsi(options->password);
    return RunRebuild("compacting", options->path, rebuild);
  });
}

const CommandRegistration kCompact{"compact", AddCompactCommand};

}  // namespace
}  // namespace orbdb
