#pragma once

// The rows a query hands back to its caller: column descriptions and a
// forward cursor over values.
//
// A result is one of two kinds. A snapshot (this class) holds a copy of its
// rows, taken while the statement ran under its read locks: later changes
// to the tables do not show in a snapshot that is still open, and it
// refuses every change. A live result (TORBSQLLiveResult,
// sql_live_result.h) is a cursor on the queried table itself, handed out
// when the processor was asked for live results and the query is a plain
// view of one table: it reads the table as it is now and changes it.
//
//   TORBSQLResult* result = processor.Result();   // null: no rows
//   while (result->Next())
//     for (int32_t i = 0; i < result->ColumnCount(); ++i) use(result->Value(i));
//
//   if (!result->ReadOnly()) {          // live: edit the row it stands on
//     result->Edit();
//     result->SetValue(1, TORBVariant(u"new"));
//     result->Post();
//   }

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/base/variant.h"

namespace orb {

// One column of a result.
struct TORBSQLColumn {
  std::u16string FName;
  TORBAdvancedFieldType FType = aftUnknown;
  // Characters for strings, bytes for byte strings; 0 where the type fixes
  // the size or it is not known.
  int32_t FSize = 0;
};

class TORBSQLResult {
 public:
  TORBSQLResult(std::vector<TORBSQLColumn> columns, std::vector<std::vector<TORBVariant>> rows, std::string plan);
  virtual ~TORBSQLResult();
  TORBSQLResult(const TORBSQLResult&) = delete;
  TORBSQLResult& operator=(const TORBSQLResult&) = delete;

  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  const TORBSQLColumn& Column(int32_t i) const { return FColumns.at(static_cast<size_t>(i)); }
  const std::vector<TORBSQLColumn>& Columns() const { return FColumns; }
  // The rows held; a live result counts the rows its view shows now.
  virtual int64_t RowCount() const { return static_cast<int64_t>(FRows.size()); }

  // Moves to the next row (the first on the first call); false past the
  // last.
  virtual bool Next();
  // Back before the first row.
  virtual void Rewind() { FRowNo = -1; }
  // REQUIRES: Next() returned true (or, on a live result, a row is being
  // edited or inserted); 0 <= i < ColumnCount().
  virtual const TORBVariant& Value(int32_t i) const;

  // The operators that produced the rows, one a line, children indented
  // below their parent: what the planner chose (index order, sort, ...).
  const std::string& Plan() const { return FPlan; }

  // The rows for a caller that takes them over (INTO, INSERT ... SELECT).
  // Empty for a live result, which holds none.
  std::vector<std::vector<TORBVariant>>& Rows() { return FRows; }

  // Whether the rows are the table's own, read through a cursor on it.
  virtual bool IsLive() const { return false; }
  // Whether the result refuses changes: a snapshot always does; a live
  // result only when its table is open read-only.
  virtual bool ReadOnly() const { return true; }

  // Changing the table through the result: Edit starts changing the row
  // the result stands on, Insert a new row; SetValue sets column i of that
  // row; Post stores it, Cancel drops it; Delete removes the current row.
  // A read-only result refuses each with 31140 (Cancel does nothing).
  virtual void Edit();
  virtual void Insert();
  virtual void SetValue(int32_t i, const TORBVariant& value);
  virtual void Post();
  virtual void Cancel() {}
  virtual void Delete();

 protected:
  // For a result that reads its rows elsewhere: columns and plan are set
  // once they are known.
  TORBSQLResult() = default;
  void Describe(std::vector<TORBSQLColumn> columns, std::string plan);
  [[noreturn]] void RaiseReadOnly() const;

 private:
  std::vector<TORBSQLColumn> FColumns;
  std::vector<std::vector<TORBVariant>> FRows;
  std::string FPlan;
  int64_t FRowNo = -1;
};

}  // namespace orb
