// Statements that write the rows of a query into a table: SELECT ... INTO
// and INSERT ... SELECT. The query is read to its end (its rows held as a
// snapshot, its read locks released) before the first row is written, so
// a query over the target table sees it as it was before the statement.

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_select.h"

namespace orb {

namespace {

[[noreturn]] void RaiseNotSupported(std::u16string_view statement, int32_t line, int32_t column) {
  RaiseORB(kErrSQLNotSupported, "SQL statement '%s' is not supported yet (line %d, column %d)",
           FormatArgs{std::u16string(statement), line, column});
}

// Posts `rows` through `cursor`, value i into field field_nos[i] (memo and
// BLOB values through their streams, the defaults of memo and BLOB fields
// not given); outside a transaction as one batch. Returns the rows posted.
int32_t PostQueryRows(TORBLocalCursor& cursor, const std::vector<int32_t>& field_nos,
                      std::vector<std::vector<TORBVariant>>& rows) {
  const bool batch = !cursor.SessionInTransaction();
  if (batch) cursor.BeginBatchUpdate();
  uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.FCurrentRecordBuffer = buffer;
  int32_t posted = 0;
  try {
    std::vector<bool> given(static_cast<size_t>(cursor.VisibleFieldCount()), false);
    for (int32_t no : field_nos) given[static_cast<size_t>(no)] = true;
    for (std::vector<TORBVariant>& row : rows) {
      cursor.InternalInitRecord(buffer, true);
      try {
        for (size_t i = 0; i < field_nos.size(); ++i) SetORBVariantIntoField(row[i], cursor, field_nos[i], true);
        SetDefaultBlobFieldsValues(cursor, given);
      } catch (...) {
        // The BLOB values written for the row go with it.
        cursor.InternalCancel(true);
        throw;
      }
      PostOrRaise(cursor, true, "Cannot insert record");
      ++posted;
    }
  } catch (...) {
    cursor.FCurrentRecordBuffer = nullptr;
    cursor.FreeRecordBuffer(buffer);
    if (batch) cursor.EndBatchUpdate();
    throw;
  }
  cursor.FCurrentRecordBuffer = nullptr;
  cursor.FreeRecordBuffer(buffer);
  if (batch) cursor.EndBatchUpdate();
  return posted;
}

}  // namespace

TORBAdvancedFieldType WithoutAutoIncrement(TORBAdvancedFieldType type) {
  switch (type) {
    case aftAutoInc:
    case aftAutoIncInteger: return aftInteger;
    case aftAutoIncShortint: return aftShortint;
    case aftAutoIncSmallint: return aftSmallint;
    case aftAutoIncLargeint: return aftLargeint;
    case aftAutoIncByte: return aftByte;
    case aftAutoIncWord: return aftWord;
    case aftAutoIncCardinal: return aftCardinal;
    default: return type;
  }
}

void TORBSQLQuery::FillInto(TORBSQLContext& context, const TORBSelectSpec& select, TORBSQLResult& result) {
  if (!select.FIntoDatabase.empty())
    RaiseNotSupported(u"SELECT INTO a table of another database file", select.FLineNum, select.FColumnNum);
  TORBFieldDefs fields;
  for (int32_t i = 0; i < result.ColumnCount(); ++i) {
    const TORBSQLColumn& column = result.Column(i);
    TORBAdvancedFieldType type = WithoutAutoIncrement(column.FType);
    int32_t size = column.FSize;
    if (type == aftUnknown) type = aftString;
    if (IsStringFieldType(type) && type != aftGuid) {
      // A computed string column is as wide as its longest value.
      for (const auto& row : result.Rows())
        if (!row[static_cast<size_t>(i)].IsNull()) size = std::max(size, row[static_cast<size_t>(i)].StrLen());
      size = std::max(size, 1);
    }
    TORBFieldDef* def = fields.AddCreated();
    def->SetName(std::u16string_view(column.FName));
    def->SetFieldDefDataType(type, size);
  }
  TORBLocalCursor cursor;
  cursor.FSession = context.SessionFor(select.FIntoMemory);
  cursor.FTableName = select.FIntoTable;
  cursor.CreateTable(fields, TORBIndexDefs(), TORBConstraintDefs());
  cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  std::vector<int32_t> field_nos(static_cast<size_t>(result.ColumnCount()));
  for (size_t i = 0; i < field_nos.size(); ++i) field_nos[i] = static_cast<int32_t>(i);
  try {
    FRowsAffected = PostQueryRows(cursor, field_nos, result.Rows());
  } catch (...) {
    cursor.CloseTable();
    throw;
  }
  cursor.CloseTable();
}

void TORBSQLInsert::ExecInsertSelect(TORBSQLContext& context) {
  const TORBSelectSpec* select = FSource->FRootNode->FNodeType == qetSelect ? FSource->FRootNode->FSelect.get() : nullptr;
  if (select != nullptr && select->FHasInto)
    RaiseORB(kErrUnionInto,
             "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) "
             "instead");
  // Every row of the source is read before the first is written.
  std::unique_ptr<TORBSQLResult> rows = FSource->Run(context);
  TORBLocalCursor cursor;
  OpenTarget(context, cursor);
  const int32_t field_count = cursor.FVisibleFieldDefs.GetCount();
  std::vector<int32_t> field_nos;
  if (FColumns.empty()) {
    // As with VALUES, the fields after the source's columns stay null.
    for (int32_t i = 0; i < std::min(field_count, rows->ColumnCount()); ++i) field_nos.push_back(i);
  } else {
    field_nos = NamedFieldNumbers(cursor);
  }
  if (rows->ColumnCount() != static_cast<int32_t>(field_nos.size())) {
    cursor.CloseTable();
    RaiseORB(kErrInsertValueCount,
             "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
             FormatArgs{FColumns.empty() ? field_count : static_cast<int>(field_nos.size()), rows->ColumnCount(),
                        FSourceLine, FSourceColumn});
  }
  try {
    FRowsAffected = PostQueryRows(cursor, field_nos, rows->Rows());
  } catch (...) {
    cursor.CloseTable();
    throw;
  }
  cursor.CloseTable();
}

}  // namespace orb
