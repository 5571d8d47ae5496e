#pragma once

// Data modification statements. INSERT INTO [ MEMORY ] table [ "(" columns
// ")" ] VALUES "(" values ")" { "," "(" values ")" }: each row is checked
// against the column list (or, without one, the table's field count) and
// posted through a cursor of the table; outside a transaction the rows of
// one statement are applied as one batch.

#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/sql/sql_ddl.h"

namespace orb {

class TORBLocalCursor;
class TORBSQLQuery;

// Posts the cursor's new record (`inserting`) or its edit; a post the
// table refuses is cancelled and raised with the table's message, or with
// `what` when it gives none.
void PostOrRaise(TORBLocalCursor& cursor, bool inserting, const char* what);

// The plain integer type of the same width as an auto-increment type, so
// that copied values are kept as they are; any other type unchanged.
TORBAdvancedFieldType WithoutAutoIncrement(TORBAdvancedFieldType type);

// Error codes of INSERT.
inline constexpr int32_t kErrInsertValueCount = 20259;
inline constexpr int32_t kErrInsertRowEnd = 30203;
inline constexpr int32_t kErrInsertEnd = 30205;
inline constexpr int32_t kErrIntoExpected = 30206;
inline constexpr int32_t kErrInsertTableExpected = 30207;
inline constexpr int32_t kErrInsertFieldExpected = 2156;
inline constexpr int32_t kErrInsertColumnSeparator = 30212;
inline constexpr int32_t kErrValuesParenthesis = 30214;
inline constexpr int32_t kErrInsertValueParse = 30357;

class TORBSQLInsert : public TORBDDLTableStatement {
 public:
  using TORBDDLTableStatement::TORBDDLTableStatement;
  ~TORBSQLInsert() override;
  void Parse() override;
  // Rows posted before a failing one stay (and count).
  void ExecSQL(TORBSQLContext& context) override;
  // VALUES rows run again with their parameters' new values; the table
  // and its fields are found again at every run.
  bool CanRunAgain() const override { return !FSource && FRunsAgain; }

  TORBDDLTableName FTable;
  std::vector<std::u16string> FColumns;
  struct TRow {
    // The values' expressions; or, for a row of plain literals, none and
    // their constants in FConstants.
    std::vector<std::unique_ptr<TORBExpression>> FValues;
    std::vector<TORBVariant> FConstants;
    size_t Size() const { return FValues.empty() ? FConstants.size() : FValues.size(); }
    const TORBVariant& Value(size_t i) const { return FValues.empty() ? FConstants[i] : FValues[i]->GetValue(); }
    int32_t FLineNum = 0;
    int32_t FColumnNum = 0;
  };
  std::vector<TRow> FRows;
  // INSERT ... SELECT: the query whose rows are inserted (sql_insert_select.cc).
  std::unique_ptr<TORBSQLQuery> FSource;
  // TokensAllowRunAgain, read by Parse.
  bool FRunsAgain = false;
  int32_t FSourceLine = 0;
  int32_t FSourceColumn = 0;

 private:
  // Reads the row at the current "(" when every value is a number or a
  // quoted string, leaving the command on its ")"; false, with nothing
  // read, otherwise.
  bool ParseLiteralRow(TRow& row);
  // Opens the target table in `cursor`.
  void OpenTarget(TORBSQLContext& context, class TORBLocalCursor& cursor) const;
  // The field numbers of FColumns in the open target; an unknown name
  // closes the cursor and raises 31102.
  std::vector<int32_t> NamedFieldNumbers(TORBLocalCursor& cursor) const;
  void PostRows(TORBLocalCursor& cursor, const std::vector<int32_t>& field_nos);
  void ExecInsertSelect(TORBSQLContext& context);
};

}  // namespace orb
