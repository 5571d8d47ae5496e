/*
 * Parses and runs the statements that change a database's structure: CREATE and DROP TABLE, CREATE
 * and DROP INDEX, TRUNCATE, RENAME and ALTER TABLE. Each Parse walks the command's tokens with the
 * base class helpers and fills plain descriptions: a table name with its MEMORY flag, column
 * definitions and index descriptions. ExecSQL picks the session with context.SessionFor and turns
 * those descriptions into field, index and constraint definitions through FillFieldDef,
 * FillIndexDef and AddColumnConstraints. A TORBLocalCursor then creates, changes or drops the
 * table, or RestructureTable rebuilds it for ALTER. Errors from the table layer come back under
 * each statement's own error code.
 */
#include "engine/sql/sql_ddl.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/table_checks.h"
#include "engine/cursor/table_restructure.h"
#include "engine/expr/expression.h"
#include "engine/platform/codepage.h"
#include "engine/platform/text_case.h"
#include "engine/session/base_session.h"

namespace orb {

namespace {

// Folds only the ASCII letters a to z, leaving every other character as it is, so "varchar"
// becomes "VARCHAR". Keyword and type-name comparisons in this file go through it.
std::u16string Upper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper;
}

// Words a DEFAULT stores as they are, evaluated when a row is inserted.
bool IsDateTimeDefaultWord(std::u16string_view word) {
  // The match ignores case, so "now" and "Now" both count; ParseDefault stores the upper-case
  // form.
  const std::u16string upper = Upper(word);
  return upper == u"NOW" || upper == u"CURRENT_TIMESTAMP" || upper == u"CURRENT_TIME" || upper == u"CURRENT_DATE" ||
         upper == u"SYSDATE";
}

// A quoted default as text the default-value parser reads back: enclosed
// in double quotes, each double quote inside doubled.
std::u16string QuoteDefault(std::u16string_view text) {
  // Example: the text a"b becomes "a""b", with outer double quotes added and the inner one
  // doubled.
  std::u16string quoted = u"\"";
  for (char16_t c : text) {
    if (c == u'"') quoted += u'"';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

// A table's cursor that leaves the table when it goes.
class TTableCursor {
 public:
  // Construction only records the session and the table name; the table is opened later, by Open.
  TTableCursor(TORBSQLContext& context, const TORBDDLTableName& table) {
    FCursor.FSession = context.SessionFor(table.FInMemory);
    FCursor.FTableName = table.FTableName;
  }
  // Closing in the destructor closes the table on every exit from the statement, including an
  // error raised by AddIndex, DeleteIndex or RenameField.
  ~TTableCursor() { FCursor.CloseTable(); }
  TORBLocalCursor& Open() {
    // Opens the existing table, passing empty field, index and constraint definitions. Callers
    // then read or change the table through the returned cursor.
    FCursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    return FCursor;
  }
  TORBLocalCursor FCursor;
};

}  // namespace

// Copies an index description into an index definition, building a name when none is given.
// Example: an unnamed primary key on ID becomes "C_PK$ID", an unnamed UNIQUE INDEX (A, B) becomes
// "C_Unique$A$B", and a plain unnamed index on A becomes "i$A".
void FillIndexDef(const TORBSQLIndexDesc& desc, TORBIndexDef& def) {
  std::u16string name = desc.FName;
  if (name.empty()) {
    name = desc.FPrimary ? u"C_PK" : desc.FUnique ? u"C_Unique" : u"i";
    for (const TORBSQLIndexDesc::TColumn& column : desc.FColumns) name += u"$" + column.FName;
  }
  def.SetName(std::u16string_view(name));
  // The column count is set before the loop so that GetIndexColumn(i) has a slot for every column.
  def.SetColumnCount(static_cast<int32_t>(desc.FColumns.size()));
  for (size_t i = 0; i < desc.FColumns.size(); ++i) {
    TORBIndexColumn* column = def.GetIndexColumn(static_cast<int32_t>(i));
    column->SetFieldName(desc.FColumns[i].FName);
    column->FDescending = desc.FColumns[i].FDescending;
    column->FCaseInsensitive = desc.FColumns[i].FCaseInsensitive;
  }
  // A primary index is also marked unique, even when FUnique was not set.
  def.FUnique = desc.FUnique || desc.FPrimary;
  def.FPrimary = desc.FPrimary;
}

// --- TORBDDLTableStatement ---

void TORBDDLTableStatement::ParseTableName(TORBDDLTableName& table) {
  // A leading MEMORY marks the table for the in-memory database, and SessionFor(FInMemory) picks
  // that session at run time.
  if (IsWord(rwMEMORY)) {
    table.FInMemory = true;
    Next();
  }
  // A parameter also names the table; TokenText gives its value's text.
  if (!IsName() && FToken.TokenType != tktParameter)
    RaiseExpected(kErrDDLTableNameExpected, "Table name expected", kErrDDLTableNameExpected);
  table.FTableName = TokenText();
  Next();
  // A dot after the name would name a table of another database file (db.table). It is refused
  // here instead of being reported as a trailing token.
  if (FToken.TokenType == tktDot)
    RaiseORB(kErrSQLNotSupported, "SQL statement '%s' is not supported yet (line %d, column %d)",
             FormatArgs{std::u16string(u"tables of another database file"), FToken.LineNum, FToken.ColumnNum});
}

// Reads "(col [ASC|DESC] [CASE|NOCASE], ...)" into index.FColumns. Example: "(Name DESC NOCASE,
// Id)" gives Name descending and case-insensitive, then Id with the TColumn's own defaults.
// `parenthesis_code` is the error raised when "(" is missing.
void TORBDDLTableStatement::ParseIndexFields(TORBSQLIndexDesc& index, int32_t parenthesis_code) {
  if (FToken.TokenType != tktLeftParenthesis) RaiseExpected(parenthesis_code, "'(' symbol expected", parenthesis_code);
  Next();
  for (;;) {
    if (!IsName()) RaiseExpected(kErrColumnNameExpected, "Field name expected", kErrColumnNameExpected);
    TORBSQLIndexDesc::TColumn column;
    column.FName = FToken.Text;
    Next();
    // The direction must come before the case option; either one may be left out.
    if (IsWord(rwASC) || IsWord(rwDESC)) {
      column.FDescending = IsWord(rwDESC);
      Next();
    }
    if (IsWord(rwCASE) || IsWord(rwNOCASE)) {
      column.FCaseInsensitive = IsWord(rwNOCASE);
      Next();
    }
    index.FColumns.push_back(std::move(column));
    if (FToken.TokenType == tktRightParenthesis) break;
    if (FToken.TokenType != tktComma) RaiseExpected(kErrElementSeparator, "')' or ',' symbol expected", kErrElementSeparator);
    Next();
  }
  // Steps over the closing ")", leaving the lexer on the token after the list.
  Next();
}

// --- TORBDDLCreateTable ---

void TORBDDLCreateTable::Parse() {
  Next();  // CREATE
  Next();  // TABLE
  // With IF NOT EXISTS, ExecSQL returns quietly when the table already exists, instead of raising
  // kErrTableExists.
  if (IsWord(rwIF)) {
    Next();
    if (!IsWord(rwNOT)) RaiseExpected(kErrIfNotMissing, "Token 'NOT' expected", kErrIfNotMissing);
    Next();
    if (!IsWord(rwEXISTS)) RaiseExpected(kErrIfExistsMissing, "Token 'EXISTS' expected", kErrIfExistsMissing);
    Next();
    FCreateIfNotExists = true;
  }
  ParseTableName(FTable);
  ParseElementList();
  ExpectEnd(kErrDDLTrailingToken);
}

// Reads the parenthesised list of column definitions and index elements, separated by commas.
// ALTER TABLE ADD and MODIFY use the same list.
void TORBDDLCreateTable::ParseElementList() {
  if (FToken.TokenType != tktLeftParenthesis)
    RaiseExpected(kErrElementsParenthesis, "'(' symbol expected", kErrElementsParenthesis);
  Next();
  for (;;) {
    if (IsWord(rwPRIMARY)) {
      Next();
      if (!IsWord(rwKEY)) RaiseExpected(kErrElementSeparator, "Token 'KEY' expected", kErrElementSeparator);
      Next();
      TORBSQLIndexDesc index;
      index.FPrimary = true;
      ParseIndexFields(index, kErrElementsParenthesis);
      FIndexes.push_back(std::move(index));
    } else if (IsWord(rwUNIQUE) || IsWord(rwINDEX)) {
      TORBSQLIndexDesc index;
      if (IsWord(rwUNIQUE)) {
        index.FUnique = true;
        Next();
        if (!IsWord(rwINDEX)) RaiseExpected(kErrIndexKeywordExpected, "'INDEX' keyword expected", kErrIndexKeywordExpected);
      }
      // Steps over INDEX.
      Next();
      if (FToken.TokenType != tktLeftParenthesis) {
        if (!IsName()) RaiseExpected(kErrIndexNameExpected, "index name expected", kErrIndexNameExpected);
        index.FName = FToken.Text;
        Next();
      }
      ParseIndexFields(index, kErrElementsParenthesis);
      FIndexes.push_back(std::move(index));
    } else {
      ParseColumn();
    }
    if (FToken.TokenType == tktRightParenthesis) break;
    if (FToken.TokenType != tktComma) RaiseExpected(kErrElementSeparator, "')' or ',' symbol expected", kErrElementSeparator);
    Next();
  }
  Next();
}

// Reads an optional sign token and an integer. Example: "-" then "5" gives -5. Digits that do not
// fit in int64, such as 9223372036854775808, make from_chars fail and raise `code`.
int64_t TORBDDLCreateTable::ParseInteger(int32_t code) {
  bool negative = false;
  // The lexer gives a lone sign as a tktString token whose text is "-" or "+".
  if (FToken.TokenType == tktString && (FToken.Text == u"-" || FToken.Text == u"+")) {
    negative = FToken.Text == u"-";
    Next();
  }
  if (FToken.TokenType != tktInt) RaiseExpected(code, "Integer expected", code);
  const std::string digits = WideToUtf8(FToken.Text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) RaiseExpected(code, "Integer expected", code);
  Next();
  return negative ? -value : value;
}

// Reads "[IF NOT EXISTS] name type" and then the column's options in any order. Options may
// repeat, and the last one wins: "NULL NOT NULL" leaves the column required.
void TORBDDLCreateTable::ParseColumn() {
  TORBSQLColumnDef column;
  if (IsWord(rwIF)) {
    Next();
    if (!IsWord(rwNOT)) RaiseExpected(kErrColumnIfNot, "Token 'NOT' expected", kErrColumnIfNot);
    Next();
    if (!IsWord(rwEXISTS)) RaiseExpected(kErrColumnIfExists, "Token 'EXISTS' expected", kErrColumnIfExists);
    Next();
    column.FCreateIfNotExists = true;
  }
  if (!IsName()) RaiseExpected(kErrColumnNameExpected, "Field name expected", kErrColumnNameExpected);
  column.FName = FToken.Text;
  Next();
  ParseType(column);
  for (;;) {
    if (IsWord(rwNOT)) {
      Next();
      if (!IsWord(rwNULL)) RaiseExpected(kErrNotNullExpected, "'NULL' expected (for NOT NULL)", kErrNotNullExpected);
      column.FRequired = true;
      // The Given flags tell ALTER MODIFY that the option was written, so it can replace the old
      // rule; without them an absent option would look like NULL.
      column.FRequiredGiven = true;
      Next();
    } else if (IsWord(rwNULL)) {
      column.FRequired = false;
      column.FRequiredGiven = true;
      Next();
    } else if (IsWord(rwDEFAULT)) {
      ParseDefault(column);
    } else if (IsWord(rwPRIMARY)) {
      Next();
      if (!IsWord(rwKEY)) RaiseExpected(kErrElementSeparator, "Token 'KEY' expected", kErrElementSeparator);
      column.FPrimaryKey = true;
      Next();
    } else if (IsWord(rwUNIQUE)) {
      column.FUnique = true;
      Next();
    } else if (IsWord(rwMINVALUE)) {
      Next();
      column.FMinValue = ParseInteger(kErrAutoincInteger);
      column.FMinValueGiven = true;
    } else if (IsWord(rwMAXVALUE)) {
      Next();
      column.FMaxValue = ParseInteger(kErrAutoincInteger);
      column.FMaxValueGiven = true;
    } else if (IsWord(rwNOMINVALUE)) {
      // NOMINVALUE clears the bound but still marks it given, so MODIFY removes an existing
      // minimum.
      column.FMinValue.reset();
      column.FMinValueGiven = true;
      Next();
    } else if (IsWord(rwNOMAXVALUE)) {
      column.FMaxValue.reset();
      column.FMaxValueGiven = true;
      Next();
    } else {
      break;
    }
  }
  FColumns.push_back(std::move(column));
}

// Reads the type name and its size or options. An unknown name is reported at the type token's own
// line and column, after the word PRECISION has been consumed.
void TORBDDLCreateTable::ParseType(TORBSQLColumnDef& column) {
  if (!IsName()) RaiseExpected(kErrColumnTypeExpected, "Field type expected", kErrColumnTypeExpected);
  const TToken type_token = FToken;
  column.FType = SQLTypeByName(FToken.Text);
  const std::u16string upper = Upper(FToken.Text);
  Next();
  // Accepts the two-word type "DOUBLE PRECISION"; SQLTypeByName has already resolved DOUBLE.
  if (upper == u"DOUBLE" && IsName() && Upper(FToken.Text) == u"PRECISION") Next();
  if (column.FType == aftUnknown)
    RaiseORB(kErrUnknownFieldType, "Unknown field type '%s' at line %d, column %d",
             FormatArgs{type_token.Text, type_token.LineNum, type_token.ColumnNum});
  // NUMERIC(10,2) and DECIMAL(10) are accepted. Their precision and scale are parsed and thrown
  // away, so the column keeps the type that SQLTypeByName gave.
  if (upper == u"NUMERIC" || upper == u"DECIMAL") {
    // Precision and scale are read and left to the double.
    if (FToken.TokenType == tktLeftParenthesis) {
      Next();
      ParseInteger(kErrSizeExpected);
      if (FToken.TokenType == tktComma) {
        Next();
        ParseInteger(kErrSizeExpected);
      }
      if (FToken.TokenType != tktRightParenthesis) RaiseExpected(kErrSizeClose, "')' or ',' symbol expected", kErrDDLSizeEnd);
      Next();
    }
    return;
  }
  // Sized types must give "(n)". GUID is left out here, and FillFieldDef sizes it at 38.
  if (IsSizebleFieldType(column.FType) && column.FType != aftGuid) {
    if (FToken.TokenType != tktLeftParenthesis) RaiseExpected(kErrSizeParenthesis, "'(' symbol expected", kErrDDLSizeEnd);
    Next();
    // The tktInt check comes before ParseInteger, so no sign is allowed here: VARCHAR(-5) fails
    // with kErrSizeExpected.
    if (FToken.TokenType != tktInt) RaiseExpected(kErrSizeExpected, "Decimal constant expected", kErrDDLSizeEnd);
    const int64_t size = ParseInteger(kErrSizeExpected);
    // Sizes from 1 to INT32_MAX are accepted, so VARCHAR(0) raises kErrInvalidFieldSize.
    if (size <= 0 || size > std::numeric_limits<int32_t>::max())
      RaiseORB(kErrInvalidFieldSize, "Invalid size %d for field type '%s'", FormatArgs{size, type_token.Text});
    column.FSize = static_cast<int32_t>(size);
    if (FToken.TokenType != tktRightParenthesis) RaiseExpected(kErrSizeClose, "')' or ',' symbol expected", kErrDDLSizeEnd);
    Next();
    return;
  }
  // Autoinc options are read only when an autoinc type is directly followed by "(".
  if (IsAutoincFieldType(column.FType) && FToken.TokenType == tktLeftParenthesis) ParseAutoincOptions(column);
}

// Reads comma-separated options up to ")", such as "(INCREMENT 2, INITIALVALUE 10, LARGEINT)".
// FAutoincGiven lets ALTER MODIFY replace the old counter settings.
void TORBDDLCreateTable::ParseAutoincOptions(TORBSQLColumnDef& column) {
  column.FAutoincGiven = true;
  Next();
  for (;;) {
    if (AtEnd()) RaiseEnd(kErrAutoincOptionsEnd);
    if (IsWord(rwINCREMENT)) {
      Next();
      column.FAutoincIncrement = ParseInteger(kErrAutoincInteger);
    } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
      Next();
      column.FAutoincInitialValue = ParseInteger(kErrAutoincInteger);
    } else if (IsWord(rwMINVALUE)) {
      Next();
      column.FAutoincMinValue = ParseInteger(kErrAutoincInteger);
    } else if (IsWord(rwMAXVALUE)) {
      Next();
      column.FAutoincMaxValue = ParseInteger(kErrAutoincInteger);
    } else if (IsWord(rwNOMINVALUE)) {
      // NOMINVALUE and NOMAXVALUE store the bounds 0 and INT64_MAX, unlike the column's own MIN
      // and MAX options, which clear their bound instead.
      column.FAutoincMinValue = 0;
      Next();
    } else if (IsWord(rwNOMAXVALUE)) {
      column.FAutoincMaxValue = std::numeric_limits<int64_t>::max();
      Next();
    } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
      column.FAutoincCycled = IsWord(rwCYCLED);
      Next();
    } else if (IsName()) {
      // The integer type of the counter.
      static constexpr std::pair<std::u16string_view, TORBAdvancedFieldType> kAutoincTypes[] = {
          {u"SHORTINT", aftAutoIncShortint}, {u"SMALLINT", aftAutoIncSmallint}, {u"INTEGER", aftAutoInc},
          {u"LARGEINT", aftAutoIncLargeint}, {u"BYTE", aftAutoIncByte},         {u"WORD", aftAutoIncWord},
          {u"CARDINAL", aftAutoIncCardinal}};
      // The fixed names are checked first, and the last match wins. Any other name counts only if
      // GetFieldType maps it to an autoinc type.
      const std::u16string upper = Upper(FToken.Text);
      TORBAdvancedFieldType type = aftUnknown;
      for (const auto& [name, aft] : kAutoincTypes)
        if (upper == name) type = aft;
      const TORBAdvancedFieldType named = GetFieldType(upper);
      if (type == aftUnknown && IsAutoincFieldType(named)) type = named;
      if (type == aftUnknown)
        RaiseORB(kErrAutoincType, "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                 FormatArgs{FToken.Text, FToken.LineNum, FToken.ColumnNum});
      column.FType = type;
      Next();
    } else {
      RaiseUnexpected(kErrAutoincToken);
    }
    // After each option either ")" ends the list or a comma must follow. The end of the command
    // gets its own error code, separate from a stray token.
    if (FToken.TokenType == tktRightParenthesis) break;
    if (FToken.TokenType != tktComma) {
      if (AtEnd()) RaiseEnd(kErrAutoincOptionsEnd);
      RaiseUnexpected(kErrAutoincToken);
    }
    Next();
  }
  Next();
}

// Stores the default as a variant. Date and time words are kept as upper-case text, quoted strings
// are kept as double-quoted text, and anything else must be a constant expression, evaluated now.
// A second DEFAULT on the same column raises kErrDefaultTwice.
void TORBDDLCreateTable::ParseDefault(TORBSQLColumnDef& column) {
  if (column.FDefault)
    RaiseORB(kErrDefaultTwice, "Default value for column '%s' declared twice", FormatArgs{column.FName});
  Next();
  if (AtEnd()) RaiseEnd(kErrDefaultParse);
  TORBVariant value(bftWideVarchar);
  // A date or time word is accepted as a plain word, a reserved word or a quoted string, so 'NOW'
  // is stored as NOW and not as the text "NOW".
  if ((FToken.TokenType == tktString || FToken.TokenType == tktReservedWord || FToken.TokenType == tktQuotedString) &&
      IsDateTimeDefaultWord(FToken.Text)) {
    value.SetAsWideString(Upper(FToken.Text));
    Next();
  } else if (FToken.TokenType == tktQuotedString) {
    value.SetAsWideString(QuoteDefault(FToken.Text));
    Next();
  } else {
    // The error position is taken from the token where the expression starts, because parsing
    // moves the lexer on.
    const TToken start = FToken;
    TORBExpression expression;
    // Any parse error is replaced below by kErrDefaultParse, which names the start token instead
    // of the inner error.
    try {
      expression.ParseForValueExpression(FLex);
    } catch (const EORBException&) {
      expression.Clear();
    }
    // A default that reads a field is refused, because it must be a value that can be computed
    // without a row.
    if (expression.IsEmpty() || expression.RefersToFields())
      RaiseORB(kErrDefaultParse, "Error parsing parameter '%s' at line %d, column %d",
               FormatArgs{start.Text, start.LineNum, start.ColumnNum});
    // The expression read its tokens straight from FLex, so FToken is brought back in step with
    // the lexer before parsing goes on.
    FLex.GetCurrentToken(FToken);
    const TORBVariant& result = expression.GetValue();
    // Integers as 64-bit values, numbers as doubles, whatever the locale.
    if (result.IsNull()) {
      value.Clear(bftWideVarchar);
    } else if (result.DataType() == bftDouble || result.DataType() == bftSingle ||
               result.DataType() == bftExtended || result.DataType() == bftCurrency) {
      value = TORBVariant(bftDouble);
      value.SetAsDouble(result.AsDouble());
    } else if (result.DataType() >= bftSignedInt8 && result.DataType() <= bftUnsignedInt32) {
      value = TORBVariant(bftSignedInt64);
      value.SetAsInt64(result.AsInt64());
    } else {
      value = result;
    }
  }
  column.FDefault = value;
}

// Copies a parsed column into a field definition: name, type and size, the counter settings and
// any default. Required, MIN/MAX and key options are not stored here; AddColumnConstraints and the
// index path carry them.
void FillFieldDef(const TORBSQLColumnDef& column, TORBFieldDef& def) {
  def.SetName(std::u16string_view(column.FName));
  // A GUID keeps its 38-character text, as the table component sizes it.
  def.SetFieldDefDataType(column.FType, column.FType == aftGuid ? 38 : column.FSize);
  def.FAutoincIncrement = column.FAutoincIncrement;
  def.FAutoincInitialValue = column.FAutoincInitialValue;
  def.FAutoincMinValue = column.FAutoincMinValue;
  def.FAutoincMaxValue = column.FAutoincMaxValue;
  def.FAutoincCycled = column.FAutoincCycled;
  // The default expression is created only when a default was written.
  if (column.FDefault) {
    def.FDefaultValue = *column.FDefault;
    def.CreateDefaultValueExprIfNeeded();
  }
}

// Turns NOT NULL into a not-null constraint, and MIN/MAX into a single check constraint that holds
// both bounds when both are given. Column names are stored as ANSI text.
void AddColumnConstraints(const TORBSQLColumnDef& column, TORBConstraintDefs& constraints) {
  const std::u16string_view name(column.FName);
  if (column.FRequired) constraints.AddNotNull()->SetColumnName(WideToAnsi(name));
  if (column.FMinValue || column.FMaxValue) {
    TORBConstraintDefCheck* check = constraints.AddCheck();
    check->SetColumnName(WideToAnsi(name));
    if (column.FMinValue) {
      check->FMinValue = TORBVariant(bftSignedInt64);
      check->FMinValue.SetAsInt64(*column.FMinValue);
    }
    if (column.FMaxValue) {
      check->FMaxValue = TORBVariant(bftSignedInt64);
      check->FMaxValue.SetAsInt64(*column.FMaxValue);
    }
  }
}

namespace {

// The one-column index a column's PRIMARY KEY or UNIQUE stands for.
bool ColumnIndex(const TORBSQLColumnDef& column, TORBSQLIndexDesc& index) {
  // Example: "Id INTEGER PRIMARY KEY" gives a primary one-column index on Id, ascending and
  // case-sensitive. A column with neither option gives no index and returns false.
  if (!column.FPrimaryKey && !column.FUnique) return false;
  index.FPrimary = column.FPrimaryKey;
  index.FUnique = column.FUnique;
  index.FColumns.push_back({column.FName, false, false});
  return true;
}

}  // namespace

// Column-level keys come first, in column order, followed by the table-level PRIMARY KEY and INDEX
// elements. Each index also gets its constraint through AddConstraintForIndex.
void TORBDDLCreateTable::BuildDefs(TORBFieldDefs& fields, TORBIndexDefs& indexes,
                                   TORBConstraintDefs& constraints) const {
  std::vector<TORBSQLIndexDesc> all_indexes;
  for (const TORBSQLColumnDef& column : FColumns) {
    FillFieldDef(column, *fields.AddCreated());
    AddColumnConstraints(column, constraints);
    TORBSQLIndexDesc index;
    if (ColumnIndex(column, index)) all_indexes.push_back(std::move(index));
  }
  all_indexes.insert(all_indexes.end(), FIndexes.begin(), FIndexes.end());
  for (const TORBSQLIndexDesc& desc : all_indexes) {
    TORBIndexDef* def = indexes.AddCreated();
    FillIndexDef(desc, *def);
    AddConstraintForIndex(*def, constraints);
  }
}

// The existence check comes first, so CREATE TABLE IF NOT EXISTS on an existing table returns
// before any definitions are built.
void TORBDDLCreateTable::ExecSQL(TORBSQLContext& context) {
  TORBBaseSession* session = context.SessionFor(FTable.FInMemory);
  if (session->TableExists(FTable.FTableName)) {
    if (FCreateIfNotExists) return;
    RaiseORB(kErrTableExists, "Cannot create table. Table '%s' already exists", FormatArgs{FTable.FTableName});
  }
  TORBFieldDefs fields;
  TORBIndexDefs indexes;
  TORBConstraintDefs constraints;
  BuildDefs(fields, indexes, constraints);
  // The new definitions are checked before the transaction check, so a bad column list is reported
  // even inside a transaction.
  CheckNewFieldDefs(fields, WideToUtf8(FTable.FTableName));
  CheckNotInTransaction(session, kErrCreateTableInTransaction, "CreateTable");
  TORBLocalCursor creator;
  creator.FSession = session;
  creator.FTableName = FTable.FTableName;
  // Any table-layer failure is raised again as kErrCreateTable, carrying the original message.
  try {
    creator.CreateTable(fields, indexes, constraints);
  } catch (const EORBException& e) {
    RaiseORB(kErrCreateTable, "Error creating table: '%s'", FormatArgs{std::string(e.what())});
  }
}

// --- TORBDDLDropTable ---

void TORBDDLDropTable::Parse() {
  Next();  // DROP
  Next();  // TABLE
  if (IsWord(rwIF)) {
    Next();
    if (!IsWord(rwEXISTS)) RaiseExpected(kErrIfExistsMissing, "Token 'EXISTS' expected", kErrIfExistsMissing);
    Next();
  }
  ParseTableName(FTable);
  ExpectEnd(kErrDDLTrailingToken);
}

void TORBDDLDropTable::ExecSQL(TORBSQLContext& context) {
  TORBBaseSession* session = context.SessionFor(FTable.FInMemory);
  // A missing table is a no-op, whether or not IF EXISTS was written.
  if (!session->TableExists(FTable.FTableName)) return;
  CheckNotInTransaction(session, kErrDeleteTableInTransaction, "DeleteTable");
  TORBLocalCursor dropper;
  dropper.FSession = session;
  dropper.FTableName = FTable.FTableName;
  try {
    dropper.DeleteTable();
  } catch (const EORBException& e) {
    RaiseORB(kErrDropTable, "Error dropping table: '%s'", FormatArgs{std::string(e.what())});
  }
}

// --- TORBDDLCreateIndex ---

void TORBDDLCreateIndex::Parse() {
  Next();  // CREATE
  if (IsWord(rwUNIQUE)) {
    FIndex.FUnique = true;
    Next();
  }
  // The token after CREATE, or after CREATE UNIQUE, is stepped over as INDEX.
  Next();  // INDEX
  if (!IsName()) RaiseExpected(kErrIndexNameExpected, "index name expected", kErrIndexNameExpected);
  FIndex.FName = FToken.Text;
  Next();
  if (!IsWord(rwON)) RaiseExpected(kErrOnExpected, "'ON' keyword expected", kErrOnExpected);
  Next();
  ParseTableName(FTable);
  ParseIndexFields(FIndex, kErrIndexFieldsParenthesis);
  ExpectEnd(kErrDDLTrailingToken);
}

// The index definition is filled before the transaction check, and the table is opened only after
// that check passes.
void TORBDDLCreateIndex::ExecSQL(TORBSQLContext& context) {
  TTableCursor table(context, FTable);
  TORBIndexDef def;
  FillIndexDef(FIndex, def);
  CheckNotInTransaction(table.FCursor.FSession, kErrAddIndexInTransaction, "AddIndex");
  table.Open().AddIndex(def);
}

// --- TORBDDLDropIndex ---

void TORBDDLDropIndex::Parse() {
  // The form is "DROP INDEX [MEMORY] table.index", as in DROP INDEX Orders.ByDate.
  Next();  // DROP
  Next();  // INDEX
  if (AtEnd()) RaiseEnd(kErrDropIndexEnd);
  if (IsWord(rwMEMORY)) {
    FTable.FInMemory = true;
    Next();
  }
  if (!IsName()) RaiseExpected(kErrDropIndexTable, "Table name expected", kErrDropIndexTable);
  FTable.FTableName = FToken.Text;
  Next();
  // The dot between the table and the index is required; a missing dot or a missing index name
  // raises kErrDropIndexEnd at the end of the command.
  if (FToken.TokenType != tktDot) RaiseExpected(kErrDropIndexEnd, "'.' symbol expected", kErrDropIndexEnd);
  Next();
  if (!IsName()) RaiseExpected(kErrIndexNameExpected, "index name expected", kErrDropIndexEnd);
  FIndexName = FToken.Text;
  Next();
  // A third part, as in db.table.index, is refused as not supported.
  if (FToken.TokenType == tktDot)
    RaiseORB(kErrSQLNotSupported, "SQL statement '%s' is not supported yet (line %d, column %d)",
             FormatArgs{std::u16string(u"indexes of another database file"), FToken.LineNum, FToken.ColumnNum});
  ExpectEnd(kErrDDLTrailingToken);
}

void TORBDDLDropIndex::ExecSQL(TORBSQLContext& context) {
  TTableCursor table(context, FTable);
  CheckNotInTransaction(table.FCursor.FSession, kErrDeleteIndexInTransaction, "DeleteIndex");
  table.Open().DeleteIndex(FIndexName);
}

}  // namespace orb

