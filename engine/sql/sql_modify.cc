/*
 * Parses and runs UPDATE and DELETE on one table. Both share the parsing of the table reference
 * (name, optional alias and PASSWORD) and of WHERE. ChangeRows reuses a cursor the context still
 * holds, or opens a new one, and hands it to ChangeRowsOf. ChangeRowsOf binds names, filters by
 * the WHERE condition and locks the table when no transaction is running. It gathers every
 * matching row ID before revisiting each row to apply the change inside a batch update. UPDATE
 * supplies the bind, note and change steps; DELETE supplies only a change that deletes.
 */
#include "engine/sql/sql_modify.h"

#include <algorithm>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/data/record_bitmap.h"
#include "engine/platform/text_case.h"
#include "engine/session/base_session.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_subquery.h"

namespace orb {

namespace {

// Compares case-insensitively by uppercasing both names. An empty first name never matches, even
// an empty second one.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return !a.empty() && UpperCaseW(std::u16string(a)) == UpperCaseW(std::u16string(b));
}

// The statement's fields: names qualified by the table's name or its alias
// are the cursor's fields; other qualifiers name no field.
class TQualifiedResolver : public TORBFieldResolver {
 public:
  TQualifiedResolver(TORBCursor& cursor, const TORBSQLTableReference& reference)
      : FCursor(cursor), FReference(reference) {}

  // An unqualified name, or one qualified by the table's name or alias, is looked up on the cursor
  // without the qualifier. With alias t, `t.id` finds `id`, while `x.id` finds nothing.
  bool FindField(std::u16string_view table_name, std::u16string_view field_name, TORBFieldInfo& info) override {
    if (!table_name.empty() && !SameName(table_name, FReference.FTable.FTableName) &&
        !SameName(table_name, FReference.FAlias))
      return false;
    return FCursor.FindField(u"", field_name, info);
  }
  void ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) override { FCursor.ReadFieldValue(info, value); }

 private:
  TORBCursor& FCursor;
  const TORBSQLTableReference& FReference;
};

// A record buffer of the cursor as its current one, freed when it goes.
class TCurrentBuffer {
 public:
  // Record reads go into this buffer while it is current. The destructor clears the cursor's
  // pointer before freeing, so the cursor is never left pointing at freed memory.
  explicit TCurrentBuffer(TORBLocalCursor& cursor) : FCursor(cursor), FBuffer(cursor.AllocateRecordBuffer()) {
    FCursor.FCurrentRecordBuffer = FBuffer;
  }
  ~TCurrentBuffer() {
    FCursor.FCurrentRecordBuffer = nullptr;
    FCursor.FreeRecordBuffer(FBuffer);
  }
  TCurrentBuffer(const TCurrentBuffer&) = delete;
  TCurrentBuffer& operator=(const TCurrentBuffer&) = delete;

 private:
  TORBLocalCursor& FCursor;
  uint8_t* FBuffer;
};

// The cursor's status of its last record operation, raised as the engine
// error of that operation.
void CheckStatus(TORBLocalCursor& cursor, std::string_view what) {
  // Zero means the last operation succeeded. Otherwise the cursor's own message is preferred and
  // `what` is used only when that message is empty.
  if (cursor.FErrorCode == 0) return;
  const int32_t status = cursor.FErrorCode;
  const std::string message = cursor.FErrorMessage.empty() ? std::string(what) : cursor.FErrorMessage;
  Check(status, message);
}

// A bracketed name always counts. A plain token counts when it starts with a letter, an underscore
// or a non-ASCII character, so `1x` does not.
bool IsIdentifier(const TToken& token) {
  if (token.TokenType == tktBracketedString) return true;
  if (token.TokenType != tktString || token.Text.empty()) return false;
  const char16_t c = token.Text[0];
  return c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 0x7F;
}

bool IsEqualSign(const TToken& token) { return token.TokenType == tktString && token.Text == u"="; }

}  // namespace

// --- TORBSQLRowsStatement ---

