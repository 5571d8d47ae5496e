#pragma once

// Checks that table management and record insertion make whoever asks for
// them: the SQL statements and the table component share them, so that a
// table defined or filled either way is refused for the same reasons with
// the same codes.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/field_defs.h"
#include "engine/base/field_types.h"

namespace orb {

class TORBBaseSession;

// Codes of the data definition operations refused inside a transaction.
inline constexpr int32_t kErrAddIndexInTransaction = 20175;
inline constexpr int32_t kErrDeleteIndexInTransaction = 20177;
inline constexpr int32_t kErrDeleteAllIndexesInTransaction = 20178;
inline constexpr int32_t kErrRenameFieldInTransaction = 20179;
inline constexpr int32_t kErrRenameTableInTransaction = 20181;
inline constexpr int32_t kErrCreateTableInTransaction = 20182;
inline constexpr int32_t kErrDeleteTableInTransaction = 20183;
// Codes of the field definition checks of a new table.
inline constexpr int32_t kErrBlobCompressionMode = 20257;
inline constexpr int32_t kErrFieldSizeMissing = 30453;
inline constexpr int32_t kErrFieldNameMissing = 30499;

// "Cannot perform '<operation>' operation on a database in a transaction"
// with `code` when `session` (may be null) is inside its transaction.
void CheckNotInTransaction(const TORBBaseSession* session, int32_t code, std::string_view operation);

// One field of a table about to be created (`field_no` from 1; names as
// UTF-8): 30499 without a name, 30453 for a string or bytes type of size
// below 1, 20257 for a compressed BLOB type whose mode is not 1..9.
void CheckNewFieldDef(int32_t field_no, const std::string& field_name, TORBAdvancedFieldType type, int32_t size,
                      bool compressed, uint8_t compression_mode, const std::string& table_name);
// CheckNewFieldDef for every field of `defs`.
void CheckNewFieldDefs(const TORBFieldDefs& defs, const std::string& table_name);

// The text a new record's BLOB or memo field (base type bftBlob or bftClob)
// starts with: its default evaluated, or the stored default when it has no
// expression or the evaluation fails. False when the field is of another
// type, has no default or the text is empty.
bool DefaultBlobText(const TORBFieldDef& def, std::string& text);

}  // namespace orb
