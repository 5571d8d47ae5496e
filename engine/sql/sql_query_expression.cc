// Running a query expression: a SELECT on its own, or set operations over
// SELECTs. Each SELECT is planned as it is alone and its operators feed a
// set operator (sql_set_operator.h); the ORDER BY and LIMIT of the whole
// apply to the result columns, which are named after the left-most
// SELECT's.

#include <algorithm>

#include "engine/base/orb_exception.h"
#include "engine/expr/sql_names.h"
#include "engine/platform/codepage.h"
#include "engine/sql/sql_join.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_set_operator.h"
#include "engine/sql/sql_sort.h"
#include "engine/sql/sql_subquery.h"

namespace orb {

namespace {

TORBSetOperationType SetOperationType(TORBQueryExprType type) {
  switch (type) {
    case qetUnion: return sotUnion;
    case qetExcept: return sotExcept;
    default: return sotIntersect;
  }
}

// The visible column an ORDER BY entry names: by 1-based position (20243
// outside the columns) or by name (30195 when none has it). A table name
// in the entry is not checked: the columns of a set operation belong to no
// one table.
int32_t SortColumn(const TORBSQLOperator& op, const TORBSortSpecification& spec) {
  const int32_t count = op.ColumnCount();
  if (spec.FColumnName.empty()) {
    if (spec.FNumber < 1 || spec.FNumber > count)
      RaiseORB(kErrOrderByNumber, "Invalid field number in ORDER BY clause: %d", FormatArgs{spec.FNumber});
    return spec.FNumber - 1;
  }
  for (int32_t i = 0; i < count; ++i)
    if (SqlNameUpper(op.Column(i).FName) == SqlNameUpper(spec.FColumnName)) return i;
  RaiseORB(kErrOrderByColumnNotFound, "Column '%s' from ORDER BY clause not found", FormatArgs{spec.FColumnName});
}

// `op` ordered by `specs` and cut to rows offset + 1 .. offset + limit
// (limit < 0: no cut). An expression in ORDER BY is computed over the
// result columns into a hidden column.
TORBSQLOperatorPtr OrderAndLimit(TORBSQLOperatorPtr op, std::vector<TORBSortSpecification>& specs, int64_t limit,
                                 int64_t offset) {
  const int32_t visible = op->ColumnCount();
  std::vector<TORBSQLSortKey> keys;
  std::vector<TORBSQLOutputItem> hidden;
  for (TORBSortSpecification& spec : specs) {
    TORBSQLSortKey key;
    key.FDescending = spec.FDescending;
    if (spec.FExpr) {
      TORBSQLOutputItem item;
      item.FExpr = std::move(spec.FExpr);
      item.FColumn.FName = u"Expr";
      item.FColumn.FHidden = true;
      key.FColumn = visible + static_cast<int32_t>(hidden.size());
      hidden.push_back(std::move(item));
    } else {
      key.FColumn = SortColumn(*op, spec);
    }
    keys.push_back(key);
  }
  if (!hidden.empty()) {
    std::vector<TORBSQLOutputItem> items;
    for (int32_t i = 0; i < visible; ++i) {
      TORBSQLOutputItem item;
      item.FColumn = op->Column(i);
      item.FChildColumn = i;
      items.push_back(std::move(item));
    }
    for (TORBSQLOutputItem& item : hidden) items.push_back(std::move(item));
    op = std::make_unique<TORBSQLProject>(std::move(op), std::move(items));
  }
  const int64_t first = std::max<int64_t>(offset, 0) + 1;
  if (!keys.empty()) op = std::make_unique<TORBSQLSort>(std::move(op), keys, limit >= 0 ? first - 1 + limit : -1);
  if (limit >= 0 || first > 1) op = std::make_unique<TORBSQLLimit>(std::move(op), first, limit);
  return op;
}

}  // namespace

TORBSQLOperatorPtr TORBSQLQuery::BuildSetOperation(TORBSQLContext& context, TORBQueryExprNode& node, bool root) {
  // A SELECT feeds the set operation through its own operators, its rows
  // never kept; only a result column whose type shows in its first value
  // (a computed column of unknown type) makes it run to the end first.
  const auto select_input = [&](TORBSelectSpec& select) -> TORBSQLOperatorPtr {
    size_t visible = 0;
    TORBSQLOperatorPtr op = PlanSelect(context, select, visible);
    std::vector<std::u16string> names;
    std::vector<TORBSQLColumn> columns;
    bool known = true;
    for (size_t i = 0; i < visible; ++i) {
      const TORBSQLOpColumn& c = op->Column(static_cast<int32_t>(i));
      names.push_back(c.FName.empty() ? u"Expr" : c.FName);
      columns.push_back({c.FName, c.FType, c.FSize});
      known = known && c.FType != aftUnknown;
    }
    MakeNamesUnique(names);
    if (!known && !FExplainOnly) {
      for (size_t i = 0; i < visible; ++i) columns[i].FName = names[i];
      TORBSQLOperator& rows = *op;
      return std::make_unique<TORBSQLRowsReplay>(
          ReadAllRows(rows, std::move(columns), [&] { return rows.Explain(); }));
    }
    if (static_cast<size_t>(op->ColumnCount()) > visible) {
      std::vector<int32_t> shown;
      for (size_t i = 0; i < visible; ++i) shown.push_back(static_cast<int32_t>(i));
      op = std::make_unique<TORBSQLReorder>(std::move(op), std::move(shown));
    }
    for (size_t i = 0; i < visible; ++i) op->FColumns[i].FName = names[i];
    return op;
  };
  const auto input = [&](TORBQueryExprNode& child) -> TORBSQLOperatorPtr {
    if (child.FNodeType == qetSelect) return select_input(*child.FSelect);
    return BuildSetOperation(context, child, false);
  };
  TORBSQLOperatorPtr left = input(*node.FLeft);
  TORBSQLOperatorPtr right = input(*node.FRight);
  TORBSQLOperatorPtr op =
      std::make_unique<TORBSQLSetOperation>(SetOperationType(node.FNodeType), node.FAll, node.FCorresponding,
                                            node.FCorrespondingFields, std::move(left), std::move(right));
  // Below the root an order matters only for the rows a limit keeps.
  if (node.FLimit >= 0 || node.FOffset > 0 || (root && !node.FOrderBy.empty()))
    op = OrderAndLimit(std::move(op), node.FOrderBy, node.FLimit, node.FOffset);
  return op;
}

std::unique_ptr<TORBSQLResult> TORBSQLQuery::RunQueryExpression(TORBSQLContext& context, TORBQueryExprNode& node) {
  if (node.FNodeType == qetSelect) return RunSelect(context, *node.FSelect);
  TORBSQLOperatorPtr root = BuildSetOperation(context, node, true);
  if (FExplainOnly) return PlanRows(ExplainWithQueries(*root) + TORBSQLRunScope::SubqueryPlans());
  std::vector<TORBSQLColumn> columns;
  size_t visible = 0;
  for (int32_t i = 0; i < root->ColumnCount(); ++i) {
    const TORBSQLOpColumn& c = root->Column(i);
    if (c.FHidden) break;
    columns.push_back({c.FName, c.FType, c.FSize});
    ++visible;
  }
  return ReadAllRows(*root, std::move(columns), [&] { return ExplainWithQueries(*root); });
}

}  // namespace orb