TORBSQLRowsStatement::~TORBSQLRowsStatement() = default;

// Reads a table name or a parameter, then an optional alias (required after AS), then an optional
// PASSWORD given as a quoted string or a parameter.
void TORBSQLRowsStatement::ParseReference(int32_t name_code, int32_t end_code) {
  if (AtEnd()) RaiseEnd(end_code);
  if (!IsName() && FToken.TokenType != tktParameter) RaiseExpected(name_code, "Table name expected", end_code);
  ParseTableName(FReference.FTable);
  if (IsWord(rwAS)) {
    Next();
    if (!IsIdentifier(FToken)) RaiseExpected(name_code, "Table alias expected", end_code);
  }
  if (IsIdentifier(FToken)) {
    FReference.FAlias = FToken.Text;
    Next();
  }
  if (IsWord(rwPASSWORD)) {
    Next();
    if (FToken.TokenType != tktQuotedString && FToken.TokenType != tktParameter)
      RaiseExpected(name_code, "Password expected", end_code);
    FReference.FPassword = TokenText();
    Next();
  }
}

// Without WHERE, FWhere stays null and every row of the table is changed. Aggregates are refused,
// with the WHERE keyword's position in the message.
void TORBSQLRowsStatement::ParseWhere(int32_t end_code) {
  if (!IsWord(rwWHERE)) return;
  const TToken where_token = FToken;
  Next();
  if (AtEnd()) RaiseEnd(end_code);
  FWhere = std::make_unique<TORBExpression>();
  FWhere->ParseForBooleanExpression(FLex);
  FLex.GetCurrentToken(FToken);
  if (FWhere->IsAggregated())
    RaiseORB(kErrSQLAggregateInWhere, "Aggregate functions cannot be used in WHERE (line %d, column %d)",
             FormatArgs{where_token.LineNum, where_token.ColumnNum});
}

template <typename Bind, typename Note, typename Change>
void TORBSQLRowsStatement::ChangeRows(TORBSQLContext& context, bool note_reads, Bind&& bind, Note&& note,
                                      Change&& change) {
  TORBSQLRunScope run(context);
  // Inside a transaction the table may still be open from the statement
  // before (and stays open for the next one, as the context's rules allow).
  std::unique_ptr<TORBLocalCursor> held =
      FReference.FTable.FInMemory ? nullptr
                                  : context.TakeIdleCursor(context.SessionFor(false), FReference.FTable.FTableName);
  if (held == nullptr) {
    held = std::make_unique<TORBLocalCursor>();
    held->FSession = context.SessionFor(FReference.FTable.FInMemory);
    held->FTableName = FReference.FTable.FTableName;
    held->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  }
  ChangeRowsOf(*held, context, note_reads, bind, note, change);
  // The context either keeps the cursor for a later statement of the transaction or closes it.
  context.KeepOrClose(std::move(held));
}

