// orbdb import: a table from another database file (definition and rows)
// or rows from a CSV file (a header record naming the fields) into a
// table of FILE.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/copy/record_copier.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/platform/codepage.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/copy_text.h"
#include "tools/orbdb/copy_value.h"
#include "tools/orbdb/csv_reader.h"
#include "tools/orbdb/field_spec.h"
#include "tools/orbdb/progress.h"
#include "tools/orbdb/table_access.h"

namespace orbdb {
namespace {

// Options filled in by the command line. RunImport requires exactly one of `from` and `csv`. Only
// the database import reads `overwrite`, `ignore_errors` and `from_table`, and only the CSV import
// reads `fields`.
struct ImportOptions {
  DatabaseOptions database;
  std::string table;
  std::string from;
  std::string from_table;
  std::string from_password;
  std::string csv;
  std::string fields;
  bool overwrite = false;
  bool ignore_errors = false;
};

// Compares device and inode, so two different paths to one file (a link, or a relative and an
// absolute path) match. When either stat fails, for example because the output does not exist yet,
// the files count as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Refuses a source that is the file written, before anything is written.
void RefuseInputIsOutput(const std::string& input, const std::string& output) {
  // Raised before any session is opened or any file is read, so a clash leaves both files
  // untouched.
  if (SameFile(input, output))
    orb::RaiseORB(orb::kErrCopyOutputIsInput, "Output file '%s' is the input file '%s'", {output, input});
}

// Counts the source table's rows to size the progress bar, then lets CopyTable copy the definition
// and rows. Exit status 1 when the copy returns false or leaves anything in its log, so rows
// skipped under --ignore-errors still give status 1.
int ImportFromDatabase(const ImportOptions& o) {
  RefuseInputIsOutput(o.from, o.database.path);
  DatabaseOptions source_options{o.from, o.from_password, false};
  std::unique_ptr<orb::TORBLocalSession> source = ConnectDatabase(source_options, true);
  std::unique_ptr<orb::TORBLocalSession> destination = ConnectDatabase(o.database, false);
  // The source table defaults to TABLE when --from-table is not given.
  const std::u16string source_table = orb::Utf8ToWide(o.from_table.empty() ? o.table : o.from_table);
  int64_t total = 0;
  {
    TTableCursor counter(*source, orb::WideToUtf8(source_table));
    total = counter.Cursor().GetRecordCount();
  }
  TProgress progress("importing", total);
  orb::TORBCopyTableOptions options;
  options.IgnoreErrors = o.ignore_errors;
  options.Overwrite = o.overwrite;
  // The callback always returns true, so the copy is never stopped from here. Its second argument
  // is ignored because the total comes from the count above.
  options.Records.Progress = [&](int64_t done, int64_t) {
    progress.Update(done);
    return true;
  };
  std::string log;
  bool ok = false;
  // The log is shown whether CopyTable returns or throws; on a throw it goes out before the
  // exception propagates.
  try {
    ok = orb::CopyTable(*source, source_table, *destination, orb::Utf8ToWide(o.table), log, options);
  } catch (...) {
    if (!log.empty()) progress.Message(log);
    throw;
  }
  if (!log.empty()) progress.Message(log);
  return ok && log.empty() ? 0 : 1;
}

// The stream is closed on both the normal and the exception path. A null stream means the field
// cannot take BLOB data.
void WriteBlob(orb::TORBLocalCursor& cursor, int32_t field_no, const std::string& bytes) {
  orb::TORBLocalBLOBStream* stream = cursor.InternalCreateBlobStream(true, false, field_no, orb::bomWrite, false);
  if (stream == nullptr) throw CopyFormatError("the field cannot hold a BLOB value");
  try {
    stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    cursor.InternalCloseBLOB(stream);
    throw;
  }
  cursor.InternalCloseBLOB(stream);
}

// A field's value from its CSV text, in the text forms of `orbdb load`;
// an empty field is null.
void SetField(orb::TORBLocalCursor& cursor, int32_t field_no, const CsvField& text, orb::TORBVariant& value) {
  const orb::TORBFieldDef& def = *cursor.FFieldDefs.GetDef(field_no);
  // An absent or empty CSV field is stored as null for every field type, not just strings and
  // BLOBs: a null variant of the field's base type.
  if (!text || text->empty()) {
    cursor.SetFieldValue(orb::TORBVariant(def.FBaseFieldType), field_no, true);
  } else if (orb::IsBLOBFieldType(def.FBaseFieldType)) {
    const std::string bytes = CopyTextToBlob(*text, def.FBaseFieldType);
    // A BLOB text that converts to no bytes is stored as null rather than written as an empty
    // stream.
    if (bytes.empty()) {
      cursor.SetFieldValue(orb::TORBVariant(def.FBaseFieldType), field_no, true);
    } else {
      WriteBlob(cursor, field_no, bytes);
    }
  } else {
    CopyTextToValue(*text, def.FBaseFieldType, value);
    // Byte fields must get exactly their size. For BYTES(4), a 3-byte value is refused with "the
    // field takes exactly 4 bytes".
    if ((def.FBaseFieldType == orb::bftBytes || def.FBaseFieldType == orb::bftVarBytes) &&
        value.DataSize() != def.FFieldSize)
      throw CopyFormatError("the field takes exactly " + std::to_string(def.FFieldSize) + " bytes");
    // A string longer than its field is refused rather than cut.
    if (value.IsStringDataType() && value.StrLen() > def.FFieldSize)
      throw CopyFormatError("value too long (" + std::to_string(value.StrLen()) + " > " +
                            std::to_string(def.FFieldSize) + ")");
    cursor.SetFieldValue(value, field_no, true);
  }
}

int ImportFromCsv(const ImportOptions& o) {
  // Descriptor 0 is standard input, used when --csv is "-".
  int fd = 0;
  if (o.csv != "-") {
    RefuseInputIsOutput(o.csv, o.database.path);
    fd = ::open(o.csv.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      orb::RaiseORB(orb::kErrInputRead, "Cannot read from %s: %s", {o.csv, std::string(std::strerror(errno))});
  }
  struct stat st{};
  // A size is only known for a regular file. For a pipe or a terminal it is 0, so the progress
  // shows a row count instead of a bar.
  const int64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  // The read callback retries reads cut short by a signal (EINTR) and raises on any other error.
  // It returns 0 at end of input.
  TCsvReader reader([fd, &o](char* buffer, size_t count) -> size_t {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, count);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR)
        orb::RaiseORB(orb::kErrInputRead, "Cannot read from %s: %s",
                      {o.csv == "-" ? std::string("standard input") : o.csv, std::string(std::strerror(errno))});
    }
  });
  // Closes the opened file on every return or throw. Descriptor 0, standard input, is left open.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > 0) ::close(fd);
    }
  } closer{fd};

  std::unique_ptr<orb::TORBLocalSession> session = ConnectDatabase(o.database, false);
  const std::u16string table_name = orb::Utf8ToWide(o.table);
  // The table is created only when --fields is given and the table does not exist. An existing
  // table is used as it is, and --fields is then ignored.
  if (!o.fields.empty() && !session->TableExists(table_name)) {
    orb::TORBFieldDefs defs;
    ParseFieldSpec(o.fields, defs);
    orb::TORBLocalCursor creator;
    creator.FSession = session.get();
    creator.FTableName = table_name;
    creator.CreateTable(defs, orb::TORBIndexDefs(), orb::TORBConstraintDefs());
  }
  TTableCursor table(*session, o.table);
  orb::TORBLocalCursor& cursor = table.Cursor();
  // The total is the file's byte count, or 0 (unknown) for a pipe or standard input.
  TProgress progress("importing", size);
  std::vector<CsvField> record;
  std::vector<int32_t> targets;
  std::vector<orb::TORBVariant> values;  // one per field: CopyTextToValue reuses a value of its own kind
  int64_t rows = 0;
  // The whole import is one transaction, so any error rolls back every row inserted before it.
  session->StartTransaction();
  try {
    // The first record must be a header naming the target fields.
    if (!reader.Next(record)) throw CopyFormatError("no header record naming the fields");
    for (const CsvField& name : record) {
      if (!name || name->empty()) throw CopyFormatError("the header names an empty field");
      // Each header name must be a field of the table; a negative number means no such field.
      const int32_t number = cursor.FFieldDefs.GetDefNumberByName(std::u16string_view(orb::Utf8ToWide(*name)));
      if (number < 0) throw CopyFormatError("the table has no field '" + *name + "'");
      // Refuses a field named twice by checking it against the numbers already collected.
      for (int32_t seen : targets)
        if (seen == number) throw CopyFormatError("the header names field '" + *name + "' twice");
      targets.push_back(number);
    }
    // One scratch value per header column, reused from row to row.
    values.resize(targets.size());
    while (reader.Next(record)) {
      // Every record must have as many fields as the header. With a 3-name header and a 2-field
      // record the message is "expected 3 fields, found 2".
      if (record.size() != targets.size())
        throw CopyFormatError("expected " + std::to_string(targets.size()) + " fields, found " +
                              std::to_string(record.size()));
      // Initialises the record buffer before each row, so fields the header leaves out start from
      // their initial state and not from the previous row.
      cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
      for (size_t i = 0; i < targets.size(); ++i) {
        try {
          SetField(cursor, targets[i], record[i], values[i]);
        } catch (const CopyFormatError& e) {
          // Prefixes the failing field's name to the conversion error.
          throw CopyFormatError("field '" + orb::AnsiToUtf8(cursor.FFieldDefs.GetDef(targets[i])->GetName()) +
                                "': " + e.what());
        }
      }
      cursor.InternalPost(true);
      // InternalPost reports failure through FErrorCode. Check turns that into an exception, which
      // reaches the rollback below.
      orb::Check(cursor.FErrorCode, cursor.FErrorMessage);
      // Progress advances by bytes read when the file size is known, and by rows inserted
      // otherwise.
      progress.Update(size > 0 ? reader.BytesRead() : ++rows);
    }
    session->Commit(false);
  } catch (const std::exception& e) {
    try {
      session->Rollback();
    } catch (...) {
    }
    progress.Message("orbdb: line " + std::to_string(reader.Line()) + ": " + e.what());
    return 1;
  }
  return 0;
}

