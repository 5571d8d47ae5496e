// orbdb dump: a table's rows on standard output in COPY text format (a
// header line naming the fields, then one row a line), in physical order;
// `orbdb load` reads it back. Rows go out as they are read; a table that
// cannot be read whole gives every row that can be read and exits 1 with
// the engine's messages.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/platform/codepage.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/copy_stream.h"
#include "tools/orbdb/copy_text.h"
#include "tools/orbdb/copy_value.h"
#include "tools/orbdb/progress.h"
#include "tools/orbdb/table_access.h"

namespace orbdb {
namespace {

struct DumpOptions {
  DatabaseOptions database;
  std::string table;
};

// BYTES and VARBYTES values are held in one byte more than the field's
// size; that byte is left out unless something was stored in it.
std::string_view BytesOf(const orb::TORBVariant& value, const orb::TORBFieldDef& def) {
  std::string_view bytes(static_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
  if (def.FFieldSize >= 0 && bytes.size() == static_cast<size_t>(def.FFieldSize) + 1 && bytes.back() == '\0') {
    bytes.remove_suffix(1);
  }
  return bytes;
}

// Appends the row the cursor stands on to `line`.
void AppendRow(std::string& line, orb::TORBLocalCursor& cursor, int32_t field_count, int32_t& field_no) {
  orb::TORBVariant value;
  for (field_no = 0; field_no < field_count; ++field_no) {
    const orb::TORBFieldDef& def = *cursor.FFieldDefs.GetDef(field_no);
    if (field_no > 0) line += '\t';
    cursor.GetFieldValue(value, field_no, true);
    if (value.IsNull()) {
      line += "\\N";
    } else if (orb::IsBLOBFieldType(def.FBaseFieldType)) {
      AppendCopyText(line, BlobToCopyText(orb::ReadBlobBytes(cursor, field_no), def.FBaseFieldType));
    } else if (def.FBaseFieldType == orb::bftBytes || def.FBaseFieldType == orb::bftVarBytes) {
      AppendCopyText(line, FormatCopyBytes(BytesOf(value, def)));
    } else {
      AppendValueCopyText(line, value);
    }
  }
}

// Writes the rows as they are read, in physical order. A damaged table
// still gives every row that can be read: a record page that cannot be
// read is named on standard error and the walk goes on at the next page,
// and a row with a field that cannot be read is left out whole (a backup
// never holds a value the table did not have). Any such failure, or
// another number of rows than the table counts, ends with exit status 1.
int RunDump(const DumpOptions& options) {
  std::unique_ptr<orb::TORBLocalSession> session = ConnectDatabase(options.database, true);
  TTableCursor table(*session, options.table);
  orb::TORBLocalCursor& cursor = table.Cursor();
  const int32_t field_count = cursor.FFieldDefs.GetCount();

  TCopyWriter out(1);
  std::string& line = out.Line();
  for (int32_t i = 0; i < field_count; ++i) {
    if (i > 0) line += '\t';
    AppendCopyText(line, orb::AnsiToUtf8(cursor.FFieldDefs.GetDef(i)->GetName()));
  }
  out.EndLine();

  const int64_t expected = cursor.GetRecordCount();
  TProgress progress("dumping", expected);
  bool failed = false;
  // Standard output first, so that a message follows the rows read before
  // its failure.
  auto report = [&](const std::string& message) {
    out.Flush();
    progress.Message("orbdb: table '" + options.table + "': " + message);
    failed = true;
  };
  // The record page of the last row read; -1 before the first.
  int32_t last_page = -1;
  // Steps past what the walk could not read, after a step that raised
  // `step_error` or (when empty) found no row: true with the cursor on the
  // first row of the first readable record page after `last_page`, false
  // at the end of the table or where it cannot go on. Each failure is
  // told once.
  auto read_on = [&](std::string step_error) {
    // A walk that found no row after a row of its page while a page
    // follows could no longer read that page.
    bool cut_short = step_error.empty() && last_page >= 0;
    auto tell_cut_short = [&] {
      if (cut_short)
        report("record page " + std::to_string(last_page) +
               " cannot be read to its end, its rows after the last one read are left out");
      cut_short = false;
    };
    for (;;) {
      int32_t page = last_page;
      orb::TORBGetRecordResult result = orb::grrError;
      try {
        result = cursor.GetFirstRecordAfterPage(page);
      } catch (const orb::EORBException& e) {
        if (!step_error.empty() && step_error != e.what()) report(step_error);
        step_error.clear();
        if (page <= last_page) {  // no page to step past: the record page index fails
          report(e.what());
          return false;
        }
        tell_cut_short();
        report("record page " + std::to_string(page) + " cannot be read, its rows are left out: " + e.what());
        last_page = page;
        continue;
      }
      if (!step_error.empty()) report(step_error);
      if (result == orb::grrEOF) return false;
      if (result != orb::grrOK) {
        report("cannot read on after record page " + std::to_string(last_page) + ": the table is locked");
        return false;
      }
      if (page <= last_page) {
        report("the record page index lists page " + std::to_string(page) + " after page " +
               std::to_string(last_page));
        return false;
      }
      tell_cut_short();
      return true;
    }
  };
  int64_t rows = 0;
  try {
    cursor.InternalFirst();
    for (;;) {
      orb::TORBGetRecordResult result = orb::grrError;
      std::string step_error;
      try {
        result = cursor.GetRecordBuffer(orb::grmNext);
      } catch (const orb::EORBException& e) {
        step_error = e.what();
      }
      if (result == orb::grrError && step_error.empty() && last_page >= 0) {
        // A walk past its first row finds no row only when it cannot lock.
        report("cannot read on after record page " + std::to_string(last_page) + ": the table is locked");
        break;
      }
      if (result != orb::grrOK && !read_on(step_error)) break;
      last_page = cursor.GetCurrentRecordID().PageNo;
      const size_t row_start = line.size();
      int32_t field_no = 0;
      try {
        AppendRow(line, cursor, field_count, field_no);
      } catch (const orb::EORBException& e) {
        line.resize(row_start);  // never half a row
        const orb::TORBPageItemID id = cursor.GetCurrentRecordID();
        report("the row in slot " + std::to_string(id.PageItemNo) + " of record page " + std::to_string(id.PageNo) +
               " is left out, its field '" + orb::AnsiToUtf8(cursor.FFieldDefs.GetDef(field_no)->GetName()) +
               "' cannot be read: " + e.what());
        continue;
      }
      out.EndLine();
      progress.Update(++rows);
    }
    if (rows != expected) {
      orb::RaiseORB(orb::kErrDumpIncomplete, "Table '%s' is incomplete: %d of its %d rows could be read",
                    {options.table, rows, expected});
    }
  } catch (...) {
    try {
      out.Flush();
    } catch (...) {
    }
    throw;
  }
  out.Flush();
  return failed ? 1 : 0;
}

void AddDumpCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("dump", "write a table's rows to standard output in COPY text format");
  auto options = std::make_shared<DumpOptions>();
  AddDatabaseOptions(sub, options->database);
  sub->add_option("TABLE", options->table, "the table")->required();
  OnRun(sub, [options] { return RunDump(*options); });
}

const CommandRegistration kDump{"dump", AddDumpCommand};

}  // namespace
}  // namespace orbdb