template <typename Bind, typename Note, typename Change>
void TORBSQLRowsStatement::ChangeRowsOf(TORBLocalCursor& cursor, TORBSQLContext& context, bool note_reads,
                                        Bind&& bind, Note&& note, Change&& change) {
  TQualifiedResolver resolver(cursor, FReference);
  bind(cursor, resolver);
  if (FWhere) {
    // Qualifiers are checked here; the filter then reads the cursor.
    FWhere->AssignResolver(&resolver);
    cursor.SetSQLFilter(FWhere.get());
  }
  TCurrentBuffer buffer(cursor);
  // Decides both the locking below and whether the changes run as a batch.
  const bool in_transaction = cursor.SessionInTransaction();
  bool write_locked = false;
  bool intent_locked = false;
  // Releases in the reverse order of locking. Errors are swallowed because this also runs while
  // another exception is propagating.
  auto release = [&]() noexcept {
    try {
      if (intent_locked) cursor.UnlockTable(ltXIRW, true);
      if (write_locked) cursor.UnlockTable(ltRW, true);
    } catch (...) {
    }
  };
  if (!in_transaction) {
    const TORBLockRetry& wait = context.FTableLockWait;
    // The write lock waits as the context's retry settings allow and raises when refused. The
    // intent lock is tried once without waiting, and failing to get it is not an error.
    if (!cursor.LockTable(ltRW, wait.Tries, wait.DelayMS, true)) RaiseORB(kErrModifyTableLocked, "Table is locked");
    write_locked = true;
    intent_locked = cursor.LockTable(ltXIRW, 1, 0, true);
  }
  try {
    // Every matching row first: a change may move a row forward in the
    // order the search follows.
    std::vector<TORBPageItemID> rows;
    // A filtered view is gathered in one search into the cursor's bitmap,
    // which the walk below then follows instead of searching at each row.
    if (FWhere) cursor.GetRecordCount();
    // GetRecordCount is called for its side effect of running the filtered search that builds the
    // bitmap.
    const TORBRecordBitmap* bitmap = cursor.GetRecordBitmap();
    // The bitmap shortcut is taken only when no step needs each row read. An UPDATE with
    // subqueries must compute values per row during the walk, and an index-based bitmap is not
    // used.
    if (FWhere && !note_reads && bitmap != nullptr && bitmap->FActive && !bitmap->FIndexBased) {
      // The rows need no reading to be noted: the bitmap names them.
      TORBPageItemID id{};
      // The first call restarts the scan; later calls continue from the ID found before.
      for (bool restart = true; bitmap->FindRecord(restart, true, id, id); restart = false) rows.push_back(id);
    } else {
      cursor.InternalFirst();
      for (;;) {
        const TORBGetRecordResult read = cursor.GetRecordBuffer(grmNext);
        if (read == grrOK) {
          rows.push_back(cursor.FCurrentRecordID);
          note(cursor);
          continue;
        }
        // A read error raises; any other non-OK result ends the walk.
        if (read == grrError)
          RaiseORB(kErrSQLRowRead, "Cannot read the rows of table '%s' to change them", {cursor.FTableName});
        break;
      }
    }
    // The filter is removed so that each gathered row is read back by its ID without the condition
    // being tested again.
    cursor.SetSQLFilter(nullptr);
    if (!in_transaction) cursor.BeginBatchUpdate();
    try {
      for (const TORBPageItemID& row : rows) {
        // Positions the cursor directly on the gathered ID, clearing the first/last flags so the
        // read is not treated as a boundary.
        cursor.FCurrentRecordID = row;
        cursor.FFirstPosition = false;
        cursor.FLastPosition = false;
        // The write lock (or the transaction) keeps the row where it was.
        if (cursor.GetRecordBuffer(grmCurrent) != grrOK)
          RaiseORB(kErrSQLRowRead, "Cannot read the rows of table '%s' to change them", {cursor.FTableName});
        change(cursor);
        ++FRowsAffected;
      }
      if (!in_transaction) cursor.EndBatchUpdate();
    } catch (...) {
      // Outside a transaction nothing of the statement stays.
      if (!in_transaction) {
        // The count is reset along with cancelling the batch. Cancel errors are swallowed so that
        // the original exception is the one rethrown.
        FRowsAffected = 0;
        try {
          cursor.CancelBatchUpdate();
        } catch (...) {
        }
      }
      throw;
    }
  } catch (...) {
    // Locks are released on failure here and on success just below.
    release();
    throw;
  }
  release();
}

// --- TORBSQLUpdate ---

TORBSQLUpdate::~TORBSQLUpdate() = default;

