/*
 * Parses INSERT ... VALUES into rows of expressions or literal constants and posts them through a
 * local cursor of the target table. Parse reads the optional column list, then either hands a
 * SELECT or parenthesised source to a query or reads each VALUES row, checking its width against
 * the column list. ExecSQL takes an idle cursor of the table when the context offers one, else
 * opens one, maps each value to a field number, and calls PostRows inside a batch when no
 * transaction is open. PostRows fills one shared record buffer per row and posts it with
 * PostOrRaise.
 */
#include "engine/sql/sql_dml.h"

#include "engine/base/error_codes.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/expr/expression_parser.h"
#include "engine/session/base_session.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_subquery.h"

namespace orb {

void PostOrRaise(TORBLocalCursor& cursor, bool inserting, const char* what) {
  // The code and message are copied into locals before InternalCancel, which works on the same
  // cursor, so the raise reports the refused post.
  cursor.InternalPost(inserting);
  if (cursor.FErrorCode == 0) return;
  const int32_t status = cursor.FErrorCode;
  const std::string message = cursor.FErrorMessage.empty() ? std::string(what) : cursor.FErrorMessage;
  cursor.InternalCancel(inserting);
  Check(status, message);
}

namespace {

// A record buffer of the cursor as its current one, freed when it goes.
class TInsertBuffer {
 public:
  // While the buffer lives, the cursor's current record points at it, so field writes in PostRows
  // land there.
  explicit TInsertBuffer(TORBLocalCursor& cursor) : FCursor(cursor), FBuffer(cursor.AllocateRecordBuffer()) {
    FCursor.FCurrentRecordBuffer = FBuffer;
  }
  ~TInsertBuffer() {
    // The pointer is cleared before the free, so the cursor never holds a freed buffer.
    FCursor.FCurrentRecordBuffer = nullptr;
    FCursor.FreeRecordBuffer(FBuffer);
  }
  uint8_t* Get() { return FBuffer; }