int RunImport(const ImportOptions& o) {
  // Having both --from and --csv, or neither, is a usage error.
  if (o.from.empty() == o.csv.empty()) throw UsageError("give exactly one of --from and --csv");
  return o.from.empty() ? ImportFromCsv(o) : ImportFromDatabase(o);
}

// The options live in a shared_ptr captured by the run callback, so they stay alive after this
// function returns.
void AddImportCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("import", "import a table from another database file, or rows from a CSV file");
  auto options = std::make_shared<ImportOptions>();
  AddDatabaseOptions(sub, options->database);
  sub->add_option("TABLE", options->table, "the table written")->required();
  sub->add_option("--from", options->from, "the database file the table is copied from (definition and rows)");
  sub->add_option("--from-table", options->from_table, "the table of --from (TABLE when not given)");
  sub->add_option("--from-password", options->from_password, "the password of --from");
  sub->add_flag("--overwrite", options->overwrite, "replace TABLE when it exists (--from)");
  sub->add_flag("--ignore-errors", options->ignore_errors,
                "copy on past values and rows that cannot be stored, naming each on stderr (--from)");
  sub->add_option("--csv", options->csv,
                  "a CSV file (RFC 4180, a header record naming the fields; - for standard input)");
  sub->add_option("--fields", options->fields, "create TABLE when it does not exist: \"NAME TYPE, ...\" (--csv)");
  OnRun(sub, [options] { return RunImport(*options); });
}

// A namespace-scope object that registers "import" with AddImportCommand at static initialisation.
const CommandRegistration kImport{"import", AddImportCommand};

}  // namespace
}  // namespace orbdb
