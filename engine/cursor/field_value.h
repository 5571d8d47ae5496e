#pragma once

// Reading and writing a whole field value of a cursor's current record
// buffer, as the SQL statements and table rebuilding do: plain fields
// through the cursor (a value that does not fit raises, nothing is cut),
// memo, wide memo and BLOB fields through the cursor's BLOB streams, as the
// table component reads and writes them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/variant.h"

namespace orb {

class TORBLocalCursor;

// Visible field `field_no` of the cursor's current buffer takes `value`
// (null clears it). Memo and BLOB fields: a string as text (UTF-16 for a
// wide memo, the code page otherwise: a character outside it raises
// 31124), bytes and BLOB values as their bytes, other values as their text.
// `inserting`: the buffer is a new record's.
// REQUIRES: the cursor is open and its current buffer is the record being
// inserted or edited.
void SetORBVariantIntoField(const TORBVariant& value, TORBLocalCursor& cursor, int32_t field_no, bool inserting);

// The value of visible field `field_no` of the cursor's current buffer;
// a memo, wide memo or BLOB field's content as a bftClob, bftWideClob or
// bftBlob value (null when empty).
TORBVariant GetFieldValueWithBlobs(TORBLocalCursor& cursor, int32_t field_no);

// The stored bytes of memo or BLOB field `field_no` (visible) of the
// current record, reread when the buffer is stale; empty when the table
// data has no stream for it.
std::string ReadBlobBytes(TORBLocalCursor& cursor, int32_t field_no);

// Writes the default text of every memo and BLOB field that `given` (one
// flag per visible field) leaves out into the new record in the cursor's
// current buffer.
void SetDefaultBlobFieldsValues(TORBLocalCursor& cursor, const std::vector<bool>& given);

}  // namespace orb
