#pragma once

// UPDATE and DELETE. Both find their rows through a cursor of the table
// whose SQL filter is the statement's WHERE condition (so the record
// search serves it from indexes as it serves queries), note the record IDs
// of every matching row first, then change the rows one by one: a row an
// UPDATE moves within an index is never met again.
//
// Outside a transaction the table's write lock (ltRW, and ltXIRW when it
// can be had) is held for the whole row loop, which runs as one batch
// update: a failing row cancels the batch, so the table is left as it
// was. Only the taking of the lock is retried, never the rows. Inside a
// transaction no table lock is taken and the rows stay with the
// transaction.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/sql/sql_ddl.h"
#include "engine/sql/sql_subquery.h"

namespace orb {

// Error codes of UPDATE and DELETE.
inline constexpr int32_t kErrUpdateTableExpected = 30217;
inline constexpr int32_t kErrUpdateSetExpected = 30220;
inline constexpr int32_t kErrUpdateEqualExpected = 30221;
inline constexpr int32_t kErrUpdateSeparator = 30222;
inline constexpr int32_t kErrUpdateEnd = 30223;
inline constexpr int32_t kErrDeleteEnd = 30224;
inline constexpr int32_t kErrUpdateRowParenthesis = 30494;
inline constexpr int32_t kErrUpdateRowEqual = 30495;
inline constexpr int32_t kErrModifyTableLocked = 20223;
inline constexpr int32_t kErrDeleteFromExpected = 30184;

// A table as UPDATE and DELETE name it: [ MEMORY ] table [ [ AS ] alias ]
// [ PASSWORD 'text' ].
struct TORBSQLTableReference {
  TORBDDLTableName FTable;
  std::u16string FAlias;
  std::u16string FPassword;
};

// The base of UPDATE and DELETE: the table reference, the WHERE condition
// and the locked, batched row loop.
class TORBSQLRowsStatement : public TORBDDLTableStatement {
 public:
  using TORBDDLTableStatement::TORBDDLTableStatement;
  ~TORBSQLRowsStatement() override;

  TORBSQLTableReference FReference;
  // Null without WHERE.
  std::unique_ptr<TORBExpression> FWhere;

 protected:
  // `end_code` when the command ends before the name.
  void ParseReference(int32_t name_code, int32_t end_code);
  // WHERE search condition, from the current token.
  void ParseWhere(int32_t end_code);
  // Opens the table, binds the WHERE condition (and `bind` the statement's
  // other expressions) to its cursor, notes the matching rows (calling
  // `note` on each as it is found, before any is changed, when
  // `note_reads`) and calls `change` on each, the cursor's current buffer
  // holding the row; counts them in FRowsAffected.
  template <typename Bind, typename Note, typename Change>
  void ChangeRows(TORBSQLContext& context, bool note_reads, Bind&& bind, Note&& note, Change&& change);
  // ChangeRows on the open `cursor`.
  template <typename Bind, typename Note, typename Change>
  void ChangeRowsOf(TORBLocalCursor& cursor, TORBSQLContext& context, bool note_reads, Bind&& bind, Note&& note,
                    Change&& change);
};

class TORBSQLUpdate : public TORBSQLRowsStatement {
 public:
  using TORBSQLRowsStatement::TORBSQLRowsStatement;
  ~TORBSQLUpdate() override;
  void Parse() override;
  void ExecSQL(TORBSQLContext& context) override;

  // The SET targets (qualifier dropped) and their values, which read the
  // row being changed: every value is computed before any is written.
  std::vector<std::u16string> FFieldNames;
  std::vector<std::unique_ptr<TORBExpression>> FFieldValues;
  // SET ( columns ) = ( subquery ): the subquery, run for each row.
  bool FIsFieldValuesSubquery = false;
  TToken FSubqueryStart;
  std::unique_ptr<TORBSQLSubquery> FRowSubquery;
};

class TORBSQLDelete : public TORBSQLRowsStatement {
 public:
  using TORBSQLRowsStatement::TORBSQLRowsStatement;
  void Parse() override;
  void ExecSQL(TORBSQLContext& context) override;
};

}  // namespace orb
