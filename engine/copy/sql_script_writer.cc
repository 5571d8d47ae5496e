/*
 * Writes tables as SQL text: a CREATE TABLE statement with its indexes, then one INSERT per
 * record, in the engine's own dialect or for PostgreSQL or SQLite. Text gathers in FBuffer and
 * reaches the sink only through Flush. Flush runs when the buffer passes kFlushSize between rows,
 * when progress stops the export, and from WriteFooter, so WriteFooter has to follow the last
 * WriteTable for the tail to arrive. WriteHeader opens the servers' transaction and WriteFooter
 * commits it. Names, text, bytes, dates and defaults each have a helper that quotes or encodes
 * them for the chosen dialect.
 */
#include "engine/copy/sql_script_writer.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "engine/base/constraint_defs.h"
#include "engine/base/error_codes.h"
#include "engine/base/index_defs.h"
#include "engine/base/orb_exception.h"
#include "engine/base/value_text.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/expr/reserved_words.h"
#include "engine/platform/codepage.h"
#include "engine/platform/text_case.h"

namespace orb {

namespace {

// Buffered text is handed to the sink once it reaches 64 KiB.
constexpr size_t kFlushSize = 1 << 16;

bool IsReservedWord(std::string_view utf8_name) {
  // Only ASCII letters are uppercased before the whole name is looked up in the reserved word
  // list.
  std::u16string upper = Utf8ToWide(utf8_name);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return std::find(kReservedWordText.begin(), kReservedWordText.end(), std::u16string_view(upper)) !=
         kReservedWordText.end();
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  // Each 3 bytes become 4 characters, and a tail of one or two bytes is padded with '='. Example:
  // "M" (0x4D) gives 'T', 'Q', '=', '='.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  out += kAlphabet[v >> 18];
  out += kAlphabet[(v >> 12) & 63];
  out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    // Single quotes are doubled, the SQL way: it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// BYTES and VARBYTES values are held in one byte more than the field's
// size; that byte is left out unless something was stored in it.
std::string_view BytesOf(const TORBVariant& value, const TORBFieldDef& def) {
  std::string_view bytes(static_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
  // Example: a field of size 4 whose value holds 5 bytes ending in zero is written as its first 4
  // bytes; a non-zero fifth byte is kept.
  if (def.FFieldSize >= 0 && bytes.size() == static_cast<size_t>(def.FFieldSize) + 1 && bytes.back() == '\0')
    bytes.remove_suffix(1);
  return bytes;
}

// Relies on the integer types lying between bftSignedInt8 and bftUnsignedInt32 in the enum.
bool IsIntegerType(TORBBaseFieldType type) { return type >= bftSignedInt8 && type <= bftUnsignedInt32; }

// The text of a stored quoted default ("text", inner quotes doubled), or
// nothing when `stored` is not one.
std::optional<std::u16string> UnquoteDefault(std::u16string_view stored) {
  if (stored.size() < 2 || stored.front() != u'"' || stored.back() != u'"') return std::nullopt;
  std::u16string text;
  for (size_t i = 1; i + 1 < stored.size(); ++i) {
    if (stored[i] == u'"') {
      // Example: "a""b", outer quotes included, gives a"b. A lone inner quote makes the text not a
      // quoted default.
      if (i + 2 >= stored.size() || stored[i + 1] != u'"') return std::nullopt;
      ++i;
    }
    text += stored[i];
  }
  return text;
}

}  // namespace

TORBSqlScriptWriter::TORBSqlScriptWriter(const TORBExportToSqlOptions& options, TORBTextSink sink)
    : FOptions(options), FSink(std::move(sink)) {
  // The room beyond the flush size leaves space for the row that carries the buffer past it.
  FBuffer.reserve(kFlushSize + 4096);
}

TORBSqlScriptWriter::~TORBSqlScriptWriter() = default;

std::string TORBSqlScriptWriter::QuoteName(std::string_view utf8_name, TORBSqlDialect dialect) {
  // Server dialects always put names in double quotes and double any inside: my"col becomes
  // "my""col".
  if (dialect != sdNative) {
    std::string quoted = "\"";
    for (char c : utf8_name) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + "\"";
  }
  // The native dialect leaves a name bare only when it is non-empty, does not start with a digit,
  // holds only letters, digits and underscores, and is not reserved. Otherwise the name goes in
  // single quotes, so 2nd becomes '2nd'.
  bool plain = !utf8_name.empty() && !std::isdigit(static_cast<unsigned char>(utf8_name.front()));
  for (char c : utf8_name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') plain = false;
  if (plain && !IsReservedWord(utf8_name)) return std::string(utf8_name);
  std::string quoted;
  AppendQuoted(quoted, utf8_name);
  return quoted;
}

std::string TORBSqlScriptWriter::QuoteText(std::string_view utf8_text) {
  std::string quoted;
  AppendQuoted(quoted, utf8_text);
  return quoted;
}

void TORBSqlScriptWriter::Flush() {
  // An empty buffer is not sent, so the sink never receives empty text.
  if (!FBuffer.empty()) FSink(FBuffer);
  FBuffer.clear();
}

void TORBSqlScriptWriter::WriteHeader() {
  // The native dialect has no header; WriteTable opens its transaction for each table.
  if (FOptions.Dialect == sdPostgreSQL) {
    FBuffer += "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n";
  } else if (FOptions.Dialect == sdSQLite) {
    FBuffer += "BEGIN TRANSACTION;\n";
  }
}

void TORBSqlScriptWriter::WriteFooter() {
  // Commits the transaction that WriteHeader opened for the servers, then sends everything
  // buffered.
  if (FOptions.Dialect != sdNative) FBuffer += "COMMIT;\n";
  Flush();
}

std::string TORBSqlScriptWriter::TypeName(const TORBFieldDef& def) const {
  const TORBAdvancedFieldType type = def.FAdvancedFieldType;
  const std::string size = std::to_string(def.FFieldSize);
  switch (FOptions.Dialect) {
    case sdNative: {
      // Native type names come from the engine's own names, with string written as VARCHAR and a
      // size added to sizeable types other than GUID.
      std::string name = type == aftString ? "VARCHAR" : WideToUtf8(AftToStr(type));
      if (IsSizebleFieldType(type) && type != aftGuid) name += "(" + size + ")";
      return name;
    }
    case sdPostgreSQL:
      switch (type) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString: return "VARCHAR(" + size + ")";
        case aftGuid: return "VARCHAR(38)";
        case aftShortint:
        case aftSmallint:
        case aftByte:
        case aftAutoIncShortint:
        case aftAutoIncSmallint:
        case aftAutoIncByte: return "SMALLINT";
        case aftInteger:
        case aftWord:
        case aftAutoInc:
        case aftAutoIncInteger:
        case aftAutoIncWord: return "INTEGER";
        case aftLargeint:
        case aftCardinal:
        case aftAutoIncLargeint:
        case aftAutoIncCardinal: return "BIGINT";
        case aftSingle: return "REAL";
        case aftDouble:
        case aftExtended: return "DOUBLE PRECISION";
        case aftCurrency: return "NUMERIC(19,4)";
        case aftBoolean: return "BOOLEAN";
        case aftDate: return "DATE";
        case aftTime: return "TIME(3)";
        case aftDateTime:
        case aftTimeStamp: return "TIMESTAMP(3)";
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo: return "TEXT";
        // Any type not listed, binary ones included, becomes BYTEA.
        default: return "BYTEA";
      }
    case sdSQLite:
      switch (type) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString: return "VARCHAR(" + size + ")";
        case aftSingle:
        case aftDouble:
        case aftExtended: return "REAL";
        case aftCurrency: return "NUMERIC";
        case aftBoolean: return "BOOLEAN";
        case aftDate: return "DATE";
        case aftTime: return "TIME";
        case aftDateTime:
        case aftTimeStamp: return "TIMESTAMP";
        case aftGuid:
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo: return "TEXT";
        case aftBytes:
        case aftVarBytes:
        case aftBlob:
        case aftGraphic: return "BLOB";
        // Any type not listed, integers and autoincrements among them, becomes INTEGER.
        default: return "INTEGER";
      }
  }
  return {};
}

std::string TORBSqlScriptWriter::DefaultText(const TORBFieldDef& def) const {
  const TORBVariant& stored = def.FDefaultValue;
  // A null default gives empty text, which WriteFieldClause takes as no DEFAULT clause.
  if (stored.IsNull()) return {};
  if (stored.IsStringDataType()) {
    const std::u16string text = stored.AsWideString();
    std::u16string upper = text;
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (upper == u"NOW" || upper == u"SYSDATE" || upper == u"CURRENT_TIMESTAMP" || upper == u"CURRENT_DATE" ||
        upper == u"CURRENT_TIME") {
      if (FOptions.Dialect == sdNative) return WideToUtf8(upper);
      // NOW and SYSDATE become CURRENT_TIMESTAMP on the servers; the native dialect keeps the
      // uppercased word.
      return upper == u"NOW" || upper == u"SYSDATE" ? "CURRENT_TIMESTAMP" : WideToUtf8(upper);
    }
    // A quoted default is stored with its quotes; the script gives the
    // text once, so that reading it back stores the same thing again.
    if (std::optional<std::u16string> unquoted = UnquoteDefault(text)) return QuoteText(WideToUtf8(*unquoted));
    return QuoteText(WideToUtf8(text));
  }
  const TORBBaseFieldType type = stored.DataType();
  if (IsIntegerType(type)) return std::to_string(stored.AsInt64());
  if (type == bftSingle) return FloatText(stored.AsSingle());
  if (type == bftDouble || type == bftExtended || type == bftCurrency) return FloatText(stored.AsDouble());
  if (type == bftLogical) return stored.AsBoolean() ? "TRUE" : "FALSE";
  if (type == bftDate) {
    // A date that DateText cannot render leaves the field without a DEFAULT clause.
    if (std::optional<std::string> text = DateText(stored.AsORBDate())) return QuoteText(*text);
    return {};
  }
  if (type == bftTime) return QuoteText(TimeText(stored.AsORBTime()));
  if (type == bftDateTime) {
    if (std::optional<std::string> text = DateTimeText(stored.AsORBDateTime())) return QuoteText(*text);
    return {};
  }
  // Any other type is written as its text, quoted.
  return QuoteText(WideToUtf8(stored.AsWideString()));
}

void TORBSqlScriptWriter::WriteFieldClause(TORBLocalCursor& cursor, const TORBFieldDef& def, const std::string& table) {
  const std::string name = AnsiToUtf8((def.GetName()));
  FBuffer += "  " + QuoteName(name, FOptions.Dialect) + " " + TypeName(def);
  if (FOptions.Dialect == sdNative && IsAutoincFieldType(def.FAdvancedFieldType)) {
    // The counter's settings, where they are not the defaults.
    std::string settings;
    auto add = [&](const std::string& item) { settings += (settings.empty() ? "" : ", ") + item; };
    // Example: an increment of 2 on a counter that cycles adds (INCREMENT 2, CYCLED) after the
    // type.
    if (def.FAutoincIncrement != 1) add("INCREMENT " + std::to_string(def.FAutoincIncrement));
    if (def.FAutoincInitialValue != 0) add("INITIALVALUE " + std::to_string(def.FAutoincInitialValue));
    if (def.FAutoincMinValue != 0) add("MINVALUE " + std::to_string(def.FAutoincMinValue));
    if (def.FAutoincMaxValue != std::numeric_limits<int64_t>::max())
      add("MAXVALUE " + std::to_string(def.FAutoincMaxValue));
    if (def.FAutoincCycled) add("CYCLED");
    if (!settings.empty()) FBuffer += "(" + settings + ")";
  }
  if (FOptions.Dialect == sdNative && FOptions.BlobSettings && IsBLOBFieldType(def.FBaseFieldType)) {
    static constexpr const char* kAlgorithms[] = {"NONE", "ZLIB", "BZIP", "PPM"};
    const size_t algorithm = def.FBLOBCompressionAlgorithm;
    // An algorithm number outside the four known ones is written as NONE.
    FBuffer += " BLOBBlockSize " + std::to_string(def.FBLOBBlockSize) + " BLOBCompressionAlgorithm " +
               (algorithm < 4 ? kAlgorithms[algorithm] : "NONE") + " BLOBCompressionMode " +
               std::to_string(def.FBLOBCompressionMode);
  }
  const std::string default_text = DefaultText(def);
  if (!default_text.empty()) FBuffer += " DEFAULT " + default_text;
  // NOT NULL and the limits live among the table's constraints.
  std::string checks;
  // Constraints are matched to the field by a case-insensitive name comparison, and constraint
  // types other than NOT NULL and CHECK are skipped.
  for (int32_t i = 0; i < cursor.FConstraintDefs.GetCount(); ++i) {
    const auto* constraint = static_cast<const TORBConstraintDef*>(cursor.FConstraintDefs.GetDef(i));
    if (constraint->GetConstraintType() != ctNotNull && constraint->GetConstraintType() != ctCheck) continue;
    const auto* column = static_cast<const TORBConstraintDefNotNull*>(constraint);
    if (UpperCaseA(column->GetColumnName()) != UpperCaseA(def.GetName())) continue;
    if (constraint->GetConstraintType() == ctNotNull) {
      FBuffer += " NOT NULL";
      continue;
    }
    const auto* check = static_cast<const TORBConstraintDefCheck*>(constraint);
    const std::string quoted = QuoteName(name, FOptions.Dialect);
    // The native dialect writes the limits as column options. The servers gather them into one
    // CHECK, such as "qty" >= 1 AND "qty" <= 9. Limits are written as integers.
    if (FOptions.Dialect == sdNative) {
      if (!check->FMinValue.IsNull()) FBuffer += " MINVALUE " + std::to_string(check->FMinValue.AsInt64());
      if (!check->FMaxValue.IsNull()) FBuffer += " MAXVALUE " + std::to_string(check->FMaxValue.AsInt64());
    } else {
      if (!check->FMinValue.IsNull())
        checks += (checks.empty() ? "" : " AND ") + quoted + " >= " + std::to_string(check->FMinValue.AsInt64());
      if (!check->FMaxValue.IsNull())
        checks += (checks.empty() ? "" : " AND ") + quoted + " <= " + std::to_string(check->FMaxValue.AsInt64());
    }
  }
  if (!checks.empty()) FBuffer += " CHECK (" + checks + ")";
  (void)table;
}

void TORBSqlScriptWriter::WriteStructure(TORBLocalCursor& cursor, const std::string& table) {
  const char* eol = LineEnd();
  const std::string quoted_table = QuoteName(table, FOptions.Dialect);
  if (FOptions.AddDropTable) {
    // With IF EXISTS, the server's drop does not fail when the table is absent.
    FBuffer += FOptions.Dialect == sdNative ? "DROP TABLE " : "DROP TABLE IF EXISTS ";
    FBuffer += quoted_table + ";" + eol;
  }
  FBuffer += "CREATE TABLE " + quoted_table + " (" + eol;
  for (int32_t i = 0; i < cursor.FFieldDefs.GetCount(); ++i) {
    // The comma goes before every field after the first, so the field list ends without one;
    // native index clauses add their own leading comma.
    if (i > 0) FBuffer += std::string(",") + eol;
    WriteFieldClause(cursor, *cursor.FFieldDefs.GetDef(i), table);
  }
  // with_options adds directions and case rules: lower(name) on PostgreSQL, COLLATE NOCASE on
  // SQLite, and NOCASE after DESC natively. Without it, only the names go in.
  auto column_list = [&](const TORBIndexDef& index, bool with_options) {
    std::string list = "(";
    for (int32_t c = 0; c < index.GetColumnCount(); ++c) {
      const TORBIndexColumn* column = index.GetIndexColumn(c);
      if (c > 0) list += ", ";
      const std::string name = QuoteName(WideToUtf8(column->GetFieldName()), FOptions.Dialect);
      if (with_options && column->FCaseInsensitive && FOptions.Dialect == sdPostgreSQL) {
        list += "lower(" + name + ")";
      } else {
        list += name;
      }
      if (with_options && column->FCaseInsensitive && FOptions.Dialect == sdSQLite) list += " COLLATE NOCASE";
      if (with_options && column->FDescending) list += " DESC";
      if (with_options && column->FCaseInsensitive && FOptions.Dialect == sdNative) list += " NOCASE";
    }
    return list + ")";
  };
  std::string separate_indexes;
  for (int32_t i = 0; i < cursor.FIndexDefs.GetCount(); ++i) {
    const TORBIndexDef& index = *cursor.FIndexDefs.GetIndexDef(i);
    // Temporary indexes and indexes without columns are left out.
    if (index.FTemporary || index.GetColumnCount() == 0) continue;
    const std::string index_name = AnsiToUtf8((index.GetName()));
    // Native indexes sit inside CREATE TABLE after the fields.
    if (FOptions.Dialect == sdNative) {
      FBuffer += std::string(", ") + eol;
      FBuffer += index.FPrimary ? "  PRIMARY KEY" : index.FUnique ? "  UNIQUE INDEX" : "  INDEX";
      // The primary key clause takes no name: it gets its own when created.
      if (!index_name.empty() && !index.FPrimary) FBuffer += " " + QuoteName(index_name, sdNative);
      FBuffer += " " + column_list(index, true);
      continue;
    }
    if (index.FPrimary) {
      // A server's primary key has neither directions nor case rules: the
      // key goes in as a constraint and its ordering as an index.
      FBuffer += std::string(",") + eol + "  PRIMARY KEY " + column_list(index, false);
      // The key also gets the separate index below only when one of its columns is descending or
      // case-insensitive.
      bool plain = true;
      for (int32_t c = 0; c < index.GetColumnCount(); ++c)
        if (index.GetIndexColumn(c)->FDescending || index.GetIndexColumn(c)->FCaseInsensitive) plain = false;
      if (plain) continue;
    }
    // Index names are global on the servers: each is prefixed with its table.
    separate_indexes += std::string("CREATE ") + (index.FUnique && !index.FPrimary ? "UNIQUE " : "") + "INDEX " +
                        QuoteName(table + "_" + index_name, FOptions.Dialect) + " ON " + quoted_table + " " +
                        column_list(index, true) + ";" + eol;
  }
  FBuffer += eol;
  FBuffer += std::string(");") + eol;
  // The CREATE INDEX statements follow the closing parenthesis, since they refer to the table they
  // index.
  FBuffer += separate_indexes;
}

void TORBSqlScriptWriter::AppendText(std::string_view utf8) {
  // The sqlite3 shell drops a carriage return before a line feed even
  // inside a string: such text goes as the bytes of its UTF-8.
  if (FOptions.Dialect == sdSQLite && utf8.find('\r') != std::string_view::npos) {
    // The text's bytes are cast back to text: a, CR, LF on SQLite gives CAST(X'610d0a' AS TEXT).
    FBuffer += "CAST(";
    AppendBytes(utf8);
    FBuffer += " AS TEXT)";
    return;
  }
  AppendQuoted(FBuffer, utf8);
}

void TORBSqlScriptWriter::AppendBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (FOptions.Dialect) {
    case sdNative:
      // Native bytes go as Base64 through MimeToBin; the servers take hex, '\x0aff' on PostgreSQL
      // and X'0aff' on SQLite.
      FBuffer += "MimeToBin('";
      AppendBase64(FBuffer, bytes);
      FBuffer += "')";
      return;
    case sdPostgreSQL: FBuffer += "'\\x"; break;
    case sdSQLite: FBuffer += "X'"; break;
  }
  for (char c : bytes) {
    FBuffer += kHex[static_cast<unsigned char>(c) >> 4];
    FBuffer += kHex[static_cast<unsigned char>(c) & 15];
  }
  FBuffer += '\'';
}

void TORBSqlScriptWriter::AppendValue(TORBLocalCursor& cursor, const TORBFieldDef& def, int32_t field_no,
                                      TORBVariant& value) {
  const TORBBaseFieldType type = def.FBaseFieldType;
  // The null flag first: a BLOB stream is opened only for a value.
  cursor.GetFieldValue(value, field_no, true);
  if (value.IsNull()) {
    FBuffer += "NULL";
    return;
  }
  if (IsBLOBFieldType(type)) {
    const std::string bytes = ReadBlobBytes(cursor, field_no);
    // An empty BLOB is written as NULL.
    if (bytes.empty()) {
      FBuffer += "NULL";
    } else if (type == bftClob) {
      // CLOB bytes are converted from the code page to UTF-8.
      AppendText(AnsiToUtf8(bytes));
    } else if (type == bftWideClob) {
      // UTF-16LE in the file; the script holds UTF-8, never the code page.
      std::u16string text(bytes.size() / 2, u'\0');
      // Each pair of bytes is one UTF-16 unit, low byte first: 41 00 gives 'A'. An odd last byte
      // is dropped.
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
      AppendText(WideToUtf8(text));
    } else {
      AppendBytes(bytes);
    }
    return;
  }
  switch (type) {
    case bftChar:
    case bftVarchar: AppendText(AnsiToUtf8(value.AsAnsiString())); return;
    case bftWideChar:
    case bftWideVarchar: AppendText(WideToUtf8(value.AsWideString())); return;
    case bftSingle: FBuffer += FloatText(value.AsSingle()); return;
    case bftDouble:
    case bftExtended: FBuffer += FloatText(value.AsDouble()); return;
    case bftCurrency: FBuffer += CurrencyText(value.AsCurrency()); return;
    case bftLogical: FBuffer += value.AsBoolean() ? "TRUE" : "FALSE"; return;
    case bftDate: {
      const std::optional<std::string> text = DateText(value.AsORBDate());
      if (text) {
        AppendQuoted(FBuffer, *text);
      } else {
        FBuffer += "NULL";
      }
      return;
    }
    case bftTime: {
      const int32_t ms = value.AsORBTime();
      const std::string text = TimeText(ms);
      // Native times that are a whole multiple of 1000 go through ToDate with a pattern, and other
      // native times as a TIME literal; the servers get the quoted text.
      if (FOptions.Dialect == sdNative && ms % 1000 == 0) {
        FBuffer += "ToDate('" + text + "','HH24:NN:SS')";
      } else if (FOptions.Dialect == sdNative) {
        FBuffer += "TIME ";
        AppendQuoted(FBuffer, text);
      } else {
        AppendQuoted(FBuffer, text);
      }
      return;
    }
    case bftDateTime: {
      const TORBDateTime v = value.AsORBDateTime();
      std::optional<std::string> date = DateText(v.Date);
      // A date part with no text form makes the whole value NULL.
      if (!date) {
        FBuffer += "NULL";
        return;
      }
      // The time always, milliseconds when there are any.
      AppendQuoted(FBuffer, *date + " " + TimeText(v.Time));
      return;
    }
    case bftBytes:
    case bftVarBytes: AppendBytes(BytesOf(value, def)); return;
    default:
      // Integers go unquoted; any other type falls back to its quoted text.
      if (IsIntegerType(type)) {
        FBuffer += std::to_string(value.AsInt64());
        return;
      }
      AppendQuoted(FBuffer, WideToUtf8(value.AsWideString()));
  }
}

int64_t TORBSqlScriptWriter::WriteTable(TORBLocalCursor& cursor, const TORBCopyProgress& progress) {
  const std::string table = WideToUtf8(cursor.FTableName);
  if (FOptions.Structure) WriteStructure(cursor, table);
  int64_t written = 0;
  if (FOptions.Data) {
    const int32_t field_count = cursor.FFieldDefs.GetCount();
    std::string prefix = "INSERT INTO " + QuoteName(table, FOptions.Dialect) + " ";
    // Field names are always listed for the servers, and natively only when FieldNamesInInserts
    // asks for them.
    if (FOptions.FieldNamesInInserts || FOptions.Dialect != sdNative) {
      prefix += "(";
      for (int32_t i = 0; i < field_count; ++i) {
        if (i > 0) prefix += ", ";
        prefix += QuoteName(AnsiToUtf8((cursor.FFieldDefs.GetDef(i)->GetName())), FOptions.Dialect);
      }
      prefix += ") ";
    }
    prefix += FOptions.Dialect == sdNative ? "values (" : "VALUES (";
    const std::string end = std::string(");") + LineEnd();
    const int64_t total = cursor.GetRecordCount();
    TORBVariant value;
    // The rows of a native script go in in one transaction (the servers'
    // scripts hold one around everything); the table is created before it.
    if (FOptions.Dialect == sdNative) FBuffer += std::string("START TRANSACTION;") + LineEnd();
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) {
      FBuffer += prefix;
      for (int32_t i = 0; i < field_count; ++i) {
        if (i > 0) FBuffer += ", ";
        AppendValue(cursor, *cursor.FFieldDefs.GetDef(i), i, value);
      }
      FBuffer += end;
      ++written;
      // The buffer is checked after each row, so it never holds much more than kFlushSize whatever
      // the table's size.
      if (FBuffer.size() >= kFlushSize) Flush();
      // Progress is reported after every row. A false answer sends the rows written so far to the
      // sink, then raises kErrCopyTerminated.
      if (progress && !progress(written, total)) {
        Flush();
        RaiseORB(kErrCopyTerminated, "Terminated by User.", {});
      }
    }
    if (FOptions.Dialect == sdNative) FBuffer += std::string("COMMIT;") + LineEnd();
  }
  // A blank line separates tables; it stays in the buffer until the next flush.
  FBuffer += LineEnd();
  // Returns the number of INSERT statements written, zero when Data is off.
  return written;
}

}  // namespace orb
