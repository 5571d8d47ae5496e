// orbdb export: tables of a database file as an SQL script with their
// rows, on standard output or into --output; `orbdb sql` into a new file
// (or psql, or sqlite3, with --dialect) rebuilds them.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/copy/sql_script_writer.h"
#include "engine/platform/codepage.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/output_file.h"
#include "tools/orbdb/progress.h"
#include "tools/orbdb/table_access.h"

namespace orbdb {
namespace {

// The no_* flags are negated when they are copied into the writer's options. The tables list stays
// empty when no TABLE is given.
struct ExportOptions {
  DatabaseOptions database;
  std::vector<std::string> tables;
  std::string dialect = "native";
  std::string output;
  bool no_data = false;
  bool no_structure = false;
  bool no_drop = false;
  bool blob_settings = false;
  bool field_names = false;
};

// The file `st` describes is the database file.
bool SameFile(const struct stat& st, const std::string& database) {
  // Comparing device and inode catches another path or a hard link to the same file. If the
  // database cannot be stat'ed, the answer is false.
  struct stat db{};
  return ::stat(database.c_str(), &db) == 0 && db.st_dev == st.st_dev && db.st_ino == st.st_ino;
}

// Refuses an output that is the database file itself, before anything is
// written to it (a script over the file would destroy every table).
void RefuseOutputOverInput(const ExportOptions& o) {
  struct stat st{};
  if (!o.output.empty()) {
    // An output that does not exist yet fails stat, so nothing is refused for it.
    if (::stat(FollowLinks(o.output).c_str(), &st) == 0 && SameFile(st, o.database.path))
      orb::RaiseORB(orb::kErrCopyOutputIsInput, "Output file '%s' is the input file '%s'",
                    {o.output, o.database.path});
  } else if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode) && SameFile(st, o.database.path)) {
    // Both cases raise the same error code, naming standard output in place of a path.
    orb::RaiseORB(orb::kErrCopyOutputIsInput, "Output file '%s' is the input file '%s'",
                  {std::string("standard output"), o.database.path});
  }
}

void WriteAll(int fd, std::string_view text) {
  // write may take fewer bytes than asked, so the loop repeats until every byte is written.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is retried. Any other failure, or a write of 0 bytes, raises
    // kErrOutputWrite.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      orb::RaiseORB(orb::kErrOutputWrite, "Cannot write to %s: %s",
                    {std::string("standard output"), std::string(std::strerror(errno))});
    text.remove_prefix(static_cast<size_t>(n));
  }
}

int RunExport(const ExportOptions& o) {
  orb::TORBExportToSqlOptions options;
  // Any name other than these three raises UsageError before anything is opened.
  if (o.dialect == "native") {
    options.Dialect = orb::sdNative;
  } else if (o.dialect == "postgresql") {
    options.Dialect = orb::sdPostgreSQL;
  } else if (o.dialect == "sqlite") {
    options.Dialect = orb::sdSQLite;
  } else {
    throw UsageError("--dialect must be native, postgresql or sqlite");
  }
  options.Data = !o.no_data;
  options.Structure = !o.no_structure;
  options.AddDropTable = !o.no_drop;
  options.BlobSettings = o.blob_settings;
  options.FieldNamesInInserts = o.field_names;
  // The check runs before the database is opened or the output file is created, so nothing is
  // written over the database.
  RefuseOutputOverInput(o);

  std::unique_ptr<orb::TORBLocalSession> session = ConnectDatabase(o.database, true);
  std::vector<std::string> tables = o.tables;
  // When no table is named, every table in the session is exported, with its UTF-16 name converted
  // to UTF-8.
  if (tables.empty()) {
    std::vector<std::u16string> names;
    session->GetTablesList(names);
    for (const std::u16string& name : names) tables.push_back(orb::WideToUtf8(name));
  }

  // The file is created only for --output; otherwise the text goes to file descriptor 1.
  std::optional<TOutputFile> file;
  if (!o.output.empty()) file.emplace(o.output);
  // Each piece of script text the writer produces is passed to this sink, which sends it to the
  // file stream or to standard output.
  orb::TORBSqlScriptWriter writer(options, [&](std::string_view text) {
    if (file) {
      orb::SaveDataToStream(text.data(), static_cast<int64_t>(text.size()), file->Stream(), orb::kErrOutputWrite);
    } else {
      WriteAll(1, text);
    }
  });
  // The header, then each table in order, then the footer: the script is written in that sequence.
  writer.WriteHeader();
  for (const std::string& name : tables) {
    TTableCursor table(*session, name);
    // Each table gets its own progress counter, whose total is the table's record count.
    TProgress progress("exporting " + name, table.Cursor().GetRecordCount());
    writer.WriteTable(table.Cursor(), [&](int64_t done, int64_t) {
      progress.Update(done);
      // Returning true lets the writer go on; the callback ignores its second argument.
      return true;
    });
  }
  writer.WriteFooter();
  // Commit is reached only when every table and the footer were written; an exception skips it.
  if (file) file->Commit();
  return 0;
}

void AddExportCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("export", "write tables as an SQL script with their rows");
  auto options = std::make_shared<ExportOptions>();
  AddDatabaseOptions(sub, options->database);
  // TABLE takes any number of names.
  sub->add_option("TABLE", options->tables, "the tables (all when none is named)");
  sub->add_option("--dialect", options->dialect, "native (orbdb sql), postgresql (psql) or sqlite (sqlite3)")
      ->check(CLI::IsMember({"native", "postgresql", "sqlite"}));
  sub->add_option("-o,--output", options->output, "the script file (standard output when not given)");
  sub->add_flag("--no-data", options->no_data, "the table definitions only");
  sub->add_flag("--no-structure", options->no_structure, "the rows only");
  sub->add_flag("--no-drop", options->no_drop, "no DROP TABLE before each CREATE TABLE");
  // The help text marks this flag as applying to the native dialect.
  sub->add_flag("--blob-settings", options->blob_settings, "BLOB block size and compression (native dialect)");
  sub->add_flag("--field-names", options->field_names, "name the fields in every INSERT");
  OnRun(sub, [options] { return RunExport(*options); });
}

// This object pairs the name "export" with AddExportCommand at static initialization.
const CommandRegistration kExport{"export", AddExportCommand};

}  // namespace
}  // namespace orbdb
