// orbdb settings: shows a database file's page size, extent size and
// connection count; --set changes them by rewriting the file.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/db_options.h"
#include "tools/orbdb/rebuild_run.h"

namespace orbdb {
namespace {

struct SettingsOptions {
  std::string path;
  std::string password;
  std::vector<std::string> sets;
};

// Opens a read-only, multi-user session only to read the three header values of the file.
void PrintSettings(const SettingsOptions& o) {
  orb::TORBLocalSession session;
  session.FDatabaseFileName = orb::PathToWide(o.path);
  session.FPassword.Password = orb::Utf8ToAnsi(o.password);
  session.FReadOnly = true;
  session.FMultiUser = true;
  session.SetConnected(true);
  std::cout << "page_size: " << session.FPageSize << "\n"
            << "extent_pages: " << session.FPageCountInExtent << "\n"
            << "max_connections: " << session.FMaxSessionCount << "\n";
}

int RunSettings(const SettingsOptions& o) {
  // Without --set the command only prints and never rewrites the file.
  if (o.sets.empty()) {
    PrintSettings(o);
    return 0;
  }
  orb::TORBRebuildOptions rebuild;
  rebuild.Password.Password = orb::Utf8ToAnsi(o.password);
  // Each --set is split at its first '='. When one name is given twice, the later value wins.
  for (const std::string& set : o.sets) {
    const size_t eq = set.find('=');
    if (eq == std::string::npos) throw UsageError("--set takes NAME=VALUE, not '" + set + "'");
    const std::string name = set.substr(0, eq);
    const std::string value = set.substr(eq + 1);
    // Both the underscore and the hyphen spelling of each name are accepted.
    if (name == "page_size" || name == "page-size") {
      // The 64 to 65535 range fits uint16_t, so the cast cannot truncate.
      rebuild.PageSize = static_cast<uint16_t>(ParseNumber("--set page_size", value, 64, 65535));
    } else if (name == "extent_pages" || name == "extent-pages") {
      rebuild.PageCountInExtent = static_cast<uint16_t>(ParseNumber("--set extent_pages", value, 1, 65535));
    } else if (name == "max_connections" || name == "max-connections") {
      // Values from 1 to 1000000 fit in int32_t.
      rebuild.MaxSessionCount = static_cast<int32_t>(ParseNumber("--set max_connections", value, 1, 1000000));
    } else {
      throw UsageError("unknown setting '" + name + "' (page_size, extent_pages, max_connections)");
    }
  }
  const int status = RunRebuild("changing settings", o.path, rebuild);
  // Reads the settings back from the rewritten file, so the output shows what is actually stored.
  if (status == 0) PrintSettings(o);
  return status;
}

void AddSettingsCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "settings", "show a database file's page size, extent size and connection count, or change them");
  auto options = std::make_shared<SettingsOptions>();
  sub->add_option("FILE", options->path, "the database file")->required();
  sub->add_option("--password", options->password, "the database password");
  sub->add_option("--set", options->sets, "change a setting: page_size=N, extent_pages=N or max_connections=N")
      ->type_name("NAME=VALUE");
  OnRun(sub, [options] { return RunSettings(*options); });
}

const CommandRegistration kSettings{"settings", AddSettingsCommand};

}  // namespace
}  // namespace orbdb
