#pragma once

// The rows a query hands back to its caller: column descriptions and a
// forward cursor over values. The rows are a snapshot, taken while the
// statement ran under its read locks: later changes to the tables do not
// show in a result that is still open.
//
//   TORBSQLResult* result = processor.Result();   // null: no rows
//   while (result->Next())
//     for (int32_t i = 0; i < result->ColumnCount(); ++i) use(result->Value(i));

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

  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  const TORBSQLColumn& Column(int32_t i) const { return FColumns.at(static_cast<size_t>(i)); }
  const std::vector<TORBSQLColumn>& Columns() const { return FColumns; }
  int64_t RowCount() const { return static_cast<int64_t>(FRows.size()); }

  // Moves to the next row (the first on the first call); false past the
  // last.
  bool Next();
  // Back before the first row.
  void Rewind() { FRowNo = -1; }
  // REQUIRES: Next() returned true; 0 <= i < ColumnCount().
  const TORBVariant& Value(int32_t i) const;

  // The operators that produced the rows, one a line, children indented
  // below their parent: what the planner chose (index order, sort, ...).
  const std::string& Plan() const { return FPlan; }

  // The rows for a caller that takes them over (INTO, INSERT ... SELECT).
  std::vector<std::vector<TORBVariant>>& Rows() { return FRows; }

 private:
  std::vector<TORBSQLColumn> FColumns;
  std::vector<std::vector<TORBVariant>> FRows;
  std::string FPlan;
  int64_t FRowNo = -1;
};

}  // namespace orb
