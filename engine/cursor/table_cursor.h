#pragma once

// TORBTableCursor: a cursor on one table of a session with a current record
// buffer of its own, for code that walks or fills a whole table (copies,
// restructures, database rebuilds). When it goes, the buffer is freed and
// the table closed; a failure on the way out is swallowed.
//
//   TORBTableCursor source(session, u"T");
//   TORBLocalCursor& cursor = source.Open();
//   cursor.InternalFirst();
//   while (cursor.GetRecordBuffer(grmNext) == grrOK) ...

#include <cstdint>
#include <string>

#include "engine/cursor/local_cursor.h"

namespace orb {

class TORBBaseSession;

class TORBTableCursor {
 public:
  TORBTableCursor(TORBBaseSession& session, const std::u16string& table_name);
  ~TORBTableCursor();
  TORBTableCursor(const TORBTableCursor&) = delete;
  TORBTableCursor& operator=(const TORBTableCursor&) = delete;

  // Opens the table with its stored definitions and gives the cursor its
  // record buffer.
  // REQUIRES: not open yet.
  TORBLocalCursor& Open();
  TORBLocalCursor& Cursor() { return FCursor; }
  // Null before Open.
  uint8_t* Buffer() const { return FBuffer; }

 private:
  TORBLocalCursor FCursor;
  uint8_t* FBuffer = nullptr;
};

}  // namespace orb