// Two forms are accepted: a list of `col = expression` pairs, or `(col, ...) = (subquery)` with
// one subquery giving the whole row.
void TORBSQLUpdate::Parse() {
  Next();  // UPDATE
  ParseReference(kErrUpdateTableExpected, kErrUpdateEnd);
  if (!IsWord(rwSET)) RaiseExpected(kErrUpdateSetExpected, "Token 'SET' expected", kErrUpdateEnd);
  Next();
  // A target: column or qualifier "." column, the qualifier naming the
  // table or its alias.
  auto column = [this]() {
    if (!IsName()) RaiseExpected(kErrInsertFieldExpected, "Field name expected", kErrUpdateEnd);
    std::u16string name = FToken.Text;
    Next();
    if (FToken.TokenType == tktDot) {
      const std::u16string qualifier = name;
      Next();
      if (!IsName()) RaiseExpected(kErrInsertFieldExpected, "Field name expected", kErrUpdateEnd);
      name = FToken.Text;
      // A qualifier that names neither the table nor its alias is refused at parse time, unlike in
      // WHERE, where it simply finds no field.
      if (!SameName(qualifier, FReference.FTable.FTableName) && !SameName(qualifier, FReference.FAlias))
        RaiseORB(kErrSQLInsertFieldNotFound, "Field '%s' not found in table '%s'",
                 {qualifier + u"." + name, FReference.FTable.FTableName});
      Next();
    }
    FFieldNames.push_back(std::move(name));
  };
  if (FToken.TokenType == tktLeftParenthesis) {
    Next();
    for (;;) {
      column();
      if (FToken.TokenType == tktRightParenthesis) break;
      if (FToken.TokenType != tktComma)
        RaiseExpected(kErrUpdateRowParenthesis, "')' or ',' symbol expected", kErrUpdateEnd);
      Next();
    }
    // Steps past the closing parenthesis of the column list.
    Next();
    if (!IsEqualSign(FToken)) RaiseExpected(kErrUpdateRowEqual, "'=' symbol expected", kErrUpdateEnd);
    Next();
    if (FToken.TokenType != tktLeftParenthesis)
      RaiseExpected(kErrUpdateRowParenthesis, "'(' symbol expected", kErrUpdateEnd);
    FSubqueryStart = FToken;
    // The subquery parses itself from the shared lexer; the statement's current token is then
    // resynced from it.
    FRowSubquery = std::make_unique<TORBSQLSubquery>(FLex);
    FLex.GetCurrentToken(FToken);
    FIsFieldValuesSubquery = true;
  } else {
    for (;;) {
      column();
      if (!IsEqualSign(FToken)) RaiseExpected(kErrUpdateEqualExpected, "'=' symbol expected", kErrUpdateEnd);
      Next();
      if (AtEnd()) RaiseEnd(kErrUpdateEnd);
      const TToken start = FToken;
      auto value = std::make_unique<TORBExpression>();
      value->ParseForValueExpression(FLex);
      FLex.GetCurrentToken(FToken);
      // An empty expression raises, reporting the token where the value should have started.
      if (value->IsEmpty())
        RaiseORB(kErrInsertValueParse, "Error parsing parameter '%s' at line %d, column %d",
                 FormatArgs{start.Text, start.LineNum, start.ColumnNum});
      FFieldValues.push_back(std::move(value));
      if (FToken.TokenType != tktComma) break;
      Next();
    }
  }
  ParseWhere(kErrUpdateEnd);
  // Anything left after the assignments and WHERE raises.
  if (!AtEnd()) RaiseExpected(kErrUpdateSeparator, "',' or WHERE expected", kErrUpdateEnd);
}

