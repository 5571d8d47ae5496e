#pragma once

// The query-expression statement: every SELECT, with or without set
// operations, and the source of INSERT ... SELECT. Parse reads the whole
// grammar into a tree (set operations with ALL and CORRESPONDING [BY],
// joins of every kind, comma joins, parenthesised joins and subqueries in
// FROM); ExecSQL plans a SELECT into operators (sql_operator.h; a FROM
// with joins or subqueries through sql_planner.h), runs them and keeps the
// rows as the statement's result. Set operations run over the rows of
// their SELECTs (sql_set_operator.h, sql_query_expression.cc).
//
// Besides the dialect's own forms it reads LIMIT n [OFFSET m] at the end
// of a query expression (as TOP), and a SELECT without FROM (one row).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_result.h"

namespace orb {

class TORBLocalSession;
class TORBSQLOperator;
class TORBSQLTableScan;

// Error codes of the query statements.
inline constexpr int32_t kErrSelectBlank = 30155;
inline constexpr int32_t kErrSelectToken = 30156;
inline constexpr int32_t kErrTopInteger = 30158;
inline constexpr int32_t kErrTopFirstInteger = 30159;
inline constexpr int32_t kErrSelectExpression = 30160;
inline constexpr int32_t kErrPseudonymExpected = 30162;
inline constexpr int32_t kErrSelectItemExpected = 30163;
inline constexpr int32_t kErrSelectListExpected = 30164;
inline constexpr int32_t kErrIntoTableExpected = 30165;
inline constexpr int32_t kErrUsingParenthesis = 30167;
inline constexpr int32_t kErrJoinExpected = 30175;
inline constexpr int32_t kErrJoinTableExpected = 30176;
inline constexpr int32_t kErrPasswordExpected = 30178;
inline constexpr int32_t kErrParenthesisReference = 30179;
inline constexpr int32_t kErrFromTableExpected = 30180;
inline constexpr int32_t kErrGroupByExpected = 30185;
inline constexpr int32_t kErrSortToken = 30186;
inline constexpr int32_t kErrSortField = 30187;
inline constexpr int32_t kErrOrderByExpected = 30188;
inline constexpr int32_t kErrSortSeparator = 30189;
inline constexpr int32_t kErrSortSpecAfterComma = 30190;
inline constexpr int32_t kErrSortSpecExpected = 30191;
inline constexpr int32_t kErrCorrespondingParenthesis = 30193;
inline constexpr int32_t kErrSelectExpected = 30194;
inline constexpr int32_t kErrOrderByColumnNotFound = 30195;
inline constexpr int32_t kErrOrderByNumber = 20243;
inline constexpr int32_t kErrGroupByField = 20245;
inline constexpr int32_t kErrQueryEnd = 20260;
inline constexpr int32_t kErrUnionInto = 20272;
inline constexpr int32_t kErrFieldListName = 10406;
inline constexpr int32_t kErrFieldListStart = 10408;
inline constexpr int32_t kErrGroupByNotColumn = 10409;
inline constexpr int32_t kErrGroupBySeparator = 10410;
// Queries and bracketed joins nested deeper than kMaxQueryNesting.
inline constexpr int32_t kErrQueryTooDeep = 30628;
inline constexpr int32_t kMaxQueryNesting = 128;
// Set operations in one statement (each is an operator over the next:
// 31110 past this).
inline constexpr int32_t kMaxSetOperations = 1000;

struct TORBQueryExprNode;
class TORBSQLOperator;

// One entry of a select list.
struct TORBSelectListItem {
  std::u16string FTableName;
  bool FAllFields = false;  // * or t.*
  std::u16string FFieldName;
  bool FIsExpression = false;
  bool FIsDuplicatedField = false;
  std::unique_ptr<TORBExpression> FValueExpr;
  std::u16string FPseudonym;
  // The alias was written in the query (not made up for a repeated
  // column); only such an alias stands for the item in WHERE, HAVING, ON.
  bool FPseudonymWritten = false;
  // The item's first token in the lexer's command, to read its expression
  // again.
  int32_t FTokenNo = -1;
};

// One ORDER BY entry: a column (optionally qualified), a 1-based position
// in the select list, or an expression.
struct TORBSortSpecification {
  std::u16string FTableName;
  std::u16string FColumnName;
  int32_t FNumber = 0;
  std::unique_ptr<TORBExpression> FExpr;
  bool FDescending = false;
};

enum TORBJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };
enum TORBTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

