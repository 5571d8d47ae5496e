/*
 * Moves whole field values between variants and a local cursor's current record buffer. Plain
 * fields go through the cursor's SetFieldValue and GetFieldValue, using visible field numbers.
 * Memo and BLOB fields are first turned into bytes by BlobBytes. Those bytes then pass through a
 * BLOB stream that is opened, used and closed within one call, and closed again before any error
 * is passed on. SetDefaultBlobFieldsValues reuses the same write path for the fields a new record
 * was not given.
 */
#include "engine/cursor/field_value.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/table_checks.h"
#include "engine/platform/codepage.h"

namespace orb {

namespace {

bool IsTextValue(const TORBVariant& value) {
  const TORBBaseFieldType type = value.DataType();
  return type == bftChar || type == bftVarchar || type == bftWideChar || type == bftWideVarchar ||
         type == bftClob || type == bftWideClob;
}

// `text` in the code page; 31124 when a character has no place in it.
std::string CodePageText(const std::u16string& text, const std::string& field_name) {
  // A character the code page cannot hold does not come back unchanged from the round trip, so any
  // difference means the stored text would not match the value.
  std::string ansi = WideToAnsi(text);
  if (AnsiToWide(ansi) != text)
    RaiseORB(kErrBlobTextCodePage, "Text for field '%s' holds characters its code page cannot store",
             {field_name});
  return ansi;
}

// The bytes a memo or BLOB field of type `type` stores for `value`.
std::string BlobBytes(const TORBVariant& value, TORBBaseFieldType type, const std::string& field_name) {
  const bool text = IsTextValue(value);
  // A wide memo stores UTF-16 low byte first, whatever the value's type: u"Ab" (0x0041, 0x0062)
  // becomes the four bytes 41 00 62 00.
  if (type == bftWideClob) {
    const std::u16string wide = value.AsWideString();
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  }
  if (text) return CodePageText(value.AsWideString(), field_name);
  const TORBBaseFieldType kind = value.DataType();
  // Binary values keep their raw bytes; one with no data gives an empty string, which writes an
  // empty stream.
  if (kind == bftBytes || kind == bftVarBytes || kind == bftBlob) {
    const auto* data = static_cast<const char*>(value.Data());
    return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(value.DataSize()));
  }
  return value.AsAnsiString();
}

void WriteBlob(TORBLocalCursor& cursor, int32_t field_no, const std::string& bytes, bool inserting) {
  // A stream that could not be opened means there is no open table to write to. Empty bytes write
  // nothing, so the stream is left empty.
  TORBLocalBLOBStream* stream = cursor.InternalCreateBlobStream(inserting, !inserting, field_no, bomWrite, false);
  if (stream == nullptr)
    RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {cursor.FTableName});
  try {
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    cursor.InternalCloseBLOB(stream);
    throw;
  }
  cursor.InternalCloseBLOB(stream);
}

}  // namespace

void SetORBVariantIntoField(const TORBVariant& value, TORBLocalCursor& cursor, int32_t field_no, bool inserting) {
  const TORBFieldDef& def = *cursor.FFieldDefs.GetDef(cursor.PhysicalFieldNo(field_no));
  if (!IsBLOBFieldType(def.FAdvancedFieldType)) {
    cursor.SetFieldValue(value, field_no, false);
    return;
  }
  // A null (or empty) value writes an empty stream: the field is cleared.
  const std::string bytes = value.IsNull() ? std::string() : BlobBytes(value, def.FBaseFieldType, def.GetName());
  // When inserting, an empty value opens no stream at all, so the new record's field keeps
  // whatever its buffer already holds.
  if (inserting && bytes.empty()) return;
  WriteBlob(cursor, field_no, bytes, inserting);
}

std::string ReadBlobBytes(TORBLocalCursor& cursor, int32_t field_no) {
  TORBLocalBLOBStream* stream = cursor.InternalCreateBlobStream(false, false, field_no, bomRead, true);
  // Having no stream is not an error here: the caller gets empty bytes.
  if (stream == nullptr) return {};
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(stream->GetSize()));
    stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    cursor.InternalCloseBLOB(stream);
    throw;
  }
  cursor.InternalCloseBLOB(stream);
  return bytes;
}

TORBVariant GetFieldValueWithBlobs(TORBLocalCursor& cursor, int32_t field_no) {
  const TORBFieldDef& def = *cursor.FFieldDefs.GetDef(cursor.PhysicalFieldNo(field_no));
  // The result is typed to the field even when it stays null, so an empty BLOB comes back as a
  // null value of the field's own type.
  TORBVariant value(def.FBaseFieldType);
  if (!IsBLOBFieldType(def.FAdvancedFieldType)) {
    cursor.GetFieldValue(value, field_no, false);
    return value;
  }
  TORBLocalBLOBStream* stream = cursor.InternalCreateBlobStream(false, false, field_no, bomRead, false);
  if (stream == nullptr) RaiseORB(kErrCursorNotOpen, "Table '%s' is not open", {cursor.FTableName});
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(stream->GetSize()));
    // Reads from the start, whatever position the stream was opened at.
    stream->Seek(0, soBeginning);
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    cursor.InternalCloseBLOB(stream);
    throw;
  }
  cursor.InternalCloseBLOB(stream);
  if (!bytes.empty()) value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), def.FBaseFieldType, true);
  return value;
}

void SetDefaultBlobFieldsValues(TORBLocalCursor& cursor, const std::vector<bool>& given) {
  for (int32_t i = 0; i < cursor.VisibleFieldCount(); ++i) {
    // A flag vector shorter than the field list counts the remaining fields as not given.
    if (i < static_cast<int32_t>(given.size()) && given[i]) continue;
    const TORBFieldDef& def = *cursor.FFieldDefs.GetDef(cursor.PhysicalFieldNo(i));
    std::string text;
    if (DefaultBlobText(def, text)) WriteBlob(cursor, i, text, true);
  }
}

}  // namespace orb
