/*
 * Validation shared by table management and record insertion, plus the starting text of BLOB and
 * memo fields. CheckNotInTransaction refuses a data definition operation while the session is in a
 * transaction. CheckNewFieldDef checks one field of a new table, and CheckNewFieldDefs runs it
 * over a whole definition list. DefaultBlobText produces a field's initial text through its output
 * argument. Each refusal raises an ORB error whose code is chosen by the caller or fixed per
 * check, with a message naming the table and field.
 */
#include "engine/cursor/table_checks.h"

#include "engine/base/orb_exception.h"
#include "engine/base/variant.h"
#include "engine/platform/codepage.h"
#include "engine/session/base_session.h"

namespace orb {

void CheckNotInTransaction(const TORBBaseSession* session, int32_t code, std::string_view operation) {
  // A null session never raises, so callers without a session pass the check.
  if (session != nullptr && session->GetInTransaction())
    RaiseORB(code, "Cannot perform '%s' operation on a database in a transaction", {operation});
}

void CheckNewFieldDef(int32_t field_no, const std::string& field_name, TORBAdvancedFieldType type, int32_t size,
                      bool compressed, uint8_t compression_mode, const std::string& table_name) {
  // field_no only labels the message; the name check comes first, so a nameless field is reported
  // as such even if its size is also wrong.
  if (field_name.empty()) RaiseORB(kErrFieldNameMissing, "Missing field name. FieldNo=%d, table '%s'", {field_no, table_name});
  // Only string, wide string and byte types carry a size. For example, a string field of size 0
  // raises 30453, while an integer field of size 0 passes. The message shows the base type's name
  // converted to ANSI.
  const bool sized = IsStringFieldType(type) || IsWideStringFieldType(type) || type == aftBytes || type == aftVarBytes;
  if (sized && size < 1)
    RaiseORB(kErrFieldSizeMissing, "Cannot create table '%s' with field: %s %s(%d)",
             {table_name, field_name, WideToAnsi(BftToStr(AdvancedFieldTypeToBaseFieldType(type))), size});
  // The mode is checked only for compressed BLOB types. Modes 0 and 10 are refused and 1 and 9
  // pass; an uncompressed BLOB passes with any mode.
  if (IsBLOBFieldType(type) && compressed && (compression_mode == 0 || compression_mode > 9))
    RaiseORB(kErrBlobCompressionMode,
             "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'",
             {field_name, table_name});
}

void CheckNewFieldDefs(const TORBFieldDefs& defs, const std::string& table_name) {
  // Fields are checked in definition order and the first bad one raises, so later fields go
  // unchecked.
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TORBFieldDef& def = *defs.GetDef(i);
    // Field numbers in messages count from 1 (index 0 is FieldNo=1). A field counts as compressed
    // whenever its algorithm is not acaNone, whatever its mode.
    CheckNewFieldDef(i + 1, AnsiToUtf8(def.GetName()), def.FAdvancedFieldType, def.FFieldSize,
                     def.FBLOBCompressionAlgorithm != acaNone, def.FBLOBCompressionMode, table_name);
  }
}

bool DefaultBlobText(const TORBFieldDef& def, std::string& text) {
  // Cleared first, so every false return leaves the text empty.
  text.clear();
  // Only bftBlob and bftClob fields with a non-null stored default go on; others return false with
  // no evaluation.
  if ((def.FBaseFieldType != bftBlob && def.FBaseFieldType != bftClob) || def.FDefaultValue.IsNull()) return false;
  bool evaluated = false;
  if (def.FDefaultValueExpr) {
    try {
      TORBVariant value(def.FBaseFieldType);
      def.FDefaultValueExpr->Evaluate(value);
      // An expression that evaluates to null gives empty text and a false result; it is still
      // counted as evaluated, so the stored default is not used instead.
      text = value.IsNull() ? std::string() : value.AsAnsiString();
      evaluated = true;
    } catch (const EORBException&) {
      // The stored default stands in for an expression that fails.
    }
  }
  // Reached when there is no expression or its evaluation raised an EORBException; other exception
  // types are not caught and propagate.
  if (!evaluated) text = def.FDefaultValue.AsAnsiString();
  // A default whose text is empty also gives false.
  return !text.empty();
}

}  // namespace orb