namespace orb {

namespace {

// A table-layer failure of a statement, wrapped with its message.
template <typename Fn>
void Wrapped(int32_t code, std::string_view format, Fn&& fn) {
  // Runs `fn` and raises any EORBException again under `code`, with its message placed in
  // `format`'s %s.
  try {
    fn();
  } catch (const EORBException& e) {
    RaiseORB(code, format, FormatArgs{std::string(e.what())});
  }
}

}  // namespace

// --- TORBDDLTruncateTable ---

void TORBDDLTruncateTable::Parse() {
  // The word TABLE is optional, so "TRUNCATE Orders" is accepted.
  Next();  // TRUNCATE
  if (IsWord(rwTABLE)) Next();
  if (AtEnd()) RaiseEnd(kErrDDLTableNameExpected);
  ParseTableName(FTable);
  ExpectEnd(kErrDDLTrailingToken);
}

// The cursor is given only a session and a name before EmptyTable, and any failure comes back as
// kErrTruncateTable.
void TORBDDLTruncateTable::ExecSQL(TORBSQLContext& context) {
  TORBLocalCursor cursor;
  cursor.FSession = context.SessionFor(FTable.FInMemory);
  cursor.FTableName = FTable.FTableName;
  Wrapped(kErrTruncateTable, "Error truncating table: '%s'", [&] { cursor.EmptyTable(); });
}

// --- TORBDDLRenameTable ---

void TORBDDLRenameTable::Parse() {
  // The word TABLE is optional, and the new name may be a parameter, as the old one may.
  Next();  // RENAME
  if (IsWord(rwTABLE)) Next();
  if (AtEnd()) RaiseEnd(kErrDDLTableNameExpected);
  ParseTableName(FTable);
  if (!IsWord(rwTO)) RaiseExpected(kErrRenameTableTo, "Token 'TO' expected", kErrRenameTableTo);
  Next();
  if (!IsName() && FToken.TokenType != tktParameter)
    RaiseExpected(kErrDDLTableNameExpected, "Table name expected", kErrDDLTableNameExpected);
  FNewTableName = TokenText();
  Next();
  ExpectEnd(kErrDDLTrailingToken);
}

void TORBDDLRenameTable::ExecSQL(TORBSQLContext& context) {
  TORBLocalCursor cursor;
  cursor.FSession = context.SessionFor(FTable.FInMemory);
  cursor.FTableName = FTable.FTableName;
  CheckNotInTransaction(cursor.FSession, kErrRenameTableInTransaction, "RenameTable");
  cursor.RenameTable(FNewTableName);
}

// --- TORBDDLAlterTable ---

void TORBDDLAlterTable::Parse() {
  // Accepts ADD or MODIFY (element list), DROP (column list), RENAME TO new_table, or RENAME
  // [COLUMN] old TO new. FAlterType records which of these ExecSQL carries out.
  Next();  // ALTER
  Next();  // TABLE
  if (AtEnd()) RaiseEnd(kErrDDLTableNameExpected);
  ParseTableName(FTable);
  if (AtEnd()) RaiseEnd(kErrAlterKeywordEnd);
  if (IsWord(rwADD) || IsWord(rwMODIFY)) {
    FAlterType = IsWord(rwADD) ? atAdd : atModify;
    Next();
    ParseElementList();
  } else if (IsWord(rwDROP)) {
    FAlterType = atDrop;
    // Example: "DROP (a, b)" skips "(", reads a and b, and stops at ")". "DROP COLUMN a" skips
    // COLUMN and stops at the end of the command. A comma between names is optional.
    Next();
    // The one token after DROP is "(" or COLUMN, and is skipped whatever
    // it is.
    if (!AtEnd()) Next();
    for (;;) {
      if (AtEnd()) break;
      if (FToken.TokenType == tktRightParenthesis) {
        Next();
        break;
      }
      if (!IsName()) RaiseUnexpected(kErrDDLTrailingToken);
      FDropColumnNames.push_back(FToken.Text);
      Next();
      if (FToken.TokenType == tktComma) Next();
    }
    // At least one column name must be read, or the command fails with kErrAlterDropEnd.
    if (FDropColumnNames.empty()) RaiseEnd(kErrAlterDropEnd);
  } else if (IsWord(rwRENAME)) {
    Next();
    // TO right after RENAME renames the table; any other token starts a column rename.
    if (IsWord(rwTO)) {
      FAlterType = atRenameTable;
      Next();
      if (!IsName() && FToken.TokenType != tktParameter)
        RaiseExpected(kErrDDLTableNameExpected, "Table name expected", kErrDDLTableNameExpected);
      FNewTableName = TokenText();
      Next();
    } else {
      FAlterType = atRenameColumn;
      if (IsWord(rwCOLUMN)) Next();
      if (!IsName()) RaiseExpected(kErrColumnNameExpected, "Field name expected", kErrAlterRenameTo);
      FRenameColumnOldName = FToken.Text;
      Next();
      if (!IsWord(rwTO)) RaiseExpected(kErrAlterRenameTo, "Token 'TO' expected", kErrAlterRenameTo);
      Next();
      if (!IsName()) RaiseExpected(kErrColumnNameExpected, "Field name expected", kErrAlterRenameTo);
      FRenameColumnNewName = FToken.Text;
      Next();
    }
  } else {
    RaiseExpected(kErrAlterKeyword, "ADD, DROP or MODIFY keyword expected", kErrAlterKeywordEnd);
  }
  ExpectEnd(kErrDDLTrailingToken);
}

// Builds the table's new definitions from the old ones and the parsed change. Field definitions
// are copied and then changed; not-null and check constraints are rebuilt per column; old indexes
// are kept; new indexes are added. Unique and primary constraints are created again from the
// indexes.
void TORBDDLAlterTable::BuildNewDefs(const TORBFieldDefs& old_fields, const TORBIndexDefs& old_indexes,
                                     const TORBConstraintDefs& old_constraints, TORBFieldDefs& fields,
                                     TORBIndexDefs& indexes, TORBConstraintDefs& constraints) const {
  // The fields keep their object IDs: the rebuild copies their values.
  fields.Assign(old_fields);
  // The table-level indexes written in an ADD or MODIFY list start the list; column-level keys are
  // appended by set_rules.
  std::vector<TORBSQLIndexDesc> new_indexes = FIndexes;
  // Not-null and check constraints by column name; MODIFY and DROP change
  // them below. Unique and primary constraints follow the indexes.
  struct TColumnRule {
    std::u16string Column;
    bool Required = false;
    std::optional<TORBVariant> Min;
    std::optional<TORBVariant> Max;
  };
  std::vector<TColumnRule> rules;
  // Finds a column's rule regardless of case and creates an empty one when the column has none
  // yet. The reference is used right away, before the next call can grow the vector.
  auto rule_of = [&rules](const std::u16string& column) -> TColumnRule& {
    for (TColumnRule& rule : rules)
      if (UpperCaseW(rule.Column) == UpperCaseW(column)) return rule;
    TColumnRule rule;
    rule.Column = column;
    rules.push_back(std::move(rule));
    return rules.back();
  };
  // Loads each column's existing NOT NULL and its MIN/MAX bounds from the old constraints.
  for (int32_t i = 0; i < old_constraints.GetCount(); ++i) {
    const TORBConstraintDef* def = old_constraints.GetDef(i);
    if (def->GetConstraintType() == ctNotNull) {
      rule_of(AnsiToWide(static_cast<const TORBConstraintDefNotNull*>(def)->GetColumnName())).Required = true;
    } else if (def->GetConstraintType() == ctCheck) {
      const auto* check = static_cast<const TORBConstraintDefCheck*>(def);
      TColumnRule& rule = rule_of(AnsiToWide(check->GetColumnName()));
      if (!check->FMinValue.IsNull()) rule.Min = check->FMinValue;
      if (!check->FMaxValue.IsNull()) rule.Max = check->FMaxValue;
    }
  }
  auto int_value = [](int64_t v) {
    TORBVariant value(bftSignedInt64);
    value.SetAsInt64(v);
    return value;
  };
  // ADD sets every rule from the column. MODIFY changes only what was written: "MODIFY (x
  // INTEGER)" keeps x's old NOT NULL, while "MODIFY (x INTEGER NULL)" clears it.
  auto set_rules = [&](const TORBSQLColumnDef& column, bool modify) {
    TColumnRule& rule = rule_of(column.FName);
    if (!modify || column.FRequiredGiven) rule.Required = column.FRequired;
    if (!modify || column.FMinValueGiven)
      rule.Min = column.FMinValue ? std::optional<TORBVariant>(int_value(*column.FMinValue)) : std::nullopt;
    if (!modify || column.FMaxValueGiven)
      rule.Max = column.FMaxValue ? std::optional<TORBVariant>(int_value(*column.FMaxValue)) : std::nullopt;
    TORBSQLIndexDesc index;
    if (column.FPrimaryKey || column.FUnique) {
      index.FPrimary = column.FPrimaryKey;
      index.FUnique = column.FUnique;
      index.FColumns.push_back({column.FName, false, false});
      new_indexes.push_back(std::move(index));
    }
  };
  if (FAlterType == atAdd) {
    for (const TORBSQLColumnDef& column : FColumns) {
      // An existing field name is skipped with IF NOT EXISTS and raises kErrAlterFieldExists
      // otherwise.
      if (fields.GetDefNumberByName(std::u16string_view(column.FName)) >= 0) {
        if (column.FCreateIfNotExists) continue;
        RaiseORB(kErrAlterFieldExists, "A field with the name '%s' already exists", {column.FName});
      }
      FillFieldDef(column, *fields.AddCreated());
      set_rules(column, false);
    }
  } else if (FAlterType == atModify) {
    for (const TORBSQLColumnDef& column : FColumns) {
      TORBFieldDef* def = fields.GetFieldDefByName(std::u16string_view(column.FName));
      if (def == nullptr) RaiseORB(kErrAlterModifyNotFound, "Field '%s' not found", {column.FName});
      // MODIFY always replaces the type and size, but changes the default only when one is given.
      def->SetFieldDefDataType(column.FType, column.FType == aftGuid ? 38 : column.FSize);
      if (column.FDefault) {
        def->FDefaultValue = *column.FDefault;
        def->CreateDefaultValueExprIfNeeded();
      }
      // Counter settings are replaced only when autoinc options were written in parentheses.
      if (column.FAutoincGiven) {
        def->FAutoincIncrement = column.FAutoincIncrement;
        def->FAutoincInitialValue = column.FAutoincInitialValue;
        def->FAutoincMinValue = column.FAutoincMinValue;
        def->FAutoincMaxValue = column.FAutoincMaxValue;
        def->FAutoincCycled = column.FAutoincCycled;
      }
      set_rules(column, true);
    }
  } else {
    // Each dropped field must exist. Its rules are cleared here, and the loop below also skips any
    // rule whose field is gone.
    for (const std::u16string& name : FDropColumnNames) {
      const int32_t no = fields.GetDefNumberByName(std::u16string_view(name));
      if (no < 0) RaiseORB(kErrAlterDropNotFound, "Field '%s' not found", {name});
      fields.Delete(no);
      TColumnRule& rule = rule_of(name);
      rule.Required = false;
      rule.Min.reset();
      rule.Max.reset();
    }
  }
  // Writes one not-null constraint and at most one check constraint per column that still exists.
  for (const TColumnRule& rule : rules) {
    if (fields.GetDefNumberByName(std::u16string_view(rule.Column)) < 0) continue;
    if (rule.Required) constraints.AddNotNull()->SetColumnName(WideToAnsi(rule.Column));
    if (rule.Min || rule.Max) {
      TORBConstraintDefCheck* check = constraints.AddCheck();
      check->SetColumnName(WideToAnsi(rule.Column));
      if (rule.Min) check->FMinValue = *rule.Min;
      if (rule.Max) check->FMaxValue = *rule.Max;
    }
  }
  // Old indexes are copied, except temporary ones, with FObjectID set to -1 so that the rebuild
  // creates them anew.
  for (int32_t i = 0; i < old_indexes.GetCount(); ++i) {
    const TORBIndexDef* old = old_indexes.GetDef(i);
    if (old->FTemporary) continue;
    TORBIndexDef* def = indexes.AddCreated();
    def->Assign(*old);
    def->FObjectID = -1;
    AddConstraintForIndex(*def, constraints);
  }
  for (const TORBSQLIndexDesc& desc : new_indexes) {
    TORBIndexDef* def = indexes.AddCreated();
    FillIndexDef(desc, *def);
    AddConstraintForIndex(*def, constraints);
  }
}

// Renames of the table or of a column work on the table in place; every other change reads the
// current definitions and then rebuilds the table with RestructureTable.
void TORBDDLAlterTable::ExecSQL(TORBSQLContext& context) {
  TORBBaseSession* session = context.SessionFor(FTable.FInMemory);
  if (FAlterType == atRenameTable) {
    CheckNotInTransaction(session, kErrRenameTableInTransaction, "RenameTable");
    TORBLocalCursor cursor;
    cursor.FSession = session;
    cursor.FTableName = FTable.FTableName;
    Wrapped(kErrAlterTable, "Error altering table: '%s'", [&] { cursor.RenameTable(FNewTableName); });
    return;
  }
  if (FAlterType == atRenameColumn) {
    CheckNotInTransaction(session, kErrRenameFieldInTransaction, "RenameField");
    TTableCursor table(context, FTable);
    // The column rename opens the table exclusively.
    table.FCursor.FExclusive = true;
    Wrapped(kErrAlterTable, "Error altering table: '%s'",
            [&] { table.Open().RenameField(FRenameColumnOldName, FRenameColumnNewName); });
    return;
  }
  CheckNotInTransaction(session, kErrRenameTableInTransaction, "RenameTable");
  TORBFieldDefs fields;
  TORBIndexDefs indexes;
  TORBConstraintDefs constraints;
  {
    // The table's definitions as they are now.
    TTableCursor table(context, FTable);
    TORBLocalCursor* cursor = nullptr;
    // If Open fails, Wrapped raises, so the next line runs only with `cursor` set.
    Wrapped(kErrAlterTable, "Error altering table: '%s'", [&] { cursor = &table.Open(); });
    // The definitions are read while the table is open. The enclosing scope closes the table
    // before RestructureTable runs.
    BuildNewDefs(cursor->FFieldDefs, cursor->FIndexDefs, cursor->FConstraintDefs, fields, indexes, constraints);
  }
  // The new field set is checked before the rebuild, and any rebuild failure comes back as
  // kErrRestructureTable.
  CheckNewFieldDefs(fields, WideToUtf8(FTable.FTableName));
  try {
    RestructureTable(session, FTable.FTableName, fields, indexes, constraints);
  } catch (const EORBException& e) {
    RaiseORB(kErrRestructureTable, "Restructure table error: '%s'", FormatArgs{std::string(e.what())});
  }
}

}  // namespace orb