// One FROM item.
struct TORBTableReference {
  TORBTableType FTableType = attTable;
  std::u16string FDatabaseName;
  std::u16string FTableName;
  std::u16string FPseudonym;
  std::u16string FPassword;
  bool FInMemory = false;
  bool FNaturalJoin = false;
  TORBJoinType FJoinType = ajtInner;
  std::unique_ptr<TORBTableReference> FLeftTable;
  std::unique_ptr<TORBTableReference> FRightTable;
  std::vector<std::u16string> FUsingFields;
  std::unique_ptr<TORBExpression> FSearchCondition;
  std::unique_ptr<TORBQueryExprNode> FSubQuery;
  int32_t FLineNum = 0;
  int32_t FColumnNum = 0;
};

// One SELECT.
struct TORBSelectSpec {
  bool FDistinct = false;
  int64_t FTopRowCount = -1;
  int64_t FFirstRowNo = -1;
  std::vector<TORBSelectListItem> FSelectList;
  bool FHasInto = false;
  std::u16string FIntoTable;
  std::u16string FIntoDatabase;
  bool FIntoMemory = false;
  bool FIntoImmediate = false;
  std::vector<std::unique_ptr<TORBTableReference>> FFromTables;
  std::unique_ptr<TORBExpression> FSearchCondition;
  std::vector<std::unique_ptr<TORBExpression>> FGroupByFields;
  std::unique_ptr<TORBExpression> FHavingCondition;
  std::vector<TORBSortSpecification> FOrderBy;
  int32_t FLineNum = 0;
  int32_t FColumnNum = 0;
};

enum TORBQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

// A query expression: a SELECT or a set operation of two.
struct TORBQueryExprNode {
  TORBQueryExprType FNodeType = qetSelect;
  std::unique_ptr<TORBQueryExprNode> FLeft;
  std::unique_ptr<TORBQueryExprNode> FRight;
  bool FAll = false;
  bool FCorresponding = false;
  std::vector<std::u16string> FCorrespondingFields;
  std::unique_ptr<TORBSelectSpec> FSelect;
  // Written in brackets.
  bool FBracketed = false;
  // ORDER BY and LIMIT of a whole set operation.
  std::vector<TORBSortSpecification> FOrderBy;
  int64_t FLimit = -1;
  int64_t FOffset = -1;
  int32_t FLineNum = 0;
  int32_t FColumnNum = 0;
};

// The plan text as rows of one column PLAN, a line a row.
std::unique_ptr<TORBSQLResult> PlanRows(const std::string& plan);

// Opens `root`, reads its rows to the end (the first columns.size()
// columns of each) and closes it; a column of unknown type takes the type
// of its first value. `plan` gives the result's plan text.
std::unique_ptr<TORBSQLResult> ReadAllRows(TORBSQLOperator& root, std::vector<TORBSQLColumn> columns,
                                           const std::function<std::string()>& plan);

// A session on the other database file `ref` names ("file".table, with
// its PASSWORD), shared or exclusive as the statement's own session.
std::unique_ptr<TORBLocalSession> OpenOtherDatabase(const TORBSQLContext& context, const TORBTableReference& ref);

class TORBSQLQuery : public TORBSQLCommand, private TORBSQLHeldTable {
 public:
  explicit TORBSQLQuery(TORBLexer& lexer);
  ~TORBSQLQuery() override;

  // The whole command is one query expression (20260 otherwise).
  void Parse() override;
  // A query expression from the current token on, leaving the lexer after
  // it (INSERT ... SELECT).
  void ParseSource();
  // Runs the query: its rows become FResult, or with INTO fill the table
  // (FRowsAffected rows). With TORBSQLContext::FKeepPlans a lone SELECT
  // over one table keeps its plan to run again.
  void ExecSQL(TORBSQLContext& context) override;
  bool CanRunAgain() const override { return FPlan != nullptr; }
  // Opens the kept plan's table again; false when its structure changed.
  bool ReadyToRunAgain(TORBSQLContext& context) override;
  // Runs the query and hands back its rows, for a statement that reads a
  // query (INTO refused by the caller).
  std::unique_ptr<TORBSQLResult> Run(TORBSQLContext& context);
  // Runs one query expression of this statement: a SELECT, or a set
  // operation over the SELECTs below it, with the ORDER BY and LIMIT of
  // the whole. REQUIRES: `node` belongs to this statement and has not run.
  std::unique_ptr<TORBSQLResult> RunQueryExpression(TORBSQLContext& context, TORBQueryExprNode& node);
  // A query expression in brackets from the current token (a subquery),
  // leaving the lexer after its ")".
  void ParseSubquery();
  // The operators of the parsed query, unopened; `visible` tells how many
  // of the root's first columns are the result. REQUIRES: called once.
  std::unique_ptr<TORBSQLOperator> Plan(TORBSQLContext& context, size_t& visible);

