/*
 * Wraps a TORBLocalCursor with a record buffer it owns. The constructor only names the session and
 * table. Open opens the table, allocates a record buffer and installs it as the cursor's current
 * record buffer. The destructor detaches and frees that buffer, then closes the table.
 */
#include "engine/cursor/table_cursor.h"

#include "engine/base/constraint_defs.h"
#include "engine/base/field_defs.h"
#include "engine/base/index_defs.h"

namespace orb {

// No table is opened here; until Open the cursor only knows its session and table name.
TORBTableCursor::TORBTableCursor(TORBBaseSession& session, const std::u16string& table_name) {
  FCursor.FSession = &session;
  FCursor.FTableName = table_name;
}

TORBTableCursor::~TORBTableCursor() {
  try {
    if (FBuffer != nullptr) {
      // The cursor's current buffer pointer is cleared before the buffer is freed, so the cursor
      // never points at freed memory.
      FCursor.FCurrentRecordBuffer = nullptr;
      FCursor.FreeRecordBuffer(FBuffer);
    }
    // CloseTable runs whether or not Open was called or succeeded. Its exceptions are swallowed
    // because a throwing destructor would terminate the program.
    FCursor.CloseTable();
  } catch (...) {
  }
}

TORBLocalCursor& TORBTableCursor::Open() {
  FCursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  // Allocated only after the table opened. If opening throws, FBuffer stays null and the
  // destructor frees nothing.
  FBuffer = FCursor.AllocateRecordBuffer();
  FCursor.FCurrentRecordBuffer = FBuffer;
  return FCursor;
}

}  // namespace orb
