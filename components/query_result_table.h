#pragma once

// TORBQueryResultTable: the rows of a query result that is not live, copied
// into a table of the temporary database, so that a dataset reads them
// through a cursor like the rows of any table (both ways, by record number
// and by bookmark). The cursor it hands out is read-only. The table is
// named "TEMPORARY_TABLE_" and a new GUID and is deleted, with the session
// it lives in, when the object goes.
//
//   std::unique_ptr<TORBQueryResultTable> table = TORBQueryResultTable::Create(*result, false);
//   std::unique_ptr<TORBLocalCursor> cursor = table->TakeCursor();
//   ...                        // the cursor is closed and freed first,
//   table.reset();             // then the table goes

#include <memory>
#include <string>

namespace orb {

class TORBLocalCursor;
class TORBLocalSession;
class TORBSQLResult;

class TORBQueryResultTable {
 public:
  // Copies every row of `result` (read to its end from wherever it stands:
  // a snapshot hands over all its rows). A column's field takes the
  // column's type, an auto-increment type its plain integer type; a column
  // of unknown type takes the type of its first value (a string type when
  // every value is null); string and byte columns are as wide as their
  // longest value. `disable_temp_files` keeps the table's pages in memory.
  static std::unique_ptr<TORBQueryResultTable> Create(TORBSQLResult& result, bool disable_temp_files);
  // Deletes the table and disconnects its session; never raises.
  ~TORBQueryResultTable();
  TORBQueryResultTable(const TORBQueryResultTable&) = delete;
  TORBQueryResultTable& operator=(const TORBQueryResultTable&) = delete;

  // The cursor open on the table, read-only, before its first row; null
  // after the first call.
  // REQUIRES: the cursor is closed and freed before this object goes.
  std::unique_ptr<TORBLocalCursor> TakeCursor() { return std::move(FCursor); }

  const std::u16string& TableName() const { return FTableName; }

 private:
  TORBQueryResultTable();

  std::unique_ptr<TORBLocalSession> FSession;
  std::u16string FTableName;
  bool FDisableTempFiles = false;
  bool FCreated = false;
  std::unique_ptr<TORBLocalCursor> FCursor;
};

}  // namespace orb