  std::unique_ptr<TORBQueryExprNode> FRootNode;
  std::unique_ptr<TORBSQLResult> FResult;
  // Run gives the plan (one text column PLAN, a line a row) instead of
  // running the query.
  bool FExplainOnly = false;

 private:
  std::unique_ptr<TORBQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TORBQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TORBQueryExprNode> ParseQueryPrimary();
  void ParseSetOperationTail(TORBQueryExprNode& node);
  std::unique_ptr<TORBSelectSpec> ParseSelect();
  void ParseTop(TORBSelectSpec& select);
  void ParseSelectList(TORBSelectSpec& select);
  void ParseInto(TORBSelectSpec& select);
  std::unique_ptr<TORBTableReference> ParseTableReference();
  std::unique_ptr<TORBTableReference> ParseTablePrimary();
  void ParseTableName(TORBTableReference& ref);
  bool ParseJoin(std::unique_ptr<TORBTableReference>& left);
  std::vector<std::u16string> ParseColumnList(int32_t parenthesis_code);
  void ParseGroupBy(TORBSelectSpec& select);
  // In WHERE, HAVING and the ON conditions of FROM, an unqualified field
  // named (case-insensitively) as a written select-list alias becomes a
  // fresh copy of that item's value: its column, or its expression read
  // again from its tokens. The alias wins over a table column of the same
  // name; with two items of one alias the first counts.
  void ReplacePseudonyms(TORBSelectSpec& select);
  void ParseOrderBy(std::vector<TORBSortSpecification>& specs);
  bool ParseLimit(TORBQueryExprNode& node);
  bool LimitAhead() const;
  // A direct alias: a plain, quoted or bracketed name that starts no
  // clause.
  bool AliasAhead() const;
  int64_t ParseCount(int32_t code);
  std::unique_ptr<TORBExpression> ParseCondition();
  std::unique_ptr<TORBExpression> ParseValue();

  std::unique_ptr<TORBSQLResult> RunSelect(TORBSQLContext& context, TORBSelectSpec& select);
  // The operator of a set-operation node: its inputs' rows combined,
  // ordered and cut when the node has ORDER BY (root only, or with a
  // limit) or LIMIT.
  std::unique_ptr<TORBSQLOperator> BuildSetOperation(TORBSQLContext& context, TORBQueryExprNode& node, bool root);
  // A leaf over the table `ref` names (in another database file when it
  // names one).
  std::unique_ptr<TORBSQLTableScan> OpenTableLeaf(TORBSQLContext& context, TORBTableReference& ref);
  std::unique_ptr<TORBSQLOperator> PlanSelect(TORBSQLContext& context, TORBSelectSpec& select, size_t& visible);
  void FillInto(TORBSQLContext& context, const TORBSelectSpec& select, TORBSQLResult& result);

  // Bounds the parser's recursion: raises 30628 past kMaxQueryNesting.
  class TNestingScope;
  int32_t FNesting = 0;
  // Set operations parsed so far (31110 past kMaxSetOperations).
  int32_t FSetOperations = 0;
  std::unique_ptr<TORBQueryExprNode> NewSetOperation(TORBQueryExprType type);

  // Sessions on other database files named in FROM, closed with the
  // statement.
  std::vector<std::unique_ptr<TORBLocalSession>> FExternalDatabases;

  // Whether the plan of this run is to be kept (set by ExecSQL for the
  // root SELECT).
  bool KeepsPlan(const TORBSQLContext& context) const;
  bool FKeepingPlan = false;
  // The command holds a subquery or ROWNUM (TokensAllowRunAgain).
  bool FHasSubquery = false;
  // The leaf PlanSelect made for a single table.
  TORBSQLTableScan* FLastScan = nullptr;
  // A kept plan: its operators, the scan at its leaf (the table closed
  // between runs) and the result's columns.
  std::unique_ptr<TORBSQLOperator> FPlan;
  TORBSQLTableScan* FPlanScan = nullptr;
  std::vector<TORBSQLColumn> FPlanColumns;
  // The plan's text as its first run gave it (the choices stay those).
  std::string FPlanText;
  // After a run: inside a transaction, when the idle-cursor rules allow,
  // the kept plan's table stays open until the context wants it back
  // (FHeldBy set); otherwise it is closed.
  void ReleaseOrHold(TORBSQLContext& context);
  void ReleaseHeld() override;
  TORBSQLContext* FHeldBy = nullptr;
};

}  // namespace orb
