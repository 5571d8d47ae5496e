#pragma once

// A live query result: instead of a copy of its rows, a SELECT that is a
// plain view of one table hands back a cursor on that table itself. The
// cursor's SQL filter is the WHERE condition, its projection the select
// list (column i of the result is visible field i, named by the item's
// alias), and its index the ORDER BY. Rows are read from the table as it
// is when they are read, and edits, inserts and deletes through the result
// change the table, with the cursor's checks against other sessions.
//
// A query is such a view when the context asks for live results
// (TORBSQLContext::FRequestLive) and it is a single SELECT
//   - over one table of FROM (not a join, a subquery or no table at all;
//     a MEMORY table or a table of another database file is fine),
//   - without DISTINCT, TOP or LIMIT, GROUP BY, HAVING or aggregates, and
//     without INTO,
//   - whose select list holds only `*`, `t.*` and plain columns, no column
//     twice and no computed item,
//   - whose ORDER BY names columns of the table (by name, alias or
//     position) that an index can order: none of them a memo or BLOB. An
//     existing index with the same columns, directions and case
//     sensitivity serves; otherwise a temporary index of the session is
//     made for it.
// Its WHERE may be any condition: the cursor tests it on each row, and the
// record search serves the parts an index can.
// Any other query gives a snapshot (TORBSQLResult), read-only.
//
// Rows changed through the view follow the cursor's rules: a row whose
// new values fail the WHERE condition is stored, and the view no longer
// shows it; a row inserted that fails it is stored too and not shown once
// the result moves on.
//
//   processor.FContext.FRequestLive = true;
//   processor.ExecuteScript("SELECT id, name AS n FROM t WHERE id > 10 ORDER BY n");
//   std::unique_ptr<TORBSQLResult> result = processor.TakeResult();
//   while (result->Next()) {
//     result->Edit();
//     result->SetValue(1, TORBVariant(u"x"));
//     result->Post();
//   }
//
// REQUIRES: the session the processor runs on stays connected while a
// live result is open (a result on a MEMORY table or a table of another
// file keeps the session it reads alive itself).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/variant.h"
#include "engine/data/cursor_interface.h"
#include "engine/sql/sql_result.h"

namespace orb {

class TORBBaseSession;
class TORBExpression;
class TORBLocalCursor;
class TORBLocalSession;
class TORBSQLContext;
struct TORBQueryExprNode;

class TORBSQLLiveResult : public TORBSQLResult {
 public:
  // Cancels a row being edited or inserted and closes the cursor.
  ~TORBSQLLiveResult() override;

  // The rows the view shows now.
  int64_t RowCount() const override;
  // Reads the next row of the view, in the index order when there is one.
  // After a Delete, the row that followed the deleted one. Raises 31143
  // while a row is being edited or inserted, 20225 when the table cannot
  // be read for another session's lock.
  bool Next() override;
  void Rewind() override;
  // Column i of the row the result stands on, or of the row being edited
  // or inserted, with the values set so far. 31141 on no row.
  const TORBVariant& Value(int32_t i) const override;

  bool IsLive() const override { return true; }
  // The table is open read-only (a read-only database).
  bool ReadOnly() const override;

  // Starts changing the current row (in multi-user mode: its locks, and a
  // check that no other session changed it since it was read). 31141 on no
  // row; a refusal of the cursor raises its status (EORBEngineError).
  void Edit() override;
  // Starts a new row: defaults applied, every other field null.
  void Insert() override;
  // Column i of the row being edited or inserted; the value is converted to
  // the field's type (memo and BLOB fields take text or bytes). 31142
  // outside Edit or Insert.
  void SetValue(int32_t i, const TORBVariant& value) override;
  // Stores the row. On success the result stands on it (even when it no
  // longer passes the WHERE condition). A constraint failure (status -8)
  // leaves the row being edited or inserted, to be corrected and posted
  // again or cancelled; any other refusal cancels it; both raise the
  // cursor's status.
  void Post() override;
  void Cancel() override;
  // Deletes the current row; the result then stands on no row, and Next
  // reads the row that followed it.
  void Delete() override;

  // The cursor on the table, for a caller that drives it itself (a dataset
  // over the result). The result keeps owning it.
  TORBLocalCursor& Cursor() const { return *FCursor; }
  // Hands the cursor over to a caller that drives it itself from now on (a
  // dataset over the result). The result frees its own row buffer and
  // keeps what the cursor reads through (its WHERE filter, its session),
  // so it must outlive the cursor; only its destructor may be called
  // afterwards. REQUIRES: no row is being edited or inserted.
  std::unique_ptr<TORBLocalCursor> ReleaseCursor();

  // Filters a WHERE condition before it becomes the cursor's SQL filter.
  using TPrepareWhere = std::function<std::unique_ptr<TORBExpression>(std::unique_ptr<TORBExpression>)>;

  // The live result of `query` when `context` asks for live results and
  // the query is a plain view of one table (above), else null: the caller
  // then runs it for a snapshot. `query` is used up only when a result is
  // returned. Errors the query would raise anyway (a table that does not
  // open, 30327 for a qualifier naming another table) are raised.
  static std::unique_ptr<TORBSQLLiveResult> Open(TORBSQLContext& context, TORBQueryExprNode& query,
                                                 const TPrepareWhere& prepare_where);

 private:
  enum class TState { kBrowse, kEdit, kInsert };

  TORBSQLLiveResult();
  void CheckBrowsing() const;
  void CheckChangeable() const;
  // Reads the row the cursor stands on into the buffer; false when it is
  // gone.
  bool ReadCurrent();
  void ForgetValues();
  // Insert: memo and BLOB fields not given take their default texts, the
  // ones the projection hides too.
  void WriteBlobDefaults();

  // Kept alive while the cursor reads through it: the in-memory session of
  // the processor, or a session on another database file.
  std::shared_ptr<TORBBaseSession> FSharedSession;
  std::unique_ptr<TORBLocalSession> FExternalSession;
  std::unique_ptr<TORBExpression> FFilter;
  std::unique_ptr<TORBLocalCursor> FCursor;
  // The cursor's projection: physical field names and result names.
  std::vector<std::u16string> FProjectionFields;
  std::vector<std::u16string> FProjectionNames;
  uint8_t* FBuffer = nullptr;
  TState FState = TState::kBrowse;
  // The buffer holds a row of the view that the result stands on.
  bool FOnRow = false;
  // After a Delete: the buffer holds the row that followed, which the next
  // call of Next gives without moving.
  bool FPending = false;
  // Where the result stood when Insert began, to return there on Cancel.
  TORBCursorPosition FInsertFrom{};
  bool FInsertFromRow = false;
  bool FInsertFromPending = false;
  // Insert: the columns SetValue gave a value.
  std::vector<bool> FGiven;
  mutable std::vector<TORBVariant> FValues;
  mutable std::vector<bool> FValueRead;
};

}  // namespace orb
