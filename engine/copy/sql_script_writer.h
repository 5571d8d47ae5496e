#pragma once

// A table as an SQL script: its definition (DROP TABLE, CREATE TABLE with
// its fields, defaults, NOT NULL, limits and indexes) and, when asked, one
// INSERT per record. The script is UTF-8 text, in one of three dialects:
//   native      this engine's SQL; `orbdb sql` reads it back
//   postgresql  what psql loads (double-quoted names, BYTEA as '\x..',
//               TIMESTAMP(3), NUMERIC(19,4) for currency)
//   sqlite      what sqlite3 loads (double-quoted names, X'..' for bytes,
//               dates and times as ISO text)
// Every value reads back as itself: numbers in their shortest round-trip
// form, date-times and times with their milliseconds, wide text as UTF-8,
// bytes and BLOBs in a form the dialect reads as the same bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/base/field_defs.h"
#include "engine/cursor/local_cursor.h"

namespace orb {

enum TORBSqlDialect : uint8_t { sdNative = 0, sdPostgreSQL = 1, sdSQLite = 2 };

// What the script holds.
struct TORBExportToSqlOptions {
  bool Structure = true;            // the table definition
  bool AddDropTable = true;         // a DROP TABLE first
  bool BlobSettings = false;        // BLOB block size and compression (native only)
  bool Data = false;                // one INSERT per record
  bool FieldNamesInInserts = false; // INSERT INTO t (a, b) values (...)
  TORBSqlDialect Dialect = sdNative;

  void Assign(const TORBExportToSqlOptions& source) { *this = source; }
};

// Receives the script in pieces, in order.
using TORBTextSink = std::function<void(std::string_view)>;
// Told after each record written (records so far, records in the table);
// false stops the script, which then raises 20274 "Terminated by User.".
using TORBCopyProgress = std::function<bool(int64_t done, int64_t total)>;

class TORBSqlScriptWriter {
 public:
  TORBSqlScriptWriter(const TORBExportToSqlOptions& options, TORBTextSink sink);
  ~TORBSqlScriptWriter();
  TORBSqlScriptWriter(const TORBSqlScriptWriter&) = delete;
  TORBSqlScriptWriter& operator=(const TORBSqlScriptWriter&) = delete;

  // The dialect's opening and closing lines (a transaction around the
  // whole script for the servers, whose one-commit-per-statement loading
  // is slow). Call once before the first table and once after the last.
  void WriteHeader();
  void WriteFooter();

  // Writes the table `cursor` is open on, its records in physical order.
  // Returns the number of records written.
  // REQUIRES: `cursor` is open with a current record buffer of its own.
  int64_t WriteTable(TORBLocalCursor& cursor, const TORBCopyProgress& progress = {});

  // Hands what is buffered to the sink.
  void Flush();

  // A name as the dialect writes it: native leaves it as it is unless it
  // holds other than letters, digits and '_', starts with a digit or is a
  // reserved word, and then writes it in single quotes, inner quotes
  // doubled; the servers always write double quotes, inner ones doubled.
  static std::string QuoteName(std::string_view utf8_name, TORBSqlDialect dialect);
  // Text in single quotes, inner quotes doubled.
  static std::string QuoteText(std::string_view utf8_text);

 private:
  void WriteStructure(TORBLocalCursor& cursor, const std::string& table);
  void WriteFieldClause(TORBLocalCursor& cursor, const TORBFieldDef& def, const std::string& table);
  std::string TypeName(const TORBFieldDef& def) const;
  std::string DefaultText(const TORBFieldDef& def) const;
  void AppendValue(TORBLocalCursor& cursor, const TORBFieldDef& def, int32_t field_no, TORBVariant& value);
  void AppendText(std::string_view utf8);
  void AppendBytes(std::string_view bytes);
  const char* LineEnd() const { return FOptions.Dialect == sdNative ? "\r\n" : "\n"; }

  TORBExportToSqlOptions FOptions;
  TORBTextSink FSink;
  std::string FBuffer;
};

}  // namespace orb