void TORBSQLUpdate::ExecSQL(TORBSQLContext& context) {
  std::vector<int32_t> field_nos;
  // With subqueries every row's values are computed before any row is
  // changed, so that a subquery reads the table as it was.
  const auto holds_subquery = [](const TORBExprNode* root) {
    // Walks the expression tree iteratively with an explicit stack, stopping at the first subquery
    // node.
    std::vector<const TORBExprNode*> pending{root};
    while (!pending.empty()) {
      const TORBExprNode* node = pending.back();
      pending.pop_back();
      if (dynamic_cast<const TORBExprNodeSubquery*>(node) != nullptr) return true;
      for (const auto& child : node->Children)
        if (child) pending.push_back(child.get());
    }
    return false;
  };
  // Passed to ChangeRows as note_reads, which forces the row-by-row walk so that `note` sees each
  // row in turn.
  const bool compute_first =
      FRowSubquery != nullptr ||
      std::any_of(FFieldValues.begin(), FFieldValues.end(), [&](const auto& value) { return holds_subquery(value->Root()); });
  std::vector<std::vector<TORBVariant>> computed;
  size_t next_computed = 0;
  const auto compute = [&](std::vector<TORBVariant>& values) {
    if (FRowSubquery) {
      FRowSubquery->Row(values);
      return;
    }
    values.resize(FFieldValues.size());
    // Each expression is evaluated against the row the cursor currently stands on.
    for (size_t i = 0; i < FFieldValues.size(); ++i) values[i].Assign(FFieldValues[i]->GetValue(), true);
  };
  auto bind = [&](TORBLocalCursor& cursor, TORBFieldResolver& resolver) {
    for (const std::u16string& name : FFieldNames) {
      // Target names resolve against the cursor's visible fields, and unknown names raise.
      // field_nos[i] pairs with values[i] in `change`.
      const int32_t no = cursor.FVisibleFieldDefs.GetDefNumberByName(std::u16string_view(name));
      if (no < 0)
        RaiseORB(kErrSQLInsertFieldNotFound, "Field '%s' not found in table '%s'",
                 {name, FReference.FTable.FTableName});
      field_nos.push_back(no);
    }
    for (const auto& value : FFieldValues) value->AssignResolver(&resolver);
    if (FRowSubquery) {
      FRowSubquery->Bind(&resolver);
      // The subquery's column count must equal the target count. For example, `SET (a, b) =
      // (SELECT x ...)` raises with 2 expected and 1 found.
      if (static_cast<size_t>(FRowSubquery->FieldCount()) != FFieldNames.size())
        RaiseORB(kErrSubqueryRowFieldCount, "Subquery must have %d result fields, but subquery's FieldCount=%d",
                 FormatArgs{static_cast<int>(FFieldNames.size()), FRowSubquery->FieldCount()});
    }
  };
  auto note = [&](TORBLocalCursor&) {
    // Runs once per gathered row in gathering order, so computed[k] holds the values for rows[k].
    if (compute_first) compute(computed.emplace_back());
  };
  auto change = [&](TORBLocalCursor& cursor) {
    // Every value reads the row as it was.
    std::vector<TORBVariant> values;
    // Takes the values computed for this row during the walk; the index advances in step with the
    // rows.
    if (compute_first) values = std::move(computed.at(next_computed++));
    else compute(values);
    cursor.InternalEdit();
    CheckStatus(cursor, "Cannot edit record");
    try {
      for (size_t i = 0; i < values.size(); ++i) SetORBVariantIntoField(values[i], cursor, field_nos[i], false);
    } catch (...) {
      // Cancels the edit when a value cannot be set, so the row is not left in edit state.
      cursor.InternalCancel(false);
      throw;
    }
    PostOrRaise(cursor, false, "Cannot update record");
  };
  ChangeRows(context, compute_first, bind, note, change);
}

// --- TORBSQLDelete ---

void TORBSQLDelete::Parse() {
  Next();  // DELETE
  if (!IsWord(rwFROM)) RaiseExpected(kErrDeleteFromExpected, "Token 'FROM' expected", kErrDeleteEnd);
  Next();
  ParseReference(kErrDDLTableNameExpected, kErrDeleteEnd);
  ParseWhere(kErrDeleteEnd);
  ExpectEnd(kErrDDLTrailingToken);
}

void TORBSQLDelete::ExecSQL(TORBSQLContext& context) {
  // DELETE binds no names and notes nothing. Each gathered row is deleted, and a refusal raises
  // the cursor's status.
  auto bind = [](TORBLocalCursor&, TORBFieldResolver&) {};
  auto note = [](TORBLocalCursor&) {};
  auto change = [](TORBLocalCursor& cursor) {
    cursor.InternalDelete();
    CheckStatus(cursor, "Cannot delete record");
  };
  ChangeRows(context, false, bind, note, change);
}

}  // namespace orb
