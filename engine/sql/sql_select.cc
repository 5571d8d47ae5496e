/*
 * Parses a query statement into a tree of query-expression nodes, with one select spec per SELECT,
 * and plans each SELECT as a chain of operators whose rows are read into a snapshot result.
 * ParseQueryExpression handles UNION and EXCEPT, ParseQueryTerm binds INTERSECT tighter,
 * ParseQueryPrimary reads a bracketed expression or a SELECT, and ParseSelect reads the clauses
 * and then rewrites aliases. ExecSQL tries a live result first and otherwise calls
 * RunQueryExpression. PlanSelect stacks a leaf (scan, joins or one row), projection or grouping,
 * DISTINCT, sort and limit. A plan over a single table may be kept for reruns.
 */
#include "engine/sql/sql_select.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/local_cursor.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/sql_names.h"
#include "engine/expr/sql_params.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_live_result.h"
#include "engine/sql/sql_join.h"
#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_planner.h"
#include "engine/sql/sql_subquery.h"
#include "engine/sql/sql_sort.h"
#include "engine/sql/sql_value_probe.h"

namespace orb {

namespace {

// SqlNameUpper folds both names, so the case of the letters never matters in name comparisons.
bool SameName(std::u16string_view a, std::u16string_view b) { return SqlNameUpper(a) == SqlNameUpper(b); }

[[noreturn]] void RaiseNotSupported(std::u16string_view statement, int32_t line, int32_t column) {
  RaiseORB(kErrSQLNotSupported, "SQL statement '%s' is not supported yet (line %d, column %d)",
           FormatArgs{std::u16string(statement), line, column});
}

// A token that may stand as a direct alias or a name in a column list:
// a quoted or bracketed name, or a plain word (not an operator symbol).
bool IsWordToken(const TToken& token) {
  // A quoted or bracketed token counts whatever its text is. A plain string token counts only when
  // its first character is an underscore, a letter, or any character at or above 0x80, so symbols
  // like `*` or `-` never become aliases.
  if (token.TokenType == tktQuotedString || token.TokenType == tktBracketedString) return true;
  if (token.TokenType != tktString || token.Text.empty()) return false;
  const char16_t c = token.Text[0];
  return c == u'_' || c >= 0x80 || (c < 0x80 && std::isalpha(static_cast<int>(c)));
}

// Raises 20272 when a SELECT below a set operation has INTO.
void CheckNoIntoBelow(const TORBQueryExprNode& node) {
  // Recurses down both sides of every set operation. Only the leaves hold SELECTs, and the first
  // leaf with INTO raises.
  if (node.FNodeType == qetSelect) {
    if (node.FSelect->FHasInto)
      RaiseORB(kErrUnionInto,
               "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) "
               "instead");
    return;
  }
  CheckNoIntoBelow(*node.FLeft);
  CheckNoIntoBelow(*node.FRight);
}

// `field BETWEEN low AND high` with numeric constants as the two
// comparisons it stands for, so that the record search can make an index
// range of them (it takes comparisons only). Nulls come out alike: both
// forms are unknown for a null field.
std::unique_ptr<TORBExprNode> SplitBetween(std::unique_ptr<TORBExprNode> node) {
  // All of these must hold, or the node comes back untouched: three children, a field first, two
  // numeric constants, and a boolean node, which the cast checks. E.g. `a BETWEEN 1 AND 5` becomes
  // `a >= 1 AND a <= 5`.
  const bool numeric_bounds = node->Operator == doBETWEEN && node->ChildCount() == 3 && node->Child(0)->IsField() &&
                              node->Child(1)->IsConst() && node->Child(2)->IsConst() &&
                              node->Child(1)->Value.IsNumericDataType() && node->Child(2)->Value.IsNumericDataType() &&
                              dynamic_cast<TORBExprNodeBoolean*>(node.get()) != nullptr;
  if (!numeric_bounds) return node;
  auto* field = static_cast<TORBExprNodeField*>(node->Child(0));
  auto low = std::make_unique<TORBExprNodeComparison>(doGE, true);
  // The low comparison gets a new field node built from the same table and field names, because
  // the original field node moves into the high comparison below.
  low->AddChild(std::make_unique<TORBExprNodeField>(field->TableName(), field->FieldName()));
  low->AddChild(std::move(node->Children[1]));
  auto high = std::make_unique<TORBExprNodeComparison>(doLE, true);
  high->AddChild(std::move(node->Children[0]));
  high->AddChild(std::move(node->Children[2]));
  auto both = std::make_unique<TORBExprNodeBoolean>(doAND);
  both->AddChild(std::move(low));
  both->AddChild(std::move(high));
  return both;
}

// The parameters below `node` shape the result (a computed column takes
// its type and size from its first value): a statement kept parsed reads
// itself again when one of them changes.
void MarkResultParams(const TORBExprNode* node) {
  if (node == nullptr) return;
  // The walk goes into every child, so a parameter nested at any depth is marked.
  if (const auto* param = dynamic_cast<const TORBExprNodeParam*>(node)) param->Param().FValueUsed = true;
  for (const auto& child : node->Children) MarkResultParams(child.get());
}

// Splits BETWEENs only at the top of a WHERE: in each operand of a root AND, or in the root
// itself. A BETWEEN under OR, NOT or a nested expression stays as written.
std::unique_ptr<TORBExpression> SplitBetweens(std::unique_ptr<TORBExpression> where) {
  TORBExprNode* root = where->Root();
  if (root->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(root) != nullptr) {
    std::vector<std::unique_ptr<TORBExprNode>> parts;
    for (auto& child : root->Children) {
      std::unique_ptr<TORBExprNode> part = SplitBetween(std::move(child));
      // A split comes back as an AND, and its two comparisons are lifted into the root's own
      // operand list so the root stays one flat AND. E.g. `x = 1 AND a BETWEEN 1 AND 5` ends with
      // three operands.
      if (part->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(part.get()) != nullptr) {
        for (auto& inner : part->Children) parts.push_back(std::move(inner));
        // The children have been moved out, so the emptied AND node is left with no entries before
        // it is destroyed.
        part->Children.clear();
      } else {
        parts.push_back(std::move(part));
      }
    }
    root->Children = std::move(parts);
    return where;
  }
  // A root that is neither an AND nor a BETWEEN passes through unchanged.
  if (root->Operator != doBETWEEN) return where;
  // The root itself: a new expression around the split.
  auto single = std::make_unique<TORBExprNodeBoolean>(doBETWEEN);
  single->Children = std::move(root->Children);
  root->Children.clear();
  std::unique_ptr<TORBExprNode> split = SplitBetween(std::move(single));
  return std::make_unique<TORBExpression>(std::move(split));
}

}  // namespace

TORBSQLQuery::TORBSQLQuery(TORBLexer& lexer) : TORBSQLCommand(lexer) {}

TORBSQLQuery::~TORBSQLQuery() {
  // Detaches from the context that holds this query's open table before anything else goes, so the
  // context keeps no pointer to this query.
  if (FHeldBy != nullptr) FHeldBy->Unhold(this);
  FResult.reset();
  for (auto& session : FExternalDatabases) {
    // Each session opened for a `db.table` reference is disconnected. A failure is swallowed, so
    // the destructor never throws and the remaining sessions are still disconnected.
    try {
      session->SetConnected(false);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// Parsing

void TORBSQLQuery::Parse() {
  if (AtEnd()) RaiseORB(kErrSelectBlank, "Blank SQL command");
  // This is decided before parsing. A statement whose tokens forbid a rerun is treated as having a
  // subquery, which later stops KeepsPlan from keeping its operators.
  FHasSubquery = !TokensAllowRunAgain();
  ParseSource();
  if (!AtEnd())
    RaiseORB(kErrQueryEnd, "End of SQL command expected, but '%s' found at line %d, column %d",
             FormatArgs{FToken.Text, FToken.LineNum, FToken.ColumnNum});
}

// Reads one primary: a SELECT or a bracketed expression. It does not check for the end of the
// command, so the caller continues after the subquery.
void TORBSQLQuery::ParseSubquery() { FRootNode = ParseQueryPrimary(); }

void TORBSQLQuery::ParseSource() {
  FRootNode = ParseQueryExpression();
  // A lone SELECT may keep INTO. Under a set operation every leaf is checked and INTO is refused.
  if (FRootNode->FNodeType != qetSelect) CheckNoIntoBelow(*FRootNode);
}

std::unique_ptr<TORBExpression> TORBSQLQuery::ParseCondition() {
  auto expression = std::make_unique<TORBExpression>();
  // The expression parser moves the lexer on its own. Reading the current token back keeps FToken
  // at the token where the expression ended; ParseValue does the same.
  expression->ParseForBooleanExpression(FLex);
  FLex.GetCurrentToken(FToken);
  return expression;
}

std::unique_ptr<TORBExpression> TORBSQLQuery::ParseValue() {
  auto expression = std::make_unique<TORBExpression>();
  expression->ParseForValueExpression(FLex);
  FLex.GetCurrentToken(FToken);
  return expression;
}

std::unique_ptr<TORBQueryExprNode> TORBSQLQuery::ParseQueryExpression() {
  std::unique_ptr<TORBQueryExprNode> left = ParseQueryTerm();
  // UNION and EXCEPT (also spelt MINUS) bind left to right at the lowest precedence: each new node
  // takes the tree built so far as its left side. E.g. `A UNION B EXCEPT C` becomes `(A UNION B)
  // EXCEPT C`.
  while (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwMINUS)) {
    std::unique_ptr<TORBQueryExprNode> node = NewSetOperation(IsWord(rwUNION) ? qetUnion : qetExcept);
    Next();
    ParseSetOperationTail(*node);
    node->FLeft = std::move(left);
    node->FRight = ParseQueryTerm();
    left = std::move(node);
  }
  // The ORDER BY read with the right-most SELECT orders the whole set
  // operation, unless that SELECT is in brackets with a TOP or LIMIT of
  // its own: its order picks the rows it keeps.
  if (left->FNodeType != qetSelect && left->FOrderBy.empty()) {
    // Following right children reaches the last term read, because each set-operation node holds
    // the latest term on its right.
    TORBQueryExprNode* rightmost = left->FRight.get();
    while (rightmost->FNodeType != qetSelect) rightmost = rightmost->FRight.get();
    TORBSelectSpec& last = *rightmost->FSelect;
    if (!rightmost->FBracketed || (last.FTopRowCount < 0 && last.FFirstRowNo < 0)) {
      left->FOrderBy = std::move(last.FOrderBy);
      // The moved-from vector is cleared so the SELECT is left with no order of its own.
      last.FOrderBy.clear();
    }
  }
  if (IsWord(rwORDER)) {
    // An ORDER BY read here replaces any order read before or moved up. A lone SELECT keeps it in
    // its spec, and a set operation keeps it on the node.
    auto& specs = left->FNodeType == qetSelect ? left->FSelect->FOrderBy : left->FOrderBy;
    specs.clear();
    ParseOrderBy(specs);
  }
  // LIMIT applies to whatever `left` is: on a SELECT it becomes the top count and first row, on a
  // set operation the node's limit and offset.
  if (LimitAhead()) ParseLimit(*left);
  return left;
}

std::unique_ptr<TORBQueryExprNode> TORBSQLQuery::ParseQueryTerm() {
  std::unique_ptr<TORBQueryExprNode> left = ParseQueryPrimary();
  // INTERSECT binds tighter because whole terms are built here before the outer loop joins them.
  // E.g. `A UNION B INTERSECT C` parses as `A UNION (B INTERSECT C)`.
  while (IsWord(rwINTERSECT)) {
    std::unique_ptr<TORBQueryExprNode> node = NewSetOperation(qetIntersect);
    Next();
    ParseSetOperationTail(*node);
    node->FLeft = std::move(left);
    node->FRight = ParseQueryPrimary();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TORBQueryExprNode> TORBSQLQuery::NewSetOperation(TORBQueryExprType type) {
  // The counter covers the whole statement, including nested brackets, and is checked before the
  // node is built.
  if (++FSetOperations > kMaxSetOperations)
    RaiseORB(kErrSQLTooManySetOperations,
             "Too many set operations in one statement. Maximum is %d (line %d, column %d)",
             FormatArgs{kMaxSetOperations, FToken.LineNum, FToken.ColumnNum});
  auto node = std::make_unique<TORBQueryExprNode>();
  node->FNodeType = type;
  // The position of the set-operation keyword is kept for errors about this node.
  node->FLineNum = FToken.LineNum;
  node->FColumnNum = FToken.ColumnNum;
  return node;
}

void TORBSQLQuery::ParseSetOperationTail(TORBQueryExprNode& node) {
  // The order is fixed: ALL, then CORRESPONDING, then an optional BY with a bracketed column list.
  // CORRESPONDING without BY leaves the field list empty.
  if (IsWord(rwALL)) {
    node.FAll = true;
    Next();
  }
  if (!IsWord(rwCORRESPONDING)) return;
  node.FCorresponding = true;
  Next();
  if (!IsWord(rwBY)) return;
  Next();
  node.FCorrespondingFields = ParseColumnList(kErrCorrespondingParenthesis);
}

class TORBSQLQuery::TNestingScope {
 public:
  // Each ParseQueryPrimary and ParseTablePrimary call counts one level, and the destructor gives
  // it back when the scope ends. This bounds recursion on deeply bracketed input.
  explicit TNestingScope(TORBSQLQuery& query) : FQuery(query) {
    if (++FQuery.FNesting > kMaxQueryNesting)
      RaiseORB(kErrQueryTooDeep, "Query is nested too deeply. Maximum depth is %d at line %d, column %d",
               FormatArgs{kMaxQueryNesting, FQuery.FToken.LineNum, FQuery.FToken.ColumnNum});
  }
  ~TNestingScope() { --FQuery.FNesting; }
  TNestingScope(const TNestingScope&) = delete;
  TNestingScope& operator=(const TNestingScope&) = delete;

 private:
  TORBSQLQuery& FQuery;
};

std::unique_ptr<TORBQueryExprNode> TORBSQLQuery::ParseQueryPrimary() {
  TNestingScope nesting(*this);
  // A bracket here holds a full query expression, so brackets can nest set operations and carry
  // their own ORDER BY and LIMIT.
  if (FToken.TokenType == tktLeftParenthesis) {
    Next();
    std::unique_ptr<TORBQueryExprNode> inner = ParseQueryExpression();
    if (FToken.TokenType != tktRightParenthesis)
      RaiseExpected(kErrSelectExpected, "Token ')' expected", kErrSelectExpected);
    Next();
    // FBracketed lets the enclosing ParseQueryExpression tell a bracketed SELECT with its own TOP
    // or LIMIT apart from a bare one when it moves ORDER BY up.
    inner->FBracketed = true;
    return inner;
  }
  if (!IsWord(rwSELECT)) {
    if (AtEnd()) RaiseEnd(kErrSelectExpected);
    RaiseORB(kErrSelectExpected, "Token '%s' expected, but '%s' found at line %d, column %d",
             FormatArgs{std::string("SELECT"), FToken.Text, FToken.LineNum, FToken.ColumnNum});
  }
  auto node = std::make_unique<TORBQueryExprNode>();
  node->FLineNum = FToken.LineNum;
  node->FColumnNum = FToken.ColumnNum;
  node->FSelect = ParseSelect();
  return node;
}

std::unique_ptr<TORBSelectSpec> TORBSQLQuery::ParseSelect() {
  auto select = std::make_unique<TORBSelectSpec>();
  select->FLineNum = FToken.LineNum;
  select->FColumnNum = FToken.ColumnNum;
  Next();  // SELECT
  // ALL is accepted and ignored. DISTINCT sets the flag that PlanSelect reads later.
  if (IsWord(rwALL)) {
    Next();
  } else if (IsWord(rwDISTINCT)) {
    select->FDistinct = true;
    Next();
  }
  if (IsWord(rwTOP)) ParseTop(*select);
  ParseSelectList(*select);
  if (IsWord(rwINTO)) ParseInto(*select);
  // FROM may be left out: the select list is computed once.
  if (IsWord(rwFROM)) {
    Next();
    for (;;) {
      // Comma-separated references are kept as a list, and each may carry its own chain of joins.
      select->FFromTables.push_back(ParseTableReference());
      if (FToken.TokenType != tktComma) break;
      Next();
    }
  }
  // The WHERE token is kept so that an aggregate found after alias replacement is reported at the
  // WHERE keyword.
  TToken where_token;
  if (IsWord(rwWHERE)) {
    where_token = FToken;
    Next();
    select->FSearchCondition = ParseCondition();
  }
  if (IsWord(rwGROUP)) {
    Next();
    if (!IsWord(rwBY)) RaiseExpected(kErrGroupByExpected, "Token 'BY' expected", kErrGroupByExpected);
    Next();
    ParseGroupBy(*select);
  }
  if (IsWord(rwHAVING)) {
    Next();
    select->FHavingCondition = ParseCondition();
  }
  // Aliases are replaced only after WHERE, GROUP BY and HAVING have been read, and before ORDER
  // BY. PlanSelect matches ORDER BY names against result columns by itself.
  ReplacePseudonyms(*select);
  // WHERE is tested row by row: an aggregate there (written, or brought
  // in by an alias) has no group to count.
  if (select->FSearchCondition && select->FSearchCondition->IsAggregated())
    RaiseORB(kErrSQLAggregateInWhere, "Aggregate functions cannot be used in WHERE (line %d, column %d)",
             FormatArgs{where_token.LineNum, where_token.ColumnNum});
  if (IsWord(rwORDER)) ParseOrderBy(select->FOrderBy);
  return select;
}

// Reads a non-negative count from an integer literal or from a numeric parameter. Anything else, a
// negative value or a fraction raises `code`. E.g. `10` gives 10, a parameter of 2.0 gives 2, and
// 2.5 fails.
int64_t TORBSQLQuery::ParseCount(int32_t code) {
  int64_t value = -1;
  if (FToken.TokenType == tktInt) {
    const std::string text = WideToUtf8(FToken.Text);
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Fewer than 19 digits keeps std::stoll inside int64_t. A longer literal leaves value at -1
    // and is refused.
    if (digits && text.size() < 19) value = std::stoll(text);
  } else if (FToken.TokenType == tktParameter && FToken.ParamValue && !ParamValueUsed(FToken).IsNull() &&
             FToken.ParamValue->IsNumericDataType()) {
    const double d = FToken.ParamValue->AsDouble();
    if (d >= 0 && d == static_cast<double>(static_cast<int64_t>(d))) value = static_cast<int64_t>(d);
  }
  if (value < 0) RaiseExpected(code, "Integer expected", code);
  Next();
  return value;
}

void TORBSQLQuery::ParseTop(TORBSelectSpec& select) {
  Next();  // TOP
  // `TOP n, m` stores the second count in FFirstRowNo. A comma not followed by an integer or
  // parameter is left for the select list.
  select.FTopRowCount = ParseCount(kErrTopInteger);
  if (FToken.TokenType == tktComma) {
    TToken after;
    FLex.LookNextToken(after);
    if (after.TokenType == tktInt || after.TokenType == tktParameter) {
      Next();
      select.FFirstRowNo = ParseCount(kErrTopFirstInteger);
    }
  }
}

// A word right after an item is an alias unless it starts `LIMIT n`, so `SELECT a LIMIT 5` does
// not take LIMIT as an alias.
bool TORBSQLQuery::AliasAhead() const { return IsWordToken(FToken) && !LimitAhead(); }

void TORBSQLQuery::ParseSelectList(TORBSelectSpec& select) {
  // An empty select list is refused before the loop. Inside the loop, an item after a comma must
  // not be FROM or the end.
  if (AtEnd() || IsWord(rwFROM) || IsWord(rwINTO))
    RaiseExpected(kErrSelectListExpected, "Field list expected", kErrSelectListExpected);
  for (bool first = true;; first = false) {
    if (!first && (AtEnd() || IsWord(rwFROM)))
      RaiseExpected(kErrSelectItemExpected, "Field name expected", kErrSelectItemExpected);
    TORBSelectListItem item;
    // The token number lets ReplacePseudonyms parse an aliased expression a second time from the
    // same place.
    const int32_t at = FLex.GetCurrentTokenNo();
    item.FTokenNo = at;
    const TSQLCommand& command = FLex.Command(FLex.CurrentCommandNo());
    // Reads tokens of the current command by absolute position without moving the lexer. Returns
    // null past the last token.
    const auto token_at = [&](int32_t offset) -> const TToken* {
      const int32_t no = at + offset;
      return no < command.NumTokens ? &command.Tokens[static_cast<size_t>(no)] : nullptr;
    };
    const TToken* dot = token_at(1);
    const TToken* star = token_at(2);
    // A bare `*` takes every column. `name.*` is recognised by looking two tokens ahead and takes
    // that table's columns. Anything else is parsed as an expression.
    if (FToken.TokenType == tktString && FToken.Text == u"*") {
      item.FAllFields = true;
      Next();
    } else if (IsName() && dot != nullptr && dot->TokenType == tktDot && star != nullptr &&
               star->TokenType == tktString && star->Text == u"*") {
      item.FAllFields = true;
      item.FTableName = FToken.Text;
      Next();
      Next();
      Next();
    } else {
      if (IsWord(rwFROM)) RaiseExpected(kErrSelectExpression, "Expression expected", kErrSelectExpression);
      item.FValueExpr = ParseValue();
      MarkResultParams(item.FValueExpr->Root());
      // A plain field keeps its table and field name, so PlanSelect can map it directly to a
      // source column instead of computing it.
      if (item.FValueExpr->IsField()) {
        item.FValueExpr->GetFieldInfo(item.FTableName, item.FFieldName);
      } else {
        item.FIsExpression = true;
      }
      if (IsWord(rwAS)) {
        Next();
        // After AS the alias may be a word or a parameter. Without AS it must be a word that
        // AliasAhead accepts.
        if (!IsWordToken(FToken) && FToken.TokenType != tktParameter)
          RaiseExpected(kErrPseudonymExpected, "Field pseudonym expected", kErrPseudonymExpected);
        item.FPseudonym = TokenText();
        item.FPseudonymWritten = true;
        Next();
      } else if (AliasAhead()) {
        item.FPseudonym = FToken.Text;
        item.FPseudonymWritten = true;
        Next();
      }
    }
    select.FSelectList.push_back(std::move(item));
    if (FToken.TokenType != tktComma) break;
    Next();
  }
  // A plain column named again gets the alias column_n.
  auto& items = select.FSelectList;
  for (size_t i = 0; i < items.size(); ++i) {
    TORBSelectListItem& item = items[i];
    if (item.FAllFields || item.FIsExpression) continue;
    bool repeated = false;
    // Only earlier plain columns count, so the first occurrence keeps its name and each later one
    // is marked as duplicated.
    for (size_t j = 0; j < i && !repeated; ++j)
      repeated = !items[j].FAllFields && !items[j].FIsExpression && SameName(items[j].FFieldName, item.FFieldName);
    if (!repeated) continue;
    item.FIsDuplicatedField = true;
    // A written alias takes precedence. Only a repeat without an alias gets a generated name.
    if (!item.FPseudonym.empty()) continue;
    // Tries suffixes 1, 2, ... until the candidate clashes with no field name or alias in the
    // list. E.g. `SELECT a, a, a` gives a, a_1, a_2. If a_1 were already another item's alias, the
    // repeats would get a_2 and a_3.
    for (int n = 1;; ++n) {
      std::u16string candidate = item.FFieldName + u"_" + Utf8ToWide(std::to_string(n));
      const bool used = std::any_of(items.begin(), items.end(), [&](const TORBSelectListItem& other) {
        return SameName(other.FFieldName, candidate) || SameName(other.FPseudonym, candidate);
      });
      if (!used) {
        item.FPseudonym = std::move(candidate);
        break;
      }
    }
  }
}

void TORBSQLQuery::ParseInto(TORBSelectSpec& select) {
  Next();  // INTO
  select.FHasInto = true;
  // MEMORY and IMMEDIATE are read before the table name. With `db.table` the first name moves into
  // FIntoDatabase.
  if (IsWord(rwMEMORY)) {
    select.FIntoMemory = true;
    Next();
    if (IsWord(rwIMMEDIATE)) {
      select.FIntoImmediate = true;
      Next();
    }
  }
  if (!IsName() && FToken.TokenType != tktParameter)
    RaiseExpected(kErrIntoTableExpected, "Table name expected", kErrIntoTableExpected);
  select.FIntoTable = TokenText();
  Next();
  if (FToken.TokenType == tktDot) {
    Next();
    if (!IsName() && FToken.TokenType != tktParameter)
      RaiseExpected(kErrIntoTableExpected, "Table name expected", kErrIntoTableExpected);
    select.FIntoDatabase = std::move(select.FIntoTable);
    select.FIntoTable = TokenText();
    Next();
  }
}

std::unique_ptr<TORBTableReference> TORBSQLQuery::ParseTableReference() {
  std::unique_ptr<TORBTableReference> ref = ParseTablePrimary();
  // Each call wraps the tree built so far as the left table of a new join, so joins nest to the
  // left: `a JOIN b JOIN c` is `(a JOIN b) JOIN c`.
  while (ParseJoin(ref)) {
  }
  return ref;
}

std::unique_ptr<TORBTableReference> TORBSQLQuery::ParseTablePrimary() {
  TNestingScope nesting(*this);
  auto ref = std::make_unique<TORBTableReference>();
  ref->FLineNum = FToken.LineNum;
  ref->FColumnNum = FToken.ColumnNum;
  if (FToken.TokenType != tktLeftParenthesis) {
    ParseTableName(*ref);
    return ref;
  }
  // "(" starts a subquery when a run of "(" ends in SELECT, else a
  // parenthesised join.
  const TSQLCommand& command = FLex.Command(FLex.CurrentCommandNo());
  int32_t no = FLex.GetCurrentTokenNo();
  while (no < command.NumTokens && command.Tokens[static_cast<size_t>(no)].TokenType == tktLeftParenthesis) ++no;
  const bool subquery = no < command.NumTokens && IsReservedWord(command.Tokens[static_cast<size_t>(no)], rwSELECT);
  if (subquery) {
    ref->FTableType = attSubQuery;
    ref->FSubQuery = ParseQueryPrimary();
    if (IsWord(rwAS)) {
      Next();
      // After AS a subquery alias must be a name. A table alias in ParseTableName may also be a
      // parameter.
      if (!IsName()) RaiseExpected(kErrFromTableExpected, "Table name expected", kErrFromTableExpected);
      ref->FPseudonym = FToken.Text;
      Next();
    } else if (AliasAhead()) {
      ref->FPseudonym = FToken.Text;
      Next();
    }
    return ref;
  }
  Next();  // (
  // A bracketed join must start with a table name, a parameter or another bracket.
  if (!IsName() && FToken.TokenType != tktParameter && FToken.TokenType != tktLeftParenthesis)
    RaiseExpected(kErrParenthesisReference, "Field name expected", kErrParenthesisReference);
  // The inner reference replaces `ref`, so the position recorded for the bracket is not kept.
  ref = ParseTableReference();
  if (FToken.TokenType != tktRightParenthesis)
    RaiseExpected(kErrParenthesisReference, "')' symbol expected", kErrParenthesisReference);
  Next();
  return ref;
}

void TORBSQLQuery::ParseTableName(TORBTableReference& ref) {
  if (IsWord(rwMEMORY)) {
    ref.FInMemory = true;
    Next();
  }
  if (!IsName() && FToken.TokenType != tktParameter)
    RaiseExpected(kErrFromTableExpected, "Table name expected", kErrFromTableExpected);
  // Checked before Next, because only a parameter's text may hold both names.
  const bool parameter = FToken.TokenType == tktParameter;
  ref.FTableName = TokenText();
  Next();
  if (FToken.TokenType == tktDot) {
    Next();
    if (!IsName() && FToken.TokenType != tktParameter)
      RaiseExpected(kErrFromTableExpected, "Table name expected", kErrFromTableExpected);
    ref.FDatabaseName = std::move(ref.FTableName);
    ref.FTableName = TokenText();
    Next();
  } else if (parameter) {
    // A parameter may hold "db"."table".
    const std::u16string& text = ref.FTableName;
    // A parameter value of the form `"db"."table"` is split at `"."` and the outer quotes are
    // stripped. E.g. `"x"."t"` gives database x and table t.
    const size_t split = text.find(u"\".\"");
    if (text.size() > 4 && text.front() == u'"' && text.back() == u'"' && split != std::u16string::npos) {
      ref.FDatabaseName = text.substr(1, split - 1);
      ref.FTableName = text.substr(split + 3, text.size() - split - 4);
    }
  }
  if (IsWord(rwAS)) {
    Next();
    if (!IsName() && FToken.TokenType != tktParameter)
      RaiseExpected(kErrFromTableExpected, "Table name expected", kErrFromTableExpected);
    ref.FPseudonym = TokenText();
    Next();
  } else if (AliasAhead()) {
    ref.FPseudonym = FToken.Text;
    Next();
  }
  // PASSWORD needs a quoted string or a parameter. OpenOtherDatabase uses it when the reference
  // names another database.
  if (IsWord(rwPASSWORD)) {
    Next();
    if (FToken.TokenType != tktQuotedString && FToken.TokenType != tktParameter) {
      if (AtEnd()) RaiseEnd(kErrPasswordExpected);
      RaiseORB(kErrPasswordExpected,
               "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d",
               FormatArgs{FToken.Text, FToken.LineNum, FToken.ColumnNum});
    }
    ref.FPassword = TokenText();
    Next();
  }
}

bool TORBSQLQuery::ParseJoin(std::unique_ptr<TORBTableReference>& left) {
  // Returns false when no join keyword follows, which ends the loop in ParseTableReference.
  if (!IsWord(rwCROSS) && !IsWord(rwNATURAL) && !IsWord(rwINNER) && !IsWord(rwLEFT) && !IsWord(rwRIGHT) &&
      !IsWord(rwFULL) && !IsWord(rwJOIN))
    return false;
  auto join = std::make_unique<TORBTableReference>();
  join->FTableType = attJoinedTable;
  join->FLineNum = FToken.LineNum;
  join->FColumnNum = FToken.ColumnNum;
  bool cross = false;
  if (IsWord(rwCROSS)) {
    cross = true;
    Next();
  } else if (IsWord(rwNATURAL)) {
    join->FNaturalJoin = true;
    Next();
  }
  if (IsWord(rwINNER)) {
    Next();
  } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
    join->FJoinType = IsWord(rwLEFT) ? ajtLeftOuter : (IsWord(rwRIGHT) ? ajtRightOuter : ajtFullOuter);
    Next();
  }
  // OUTER is optional: it may follow LEFT, RIGHT, FULL, INNER or stand alone before JOIN.
  if (IsWord(rwOUTER)) Next();
  if (!IsWord(rwJOIN)) RaiseExpected(kErrJoinExpected, "Token 'JOIN' expected", kErrJoinExpected);
  Next();
  if (AtEnd()) RaiseEnd(kErrJoinTableExpected);
  // CROSS is applied after the type words, so it overrides a LEFT, RIGHT or FULL read after it.
  if (cross) join->FJoinType = ajtCross;
  join->FLeftTable = std::move(left);
  // The right side is a single primary, so a join keyword that follows wraps this whole join
  // instead of nesting to the right.
  join->FRightTable = ParseTablePrimary();
  // With neither ON nor USING, no condition is stored on the join.
  if (IsWord(rwON)) {
    Next();
    join->FSearchCondition = ParseCondition();
  } else if (IsWord(rwUSING)) {
    Next();
    join->FUsingFields = ParseColumnList(kErrUsingParenthesis);
  }
  left = std::move(join);
  return true;
}

// Reads `(name, name, ...)` with at least one name, each a word token. `parenthesis_code` reports
// a missing bracket.
std::vector<std::u16string> TORBSQLQuery::ParseColumnList(int32_t parenthesis_code) {
  if (FToken.TokenType != tktLeftParenthesis)
    RaiseExpected(parenthesis_code, "Token '(' expected", parenthesis_code);
  Next();
  std::vector<std::u16string> names;
  if (!IsWordToken(FToken)) {
    if (AtEnd()) RaiseEnd(kErrFieldListStart);
    RaiseORB(kErrFieldListStart, "Field name expected, but expression '%s...' found at line %d, column %d",
             FormatArgs{FToken.Text, FToken.LineNum, FToken.ColumnNum});
  }
  for (;;) {
    names.push_back(FToken.Text);
    Next();
    if (FToken.TokenType != tktComma) break;
    Next();
    if (!IsWordToken(FToken)) {
      if (AtEnd()) RaiseEnd(kErrFieldListName);
      RaiseUnexpected(kErrFieldListName);
    }
  }
  if (FToken.TokenType != tktRightParenthesis)
    RaiseExpected(parenthesis_code, "Token ')' expected", parenthesis_code);
  Next();
  return names;
}

void TORBSQLQuery::ParseGroupBy(TORBSelectSpec& select) {
  for (;;) {
    const TToken start = FToken;
    std::unique_ptr<TORBExpression> field = ParseValue();
    // GROUP BY accepts plain column references only. The saved start token names the rejected
    // expression in the error.
    if (!field->IsField())
      RaiseORB(kErrGroupByNotColumn, "Field name expected, but expression '%s...' found at line %d, column %d",
               FormatArgs{start.Text, start.LineNum, start.ColumnNum});
    select.FGroupByFields.push_back(std::move(field));
    if (FToken.TokenType != tktComma) break;
    Next();
    if (!IsName()) {
      if (AtEnd()) RaiseEnd(kErrGroupBySeparator);
      RaiseUnexpected(kErrGroupBySeparator);
    }
  }
}

namespace {

// The item value standing for an alias; null for a name that is none.
using TAliasValue = std::function<std::unique_ptr<TORBExprNode>(const std::u16string& name)>;

// Replaces the unqualified fields below `node` that name an alias; a
// replacement is not searched again (an alias may name the column it
// stands for).
void ReplaceAliasFields(TORBExprNode& node, const TAliasValue& value_of) {
  for (std::unique_ptr<TORBExprNode>& child : node.Children) {
    if (!child->IsField()) {
      ReplaceAliasFields(*child, value_of);
      continue;
    }
    const auto& field = static_cast<const TORBExprNodeField&>(*child);
    // A qualified field names a table column, never an alias.
    if (!field.TableName().empty()) continue;
    std::unique_ptr<TORBExprNode> value = value_of(field.FieldName());
    if (!value) continue;
    // The address of the replaced node is kept only to find the CASE parts that pointed at it.
    const TORBExprNode* old = child.get();
    child = std::move(value);
    // CASE keeps its parts also as plain pointers into its children.
    if (auto* node_case = dynamic_cast<TORBExprNodeCase*>(&node)) {
      const auto repoint = [&](TORBExprNode*& part) {
        if (part == old) part = child.get();
      };
      for (TORBExprNode*& part : node_case->FWhenExpressions) repoint(part);
      for (TORBExprNode*& part : node_case->FResultExpressions) repoint(part);
      for (TORBExprNode*& part : node_case->FCoalesceNodes) repoint(part);
      repoint(node_case->FElseResultExpression);
      repoint(node_case->FInputExpression);
    }
  }
}

void ReplaceAliasesIn(std::unique_ptr<TORBExpression>& expr, const TAliasValue& value_of) {
  // When the root itself is an unqualified alias, a new expression is built around the
  // replacement, because the root cannot be swapped in place through Root().
  if (!expr || expr->IsEmpty()) return;
  TORBExprNode& root = *expr->Root();
  if (!root.IsField()) {
    ReplaceAliasFields(root, value_of);
    return;
  }
  if (!static_cast<const TORBExprNodeField&>(root).TableName().empty()) return;
  std::unique_ptr<TORBExprNode> value = value_of(static_cast<const TORBExprNodeField&>(root).FieldName());
  if (value) expr = std::make_unique<TORBExpression>(std::move(value));
}

void ReplaceAliasesInJoins(TORBTableReference& ref, const TAliasValue& value_of) {
  // Only join conditions are rewritten. Plain tables and FROM subqueries are left alone; a
  // subquery's own SELECT is rewritten when it is parsed.
  if (ref.FTableType != attJoinedTable) return;
  ReplaceAliasesIn(ref.FSearchCondition, value_of);
  if (ref.FLeftTable) ReplaceAliasesInJoins(*ref.FLeftTable, value_of);
  if (ref.FRightTable) ReplaceAliasesInJoins(*ref.FRightTable, value_of);
}

}  // namespace

void TORBSQLQuery::ReplacePseudonyms(TORBSelectSpec& select) {
  const auto& items = select.FSelectList;
  // Nothing to do when no alias was written. Generated names such as a_1 never replace fields.
  if (std::none_of(items.begin(), items.end(), [](const TORBSelectListItem& item) { return item.FPseudonymWritten; }))
    return;
  // The lexer is moved back to parse aliased expressions again, so its position is saved and
  // restored on both the normal and the exception path.
  const int32_t resume = FLex.GetCurrentTokenNo();
  const TAliasValue value_of = [&](const std::u16string& name) -> std::unique_ptr<TORBExprNode> {
    for (const TORBSelectListItem& item : items) {
      if (!item.FPseudonymWritten || !SameName(item.FPseudonym, name)) continue;
      // An aliased plain column becomes a new field node with the column's own table and name.
      if (!item.FIsExpression) return std::make_unique<TORBExprNodeField>(item.FTableName, item.FFieldName);
      // The tokens parsed once already: they parse again to the same tree.
      FLex.SetCurrentTokenNo(item.FTokenNo);
      TORBExprParser parser(FLex, {});
      // A lone literal is tried first, then a full value expression. Each use parses a new tree,
      // so an alias used twice gets two separate copies.
      std::unique_ptr<TORBExprNode> value = parser.LoneLiteral();
      if (!value) value = parser.ValueExpression();
      return value;
    }
    return nullptr;
  };
  try {
    ReplaceAliasesIn(select.FSearchCondition, value_of);
    ReplaceAliasesIn(select.FHavingCondition, value_of);
    for (auto& ref : select.FFromTables) ReplaceAliasesInJoins(*ref, value_of);
  } catch (...) {
    FLex.SetCurrentTokenNo(resume);
    throw;
  }
  FLex.SetCurrentTokenNo(resume);
  // FToken is reloaded so that parsing continues at the token after HAVING, as before the rewrite.
  FLex.GetCurrentToken(FToken);
}

void TORBSQLQuery::ParseOrderBy(std::vector<TORBSortSpecification>& specs) {
  Next();  // ORDER
  if (!IsWord(rwBY)) {
    if (AtEnd()) RaiseEnd(kErrOrderByExpected);
    RaiseORB(kErrOrderByExpected, "Token '%s' expected, but '%s' found at line %d, column %d",
             FormatArgs{std::string("BY"), FToken.Text, FToken.LineNum, FToken.ColumnNum});
  }
  Next();
  if (AtEnd()) RaiseExpected(kErrSortSpecExpected, "Sort specification expected", kErrSortSpecExpected);
  for (;;) {
    TORBSortSpecification spec;
    // An integer is a 1-based column position. A numeric parameter is also a position; any other
    // parameter's text is taken as a column name.
    if (FToken.TokenType == tktInt) {
      spec.FNumber = static_cast<int32_t>(ParseCount(kErrSortField));
    } else if (FToken.TokenType == tktParameter) {
      if (FToken.ParamValue && !ParamValueUsed(FToken).IsNull() && FToken.ParamValue->IsNumericDataType())
        spec.FNumber = static_cast<int32_t>(FToken.ParamValue->AsInt64());
      else
        spec.FColumnName = TokenText();
      Next();
    } else {
      if (FToken.TokenType == tktComma || FToken.TokenType == tktRightParenthesis)
        RaiseExpected(kErrSortSpecExpected, "Sort specification expected", kErrSortSpecExpected);
      std::unique_ptr<TORBExpression> expr = ParseValue();
      // A plain field sorts by name, matched later against result or source columns. Any other
      // expression is computed into a hidden column.
      if (expr->IsField())
        expr->GetFieldInfo(spec.FTableName, spec.FColumnName);
      else
        spec.FExpr = std::move(expr);
      if (spec.FExpr) MarkResultParams(spec.FExpr->Root());
    }
    if (IsWord(rwASC) || IsWord(rwDESC)) {
      spec.FDescending = IsWord(rwDESC);
      Next();
    }
    specs.push_back(std::move(spec));
    if (FToken.TokenType != tktComma) break;
    Next();
    if (AtEnd()) RaiseExpected(kErrSortSpecAfterComma, "Sort specification expected", kErrSortSpecAfterComma);
    // After a comma the next spec must start with a name, a number, a parameter, a bracket or a
    // unary minus.
    if (!IsName() && FToken.TokenType != tktInt && FToken.TokenType != tktParameter &&
        FToken.TokenType != tktLeftParenthesis && !(FToken.TokenType == tktString && FToken.Text == u"-"))
      RaiseUnexpected(kErrSortSeparator);
  }
}

bool TORBSQLQuery::LimitAhead() const {
  // LIMIT counts as a keyword only when an integer or a parameter follows it, so a column named
  // limit still parses as a name.
  if (FToken.TokenType != tktString || SqlNameUpper(FToken.Text) != u"LIMIT") return false;
  TToken after;
  FLex.LookNextToken(after);
  return after.TokenType == tktInt || after.TokenType == tktParameter;
}

bool TORBSQLQuery::ParseLimit(TORBQueryExprNode& node) {
  Next();  // LIMIT
  const int64_t count = ParseCount(kErrTopInteger);
  int64_t offset = 0;
  if (FToken.TokenType == tktString && SqlNameUpper(FToken.Text) == u"OFFSET") {
    Next();
    offset = ParseCount(kErrTopFirstInteger);
  }
  if (node.FNodeType == qetSelect) {
    node.FSelect->FTopRowCount = count;
    // On a SELECT, OFFSET k becomes the 1-based first row k + 1. E.g. `LIMIT 10 OFFSET 20` keeps
    // rows 21 to 30.
    node.FSelect->FFirstRowNo = offset + 1;
  } else {
    node.FLimit = count;
    node.FOffset = offset;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Running

bool TORBSQLQuery::KeepsPlan(const TORBSQLContext& context) const {
  // Operators are kept only for a statement that can rerun unchanged: kept plans allowed, not
  // live, not EXPLAIN, no subquery, and not inside an outer query.
  if (!context.FKeepPlans || context.FRequestLive || FExplainOnly || FHasSubquery || TORBOuterScope::Active())
    return false;
  if (FRootNode->FNodeType != qetSelect) return false;
  const TORBSelectSpec& select = *FRootNode->FSelect;
  // It must also be a lone SELECT without INTO, reading one plain table of the current database.
  return !select.FHasInto && select.FFromTables.size() == 1 && select.FFromTables[0]->FTableType == attTable &&
         select.FFromTables[0]->FDatabaseName.empty();
}

void TORBSQLQuery::ReleaseOrHold(TORBSQLContext& context) {
  // The table stays open between runs only when the context allows it for this cursor. The context
  // then holds this query, and FHeldBy lets the destructor unhold it.
  if (FPlanScan->Cursor() != nullptr && context.MayStayOpen(*FPlanScan->Cursor())) {
    context.Hold(this);
    FHeldBy = &context;
    return;
  }
  ReleaseHeld();
}

void TORBSQLQuery::ReleaseHeld() {
  FHeldBy = nullptr;
  FPlanScan->ReleaseTable();
}

bool TORBSQLQuery::ReadyToRunAgain(TORBSQLContext& /*context*/) {
  // A kept plan is reused only if its table can be opened again. Otherwise the plan and the scan
  // pointer are dropped, and the caller must plan again.
  if (FPlan && FPlanScan->ReacquireTable()) return true;
  FPlan.reset();
  FPlanScan = nullptr;
  return false;
}

void TORBSQLQuery::ExecSQL(TORBSQLContext& context) {
  TORBSQLRunScope run(context);
  FResult.reset();
  if (FPlan) {
    // Run again: the same operators over the table opened again, reading
    // the parameters' new values.
    FResult = ReadAllRows(*FPlan, FPlanColumns, [&] { return FPlanText; });
    ReleaseOrHold(context);
    return;
  }
  // Decided once per new plan. RunSelect reads FKeepingPlan and clears it after it stores the
  // plan.
  FKeepingPlan = KeepsPlan(context);
  // A plain view of one table, asked for live: the table itself.
  FResult = TORBSQLLiveResult::Open(context, *FRootNode, [](std::unique_ptr<TORBExpression> where) {
    return SplitBetweens(std::move(where));
  });
  if (FResult) return;
  std::unique_ptr<TORBSQLResult> result = RunQueryExpression(context, *FRootNode);
  // INTO is only ever on a lone SELECT (refused below a set operation).
  if (FRootNode->FNodeType == qetSelect && FRootNode->FSelect->FHasInto) {
    // With INTO the rows go to the target table, and FResult stays empty.
    FillInto(context, *FRootNode->FSelect, *result);
    return;
  }
  FResult = std::move(result);
}

// Returns the rows to the caller without storing them in FResult, and with no live-result or INTO
// handling.
std::unique_ptr<TORBSQLResult> TORBSQLQuery::Run(TORBSQLContext& context) {
  TORBSQLRunScope run(context);
  return RunQueryExpression(context, *FRootNode);
}

TORBSQLOperatorPtr TORBSQLQuery::Plan(TORBSQLContext& context, size_t& visible) {
  // As an operator source, only a lone SELECT without INTO can be planned. `visible` receives the
  // number of leading visible columns.
  if (FRootNode->FNodeType != qetSelect)
    RaiseNotSupported(u"a set operation in a subquery", FRootNode->FLineNum, FRootNode->FColumnNum);
  TORBSelectSpec& select = *FRootNode->FSelect;
  if (select.FHasInto) RaiseNotSupported(u"SELECT ... INTO in a subquery", select.FLineNum, select.FColumnNum);
  return PlanSelect(context, select, visible);
}

namespace {

// The output of a select list over `source`, as items of a projection or
// grouping.
// `joined`: the source joins several tables, whose columns carry their
// table names (else `table_name` and `alias` name the one table).
std::vector<TORBSQLOutputItem> ExpandSelectList(TORBSelectSpec& select, TORBSQLOperator& source,
                                                const std::u16string& table_name, const std::u16string& alias,
                                                bool joined) {
  std::vector<TORBSQLOutputItem> items;
  const auto raise_table = [&](const std::u16string& name) {
    RaiseORB(kErrSQLTableReference, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
             FormatArgs{table_name, alias, name});
  };
  for (TORBSelectListItem& entry : select.FSelectList) {
    if (entry.FAllFields) {
      // On a single table `t.*` must name the table or its alias. On a join the columns are
      // filtered by table name or alias instead.
      if (!joined && !entry.FTableName.empty() && !SameName(entry.FTableName, table_name) &&
          !SameName(entry.FTableName, alias))
        raise_table(entry.FTableName);
      bool any = false;
      for (int32_t i = 0; i < source.ColumnCount(); ++i) {
        const TORBSQLOpColumn& column = source.Column(i);
        // Hidden source columns are never part of `*`.
        if (column.FHidden) continue;
        if (joined && !entry.FTableName.empty() && !SameName(column.FTableName, entry.FTableName) &&
            !SameName(column.FTableAlias, entry.FTableName))
          continue;
        any = true;
        TORBSQLOutputItem item;
        item.FColumn = column;
        item.FChildColumn = i;
        items.push_back(std::move(item));
      }
      // A `t.*` that matched no joined column means the table name is unknown.
      if (joined && !any && !entry.FTableName.empty()) raise_table(entry.FTableName);
      continue;
    }
    TORBSQLOutputItem item;
    // Inside a subquery a column the FROM tables lack may be an outer one:
    // read as an expression.
    if (!entry.FIsExpression && entry.FValueExpr && TORBOuterScope::Active() &&
        FindExposedColumn(source, entry.FTableName, entry.FFieldName) < 0)
      entry.FIsExpression = true;
    if (!entry.FIsExpression) {
      if (!joined && !entry.FTableName.empty() && !SameName(entry.FTableName, table_name) &&
          !SameName(entry.FTableName, alias))
        raise_table(entry.FTableName);
      // FindColumn gives -2 when several tables have the name and another negative value when none
      // has it.
      const int32_t no = source.FindColumn(entry.FTableName, entry.FFieldName);
      if (no == -2) RaiseAmbiguousField(entry.FTableName, entry.FFieldName);
      if (no < 0) RaiseORB(kErrSQLFieldNotFound, "Cannot find field %s", FormatArgs{entry.FFieldName});
      item.FColumn = source.Column(no);
      item.FChildColumn = no;
    } else {
      item.FExpr = std::move(entry.FValueExpr);
      // A computed column is named Expr unless an alias renames it. Callers make repeated names
      // unique afterwards.
      item.FColumn.FName = u"Expr";
    }
    if (!entry.FPseudonym.empty()) item.FColumn.FName = entry.FPseudonym;
    items.push_back(std::move(item));
  }
  return items;
}

bool IsAggregateQuery(const TORBSelectSpec& select, const std::vector<TORBSQLOutputItem>& items) {
  // GROUP BY, HAVING or any aggregate in the select list turns the whole SELECT into a grouping.
  if (!select.FGroupByFields.empty() || select.FHavingCondition) return true;
  return std::any_of(items.begin(), items.end(),
                     [](const TORBSQLOutputItem& item) { return item.FExpr && item.FExpr->IsAggregated(); });
}

// Result names unique (an unnamed column is "Expr").
void MakeNamesUnique(std::vector<TORBSQLColumn>& columns) {
  // Unnamed columns become Expr, the shared name list is made unique, and the names are written
  // back in order.
  std::vector<std::u16string> names;
  for (const TORBSQLColumn& column : columns) names.push_back(column.FName.empty() ? u"Expr" : column.FName);
  orb::MakeNamesUnique(names);
  for (size_t i = 0; i < columns.size(); ++i) columns[i].FName = std::move(names[i]);
}

}  // namespace

std::unique_ptr<TORBLocalSession> OpenOtherDatabase(const TORBSQLContext& context, const TORBTableReference& ref) {
  auto external = std::make_unique<TORBLocalSession>();
  external->FDatabaseFileName = ref.FDatabaseName;
  // The password comes from the PASSWORD clause, and the multi-user setting follows the current
  // session.
  external->FPassword.Password = WideToAnsi(ref.FPassword);
  external->FMultiUser = context.FSession->GetMultiUser();
  external->SetConnected(true);
  return external;
}

std::unique_ptr<TORBSQLTableScan> TORBSQLQuery::OpenTableLeaf(TORBSQLContext& context, TORBTableReference& ref) {
  TORBBaseSession* session = context.SessionFor(ref.FInMemory);
  if (!ref.FDatabaseName.empty()) {
    // The query owns the session, so it outlives the scan, and the destructor disconnects it.
    FExternalDatabases.push_back(OpenOtherDatabase(context, ref));
    session = FExternalDatabases.back().get();
  }
  return std::make_unique<TORBSQLTableScan>(session, ref.FTableName, ref.FPseudonym);
}

std::unique_ptr<TORBSQLResult> PlanRows(const std::string& plan) {
  std::vector<std::vector<TORBVariant>> lines;
  size_t at = 0;
  // Splits the plan at newlines, one row per line; a trailing newline makes no empty last row.
  // E.g. "A\n  B\n" gives the rows A and "  B".
  while (at < plan.size()) {
    size_t end = plan.find('\n', at);
    if (end == std::string::npos) end = plan.size();
    std::vector<TORBVariant> line(1);
    line[0].SetAsWideString(Utf8ToWide(plan.substr(at, end - at)));
    lines.push_back(std::move(line));
    at = end + 1;
  }
  std::vector<TORBSQLColumn> columns{{u"PLAN", aftWideString, 0}};
  return std::make_unique<TORBSQLResult>(std::move(columns), std::move(lines), plan);
}

std::unique_ptr<TORBSQLResult> ReadAllRows(TORBSQLOperator& root, std::vector<TORBSQLColumn> columns,
                                           const std::function<std::string()>& plan) {
  // Only the first `visible` values of each row are taken, so hidden sort columns are dropped
  // here.
  const size_t visible = columns.size();
  std::vector<std::vector<TORBVariant>> rows;
  root.Open();
  // On any failure the operator is closed, a second failure from Close is dropped, and the first
  // exception is rethrown.
  try {
    while (root.Next()) {
      std::vector<TORBVariant> row;
      root.TakeRow(row, visible);
      rows.push_back(std::move(row));
    }
  } catch (...) {
    try {
      root.Close();
    } catch (...) {
    }
    throw;
  }
  root.Close();
  // Types a computed column could not tell before its first value.
  for (size_t i = 0; i < visible; ++i) {
    // The first non-null value decides the type. A column holding only nulls stays unknown.
    if (columns[i].FType != aftUnknown) continue;
    for (const auto& row : rows)
      if (!row[i].IsNull()) {
        columns[i].FType = BaseFieldTypeToAdvancedFieldType(row[i].DataType());
        break;
      }
  }
  // The plan text is requested only after Close, through the callback.
  return std::make_unique<TORBSQLResult>(std::move(columns), std::move(rows), plan());
}

std::unique_ptr<TORBSQLResult> TORBSQLQuery::RunSelect(TORBSQLContext& context, TORBSelectSpec& select) {
  size_t visible = 0;
  TORBSQLOperatorPtr root = PlanSelect(context, select, visible);

  std::vector<TORBSQLColumn> columns;
  for (size_t i = 0; i < visible; ++i) {
    const TORBSQLOpColumn& c = root->Column(static_cast<int32_t>(i));
    columns.push_back({c.FName, c.FType, c.FSize});
  }
  MakeNamesUnique(columns);

  // The plan instead of the rows.
  if (FExplainOnly) return PlanRows(root->Explain() + TORBSQLRunScope::SubqueryPlans());

  // Only the statement's top SELECT keeps its plan, and only when it planned a table scan.
  // FKeepingPlan is cleared so nested SELECTs do not try again.
  if (FKeepingPlan && &select == FRootNode->FSelect.get() && FLastScan != nullptr) {
    FKeepingPlan = false;
    std::unique_ptr<TORBSQLResult> result = ReadAllRows(*root, columns, [&] { return root->Explain(); });
    // Plan text, columns and scan pointer are saved with the operators, because a rerun through
    // ExecSQL skips PlanSelect.
    FPlanText = result->Plan();
    FPlanScan = FLastScan;
    FPlanColumns = std::move(columns);
    FPlan = std::move(root);
    ReleaseOrHold(context);
    return result;
  }
  return ReadAllRows(*root, std::move(columns), [&] { return root->Explain(); });
}

TORBSQLOperatorPtr TORBSQLQuery::PlanSelect(TORBSQLContext& context, TORBSelectSpec& select, size_t& visible_count) {
  TORBSQLOperatorPtr leaf;
  TORBSQLTableScan* scan = nullptr;
  bool filtered_above = false;
  std::u16string table_name, alias;
  // Several FROM entries, or one that is a join or a subquery, go through PlanFrom. A single plain
  // table gets a scan that can filter and use an index. No FROM gives one empty row.
  const bool joined = select.FFromTables.size() > 1 ||
                      (!select.FFromTables.empty() && select.FFromTables.front()->FTableType != attTable);
  if (joined) {
    // A subquery in FROM runs first; its rows are read like a table.
    const bool explain = FExplainOnly;
    const TORBMakeLeaf make_leaf = [&](TORBTableReference& ref) -> TORBSQLOperatorPtr {
      if (ref.FTableType != attSubQuery) return OpenTableLeaf(context, ref);
      // EXPLAIN is switched off while a FROM subquery runs so that it produces rows. It is
      // restored on both the normal and the exception path.
      FExplainOnly = false;
      std::unique_ptr<TORBSQLResult> rows;
      try {
        rows = RunQueryExpression(context, *ref.FSubQuery);
      } catch (...) {
        FExplainOnly = explain;
        throw;
      }
      FExplainOnly = explain;
      return std::make_unique<TORBSQLRowsScan>(std::move(rows), ref.FPseudonym);
    };
    std::unique_ptr<TORBExpression> where;
    if (select.FSearchCondition) where = SplitBetweens(std::move(select.FSearchCondition));
    // A condition with a subquery, or any inside a subquery (it may read
    // outer fields), is tested above the joins, never pushed into a scan.
    std::unique_ptr<TORBExpression> above;
    if (where && (TORBOuterScope::Active() || ContainsSubquery(*where->Root()))) above = std::move(where);
    leaf = PlanFrom(select.FFromTables, std::move(where), make_leaf, context.FJoinMethod);
    if (above) {
      above->AssignResolver(leaf.get());
      leaf = std::make_unique<TORBSQLFilter>(std::move(leaf), std::move(above));
    }
  } else if (!select.FFromTables.empty()) {
    TORBTableReference& ref = *select.FFromTables.front();
    table_name = ref.FTableName;
    alias = ref.FPseudonym;
    auto table = OpenTableLeaf(context, ref);
    scan = table.get();
    // FLastScan lets RunSelect keep this scan together with a kept plan.
    FLastScan = scan;
    leaf = std::move(table);
    // Conditions with subqueries or outer references are tested above the
    // scan, against its current row.
    std::unique_ptr<TORBExpression> above = TakeConditionsAboveLeaf(select.FSearchCondition, *leaf);
    std::optional<TORBSQLInProbe> probe = TakeInProbe(above, select.FSearchCondition, *scan);
    if (select.FSearchCondition) scan->SetFilter(SplitBetweens(std::move(select.FSearchCondition)));
    if (probe) {
      // Read per value probed: no longer the table in one pass.
      leaf = std::make_unique<TORBSQLValueProbe>(std::move(leaf), probe->Constant, std::move(probe->Values),
                                                 std::move(probe->What));
      // Once the scan is wrapped by a probe it no longer reads the table in one pass, so `scan` is
      // cleared to turn off the index-order and row-count paths below.
      scan = nullptr;
    }
    if (above) {
      above->AssignResolver(leaf.get());
      leaf = std::make_unique<TORBSQLFilter>(std::move(leaf), std::move(above));
      // filtered_above stops the aggregate from taking the table's row count, which would ignore
      // this filter.
      filtered_above = true;
    }
  } else {
    leaf = std::make_unique<TORBSQLSingleRow>();
    if (select.FSearchCondition) {
      select.FSearchCondition->AssignResolver(leaf.get());
      leaf = std::make_unique<TORBSQLFilter>(std::move(leaf), std::move(select.FSearchCondition));
    }
  }

  std::vector<TORBSQLOutputItem> items = ExpandSelectList(select, *leaf, table_name, alias, joined);
  const size_t visible = items.size();
  const bool grouping = IsAggregateQuery(select, items);

  // ORDER BY: visible columns, or hidden ones carried for the order.
  std::vector<TORBSQLSortKey> keys;
  for (TORBSortSpecification& spec : select.FOrderBy) {
    TORBSQLSortKey key;
    key.FDescending = spec.FDescending;
    int32_t found = -1;
    if (spec.FExpr) {
      TORBSQLOutputItem item;
      item.FExpr = std::move(spec.FExpr);
      item.FColumn.FName = u"Expr";
      item.FColumn.FHidden = true;
      found = static_cast<int32_t>(items.size());
      items.push_back(std::move(item));
    } else if (spec.FColumnName.empty()) {
      // A position counts visible columns only, so `ORDER BY 3` over a two-column list fails.
      if (spec.FNumber < 1 || static_cast<size_t>(spec.FNumber) > visible)
        RaiseORB(kErrOrderByNumber, "Invalid field number in ORDER BY clause: %d", FormatArgs{spec.FNumber});
      found = spec.FNumber - 1;
    } else {
      // A named key matches a visible column by its result name when unqualified, or by being the
      // same source column. Otherwise the source column is carried as a hidden column.
      const int32_t source = leaf->FindColumn(spec.FTableName, spec.FColumnName);
      for (size_t i = 0; i < visible && found < 0; ++i) {
        const TORBSQLOutputItem& item = items[i];
        if (spec.FTableName.empty() && SameName(item.FColumn.FName, spec.FColumnName)) found = static_cast<int32_t>(i);
        else if (!item.FExpr && source >= 0 && item.FChildColumn == source) found = static_cast<int32_t>(i);
      }
      if (found < 0 && source == -2) RaiseAmbiguousField(spec.FTableName, spec.FColumnName);
      if (found < 0) {
        // With DISTINCT an order key must be a visible column. A hidden one, whether a source
        // column or an expression, is refused here or just below.
        if (source < 0 || select.FDistinct)
          RaiseORB(kErrOrderByColumnNotFound, "Column '%s' from ORDER BY clause not found",
                   FormatArgs{spec.FColumnName});
        TORBSQLOutputItem item;
        item.FColumn = leaf->Column(source);
        item.FColumn.FHidden = true;
        item.FChildColumn = source;
        found = static_cast<int32_t>(items.size());
        items.push_back(std::move(item));
      }
    }
    if (select.FDistinct && static_cast<size_t>(found) >= visible)
      RaiseORB(kErrOrderByColumnNotFound, "Column '%s' from ORDER BY clause not found",
               FormatArgs{std::u16string(u"Expr")});
    key.FColumn = found;
    keys.push_back(key);
  }

  // An index that orders the table as asked makes the sort unnecessary.
  bool ordered = keys.empty();
  // Index order is tried only for a single-table scan without grouping, and only when every key is
  // a plain, non-BLOB source column.
  if (!ordered && !grouping && scan != nullptr) {
    std::vector<std::u16string> names;
    std::vector<bool> descending;
    bool plain = true;
    for (const TORBSQLSortKey& key : keys) {
      const TORBSQLOutputItem& item = items[static_cast<size_t>(key.FColumn)];
      if (item.FExpr || item.FChildColumn < 0 || IsBLOBFieldType(item.FColumn.FType)) {
        plain = false;
        break;
      }
      names.push_back(leaf->Column(item.FChildColumn).FName);
      descending.push_back(key.FDescending);
    }
    // When the scan can deliver this order, no sort operator is added.
    ordered = plain && scan->UseIndexOrder(names, descending);
  }

  TORBSQLOperatorPtr root;
  if (grouping) {
    std::vector<int32_t> group_columns;
    for (const auto& field : select.FGroupByFields) {
      std::u16string group_table, group_name;
      field->GetFieldInfo(group_table, group_name);
      const int32_t no = leaf->FindColumn(group_table, group_name);
      if (no == -2) RaiseAmbiguousField(group_table, group_name);
      if (no < 0)
        RaiseORB(kErrGroupByField,
                 "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                 FormatArgs{group_table, group_name, static_cast<int>(group_columns.size()), 0});
      group_columns.push_back(no);
    }
    auto aggregate = std::make_unique<TORBSQLHashAggregate>(std::move(leaf), std::move(group_columns),
                                                            std::move(items), std::move(select.FHavingCondition));
    // The row-count callback is given only when every table row reaches the aggregate: no filter
    // on the scan and none above it.
    if (scan != nullptr && !scan->HasFilter() && !filtered_above) aggregate->UseRowCount([scan] { return scan->TableRowCount(); });
    root = std::move(aggregate);
  } else {
    root = std::make_unique<TORBSQLProject>(std::move(leaf), std::move(items));
  }
  // DISTINCT sits below the sort and the limit, so TOP counts distinct rows.
  if (select.FDistinct) root = std::make_unique<TORBSQLDistinct>(std::move(root));
  const int64_t first = std::max<int64_t>(select.FFirstRowNo, 1);
  const int64_t top = select.FTopRowCount;
  // The sort keeps only the rows the limit can reach. E.g. TOP 5 starting at row 3 needs the first
  // 7 sorted rows; -1 keeps all.
  if (!ordered) root = std::make_unique<TORBSQLSort>(std::move(root), keys, top >= 0 ? first - 1 + top : -1);
  if (top >= 0 || first > 1) root = std::make_unique<TORBSQLLimit>(std::move(root), first, top);
  // Only the first `visible` columns are result columns. Hidden order columns follow them.
  visible_count = visible;
  return root;
}

}  // namespace orb
