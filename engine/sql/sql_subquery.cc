/*
 * Adds subqueries to SQL plans and runs them. A per-thread stack of run scopes gives a subquery
 * the statement's context and gathers each subquery's plan text. Planner helpers fold uncorrelated
 * scalar subqueries into constants, turn a suitable IN subquery into index probes, and split WHERE
 * into the parts the leaf can check and the parts that must stay above it. TORBSQLSubquery parses
 * its query when it is built. Bind plans it once, reading outer fields through a proxy, and
 * records which outer fields were read. Answers from uncorrelated subqueries are computed once;
 * correlated ones are cached per outer values, or taken from a lookup that reads the table a
 * single time.
 */
#include "engine/sql/sql_subquery.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/lexer.h"
#include "engine/platform/codepage.h"
#include "engine/sql/sql_command.h"

namespace orb {

namespace {

// Innermost run scope on this thread: each TORBSQLRunScope saves the previous one and restores it
// on destruction, so scopes nest strictly.
thread_local TORBSQLRunScope* t_run_scope = nullptr;
// Subqueries being bound on this thread, one inside another.
thread_local int32_t t_bind_depth = 0;
// Subqueries being parsed on this thread, one inside another.
thread_local int32_t t_parse_depth = 0;

// Answers kept per outer values of a correlated subquery, at most.
constexpr size_t kMaxCachedAnswers = size_t{1} << 16;

// Parses one subquery from the lexer's current position, counting how deeply subquery parses are
// nested on this thread.
class TParser : public TORBSubqueryParser {
 public:
  std::unique_ptr<TORBSubquery> Parse(TORBLexer& lexer) override {
    // The destructor lowers the depth even when the check below raises or the parse throws, so the
    // count stays balanced.
    struct TDepth {
      TDepth() { ++t_parse_depth; }
      ~TDepth() { --t_parse_depth; }
    } depth;
    // Applied after incrementing: with a maximum of N, the (N+1)th nested parse raises and reports
    // the current token's line and column.
    if (t_parse_depth > kMaxQueryNesting) {
      TToken token;
      lexer.GetCurrentToken(token);
      RaiseORB(kErrQueryTooDeep, "Query is nested too deeply. Maximum depth is %d at line %d, column %d",
               FormatArgs{kMaxQueryNesting, token.LineNum, token.ColumnNum});
    }
    return std::make_unique<TORBSQLSubquery>(lexer);
  }
};

// Maps a two-valued comparison result to the truth of `op`; any operator other than the six
// comparisons raises.
bool Satisfies(TORBDataOperator op, TORBCompareResult c) {
  switch (op) {
    case doEQ: return c == cmprEqual;
    case doNE: return c != cmprEqual;
    case doGT: return c == cmprGreater;
    case doLT: return c == cmprLower;
    case doGE: return c == cmprEqual || c == cmprGreater;
    case doLE: return c == cmprEqual || c == cmprLower;
    default:
      RaiseORB(30117, "Unknown operator: '%s'", FormatArgs{GetOperatorName(op)});
  }
}

// Two-valued, case-sensitive, whole values: a null is lower than every
// value and equal to a null.
TORBCompareResult CompareValues(const TORBVariant& a, const TORBVariant& b) { return a.Compare(b, false, false, false); }

// 1 numeric, 2 string, 3 anything else; LoadColumn uses this to decide whether the column can be
// checked through a key set.
int KindOf(const TORBVariant& value) {
  if (value.IsNumericDataType()) return 1;
  if (value.IsStringDataType()) return 2;
  return 3;
}

// Whether a tree holds a subquery, or a field that `leaf` does not have.
bool NeedsUpperFilter(const TORBExprNode& node, const TORBSQLOperator& leaf, bool inside_subquery) {
  // Iterative walk: any subquery node forces an upper filter. When the leaf is itself inside a
  // subquery, a field the leaf does not expose may belong to an outer query, so it also forces
  // one.
  std::vector<const TORBExprNode*> pending{&node};
  while (!pending.empty()) {
    const TORBExprNode* n = pending.back();
    pending.pop_back();
    if (dynamic_cast<const TORBExprNodeSubquery*>(n) != nullptr) return true;
    if (inside_subquery && n->IsField()) {
      const auto* field = static_cast<const TORBExprNodeField*>(n);
      // A qualifier that names the table behind its alias may mean an
      // outer query's table: the binding above decides.
      if (FindExposedColumn(leaf, field->TableName(), field->FieldName()) < 0) return true;
    }
    for (const auto& child : n->Children)
      if (child) pending.push_back(child.get());
  }
  return false;
}

}  // namespace

// Recursive form of the subquery test, used on whole WHERE parts.
bool ContainsSubquery(const TORBExprNode& node) {
  if (dynamic_cast<const TORBExprNodeSubquery*>(&node) != nullptr) return true;
  for (const auto& child : node.Children)
    if (child && ContainsSubquery(*child)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Scopes and the parser

TORBSQLRunScope::TORBSQLRunScope(TORBSQLContext& context) : FContext(&context), FPrevious(t_run_scope) {
  // Becomes the thread's current scope until destroyed.
  t_run_scope = this;
}

TORBSQLRunScope::~TORBSQLRunScope() { t_run_scope = FPrevious; }

// Null when the thread has no run scope, which Bind treats as an error.
TORBSQLContext* TORBSQLRunScope::Current() { return t_run_scope != nullptr ? t_run_scope->FContext : nullptr; }

// Concatenated in slot order, so an outer subquery's text comes before the texts of the subqueries
// it contains.
std::string TORBSQLRunScope::SubqueryPlans() {
  std::string out;
  if (t_run_scope != nullptr)
    for (const std::string& plan : t_run_scope->FSubqueryPlans) out += plan;
  return out;
}

// One stateless parser is shared; nesting depth lives in the thread-local counter, not in the
// parser.
TORBSubqueryParser& SQLSubqueryParser() {
  static TParser parser;
  return parser;
}

namespace {

// Replaces the uncorrelated scalar subqueries below `node` by constants of
// their values (CASE parts, which CASE also keeps as pointers, are left).
void FoldScalarSubqueries(TORBExprNode& node, TORBSQLOperator& leaf) {
  // A CASE node and everything below it are skipped, because CASE also holds pointers to its parts
  // and replacing a child would leave those pointers dangling.
  if (dynamic_cast<TORBExprNodeCase*>(&node) != nullptr) return;
  for (std::unique_ptr<TORBExprNode>& child : node.Children) {
    if (!child) continue;
    auto* subquery = dynamic_cast<TORBExprNodeSubquery*>(child.get());
    if (subquery == nullptr || subquery->FUse != suScalar) {
      FoldScalarSubqueries(*child, leaf);
      continue;
    }
    // Binding must happen before IsCorrelated can answer. A correlated subquery stays bound in
    // place and is not folded.
    subquery->BindSubquery(&leaf);
    if (subquery->Subquery().IsCorrelated()) continue;
    // The value is computed now, once, and the node's case-insensitivity flag is carried over so
    // comparisons against the constant behave as before.
    auto constant = std::make_unique<TORBExprNodeConst>(subquery->GetDataValue());
    constant->FCaseInsensitive = child->FCaseInsensitive;
    child = std::move(constant);
  }
}

// Relies on the signed and unsigned integer types from 8 to 32 bits lying contiguously in the enum
// between these two values.
bool IsIntegerKind(TORBBaseFieldType kind) { return kind >= bftSignedInt8 && kind <= bftUnsignedInt32; }

// Whether `value` is an IN subquery on a plain field of `scan` that can be
// run as index probes: its values (distinct, of the column's kind) into
// `values`, the column into `column`.
bool ProbeCandidate(TORBExprNode& node, TORBSQLTableScan& scan, bool forced, int32_t& column,
                    std::vector<TORBVariant>& values) {
  // Only `field IN (subquery)` with a plain field on the left qualifies, and the field must be a
  // column the scan exposes and not a BLOB.
  auto* in = dynamic_cast<TORBExprNodeSubquery*>(&node);
  if (in == nullptr || in->FUse != suIn || in->ChildCount() < 1 || !in->Child(0)->IsField()) return false;
  const auto* field = static_cast<const TORBExprNodeField*>(in->Child(0));
  column = FindExposedColumn(scan, field->TableName(), field->FieldName());
  if (column < 0) return false;
  const TORBSQLOpColumn& c = scan.Column(column);
  const TORBBaseFieldType kind = AdvancedFieldTypeToBaseFieldType(c.FType);
  if (kind == bftUnknown || IsBLOBFieldType(kind)) return false;
  // The subquery runs here only where its values may be probed.
  if (scan.TableRowCount() == 0 || (!forced && !scan.HasIndexLeadingWith(c.FName))) return false;
  // Binding, and the run of the subquery inside DistinctValuesOfKind, happen only after the cheap
  // checks, so a rejected candidate costs no query.
  in->BindSubquery(&scan);
  auto* subquery = dynamic_cast<TORBSQLSubquery*>(&in->Subquery());
  if (subquery == nullptr || subquery->IsCorrelated() || subquery->FieldCount() != 1) return false;
  // Fails when the subquery yields a null or a value whose type cannot match the column's.
  return subquery->DistinctValuesOfKind(kind, values);
}

}  // namespace

// Takes the first AND part of `above` (or the whole condition) that can be answered by index
// probes. It adds `column = constant` to the scan's WHERE, removes that part from `above`, and
// returns the probe. The caller sets the constant to each value in turn. Hash and plain
// nested-loop join methods turn this off, and index nested loop forces it.
std::optional<TORBSQLInProbe> TakeInProbe(std::unique_ptr<TORBExpression>& above,
                                          std::unique_ptr<TORBExpression>& where, TORBSQLTableScan& scan) {
  if (!above || above->IsEmpty()) return std::nullopt;
  const TORBSQLContext* context = TORBSQLRunScope::Current();
  const TORBJoinMethod method = context != nullptr ? context->FJoinMethod : jmAuto;
  if (method == jmHash || method == jmNestedLoop) return std::nullopt;
  TORBExprNode* root = above->Root();
  const bool conjunction = root->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(root) != nullptr;
  const size_t count = conjunction ? root->Children.size() : 1;
  for (size_t i = 0; i < count; ++i) {
    TORBExprNode& node = conjunction ? *root->Children[i] : *root;
    int32_t column = -1;
    std::vector<TORBVariant> values;
    const bool forced = method == jmIndexNestedLoop;
    if (!ProbeCandidate(node, scan, forced, column, values)) continue;
    // A probe costs a search: worth it when the values are far fewer
    // than the rows.
    if (!forced && static_cast<double>(values.size()) * 8 >= static_cast<double>(scan.TableRowCount())) continue;
    // Worked cost check: 100 values on 1000 rows gives 800 < 1000, so probes are used; 125 values
    // gives 1000 >= 1000, so the part is skipped unless forced.
    const TORBSQLOpColumn& c = scan.Column(column);

    // Each probe reads about one row.
    scan.SetPlannedRows(1);
    // The planned row count is set to 1 before the probe is built, because each probe reads about
    // one row.
    TORBSQLInProbe probe;
    // The alias is preferred, so the added field resolves the same way the query's own references
    // do.
    const std::u16string& table = c.FTableAlias.empty() ? c.FTableName : c.FTableAlias;
    probe.What = WideToUtf8(table.empty() ? c.FName : table + u"." + c.FName) + " IN (subquery)";
    probe.Values = std::move(values);
    auto equality = std::make_unique<TORBExprNodeComparison>(doEQ, true);
    equality->AddChild(std::make_unique<TORBExprNodeField>(table, c.FName));
    // Starts null; probe.Constant points into the tree now owned by `where` and stays valid only
    // as long as that tree does.
    auto constant = std::make_unique<TORBExprNodeConst>(TORBVariant());
    probe.Constant = constant.get();
    equality->AddChild(std::move(constant));
    if (!where || where->IsEmpty()) {
      where = std::make_unique<TORBExpression>(std::move(equality));
    } else {
      TORBExprNode* kept = where->Root();
      // An existing top-level AND takes the equality as one more part; otherwise the old root and
      // the equality are wrapped in a new AND.
      if (kept->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(kept) != nullptr) {
        kept->AddChild(std::move(equality));
      } else {
        auto both = std::make_unique<TORBExprNodeBoolean>(doAND);
        both->AddChild(where->ReleaseRoot());
        both->AddChild(std::move(equality));
        where = std::make_unique<TORBExpression>(std::move(both));
      }
    }
    // The IN part leaves the conditions above the scan.
    if (!conjunction) {
      // Not a conjunction: the IN was the whole condition, so nothing remains above the scan.
      above.reset();
    } else {
      // Erasing by index is safe because the function returns right after. When one part remains
      // it becomes the new root, and the old AND node is dropped.
      root->Children.erase(root->Children.begin() + static_cast<std::ptrdiff_t>(i));
      if (root->Children.size() == 1) above = std::make_unique<TORBExpression>(std::move(root->Children.front()));
    }
    return probe;
  }
  return std::nullopt;
}

// Splits WHERE: the returned expression holds the parts that need an upper filter, and `where`
// keeps the rest. Either can come back null: `where` becomes null when every part goes above, and
// the result is null when none does.
std::unique_ptr<TORBExpression> TakeConditionsAboveLeaf(std::unique_ptr<TORBExpression>& where,
                                                        TORBSQLOperator& leaf) {
  if (!where || where->IsEmpty()) return nullptr;
  // An uncorrelated scalar subquery is a constant of the statement: so the
  // leaf's search may use it (an index range).
  FoldScalarSubqueries(*where->Root(), leaf);
  // True while an outer scope is active, meaning this leaf belongs to a subquery whose unexposed
  // fields may be outer references.
  const bool inside_subquery = TORBOuterScope::Active();
  TORBExprNode* root = where->Root();
  const bool conjunction = root->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(root) != nullptr;
  if (!conjunction) {
    if (!NeedsUpperFilter(*root, leaf, inside_subquery)) return nullptr;
    // A single condition that needs an upper filter moves out whole, leaving `where` null.
    return std::move(where);
  }
  std::vector<std::unique_ptr<TORBExprNode>> stay, above;
  for (auto& child : root->Children)
    (NeedsUpperFilter(*child, leaf, inside_subquery) ? above : stay).push_back(std::move(child));
  root->Children.clear();
  const auto make = [](std::vector<std::unique_ptr<TORBExprNode>>& parts) -> std::unique_ptr<TORBExpression> {
    if (parts.empty()) return nullptr;
    if (parts.size() == 1) return std::make_unique<TORBExpression>(std::move(parts.front()));
    auto node = std::make_unique<TORBExprNodeBoolean>(doAND);
    for (auto& part : parts) node->AddChild(std::move(part));
    return std::make_unique<TORBExpression>(std::move(node));
  };
  // No part needs lifting, so the moved children are put back into the original AND node
  // unchanged.
  if (above.empty()) {
    root->Children = std::move(stay);
    return nullptr;
  }
  where = make(stay);
  // `where` was rebuilt from the staying parts first; lifted parts keep their original relative
  // order.
  return make(above);
}

// ---------------------------------------------------------------------------
// TORBSQLSubquery

// The resolver of the outer query as the subquery's fields see it: it
// stays while the outer query's resolver may be replaced.
class TORBSQLSubquery::TOuterProxy : public TORBFieldResolver {
 public:
  // Re-resolves every field recorded so far against the new outer resolver and updates its stored
  // info. A null target, or any field the new target lacks, raises field-not-found.
  void SetTarget(TORBFieldResolver* target) {
    FTarget = target;
    for (TEntry& entry : FEntries) {
      if (FTarget == nullptr || !FTarget->FindField(entry.Table, entry.Field, entry.Info)) {
        const std::u16string name = entry.Table.empty() ? entry.Field : entry.Table + u"." + entry.Field;
        RaiseORB(kErrFieldNotFound, "Field '%s' not found", FormatArgs{name});
      }
    }
  }
  // Records each successful lookup and returns the entry's index as FieldNo, so ReadFieldValue can
  // map a read back to the current target's field info. Repeated lookups of one field add separate
  // entries.
  bool FindField(std::u16string_view table_name, std::u16string_view field_name, TORBFieldInfo& info) override {
    TORBFieldInfo target_info;
    if (FTarget == nullptr || !FTarget->FindField(table_name, field_name, target_info)) return false;
    FEntries.push_back({std::u16string(table_name), std::u16string(field_name), target_info});
    info = target_info;
    info.FieldNo = static_cast<int32_t>(FEntries.size() - 1);
    return true;
  }
  // Reads through the current target; an unknown FieldNo throws from `at`.
  void ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) override {
    FTarget->ReadFieldValue(FEntries.at(static_cast<size_t>(info.FieldNo)).Info, value);
  }
  // Whether the outer query exposes a (qualified) field, noting no read.
  bool Exposes(std::u16string_view table_name, std::u16string_view field_name) {
    TORBFieldInfo info;
    // Unlike FindField, records no entry, so the check is not seen as an outer read.
    return FTarget != nullptr && FTarget->FindExposedField(table_name, field_name, info);
  }

 private:
  struct TEntry {
    std::u16string Table;
    std::u16string Field;
    TORBFieldInfo Info;
  };
  TORBFieldResolver* FTarget = nullptr;
  std::vector<TEntry> FEntries;
};

struct TORBSQLSubquery::TLookup {
  // The result is COUNT(*); else EXISTS asks, or with InColumn IN and the
  // quantified comparisons.
  bool CountAll = false;
  // The one table scan below the filter, read in full once when the lookup loads.
  TORBSQLTableScan* Scan = nullptr;
  int32_t Column = -1;
  // The select list's one column, a column of the table (-1: another).
  int32_t InColumn = -1;
  // The comparison reads `column Op outer`.
  TORBExprNode* Outer = nullptr;
  TORBDataOperator Op = doEQ;
  // Numbers are kept sorted, strings (equality only) grouped per sort key.
  bool Numbers = false;
  // Set after the first complete read of the table; later outer values reuse Sorted and Groups.
  bool Loaded = false;
  struct TRow {
    TORBVariant Key;
    TORBVariant Value;  // of InColumn
  };
  // Ordered by Key with a stable sort, so rows with equal keys keep table order; used only when
  // Numbers is set.
  std::vector<TRow> Sorted;
  struct TGroup {
    int64_t Count = 0;
    std::vector<TORBVariant> Values;  // of InColumn
  };
  // Keyed by AppendValueKey of the column value; Count serves COUNT(*) and EXISTS, and Values
  // serves IN and the quantified comparisons.
  std::unordered_map<std::string, TGroup> Groups;
};

// What the parsed query must look like for a lookup: one table, no
// grouping, order or cut, no subquery in WHERE; COUNT(*) alone, or no
// aggregate (for EXISTS). Parts: the AND parts of WHERE as the planner
// splits them for the leaf. InTable / InField: the select list's one
// plain column.
struct TORBSQLSubquery::TLookupShape {
  // False as soon as any requirement fails; the other fields are then ignored.
  bool Usable = false;
  bool CountAll = false;
  bool NoAggregates = false;
  std::vector<TORBExprNode*> Parts;
  bool PlainColumn = false;
  std::u16string InTable;
  std::u16string InField;
};

namespace {

// Swaps the sides of an order comparison: `a < b` holds exactly when `b > a`. EQ is returned
// unchanged.
TORBDataOperator Mirrored(TORBDataOperator op) {
  switch (op) {
    case doLT: return doGT;
    case doLE: return doGE;
    case doGT: return doLT;
    case doGE: return doLE;
    default: return op;
  }
}

using TExposes = std::function<bool(std::u16string_view, std::u16string_view)>;

// Where a field of the subquery's WHERE was bound, as the binding decides
// (its own table as exposed, then a qualifier the query around exposes,
// then its own table by any name): 0 the subquery's table, 1 an outer
// query, -1 not for sure (a query further out may expose the qualifier).
int FieldSide(const TORBSQLTableScan& scan, const TExposes& outer_exposes, const TORBExprNodeField& field) {
  // Checks in binding order: exposed on the scan, then a qualified name the outer query exposes,
  // then the scan's column under any name. A column the scan has only under another name gives -1,
  // because an outer query further out might claim it.
  if (FindExposedColumn(scan, field.TableName(), field.FieldName()) >= 0) return 0;
  if (!field.TableName().empty() && outer_exposes(field.TableName(), field.FieldName())) return 1;
  return scan.FindColumn(field.TableName(), field.FieldName()) == -1 ? 1 : -1;
}

// Which sides the fields below `node` are on: bit 0 inner, bit 1 outer,
// bit 2 unsure.
int FieldSides(const TORBSQLTableScan& scan, const TExposes& outer_exposes, const TORBExprNode& node) {
  // Example: the part `t.a = o.b`, with t the subquery's table and o an outer one, gives 1 | 2 =
  // 3; any unsure field adds 4.
  int sides = 0;
  std::vector<const TORBExprNode*> pending{&node};
  while (!pending.empty()) {
    const TORBExprNode* n = pending.back();
    pending.pop_back();
    if (n->IsField()) {
      const int side = FieldSide(scan, outer_exposes, *static_cast<const TORBExprNodeField*>(n));
      sides |= side < 0 ? 4 : (1 << side);
    }
    for (const auto& child : n->Children)
      if (child) pending.push_back(child.get());
  }
  return sides;
}

}  // namespace

// The query is parsed here, at construction. Planning waits for Bind, which needs the run context
// and the outer resolver.
TORBSQLSubquery::TORBSQLSubquery(TORBLexer& lexer) : FQuery(lexer), FOuter(std::make_unique<TOuterProxy>()) {
  FQuery.ParseSubquery();
}

TORBSQLSubquery::~TORBSQLSubquery() {
  // The plan reads through the proxy: it goes first.
  FRoot.reset();
}

void TORBSQLSubquery::Bind(TORBFieldResolver* outer) {
  // Planned already: a later Bind only points the proxy at the new outer resolver and re-resolves
  // the recorded fields.
  if (FRoot) {
    if (outer != nullptr) FOuter->SetTarget(outer);
    return;
  }
  // Subqueries are planned only inside a run scope; without one this raises.
  TORBSQLContext* context = TORBSQLRunScope::Current();
  if (context == nullptr)
    RaiseORB(kErrSubqueryUnavailable, "Subqueries are not available in this context");
  FOuter->SetTarget(outer);
  // The shape is read before planning takes the parsed query apart.
  TLookupShape shape;
  const TORBQueryExprNode* root = FQuery.FRootNode.get();
  // A lookup needs a plain SELECT with no ORDER BY, LIMIT or OFFSET around it. Together with the
  // checks below, this means one base table, a non-empty WHERE, and nothing that changes which
  // rows or how many come out.
  if (root != nullptr && root->FNodeType == qetSelect && root->FSelect && root->FOrderBy.empty() &&
      root->FLimit < 0 && root->FOffset <= 0) {
    const TORBSelectSpec& select = *root->FSelect;
    shape.Usable = select.FFromTables.size() == 1 && select.FFromTables.front()->FTableType == attTable &&
                   select.FGroupByFields.empty() && !select.FHavingCondition && !select.FDistinct &&
                   select.FTopRowCount < 0 && select.FFirstRowNo <= 1 && select.FOrderBy.empty() &&
                   !select.FHasInto && select.FSearchCondition && !select.FSearchCondition->IsEmpty() &&
                   context->FJoinMethod != jmNestedLoop;
    if (shape.Usable) {
      TORBExprNode* where = select.FSearchCondition->Root();
      if (where->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(where) != nullptr) {
        for (const auto& part : where->Children) shape.Parts.push_back(part.get());
      } else {
        shape.Parts.push_back(where);
      }
      // A subquery in any WHERE part rules out a lookup, since the lookup reads only the one
      // table.
      for (const TORBExprNode* part : shape.Parts)
        if (part == nullptr || ContainsSubquery(*part)) shape.Usable = false;
      const auto& list = select.FSelectList;
      if (list.size() == 1 && !list.front().FAllFields && list.front().FValueExpr) {
        const auto* aggregate = dynamic_cast<const TORBExprNodeAggregated*>(list.front().FValueExpr->Root());
        shape.CountAll = aggregate != nullptr && aggregate->IsAggregatedCountAll();
      }
      if (list.size() == 1 && !list.front().FAllFields && !list.front().FIsExpression &&
          !list.front().FFieldName.empty()) {
        shape.PlainColumn = true;
        shape.InTable = list.front().FTableName;
        shape.InField = list.front().FFieldName;
      }
      shape.NoAggregates = std::none_of(list.begin(), list.end(), [](const TORBSelectListItem& item) {
        return item.FValueExpr && item.FValueExpr->IsAggregated();
      });
    }
  }
  // This subquery's plan text comes before those of the subqueries in it.
  TORBSQLRunScope* run = t_run_scope;
  // The slot is reserved before planning, so subqueries bound during Plan append their texts after
  // this one. The text is written into the slot at the end.
  const size_t plan_slot = run->FSubqueryPlans.size();
  run->FSubqueryPlans.emplace_back();
  struct TDepth {
    TDepth() { ++t_bind_depth; }
    ~TDepth() { --t_bind_depth; }
  } depth;
  // While the scope is active, outer fields resolve through the proxy and each read is recorded;
  // any recorded read makes the subquery correlated.
  TORBOuterScope scope(FOuter.get());
  size_t visible = 0;
  FRoot = FQuery.Plan(*context, visible);
  FFieldCount = static_cast<int32_t>(visible);
  FReads = scope.Reads();
  FCorrelated = !FReads.empty();
  // A lookup is tried only for correlated queries of the usable shape that are COUNT(*) or have no
  // aggregate.
  if (FCorrelated && shape.Usable && (shape.CountAll || shape.NoAggregates)) PrepareLookup(shape);

  std::string how = "run once";
  if (FLookup) {
    const TORBSQLOpColumn& c = FLookup->Scan->Column(FLookup->Column);
    const std::u16string& table = c.FTableAlias.empty() ? c.FTableName : c.FTableAlias;
    how = std::string(FLookup->CountAll ? "COUNT(*)" : "rows") + " looked up per outer value in one read of " +
          WideToUtf8(table) + ": " + WideToUtf8(c.FName) + " " + std::string(GetOperatorName(FLookup->Op)) +
          " outer value";
  } else if (FCorrelated) {
    how = "planned once, run per new outer value";
  }
  // Depth 1 adds no indent and depth 2 adds two spaces; each plan line below gets two spaces more.
  const std::string indent(static_cast<size_t>(t_bind_depth - 1) * 2, ' ');
  std::string text = indent + "Subquery (" + (FCorrelated ? "correlated, " : "uncorrelated, ") + how + ")\n";
  const std::string plan = FRoot->Explain();
  for (size_t at = 0; at < plan.size();) {
    size_t end = plan.find('\n', at);
    if (end == std::string::npos) end = plan.size();
    text += indent + "  " + plan.substr(at, end - at) + "\n";
    at = end + 1;
  }
  // Stored only if the slot still exists in the scope's list.
  if (plan_slot < run->FSubqueryPlans.size()) run->FSubqueryPlans[plan_slot] = std::move(text);
}

void TORBSQLSubquery::PrepareLookup(const TLookupShape& shape) {
  // The plan of such a query: COUNT(*) or the select list over a filter
  // of the correlated part over the table scanned through the others.
  TORBSQLOperator* top = FRoot.get();
  // The shape check alone is not enough: the plan must actually be aggregate or project, over a
  // filter, over a table scan, or no lookup is made.
  if (shape.CountAll ? dynamic_cast<TORBSQLHashAggregate*>(top) == nullptr
                     : dynamic_cast<TORBSQLProject*>(top) == nullptr)
    return;
  if (top->Children().size() != 1) return;
  auto* filter = dynamic_cast<TORBSQLFilter*>(top->Children().front());
  if (filter == nullptr || filter->Children().size() != 1) return;
  auto* scan = dynamic_cast<TORBSQLTableScan*>(filter->Children().front());
  if (scan == nullptr) return;
  // Lets FieldSides ask the outer query about a qualifier without recording an outer read.
  const TExposes exposes = [this](std::u16string_view table, std::u16string_view field) {
    return FOuter->Exposes(table, field);
  };
  TORBExprNodeComparison* correlated = nullptr;
  for (TORBExprNode* part : shape.Parts) {
    const int sides = FieldSides(*scan, exposes, *part);
    // An unsure field makes the split unprovable, so the lookup is abandoned.
    if ((sides & 4) != 0) return;
    if ((sides & 2) == 0) continue;  // stays in the scan's filter
    // Exactly one part may mention outer fields; a second correlated part abandons the lookup.
    if (correlated != nullptr) return;
    correlated = dynamic_cast<TORBExprNodeComparison*>(part);
    if (correlated == nullptr) return;
  }
  // The correlated part must be a plain three-valued binary comparison, with no quantifier,
  // partial key or case-insensitive matching.
  if (correlated == nullptr || correlated->ChildCount() != 2 || !correlated->F3ValueLogic ||
      correlated->FQuantifier != qUNDEFINED || correlated->FPartialKey || correlated->FCaseInsensitive)
    return;
  TORBDataOperator op = correlated->Operator;
  if (op != doEQ && op != doLT && op != doLE && op != doGT && op != doGE) return;
  int inner = -1;
  for (int i = 0; i < 2 && inner < 0; ++i) {
    const TORBExprNode* side = correlated->Child(static_cast<size_t>(i));
    const TORBExprNode* other = correlated->Child(static_cast<size_t>(1 - i));
    // One side must be a plain field of the subquery's table, and the other side must read no
    // inner field, so it can be computed from outer values alone.
    if (side->IsField() && FieldSides(*scan, exposes, *side) == 1 && (FieldSides(*scan, exposes, *other) & 1) == 0 &&
        !side->FCaseInsensitive && !other->FCaseInsensitive)
      inner = i;
  }
  if (inner < 0) return;
  // Normalises to `column op outer`: `o.x < t.a` becomes `t.a > o.x`.
  if (inner == 1) op = Mirrored(op);
  const auto* field = static_cast<const TORBExprNodeField*>(correlated->Child(static_cast<size_t>(inner)));
  const int32_t column = FindExposedColumn(*scan, field->TableName(), field->FieldName());
  const TORBBaseFieldType kind = AdvancedFieldTypeToBaseFieldType(scan->Column(column).FType);
  const bool numbers = IsNumericFieldType(kind);
  const bool strings = kind == bftChar || kind == bftWideChar || kind == bftVarchar || kind == bftWideVarchar;
  // Numbers support range operators through the sorted vector; strings support only equality,
  // through the key groups.
  if (!numbers && !(strings && op == doEQ)) return;
  FLookup = std::make_unique<TLookup>();
  FLookup->CountAll = shape.CountAll;
  FLookup->Scan = scan;
  FLookup->Column = column;
  FLookup->Outer = correlated->Child(static_cast<size_t>(1 - inner));
  FLookup->Op = op;
  FLookup->Numbers = numbers;
  // Stays -1 unless the select list is one plain column the scan exposes; IN and quantified
  // lookups need it.
  if (shape.PlainColumn) FLookup->InColumn = FindExposedColumn(*scan, shape.InTable, shape.InField);
}

// Computes the outer side. Returns false, so the caller uses another path, when a non-null outer
// value is not of the column's kind. A null outer value returns true without loading, since it
// matches nothing.
bool TORBSQLSubquery::LookupOuter(TORBVariant& outer) {
  TLookup& lookup = *FLookup;
  outer.Assign(lookup.Outer->GetDataValue(), true);
  if (!outer.IsNull() && (lookup.Numbers ? !outer.IsNumericDataType() : !outer.IsStringDataType())) return false;
  if (lookup.Loaded || outer.IsNull()) return true;
  TORBSQLTableScan& scan = *lookup.Scan;
  std::string key;
  scan.Open();
  try {
    while (scan.Next()) {
      const TORBVariant& value = scan.Value(lookup.Column);
      // Null column values never satisfy the comparison, so they are left out of both Sorted and
      // Groups.
      if (value.IsNull()) continue;  // equal to nothing, in no order
      TORBVariant in;
      if (lookup.InColumn >= 0) in.Assign(scan.Value(lookup.InColumn), true);
      if (lookup.Numbers) {
        TLookup::TRow& row = lookup.Sorted.emplace_back();
        row.Key.Assign(value, true);
        row.Value = std::move(in);
      } else {
        key.clear();
        AppendValueKey(key, value, false);
        TLookup::TGroup& group = lookup.Groups[key];
        ++group.Count;
        if (lookup.InColumn >= 0) group.Values.push_back(std::move(in));
      }
    }
  } catch (...) {
    try {
      scan.Close();
    } catch (...) {
    }
    throw;
  }
  scan.Close();
  // Stable, so equal keys keep table order; the binary searches in LookupRange depend on this
  // order.
  std::stable_sort(lookup.Sorted.begin(), lookup.Sorted.end(), [](const TLookup::TRow& a, const TLookup::TRow& b) {
    return CompareValues(a.Key, b.Key) == cmprLower;
  });
  lookup.Loaded = true;
  return true;
}

// Example: keys [1,3,3,5] and outer 3 give below(false)=1 and below(true)=3. So LT is [0,1), LE is
// [0,3), GT is [3,4), GE is [1,4) and EQ is [1,3).
std::pair<size_t, size_t> TORBSQLSubquery::LookupRange(const TORBVariant& outer) const {
  const TLookup& lookup = *FLookup;
  // The rows below `outer` (or not above it).
  const auto below = [&](bool or_equal) {
    const auto end = std::partition_point(lookup.Sorted.begin(), lookup.Sorted.end(), [&](const TLookup::TRow& row) {
      const TORBCompareResult c = CompareValues(row.Key, outer);
      return c == cmprLower || (or_equal && c == cmprEqual);
    });
    return static_cast<size_t>(end - lookup.Sorted.begin());
  };
  const size_t all = lookup.Sorted.size();
  switch (lookup.Op) {
    case doLT: return {0, below(false)};
    case doLE: return {0, below(true)};
    case doGT: return {below(true), all};
    case doGE: return {below(false), all};
    default: return {below(false), below(true)};
  }
}

// True with the number of matching table rows. A null outer value gives 0. False means the lookup
// cannot answer this outer value.
bool TORBSQLSubquery::LookupCount(int64_t& count) {
  TORBVariant outer;
  count = 0;
  if (!LookupOuter(outer)) return false;
  if (outer.IsNull()) return true;  // unknown for every row
  if (!FLookup->Numbers) {
    std::string key;
    AppendValueKey(key, outer, false);
    const auto it = FLookup->Groups.find(key);
    if (it != FLookup->Groups.end()) count = it->second.Count;
    return true;
  }
  const auto [first, last] = LookupRange(outer);
  count = static_cast<int64_t>(last - first);
  return true;
}

// Calls `fn` on the InColumn value of each matching row until `fn` returns false. The return value
// follows LookupOuter's, meaning whether the lookup applied.
template <typename Fn>
bool TORBSQLSubquery::ForEachLookupValue(Fn&& fn) {
  TORBVariant outer;
  if (!LookupOuter(outer)) return false;
  if (outer.IsNull()) return true;
  if (!FLookup->Numbers) {
    std::string key;
    AppendValueKey(key, outer, false);
    const auto it = FLookup->Groups.find(key);
    if (it == FLookup->Groups.end()) return true;
    for (const TORBVariant& value : it->second.Values)
      if (!fn(value)) break;
    return true;
  }
  const auto [first, last] = LookupRange(outer);
  for (size_t i = first; i < last; ++i)
    if (!fn(FLookup->Sorted[i].Value)) break;
  return true;
}

TORBAdvancedFieldType TORBSQLSubquery::ResultType() const {
  // Unknown type and size 0 until Bind has planned a query with at least one column.
  if (!FRoot || FFieldCount < 1) return aftUnknown;
  return FRoot->Column(0).FType;
}

int32_t TORBSQLSubquery::ResultSize() const {
  if (!FRoot || FFieldCount < 1) return 0;
  return FRoot->Column(0).FSize;
}

// Opens the plan, feeds rows until the callback returns false, and closes it. On an exception the
// plan is closed and the exception rethrown, with close errors swallowed.
template <typename Fn>
void TORBSQLSubquery::ForEachRow(Fn&& row) {
  FRoot->Open();
  try {
    while (FRoot->Next())
      if (!row()) break;
  } catch (...) {
    try {
      FRoot->Close();
    } catch (...) {
    }
    throw;
  }
  FRoot->Close();
}

// One entry per recorded outer read: type byte, null flag, then the 4-byte native size and the
// data. The fixed size field keeps the concatenation unambiguous.
std::string TORBSQLSubquery::OuterKey() const {
  std::string key;
  TORBVariant value;
  for (const TORBOuterScope::TOuterRead& read : FReads) {
    read.Resolver->ReadFieldValue(read.Info, value);
    key.push_back(static_cast<char>(value.DataType()));
    if (value.IsNull()) {
      key.push_back('\0');
      continue;
    }
    key.push_back('\1');
    const int32_t size = value.DataSize();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(static_cast<const char*>(value.Data()), static_cast<size_t>(size));
  }
  return key;
}

// Answers are cached under `key`. When 65536 answers are held, the whole cache is cleared before
// the new one is added.
bool TORBSQLSubquery::CachedAnswer(const std::string& key, const std::function<bool()>& compute) {
  if (auto it = FAnswerCache.find(key); it != FAnswerCache.end()) return it->second;
  const bool answer = compute();
  if (FAnswerCache.size() >= kMaxCachedAnswers) FAnswerCache.clear();
  FAnswerCache.emplace(key, answer);
  return answer;
}

// No row leaves a null of the result type; a second row raises.
void TORBSQLSubquery::ComputeScalar(TORBVariant& value) {
  if (FFieldCount != 1)
    RaiseORB(kErrSubqueryFieldCount, "Subquery must have only one result field, but subquery's FieldCount=%d",
             FormatArgs{FFieldCount});
  int rows = 0;
  value.Clear(AdvancedFieldTypeToBaseFieldType(ResultType()));
  ForEachRow([&] {
    if (++rows > 1) RaiseORB(kErrSubqueryRowCount, "Subquery must have only one row");
    value.Assign(FRoot->Value(0), true);
    return true;
  });
}

void TORBSQLSubquery::Scalar(TORBVariant& value) {
  int64_t count = 0;
  // The COUNT(*) lookup answers without running the plan; the count is narrowed to a 32-bit
  // integer.
  if (FLookup && FLookup->CountAll && LookupCount(count)) {
    value.Clear(bftSignedInt32);
    value.SetAsInteger(static_cast<int32_t>(count));
    return;
  }
  // Uncorrelated: computed on first use and kept in FScalar for every later call.
  if (!FCorrelated) {
    if (!FScalar) {
      TORBVariant result;
      ComputeScalar(result);
      FScalar = std::move(result);
    }
    value.Assign(*FScalar, true);
    return;
  }
  // Correlated: cached per outer values, cleared whole when full, like CachedAnswer.
  const std::string key = OuterKey();
  if (auto it = FScalarCache.find(key); it != FScalarCache.end()) {
    value.Assign(it->second, true);
    return;
  }
  TORBVariant result;
  ComputeScalar(result);
  value.Assign(result, true);
  if (FScalarCache.size() >= kMaxCachedAnswers) FScalarCache.clear();
  FScalarCache.emplace(key, std::move(result));
}

void TORBSQLSubquery::Row(std::vector<TORBVariant>& values) {
  // Not cached. Every call reruns the plan, and with no row the values stay null.
  values.assign(static_cast<size_t>(FFieldCount), TORBVariant());
  int rows = 0;
  ForEachRow([&] {
    if (++rows > 1) RaiseORB(kErrSubqueryRowCount, "Subquery must have only one row");
    for (int32_t i = 0; i < FFieldCount; ++i) values[static_cast<size_t>(i)].Assign(FRoot->Value(i), true);
    return true;
  });
}

bool TORBSQLSubquery::Exists() {
  // Stops at the first row, since only its presence matters.
  const auto compute = [this] {
    bool any = false;
    ForEachRow([&] {
      any = true;
      return false;
    });
    return any;
  };
  if (!FCorrelated) {
    if (!FExists) FExists = compute();
    return *FExists;
  }
  int64_t count = 0;
  // Only a non-aggregate lookup is used: a COUNT(*) query always returns one row, whatever its
  // matching-row count.
  if (FLookup && !FLookup->CountAll && LookupCount(count)) return count > 0;
  return CachedAnswer(OuterKey(), compute);
}

// Reads column 0 in full. Kind ends 0 with no non-null value, 1 or 2 when all non-null values are
// numeric or all are strings, and 3 otherwise. Keys are built only for kinds 1 and 2.
void TORBSQLSubquery::LoadColumn() {
  TColumn column;
  ForEachRow([&] {
    const TORBVariant& value = FRoot->Value(0);
    column.Values.emplace_back().Assign(value, true);
    if (value.IsNull()) {
      column.HasNull = true;
      return true;
    }
    const int kind = KindOf(value);
    if (column.Kind == 0) column.Kind = kind;
    else if (column.Kind != kind) column.Kind = 3;
    return true;
  });
  if (column.Kind == 1 || column.Kind == 2) {
    column.Keys.Reserve(column.Values.size());
    std::string key;
    for (const TORBVariant& value : column.Values) {
      if (value.IsNull()) continue;
      key.clear();
      AppendValueKey(key, value, false);
      column.Keys.Insert(key);
    }
  }
  FColumn = std::move(column);
}

// Example with column kind 16-bit integer: a 32-bit 70000 fails the cast or changes value and is
// skipped, while 5 becomes a 16-bit 5. Duplicates are dropped by value key.
bool TORBSQLSubquery::DistinctValuesOfKind(TORBBaseFieldType kind, std::vector<TORBVariant>& values) {
  if (FCorrelated) return false;
  if (!FColumn) LoadColumn();
  if (FColumn->HasNull) return false;
  values.clear();
  std::unordered_set<std::string> seen;
  std::string key;
  for (const TORBVariant& v : FColumn->Values) {
    const TORBBaseFieldType type = v.DataType();
    TORBVariant value;
    if (type == kind) {
      value.Assign(v, true);
    } else if (IsIntegerKind(kind) && IsIntegerKind(type)) {
      // Converted when the column's kind holds it; else no row equals it.
      const int64_t number = v.AsInt64();
      value.Assign(v, true);
      try {
        value.Cast(kind);
      } catch (const EORBException&) {
        continue;
      }
      if (value.IsNull() || value.AsInt64() != number) continue;
    } else {
      // A type that is neither the column's own nor a convertible integer cannot be probed, so the
      // whole list is refused.
      return false;
    }
    key.clear();
    AppendValueKey(key, value, false);
    if (seen.insert(key).second) values.push_back(std::move(value));
  }
  // In the column's order: probes in a row then read neighbouring pages.
  std::sort(values.begin(), values.end(),
            [](const TORBVariant& a, const TORBVariant& b) { return CompareValues(a, b) == cmprLower; });
  // Values come back sorted by CompareValues, so consecutive probes follow the column's order.
  return true;
}

bool TORBSQLSubquery::Contains(const TORBVariant& value) {
  if (!FCorrelated) {
    if (!FColumn) LoadColumn();
    const TColumn& column = *FColumn;
    // Two-valued: a null is contained exactly when the column holds a null.
    if (value.IsNull()) return column.HasNull;
    if (column.Kind == 0) return false;
    if (column.Kind == KindOf(value)) {
      FKey.clear();
      AppendValueKey(FKey, value, false);
      return column.Keys.Contains(FKey);
    }
    for (const TORBVariant& v : column.Values)
      if (CompareValues(v, value) == cmprEqual) return true;
    return false;
  }
  TORBVariant tested;
  tested.Assign(value, true);
  // Through the lookup when the select list is a plain column and the outer value fits; otherwise
  // through the answer cache.
  if (FLookup && FLookup->InColumn >= 0) {
    bool found = false;
    const bool answered = ForEachLookupValue([&](const TORBVariant& v) {
      found = CompareValues(v, tested) == cmprEqual;
      return !found;
    });
    if (answered) return found;
  }
  std::string key = OuterKey();
  // The separator byte (0 here, 1 in Quantified) keeps IN and quantified answers apart in the
  // shared cache.
  key.push_back('\0');
  key.push_back(static_cast<char>(tested.DataType()));
  if (!tested.IsNull()) key.append(static_cast<const char*>(tested.Data()), static_cast<size_t>(tested.DataSize()));
  return CachedAnswer(key, [&] {
    bool found = false;
    ForEachRow([&] {
      found = CompareValues(FRoot->Value(0), tested) == cmprEqual;
      return !found;
    });
    return found;
  });
}

bool TORBSQLSubquery::Quantified(const TORBVariant& value, TORBDataOperator op, TORBQuantifier quantifier) {
  const bool all = quantifier == qALL;
  // ALL holds unless some row fails; ANY holds when some row satisfies.
  const auto decided = [&](const TORBVariant& field) { return Satisfies(op, CompareValues(value, field)) != all; };
  if (!FCorrelated) {
    if (!FColumn) LoadColumn();
    // Reads the loaded column in order and stops at the first deciding value; an empty column
    // gives `all`.
    for (const TORBVariant& v : FColumn->Values)
      if (decided(v)) return !all;
    return all;
  }
  // Through the lookup when it applies; otherwise the plan runs, cached under a key that includes
  // the operator, quantifier and tested value.
  if (FLookup && FLookup->InColumn >= 0) {
    bool answer = all;
    const bool answered = ForEachLookupValue([&](const TORBVariant& v) {
      if (!decided(v)) return true;
      answer = !all;
      return false;
    });
    if (answered) return answer;
  }
  TORBVariant tested;
  tested.Assign(value, true);
  std::string key = OuterKey();
  key.push_back('\1');
  key.push_back(static_cast<char>(op));
  key.push_back(static_cast<char>(quantifier));
  key.push_back(static_cast<char>(tested.DataType()));
  if (!tested.IsNull()) key.append(static_cast<const char*>(tested.Data()), static_cast<size_t>(tested.DataSize()));
  return CachedAnswer(key, [&] {
    bool answer = all;
    ForEachRow([&] {
      if (!decided(FRoot->Value(0))) return true;
      answer = !all;
      return false;
    });
    return answer;
  });
}

}  // namespace orb