 private:
  TORBLocalCursor& FCursor;
  uint8_t* FBuffer;
};

}  // namespace

TORBSQLInsert::~TORBSQLInsert() = default;

void TORBSQLInsert::Parse() {
  // Taken while the lexer still stands on INSERT.
  FRunsAgain = TokensAllowRunAgain();
  Next();  // INSERT
  if (!IsWord(rwINTO)) RaiseExpected(kErrIntoExpected, "Token 'INTO' expected", kErrInsertEnd);
  Next();
  if (AtEnd()) RaiseEnd(kErrInsertEnd);
  if (!IsName() && FToken.TokenType != tktParameter && !IsWord(rwMEMORY))
    RaiseExpected(kErrInsertTableExpected, "Table name expected", kErrInsertEnd);
  ParseTableName(FTable);
  TToken after;
  FLex.LookNextToken(after);
  // A "(" followed by SELECT opens a parenthesised source query, not a column list; LookNextToken
  // peeks without moving the lexer.
  if (FToken.TokenType == tktLeftParenthesis && !IsReservedWord(after, rwSELECT)) {
    Next();
    for (;;) {
      if (!IsName()) RaiseExpected(kErrInsertFieldExpected, "Field name expected", kErrInsertEnd);
      FColumns.push_back(FToken.Text);
      Next();
      if (FToken.TokenType == tktRightParenthesis) break;
      if (FToken.TokenType != tktComma)
        RaiseExpected(kErrInsertColumnSeparator, "')' or ',' symbol expected", kErrInsertEnd);
      Next();
    }
    // Steps past the ")" of the column list.
    Next();
  }
  if (IsWord(rwSELECT) || FToken.TokenType == tktLeftParenthesis) {
    // Kept for the value-count error, which ExecInsertSelect raises only once the source's columns
    // are known.
    FSourceLine = FToken.LineNum;
    FSourceColumn = FToken.ColumnNum;
    FSource = std::make_unique<TORBSQLQuery>(FLex);
    FSource->ParseSource();
    // The query moved the lexer, so the current token is fetched again before checking that
    // nothing follows.
    FLex.GetCurrentToken(FToken);
    ExpectEnd(kErrDDLTrailingToken);
    return;
  }
  if (!IsWord(rwVALUES)) RaiseExpected(kErrValuesParenthesis, "Token 'VALUES' expected", kErrInsertEnd);
  Next();
  for (;;) {
    if (FToken.TokenType != tktLeftParenthesis)
      RaiseExpected(kErrValuesParenthesis, "'(' symbol expected", kErrInsertEnd);
    TRow row;
    row.FLineNum = FToken.LineNum;
    row.FColumnNum = FToken.ColumnNum;
    // A literal row leaves FValues empty; otherwise each value becomes an expression that may not
    // name fields.
    if (!ParseLiteralRow(row)) {
      Next();
      for (;;) {
        if (AtEnd()) RaiseEnd(kErrInsertRowEnd);
        const TToken start = FToken;
        auto value = std::make_unique<TORBExpression>();
        value->ParseForValueExpression(FLex);
        FLex.GetCurrentToken(FToken);
        if (value->IsEmpty() || value->RefersToFields())
          RaiseORB(kErrInsertValueParse, "Error parsing parameter '%s' at line %d, column %d",
                   FormatArgs{start.Text, start.LineNum, start.ColumnNum});
        row.FValues.push_back(std::move(value));
        if (FToken.TokenType == tktRightParenthesis) break;
        if (FToken.TokenType != tktComma)
          RaiseExpected(kErrInsertColumnSeparator, "')' or ',' symbol expected", kErrInsertRowEnd);
        Next();
      }
    }
    // Steps past the row's ")".
    Next();
    // Every row is checked, not only the first: a row longer than the
    // column list would write past it.
    if (!FColumns.empty() && row.Size() != FColumns.size())
      RaiseORB(kErrInsertValueCount,
               "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
               FormatArgs{static_cast<int>(FColumns.size()), static_cast<int>(row.Size()), row.FLineNum,
                          row.FColumnNum});
    FRows.push_back(std::move(row));
    if (AtEnd()) break;
    // Rows are separated by commas; any other token after a row raises 30246.
    if (FToken.TokenType != tktComma) RaiseUnexpected(kErrDDLTrailingToken);
    Next();
  }
}

bool TORBSQLInsert::ParseLiteralRow(TRow& row) {
  // Most loads are rows of plain numbers and quoted strings: those are
  // read straight from the tokens, without an expression per value.
  const TSQLCommand& command = FLex.Command(FLex.CurrentCommandNo());
  // Scans the command's tokens in steps of two, a literal at `at` and "," or ")" at at+1. For "(1,
  // 'x')" with "(" at token 5: literals at 6 and 8, ")" at 9, count 2. Any other token type, or
  // running out of tokens, returns false before anything is stored or the lexer moves.
  const int32_t open = FLex.GetCurrentTokenNo();
  int32_t at = open + 1;
  int32_t count = 0;
  for (;; at += 2) {
    if (at + 1 >= command.NumTokens) return false;
    const TTokenType type = command.Tokens[static_cast<size_t>(at)].TokenType;
    if (type != tktInt && type != tktFloat && type != tktQuotedString) return false;
    ++count;
    const TTokenType after = command.Tokens[static_cast<size_t>(at + 1)].TokenType;
    if (after == tktRightParenthesis) break;
    if (after != tktComma) return false;
  }
  row.FConstants.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    LiteralTokenValue(command.Tokens[static_cast<size_t>(open + 1 + 2 * i)], row.FConstants[static_cast<size_t>(i)]);
  // Stands on the row's ")".
  FLex.SetCurrentTokenNo(at + 1, FToken);
  return true;
}

void TORBSQLInsert::OpenTarget(TORBSQLContext& context, TORBLocalCursor& cursor) const {
  cursor.FSession = context.SessionFor(FTable.FInMemory);
  cursor.FTableName = FTable.FTableName;
  // With empty definitions the table is opened as it stands.
  cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
}

std::vector<int32_t> TORBSQLInsert::NamedFieldNumbers(TORBLocalCursor& cursor) const {
  std::vector<int32_t> field_nos;
  for (const std::u16string& name : FColumns) {
    // Only visible fields are matched.
    const int32_t no = cursor.FVisibleFieldDefs.GetDefNumberByName(std::u16string_view(name));
    if (no < 0) {
      cursor.CloseTable();
      RaiseORB(kErrSQLInsertFieldNotFound, "Field '%s' not found in table '%s'", FormatArgs{name, FTable.FTableName});
    }
    field_nos.push_back(no);
  }
  return field_nos;
}

void TORBSQLInsert::ExecSQL(TORBSQLContext& context) {
  if (FSource) return ExecInsertSelect(context);
  TORBSQLRunScope run(context);
  // A memory table always gets a new cursor; a disk table may reuse one the context kept, which
  // KeepOrClose hands back at the end.
  std::unique_ptr<TORBLocalCursor> target =
      FTable.FInMemory ? nullptr : context.TakeIdleCursor(context.SessionFor(false), FTable.FTableName);
  if (target == nullptr) {
    target = std::make_unique<TORBLocalCursor>();
    OpenTarget(context, *target);
  }
  TORBLocalCursor& cursor = *target;
  const int32_t field_count = cursor.FVisibleFieldDefs.GetCount();
  std::vector<int32_t> field_nos;
  if (FColumns.empty()) {
    for (const TRow& row : FRows)
      if (static_cast<int32_t>(row.Size()) > field_count) {
        cursor.CloseTable();
        RaiseORB(kErrInsertValueCount,
                 "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, "
                 "column %d",
                 FormatArgs{field_count, static_cast<int>(row.Size()), row.FLineNum, row.FColumnNum});
      }
    for (int32_t i = 0; i < field_count; ++i) field_nos.push_back(i);
  } else {
    field_nos = NamedFieldNumbers(cursor);
  }
  // Inside a transaction the rows join it instead of a batch.
  const bool batch = !cursor.SessionInTransaction();
  if (batch) cursor.BeginBatchUpdate();
  try {
    PostRows(cursor, field_nos);
  } catch (...) {
    // The rows posted before the failing one stay.
    if (batch) cursor.EndBatchUpdate();
    // A failed cursor is closed, not kept for reuse.
    cursor.CloseTable();
    throw;
  }
  if (batch) cursor.EndBatchUpdate();
  context.KeepOrClose(std::move(target));
}

void TORBSQLInsert::PostRows(TORBLocalCursor& cursor, const std::vector<int32_t>& field_nos) {
  TInsertBuffer buffer(cursor);
  std::vector<bool> given;
  for (TRow& row : FRows) {
    cursor.InternalInitRecord(buffer.Get(), true);
    // Marks the fields this row sets, so SetDefaultBlobFieldsValues fills only memo and BLOB
    // fields left out.
    given.assign(static_cast<size_t>(cursor.VisibleFieldCount()), false);
    try {
      for (size_t i = 0; i < row.Size(); ++i) {
        // field_nos holds at least row.Size() entries: Parse checked each row against FColumns,
        // ExecSQL against the field count.
        const int32_t field_no = field_nos[i];
        given[static_cast<size_t>(field_no)] = true;
        SetORBVariantIntoField(row.Value(i), cursor, field_no, true);
      }
      SetDefaultBlobFieldsValues(cursor, given);
    } catch (...) {
      // The BLOB values written for the row go with it.
      cursor.InternalCancel(true);
      throw;
    }
    // A refused post cancels the row and raises, so FRowsAffected counts only rows the table took.
    PostOrRaise(cursor, true, "Cannot insert record");
    ++FRowsAffected;
  }
}

}  // namespace orb
