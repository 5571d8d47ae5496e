/*
 * Copies a query result's rows into a read-only table in the temporary database, on a session of
 * its own, and owns that table, session and cursor until destruction. Create settles each column's
 * field, creates and opens the table, inserts every row through one shared record buffer, then
 * empties the result's rows and sets the cursor's position. The destructor closes any cursor still
 * held, drops the table only if creation reached it, and disconnects the session, swallowing every
 * error.
 */
#include "components/query_result_table.h"

#include <algorithm>
#include <vector>

#include "engine/base/constraint_defs.h"
#include "engine/base/field_defs.h"
#include "engine/base/field_types.h"
#include "engine/base/index_defs.h"
#include "engine/base/temporary_name.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_result.h"

namespace orb {

namespace {

// The field of column `i`, its type and width settled by the values.
void AddColumnField(const TORBSQLColumn& column, size_t i, const std::vector<std::vector<TORBVariant>>& rows,
                    TORBFieldDefs& fields) {
  // Unknown types take the data type of the first non-null value in the column; a column whose
  // values are all null becomes a string field.
  TORBAdvancedFieldType type = WithoutAutoIncrement(column.FType);
  if (type == aftUnknown) {
    for (const auto& row : rows)
      if (!row[i].IsNull()) {
        type = BaseFieldTypeToAdvancedFieldType(row[i].DataType());
        break;
      }
    if (type == aftUnknown) type = aftString;
  }
  int32_t size = column.FSize;
  if (IsSizebleFieldType(type)) {
    const bool bytes = IsBytesFieldType(type);
    for (const auto& row : rows) {
      const TORBVariant& value = row[i];
      if (value.IsNull()) continue;
      // Byte types are measured by data size, the others by string length; for example, a declared
      // size of 10 with values of 3 and 14 characters gives 14.
      size = std::max(size, bytes ? value.DataSize() : value.StrLen());
    }
    // Keeps the width at least 1 when every value is null and the column declares size 0.
    size = std::max(size, 1);
  }
  TORBFieldDef* def = fields.AddCreated();
  def->SetName(std::u16string_view(column.FName));
  def->SetFieldDefDataType(type, size);
}

}  // namespace

TORBQueryResultTable::TORBQueryResultTable() = default;

std::unique_ptr<TORBQueryResultTable> TORBQueryResultTable::Create(TORBSQLResult& result, bool disable_temp_files) {
  std::unique_ptr<TORBQueryResultTable> table(new TORBQueryResultTable());
  table->FDisableTempFiles = disable_temp_files;
  table->FSession = std::make_unique<TORBLocalSession>();
  table->FSession->FDatabaseName = u"TEMP";
  table->FSession->SetConnected(true);
  table->FTableName = AnsiToWide(GetTemporaryName("TEMPORARY_TABLE_"));

  std::vector<std::vector<TORBVariant>>& rows = result.Rows();
  TORBFieldDefs fields;
  for (int32_t i = 0; i < result.ColumnCount(); ++i)
    AddColumnField(result.Column(i), static_cast<size_t>(i), rows, fields);

  table->FCursor = std::make_unique<TORBLocalCursor>();
  TORBLocalCursor& cursor = *table->FCursor;
  cursor.FSession = table->FSession.get();
  cursor.FTableName = table->FTableName;
  cursor.FTemporary = true;
  cursor.FDisableTempFiles = disable_temp_files;
  cursor.CreateTable(fields, TORBIndexDefs(), TORBConstraintDefs());
  // Set right after creation, so the destructor still drops the table if opening or inserting
  // throws.
  table->FCreated = true;
  cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());

  uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.FCurrentRecordBuffer = buffer;
  try {
    for (const std::vector<TORBVariant>& row : rows) {
      // The one buffer serves every row and is reset before each row is filled.
      cursor.InternalInitRecord(buffer, true);
      try {
        for (size_t i = 0; i < row.size(); ++i)
          SetORBVariantIntoField(row[i], cursor, static_cast<int32_t>(i), true);
      } catch (...) {
        // Takes the cursor out of insert state before the error leaves.
        cursor.InternalCancel(true);
        throw;
      }
      PostOrRaise(cursor, true, "Cannot insert record");
    }
  } catch (...) {
    // The pointer is cleared before the buffer is freed, so the cursor never points at freed
    // memory.
    cursor.FCurrentRecordBuffer = nullptr;
    cursor.FreeRecordBuffer(buffer);
    throw;
  }
  cursor.FCurrentRecordBuffer = nullptr;
  cursor.FreeRecordBuffer(buffer);
  // The rows live in the table now.
  rows.clear();
  rows.shrink_to_fit();
  cursor.FReadOnly = true;
  cursor.SetFirstPosition(true);
  cursor.SetLastPosition(false);
  return table;
}

TORBQueryResultTable::~TORBQueryResultTable() {
  if (FCursor) {
    try {
      FCursor->CloseTable();
    } catch (...) {
    }
    FCursor.reset();
  }
  if (FCreated) {
    try {
      // Uses a fresh cursor, because FCursor is null once TakeCursor has handed it out.
      TORBLocalCursor dropper;
      dropper.FSession = FSession.get();
      dropper.FTableName = FTableName;
      dropper.FTemporary = true;
      dropper.FDisableTempFiles = FDisableTempFiles;
      dropper.DeleteTable();
    } catch (...) {
    }
  }
  if (FSession) {
    try {
      FSession->SetConnected(false);
    } catch (...) {
    }
  }
}

}  // namespace orb
