// orbdb repair: rewrites a damaged database file with every row that can
// still be read; each loss is one line on standard output.

#include <memory>
#include <string>

#include "engine/platform/codepage.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/rebuild_run.h"

namespace orbdb {
namespace {

struct RepairOptions {
  std::string path;
  std::string password;
};

void AddRepairCommand(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("repair", "rewrite a damaged database file with every row that can be read");
  auto options = std::make_shared<RepairOptions>();
  sub->add_option("FILE", options->path, "the database file")->required();
  sub->add_option("--password", options->password, "the database password");
  OnRun(sub, [options] {
    orb::TORBRebuildOptions rebuild;
    rebuild.Password.Password = orb::Utf8ToAnsi(options->password);
    rebuild.IgnoreErrors = true;
    return RunRebuild("repairing", options->path, rebuild);
  });
}

const CommandRegistration kRepair{"repair", AddRepairCommand};

}  // namespace
}  // namespace orbdb
