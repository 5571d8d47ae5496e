/*
 * Turns a FROM list and a WHERE condition into a tree of operators. Flatten dissolves plain inner
 * and cross joins into one flat set of inputs plus a list of AND parts, while outer, NATURAL and
 * USING joins become single inputs planned by a nested planner in PlanUnit. Plan sorts the parts
 * by the inputs they read: one-input parts filter that input, two-input field equalities become
 * join keys, and the rest wait for the join that first covers them. ChooseOrder picks a join tree
 * over the inputs, exhaustively or greedily, and Build turns it into joins, choosing each join's
 * method, before a reorder restores the columns' FROM order. A TPlanner's vectors grow during
 * Plan, so each planner serves one Plan call.
 */
#include "engine/sql/sql_planner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/sql_names.h"
#include "engine/sql/sql_join.h"

namespace orb {

namespace {

using TNode = std::unique_ptr<TORBExprNode>;

bool SameName(std::u16string_view a, std::u16string_view b) { return SqlNameUpper(a) == SqlNameUpper(b); }

// Both the operator and the node class must match; a node of another class carrying doAND is
// treated as one ordinary part.
bool IsAnd(const TORBExprNode* node) {
  return node->Operator == doAND && dynamic_cast<const TORBExprNodeBoolean*>(node) != nullptr;
}

// The AND parts of a tree, taken out of it, in order. Iterative: trees of
// any depth stay within a fixed stack.
void SplitConjuncts(TNode node, std::vector<TNode>& out) {
  std::vector<TNode> pending;
  // A null node gives no parts.
  if (node) pending.push_back(std::move(node));
  while (!pending.empty()) {
    TNode n = std::move(pending.back());
    pending.pop_back();
    if (!IsAnd(n.get())) {
      out.push_back(std::move(n));
      continue;
    }
    // Children are pushed last first so the first child is popped first, keeping source order: for
    // (a AND b) AND c, the stack pops (a AND b), then a, b, then c, giving a, b, c.
    for (size_t i = n->Children.size(); i-- > 0;) pending.push_back(std::move(n->Children[i]));
  }
}

void SplitExpression(std::unique_ptr<TORBExpression> expression, std::vector<TNode>& out) {
  // A null or empty expression adds no part; otherwise its root is taken out of it.
  if (!expression || expression->IsEmpty()) return;
  SplitConjuncts(expression->ReleaseRoot(), out);
}

// One expression of the parts (none for no parts).
std::unique_ptr<TORBExpression> AndOf(std::vector<TNode> parts) {
  // A single part becomes the root itself, without an AND node around it.
  if (parts.empty()) return nullptr;
  if (parts.size() == 1) return std::make_unique<TORBExpression>(std::move(parts.front()));
  auto both = std::make_unique<TORBExprNodeBoolean>(doAND);
  for (TNode& part : parts) both->AddChild(std::move(part));
  return std::make_unique<TORBExpression>(std::move(both));
}

template <typename Fn>
void ForEachField(TORBExprNode* root, Fn&& fn) {
  std::vector<TORBExprNode*> pending{root};
  while (!pending.empty()) {
    TORBExprNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (auto* field = dynamic_cast<TORBExprNodeField*>(node)) fn(*field);
    for (auto& child : node->Children) pending.push_back(child.get());
  }
}

// `a.x = b.y` as a key candidate: a plain two-valued-null equality.
bool IsKeyEquality(const TORBExprNode* node) {
  // Both sides must be field nodes, with a plain '=', no quantifier, no partial key,
  // case-sensitive, and F3ValueLogic set; any other comparison is handled as a general condition.
  const auto* comparison = dynamic_cast<const TORBExprNodeComparison*>(node);
  return comparison != nullptr && comparison->Operator == doEQ && comparison->ChildCount() == 2 &&
         comparison->F3ValueLogic && comparison->FQuantifier == qUNDEFINED && !comparison->FPartialKey &&
         !comparison->FCaseInsensitive && comparison->Child(0)->IsField() && comparison->Child(1)->IsField();
}

bool IsConstEquality(const TORBExprNode* node) {
  // A constant on either side suffices; used only to pick a sharper row estimate (0.1 instead of
  // 0.33).
  const auto* comparison = dynamic_cast<const TORBExprNodeComparison*>(node);
  return comparison != nullptr && comparison->Operator == doEQ && comparison->ChildCount() == 2 &&
         (comparison->Child(0)->IsConst() || comparison->Child(1)->IsConst());
}

// The input (and its column) a field names: the best match among them;
// two inputs matching equally well raise 10404. -1: none.
int ResolveField(const std::vector<TORBSQLOperator*>& inputs, const TORBExprNodeField& field, int32_t& column) {
  // owner_tier starts above every real tier (0..2), so the first match is always taken. A strictly
  // better tier replaces the owner and clears a tie; an equal tier marks one. Example: unqualified
  // "id" found in two inputs at tier 0 raises 10404; "a.id" found through an alias (tier 0) in one
  // input and a table name without alias (tier 1) in another resolves to the first.
  int owner = -1, owner_tier = 3;
  bool tie = false;
  for (size_t r = 0; r < inputs.size(); ++r) {
    int tier = 0;
    const int32_t no = inputs[r]->FindColumn(field.TableName(), field.FieldName(), tier);
    // An input in which several columns answer raises at once, before the other inputs are
    // compared.
    if (no == -2) RaiseAmbiguousField(field.TableName(), field.FieldName());
    if (no < 0) continue;
    if (tier < owner_tier) {
      owner = static_cast<int>(r);
      owner_tier = tier;
      column = no;
      tie = false;
    } else if (tier == owner_tier) {
      tie = true;
    }
  }
  if (tie) RaiseAmbiguousField(field.TableName(), field.FieldName());
  return owner;
}

TORBSQLJoinKind KindOf(TORBJoinType type) {
  // Inner, cross and every other join type not listed become jkInner.
  switch (type) {
    case ajtLeftOuter: return jkLeft;
    case ajtRightOuter: return jkRight;
    case ajtFullOuter: return jkFull;
    default: return jkInner;
  }
}

// One input of a set of inner joins.
struct TInput {
  TORBSQLOperatorPtr Op;
  TORBSQLTableScan* Scan = nullptr;  // Op is this table, unfiltered yet
  // BaseRows is the input's row count before its own filters; Rows is the estimate after them.
  double BaseRows = 1;
  double Rows = 1;
  // Kept apart from Op because Build moves Op out before the final column order is computed.
  int32_t ColumnCount = 0;
  // Conditions reading only this input; Build installs them when it builds the leaf.
  std::vector<TNode> Filters;
};

// A condition of a set of inner joins.
struct TConjunct {
  TNode Node;
  // Bit i set when the condition reads input i.
  uint64_t Mask = 0;
  // False when some field of the condition matched no input.
  bool Resolved = true;
  // Set by Build when a join takes the condition, so that no higher join takes it again.
  bool Used = false;
  // A key equality: column LCol of input LRel equals RCol of RRel.
  bool Equi = false;
  int LRel = -1, LCol = -1, RRel = -1, RCol = -1;
  // The fraction of the inputs' product the condition is expected to keep.
  double Selectivity = 1;
};

struct TPlanNode {
  // A leaf when Rel >= 0, else a join of the nodes at FNodes indexes Left and Right. Cost is the
  // children's costs plus this node's rows plus the smaller child's rows.
  uint64_t Mask = 0;
  double Rows = 0;
  double Cost = 0;
  int Rel = -1;  // a leaf
  int Left = -1, Right = -1;
};

// What a join side looks like to the choice of a method.
struct TSide {
  double Rows = 0;
  TORBSQLTableScan* Scan = nullptr;  // an unfiltered-yet table leaf
  bool Preserved = false;
  // Column numbers in the side's operator, parallel to the other side's: key k pairs KeyColumns[k]
  // of both sides.
  std::vector<int32_t> KeyColumns;
};

// The join method and which side is built (hash table or loop's stored side) or probed through its
// index.
enum TChoice : uint8_t { kHashBuildRight, kHashBuildLeft, kLoopBuildRight, kLoopBuildLeft, kIndexRight, kIndexLeft };

// All numeric kinds form one class; other kinds must map to the same known base type, so an index
// probe compares values of one kind.
bool SameKindClass(TORBAdvancedFieldType a, TORBAdvancedFieldType b) {
  const TORBBaseFieldType x = AdvancedFieldTypeToBaseFieldType(a);
  const TORBBaseFieldType y = AdvancedFieldTypeToBaseFieldType(b);
  if (IsNumericFieldType(x) && IsNumericFieldType(y)) return true;
  return x == y && x != bftUnknown;
}

TChoice ChooseMethod(const TSide& left, const TSide& right, TORBSQLOperator* left_op, TORBSQLOperator* right_op,
                     TORBJoinMethod forced) {
  const bool keyed = !left.KeyColumns.empty();
  // Ties build the right side.
  const bool build_right = right.Rows <= left.Rows;
  if (!keyed || forced == jmNestedLoop) return build_right ? kLoopBuildRight : kLoopBuildLeft;
  const auto index_ok = [&](const TSide& inner, TORBSQLOperator* inner_op, const TSide& outer,
                            TORBSQLOperator* outer_op, bool need_index) {
    // Only an unfiltered table scan that an outer join does not preserve can be probed; when the
    // index is not required (a forced index loop), nothing else is checked.
    if (inner.Scan == nullptr || inner.Preserved) return false;
    if (!need_index) return true;
    bool any = false;
    for (size_t k = 0; k < inner.KeyColumns.size(); ++k) {
      const TORBSQLOpColumn& c = inner_op->Column(inner.KeyColumns[k]);
      if (!SameKindClass(c.FType, outer_op->Column(outer.KeyColumns[k]).FType)) return false;
      if (IsBLOBFieldType(AdvancedFieldTypeToBaseFieldType(c.FType))) return false;
      // Every key pair must match in kind and not be a BLOB, and at least one inner key column
      // must lead an index. Example: outer 100 rows, inner 1000: 800 < 1000 allows the probe;
      // outer 200 gives 1600 and a hash join.
      any = any || inner.Scan->HasIndexLeadingWith(c.FName);
    }
    // A probe costs a search: worth it when the outer side is far smaller.
    return any && outer.Rows * 8 < inner.Rows;
  };
  // A forced index loop still falls back to a hash join when neither side can be probed; any other
  // forced method than these three ends in the hash join.
  if (forced == jmIndexNestedLoop) {
    if (index_ok(right, right_op, left, left_op, false)) return kIndexRight;
    if (index_ok(left, left_op, right, right_op, false)) return kIndexLeft;
  } else if (forced == jmAuto) {
    const bool right_index = index_ok(right, right_op, left, left_op, true);
    const bool left_index = index_ok(left, left_op, right, right_op, true);
    // With both sides probable, the right is probed unless it is the strictly smaller side.
    if (right_index && (!left_index || left.Rows <= right.Rows)) return kIndexRight;
    if (left_index) return kIndexLeft;
  }
  return build_right ? kHashBuildRight : kHashBuildLeft;
}

// Puts `key = ?` parts for the join's keys into an inner table's filters;
// the constants are handed to the join.
std::vector<TORBExprNodeConst*> AddProbeConstants(TORBSQLOperator& inner, const std::vector<int32_t>& columns,
                                                  std::vector<TNode>& filters) {
  // Each key column gets `column = constant` with a null constant, the field qualified by the
  // alias when there is one so it binds to that table's column. The returned pointers point into
  // the comparisons now owned by `filters`.
  std::vector<TORBExprNodeConst*> constants;
  for (int32_t no : columns) {
    const TORBSQLOpColumn& c = inner.Column(no);
    auto comparison = std::make_unique<TORBExprNodeComparison>(doEQ, true);
    comparison->AddChild(
        std::make_unique<TORBExprNodeField>(c.FTableAlias.empty() ? c.FTableName : c.FTableAlias, c.FName));
    auto constant = std::make_unique<TORBExprNodeConst>(TORBVariant());
    constants.push_back(constant.get());
    comparison->AddChild(std::move(constant));
    filters.push_back(std::move(comparison));
  }
  return constants;
}

void ApplyChoice(TORBSQLJoin& join, TChoice choice, std::vector<TORBExprNodeConst*> constants) {
  // The constants matter only to the index choices.
  switch (choice) {
    case kHashBuildRight: join.UseHash(true); break;
    case kHashBuildLeft: join.UseHash(false); break;
    case kLoopBuildRight: join.UseNestedLoop(true); break;
    case kLoopBuildLeft: join.UseNestedLoop(false); break;
    case kIndexRight: join.UseIndexNestedLoop(true, std::move(constants)); break;
    case kIndexLeft: join.UseIndexNestedLoop(false, std::move(constants)); break;
  }
}

TORBSQLOperatorPtr FilterOver(TORBSQLOperatorPtr op, std::vector<TNode> parts) {
  std::unique_ptr<TORBExpression> condition = AndOf(std::move(parts));
  // No parts leave the operator unchanged; otherwise the condition is bound to `op` before the
  // filter takes both.
  if (!condition) return op;
  condition->AssignResolver(op.get());
  return std::make_unique<TORBSQLFilter>(std::move(op), std::move(condition));
}

class TPlanner {
 public:
  // The planner keeps a reference to `make_leaf`, which must outlive it.
  TPlanner(const TORBMakeLeaf& make_leaf, TORBJoinMethod method) : FMakeLeaf(make_leaf), FMethod(method) {}

  TORBSQLOperatorPtr Plan(const std::vector<TORBTableReference*>& refs, std::vector<TNode> conjuncts,
                          double& rows);

 private:
  void Flatten(TORBTableReference& ref, std::vector<TInput>& inputs, std::vector<TNode>& conjuncts);
  TORBSQLOperatorPtr PlanUnit(TORBTableReference& ref, double& rows);
  double RowsOf(uint64_t mask) const;
  bool Linked(uint64_t a, uint64_t b) const;
  int ChooseOrder();
  int Greedy();
  TORBSQLOperatorPtr Build(int node, std::vector<int32_t>& offsets);

  const TORBMakeLeaf& FMakeLeaf;
  TORBJoinMethod FMethod;
  std::vector<TInput> FInputs;
  std::vector<TConjunct> FConjuncts;
  std::vector<TPlanNode> FNodes;
};

void TPlanner::Flatten(TORBTableReference& ref, std::vector<TInput>& inputs, std::vector<TNode>& conjuncts) {
  // A plain inner or cross join is dissolved: both sides flatten into the same input list in
  // order, and its ON condition's AND parts join the shared conditions. Any other joined reference
  // becomes one input planned by PlanUnit; a table becomes a leaf whose base rows are the table's
  // row count when it is a scan, else the leaf's estimate.
  TInput input;
  if (ref.FTableType == attJoinedTable) {
    const bool plain_inner = (ref.FJoinType == ajtInner || ref.FJoinType == ajtCross) && !ref.FNaturalJoin &&
                             ref.FUsingFields.empty();
    if (plain_inner) {
      Flatten(*ref.FLeftTable, inputs, conjuncts);
      Flatten(*ref.FRightTable, inputs, conjuncts);
      SplitExpression(std::move(ref.FSearchCondition), conjuncts);
      return;
    }
    input.Op = PlanUnit(ref, input.BaseRows);
  } else {
    input.Op = FMakeLeaf(ref);
    input.Scan = dynamic_cast<TORBSQLTableScan*>(input.Op.get());
    input.BaseRows = input.Scan != nullptr ? static_cast<double>(input.Scan->TableRowCount())
                                           : input.Op->EstimatedRows();
  }
  // An unknown estimate is taken as 1000 rows.
  if (input.BaseRows < 0) input.BaseRows = 1000;
  input.Rows = input.BaseRows;
  input.ColumnCount = input.Op->ColumnCount();
  inputs.push_back(std::move(input));
}

TORBSQLOperatorPtr TPlanner::PlanUnit(TORBTableReference& ref, double& rows) {
  const TORBSQLJoinKind kind = KindOf(ref.FJoinType);
  double left_rows = 0, right_rows = 0;
  // Each side is planned by its own planner without outside conditions, so no WHERE part is pushed
  // below an outer join.
  TORBSQLOperatorPtr left = TPlanner(FMakeLeaf, FMethod).Plan({ref.FLeftTable.get()}, {}, left_rows);
  TORBSQLOperatorPtr right = TPlanner(FMakeLeaf, FMethod).Plan({ref.FRightTable.get()}, {}, right_rows);

  // Key columns: NATURAL, USING, or equalities of ON between the sides.
  std::vector<int32_t> left_keys, right_keys;
  std::vector<std::u16string> merged_names;
  if (ref.FNaturalJoin) {
    for (const TORBSQLOpColumn& c : left->FColumns) {
      // Hidden columns take part only when merged, and each name is taken once even when several
      // left columns carry it.
      if (c.FHidden && !c.FMerged) continue;
      if (std::any_of(merged_names.begin(), merged_names.end(),
                      [&](const std::u16string& n) { return SameName(n, c.FName); }))
        continue;
      const bool shared = std::any_of(right->FColumns.begin(), right->FColumns.end(), [&](const TORBSQLOpColumn& r) {
        return (!r.FHidden || r.FMerged) && SameName(r.FName, c.FName);
      });
      if (shared) merged_names.push_back(c.FName);
    }
  } else {
    merged_names = ref.FUsingFields;
  }
  // Each merged name must resolve unqualified on both sides; the error's FieldExists is 2 when
  // several columns answered, 0 when none did.
  for (size_t i = 0; i < merged_names.size(); ++i) {
    const std::u16string& name = merged_names[i];
    const int32_t l = left->FindColumn(u"", name);
    const int32_t r = right->FindColumn(u"", name);
    if (l < 0)
      RaiseORB(kErrJoinFieldLeft,
               "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
               FormatArgs{std::u16string(), name, static_cast<int>(i), l == -2 ? 2 : 0});
    if (r < 0)
      RaiseORB(kErrJoinFieldRight,
               "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
               FormatArgs{std::u16string(), name, static_cast<int>(i), r == -2 ? 2 : 0});
    left_keys.push_back(l);
    right_keys.push_back(r);
  }

  std::vector<TNode> parts;
  SplitExpression(std::move(ref.FSearchCondition), parts);
  std::vector<TNode> residual, left_only, right_only;
  // An equality between the sides adds a key. A part reading only the null-supplying side, or
  // either side of an inner join, filters that side before the join. Everything else is the join's
  // residual condition. Example: LEFT JOIN ON a.id = b.id AND b.flag = 1 keys on id and filters b
  // first, so unmatched a rows still come out with nulls; a part on a alone stays residual, since
  // filtering the preserved side would drop rows.
  for (TNode& part : parts) {
    bool on_left = false, on_right = false, unknown = false;
    int32_t l_col = -1, r_col = -1;
    ForEachField(part.get(), [&](TORBExprNodeField& field) {
      int32_t column = -1;
      const int side = ResolveField({left.get(), right.get()}, field, column);
      if (side == 0) on_left = true, l_col = column;
      if (side == 1) on_right = true, r_col = column;
      if (side < 0) unknown = true;
    });
    if (!unknown && on_left && on_right && IsKeyEquality(part.get())) {
      left_keys.push_back(l_col);
      right_keys.push_back(r_col);
      continue;
    }
    // A part on the null-supplying side alone filters that side first.
    const bool right_nullable = kind == jkLeft;
    const bool left_nullable = kind == jkRight;
    if (!unknown && on_right && !on_left && (right_nullable || kind == jkInner)) {
      right_only.push_back(std::move(part));
    } else if (!unknown && on_left && !on_right && (left_nullable || kind == jkInner)) {
      left_only.push_back(std::move(part));
    } else {
      residual.push_back(std::move(part));
    }
  }
  const bool left_plain = left_only.empty();
  const bool right_plain = right_only.empty();
  left = FilterOver(std::move(left), std::move(left_only));
  right = FilterOver(std::move(right), std::move(right_only));
  // A filtered side's estimate is cut to a third.
  if (!left_plain) left_rows /= 3;
  if (!right_plain) right_rows /= 3;

  TSide left_side, right_side;
  left_side.Rows = left_rows;
  right_side.Rows = right_rows;
  left_side.Preserved = kind == jkLeft || kind == jkFull;
  right_side.Preserved = kind == jkRight || kind == jkFull;
  left_side.KeyColumns = left_keys;
  right_side.KeyColumns = right_keys;
  auto* left_scan = dynamic_cast<TORBSQLTableScan*>(left.get());
  auto* right_scan = dynamic_cast<TORBSQLTableScan*>(right.get());
  // Only a scan without a filter yet can take the probe filter.
  if (left_scan != nullptr && !left_scan->HasFilter()) left_side.Scan = left_scan;
  if (right_scan != nullptr && !right_scan->HasFilter()) right_side.Scan = right_scan;
  const TChoice choice = ChooseMethod(left_side, right_side, left.get(), right.get(), FMethod);
  std::vector<TORBExprNodeConst*> constants;
  // The inner scan gets the `key = ?` filter and expects one row per probe.
  if (choice == kIndexRight || choice == kIndexLeft) {
    TORBSQLTableScan* inner = choice == kIndexRight ? right_scan : left_scan;
    std::vector<TNode> filters;
    constants = AddProbeConstants(*inner, choice == kIndexRight ? right_keys : left_keys, filters);
    inner->SetFilter(AndOf(std::move(filters)));
    inner->SetPlannedRows(1);
  }

  auto join = std::make_unique<TORBSQLJoin>(std::move(left), std::move(right), kind);
  // The NATURAL or USING keys were pushed first, so the first merged_names.size() keys are exactly
  // those AddMerged pairs with the names.
  for (size_t k = 0; k < left_keys.size(); ++k) join->AddKey(left_keys[k], right_keys[k]);
  for (size_t k = 0; k < merged_names.size(); ++k) join->AddMerged(merged_names[k], left_keys[k], right_keys[k]);
  const bool has_residual = !residual.empty();
  join->SetCondition(AndOf(std::move(residual)));
  ApplyChoice(*join, choice, std::move(constants));
  // With keys the key is taken as unique on the smaller side, else the product is a cross product;
  // a residual cuts it to a third, and an outer join gives at least its preserved rows. Example:
  // left 1000, right 50, keyed: 1000 * 50 / 50 = 1000; FULL gives max(1000, 1050) = 1050.
  const double smaller = std::max(std::min(left_rows, right_rows), 1.0);
  double inner = left_keys.empty() ? left_rows * right_rows : left_rows * right_rows / smaller;
  if (has_residual) inner /= 3;
  switch (kind) {
    case jkLeft: rows = std::max(inner, left_rows); break;
    case jkRight: rows = std::max(inner, right_rows); break;
    case jkFull: rows = std::max(inner, left_rows + right_rows); break;
    default: rows = inner; break;
  }
  join->SetEstimate(rows);
  return join;
}

double TPlanner::RowsOf(uint64_t mask) const {
  // The inputs' product times the selectivity of each condition reading at least two inputs all
  // inside the mask, at least 1. Example: 1000 and 50 rows with a key of selectivity 1/50 give
  // 1000.
  double rows = 1;
  for (size_t i = 0; i < FInputs.size(); ++i)
    if ((mask >> i) & 1) rows *= FInputs[i].Rows;
  for (const TConjunct& c : FConjuncts)
    if (c.Resolved && std::popcount(c.Mask) >= 2 && (c.Mask & ~mask) == 0) rows *= c.Selectivity;
  return std::max(rows, 1.0);
}

bool TPlanner::Linked(uint64_t a, uint64_t b) const {
  // True when a condition reads both sets and nothing outside them, so the join between them would
  // not be a cross product.
  for (const TConjunct& c : FConjuncts)
    if (c.Resolved && (c.Mask & a) != 0 && (c.Mask & b) != 0 && (c.Mask & ~(a | b)) == 0) return true;
  return false;
}

int TPlanner::ChooseOrder() {
  const size_t n = FInputs.size();
  // Leaves take FNodes[0..n-1], so a leaf's node index equals its input index.
  for (size_t i = 0; i < n; ++i) {
    TPlanNode leaf;
    leaf.Mask = uint64_t{1} << i;
    leaf.Rows = FInputs[i].Rows;
    leaf.Cost = leaf.Rows;
    leaf.Rel = static_cast<int>(i);
    FNodes.push_back(leaf);
  }
  if (n == 1) return 0;
  // The exhaustive search keeps one entry per subset, 2^n of them, so larger sets take the greedy
  // order.
  if (n > static_cast<size_t>(kExhaustiveJoinLimit)) return Greedy();
  const uint64_t full = (uint64_t{1} << n) - 1;
  // best[mask]: the FNodes index of the cheapest tree found for that subset, -1 while none.
  std::vector<int> best(full + 1, -1);
  for (size_t i = 0; i < n; ++i) best[uint64_t{1} << i] = static_cast<int>(i);
  // Subsets in increasing order: every proper subset comes first.
  for (uint64_t mask = 1; mask <= full; ++mask) {
    if (std::popcount(mask) < 2) continue;
    const double rows = RowsOf(mask);
    // The lowest set bit; requiring each left part to contain it considers every unordered split
    // once. Example: mask 0b110 has low 0b010, so the split 0b100 | 0b010 is tried only as left
    // 0b010, right 0b100.
    const uint64_t low = mask & (~mask + 1);
    double best_cost = std::numeric_limits<double>::infinity();
    bool best_linked = false;
    int best_left = -1, best_right = -1;
    // Walks every nonempty proper subset of the mask.
    for (uint64_t sub = (mask - 1) & mask; sub != 0; sub = (sub - 1) & mask) {
      if ((sub & low) == 0) continue;
      const uint64_t rest = mask ^ sub;
      const int a = best[sub], b = best[rest];
      if (a < 0 || b < 0) continue;
      const bool linked = Linked(sub, rest);
      // Once a linked split is found, cross-product splits are skipped; a linked split replaces an
      // unlinked best whatever its cost.
      if (best_linked && !linked) continue;
      const double cost = FNodes[static_cast<size_t>(a)].Cost + FNodes[static_cast<size_t>(b)].Cost + rows +
                          std::min(FNodes[static_cast<size_t>(a)].Rows, FNodes[static_cast<size_t>(b)].Rows);
      if ((linked && !best_linked) || cost < best_cost) {
        best_cost = cost;
        best_linked = linked;
        best_left = a;
        best_right = b;
      }
    }
    TPlanNode node;
    node.Mask = mask;
    node.Rows = rows;
    node.Cost = best_cost;
    node.Left = best_left;
    node.Right = best_right;
    best[mask] = static_cast<int>(FNodes.size());
    FNodes.push_back(node);
  }
  return best[full];
}

int TPlanner::Greedy() {
  // Starts from the smallest input (the first of equals) and grows a left-deep tree, adding each
  // time the input linked to those taken that gives the fewest rows, an unlinked one only when
  // none is linked. These join nodes keep Cost 0.
  const size_t n = FInputs.size();
  std::vector<bool> taken(n, false);
  size_t first = 0;
  for (size_t i = 1; i < n; ++i)
    if (FInputs[i].Rows < FInputs[first].Rows) first = i;
  taken[first] = true;
  int current = static_cast<int>(first);
  uint64_t mask = uint64_t{1} << first;
  for (size_t step = 1; step < n; ++step) {
    int pick = -1;
    bool pick_linked = false;
    double pick_rows = 0;
    for (size_t i = 0; i < n; ++i) {
      if (taken[i]) continue;
      const uint64_t bit = uint64_t{1} << i;
      const bool linked = Linked(mask, bit);
      if (pick_linked && !linked) continue;
      const double rows = RowsOf(mask | bit);
      // The first candidate is always taken, so pick is set for each step.
      if (pick < 0 || (linked && !pick_linked) || rows < pick_rows) {
        pick = static_cast<int>(i);
        pick_linked = linked;
        pick_rows = rows;
      }
    }
    taken[static_cast<size_t>(pick)] = true;
    mask |= uint64_t{1} << pick;
    TPlanNode node;
    node.Mask = mask;
    node.Rows = pick_rows;
    node.Left = current;
    node.Right = pick;
    current = static_cast<int>(FNodes.size());
    FNodes.push_back(node);
  }
  return current;
}

TORBSQLOperatorPtr TPlanner::Build(int node_no, std::vector<int32_t>& offsets) {
  // offsets[r] receives the position of input r's first column within the built operator; entries
  // of inputs not under this node are left as they were.
  const TPlanNode node = FNodes[static_cast<size_t>(node_no)];
  if (node.Rel >= 0) {
    TInput& input = FInputs[static_cast<size_t>(node.Rel)];
    offsets[static_cast<size_t>(node.Rel)] = 0;
    // A scan gets its filters as its own SQL filter, with the input's estimate as planned rows;
    // another leaf gets a Filter operator.
    if (input.Scan != nullptr) {
      if (!input.Filters.empty()) {
        input.Scan->SetFilter(AndOf(std::move(input.Filters)));
        input.Scan->SetPlannedRows(input.Rows);
      }
      return std::move(input.Op);
    }
    return FilterOver(std::move(input.Op), std::move(input.Filters));
  }
  const TPlanNode& left_node = FNodes[static_cast<size_t>(node.Left)];
  const TPlanNode& right_node = FNodes[static_cast<size_t>(node.Right)];
  // The keys and other conditions this join is the lowest to have.
  std::vector<size_t> keys, others;
  // A condition goes to the lowest join covering all its inputs with some on each side; Used keeps
  // it from the joins above.
  for (size_t i = 0; i < FConjuncts.size(); ++i) {
    const TConjunct& c = FConjuncts[i];
    if (c.Used || !c.Resolved || (c.Mask & ~node.Mask) != 0) continue;
    if ((c.Mask & left_node.Mask) == 0 || (c.Mask & right_node.Mask) == 0) continue;
    (c.Equi ? keys : others).push_back(i);
  }
  // Sides as (input, column) pairs, known before the sides are built.
  TSide left_side, right_side;
  left_side.Rows = left_node.Rows;
  right_side.Rows = right_node.Rows;
  std::vector<std::pair<int, int>> left_refs, right_refs;
  // A key's LRel may lie on either side, so its pair is swapped to (left input, column), (right
  // input, column).
  for (size_t i : keys) {
    const TConjunct& c = FConjuncts[i];
    const bool l_in_left = ((left_node.Mask >> c.LRel) & 1) != 0;
    left_refs.emplace_back(l_in_left ? c.LRel : c.RRel, l_in_left ? c.LCol : c.RCol);
    right_refs.emplace_back(l_in_left ? c.RRel : c.LRel, l_in_left ? c.RCol : c.LCol);
  }
  const auto leaf_scan = [&](const TPlanNode& side) -> TORBSQLTableScan* {
    return side.Rel >= 0 ? FInputs[static_cast<size_t>(side.Rel)].Scan : nullptr;
  };
  left_side.Scan = leaf_scan(left_node);
  right_side.Scan = leaf_scan(right_node);
  // Only a leaf's columns are known before it is built: the choice looks
  // at the key columns of leaves, other sides count by key presence.
  const auto leaf_columns = [&](const TPlanNode& side, const std::vector<std::pair<int, int>>& refs) {
    std::vector<int32_t> columns;
    // Sides that are not leaves get -1 for every key column.
    for (const auto& [rel, col] : refs) columns.push_back(side.Rel >= 0 ? col : -1);
    return columns;
  };
  left_side.KeyColumns = leaf_columns(left_node, left_refs);
  right_side.KeyColumns = leaf_columns(right_node, right_refs);
  TORBSQLOperator* left_leaf = left_node.Rel >= 0 ? FInputs[static_cast<size_t>(left_node.Rel)].Op.get() : nullptr;
  TORBSQLOperator* right_leaf =
      right_node.Rel >= 0 ? FInputs[static_cast<size_t>(right_node.Rel)].Op.get() : nullptr;
  TChoice choice;
  if (keys.empty()) {
    // No key: a nested loop storing the smaller side, the right on ties.
    choice = right_side.Rows <= left_side.Rows ? kLoopBuildRight : kLoopBuildLeft;
  } else {
    // The index check needs both sides' key column types; a side that is
    // not a leaf offers its key column types through its leaves.
    const auto type_view = [&](const std::vector<std::pair<int, int>>& refs) {
      // A row-less operator carrying copies of the key columns in key order, so ChooseMethod reads
      // key k at column k with its real type.
      auto view = std::make_unique<TORBSQLSingleRow>();
      for (const auto& [rel, col] : refs) view->FColumns.push_back(FInputs[static_cast<size_t>(rel)].Op->Column(col));
      return view;
    };
    auto left_view = type_view(left_refs);
    auto right_view = type_view(right_refs);
    TSide l = left_side, r = right_side;
    for (size_t k = 0; k < keys.size(); ++k) l.KeyColumns[k] = r.KeyColumns[k] = static_cast<int32_t>(k);
    if (left_leaf == nullptr) l.Scan = nullptr;
    if (right_leaf == nullptr) r.Scan = nullptr;
    choice = ChooseMethod(l, r, left_view.get(), right_view.get(), FMethod);
  }
  std::vector<TORBExprNodeConst*> constants;
  // Only a leaf has a Scan, so the inner node is a leaf; its probe filter joins its Filters before
  // Build builds it and installs them.
  if (choice == kIndexRight || choice == kIndexLeft) {
    const TPlanNode& inner = choice == kIndexRight ? right_node : left_node;
    TInput& input = FInputs[static_cast<size_t>(inner.Rel)];
    constants = AddProbeConstants(*input.Op, choice == kIndexRight ? right_side.KeyColumns : left_side.KeyColumns,
                                  input.Filters);
  }
  // The join's output is the left columns followed by the right, so right offsets are shifted by
  // the left column count. Example: left has 3 columns and right input r sits at 0, so r's offset
  // becomes 3.
  std::vector<int32_t> left_offsets(FInputs.size(), -1), right_offsets(FInputs.size(), -1);
  TORBSQLOperatorPtr left = Build(node.Left, left_offsets);
  TORBSQLOperatorPtr right = Build(node.Right, right_offsets);
  const int32_t left_count = left->ColumnCount();
  auto join = std::make_unique<TORBSQLJoin>(std::move(left), std::move(right), jkInner);
  for (size_t k = 0; k < keys.size(); ++k) {
    // A key's position is its input's offset within the side plus the column within the input.
    join->AddKey(left_offsets[static_cast<size_t>(left_refs[k].first)] + left_refs[k].second,
                 right_offsets[static_cast<size_t>(right_refs[k].first)] + right_refs[k].second);
    FConjuncts[keys[k]].Used = true;
  }
  std::vector<TNode> rest;
  for (size_t i : others) {
    FConjuncts[i].Used = true;
    rest.push_back(std::move(FConjuncts[i].Node));
  }
  join->SetCondition(AndOf(std::move(rest)));
  ApplyChoice(*join, choice, std::move(constants));
  join->SetEstimate(node.Rows);
  for (size_t i = 0; i < FInputs.size(); ++i) {
    if (left_offsets[i] >= 0) offsets[i] = left_offsets[i];
    if (right_offsets[i] >= 0) offsets[i] = right_offsets[i] + left_count;
  }
  return join;
}

TORBSQLOperatorPtr TPlanner::Plan(const std::vector<TORBTableReference*>& refs, std::vector<TNode> conjuncts,
                                  double& rows) {
  // Every FROM item joins one input set; separate FROM items are joined like inner joins, their
  // conditions coming from WHERE.
  for (TORBTableReference* ref : refs) Flatten(*ref, FInputs, conjuncts);
  // Masks are uint64_t, one bit per input.
  if (FInputs.size() > kMaxJoinInputs)
    RaiseORB(kErrSQLNotSupported, "SQL statement '%s' is not supported yet (line %d, column %d)",
             FormatArgs{std::u16string(u"join of more than 64 tables"), refs.front()->FLineNum,
                        refs.front()->FColumnNum});

  // Which inputs each condition reads.
  std::vector<TORBSQLOperator*> inputs;
  for (TInput& input : FInputs) inputs.push_back(input.Op.get());
  std::vector<TNode> leftover;
  // Parts reading no field or a field no input has filter the top. A one-input part filters that
  // input, cutting its rows to 0.1 for an equality with a constant, else 0.33. A two-input key
  // equality takes 1/(smaller base rows) as selectivity; other parts 0.33.
  for (TNode& node : conjuncts) {
    TConjunct c;
    ForEachField(node.get(), [&](TORBExprNodeField& field) {
      int32_t column = -1;
      const int owner = ResolveField(inputs, field, column);
      if (owner < 0) c.Resolved = false;
      else c.Mask |= uint64_t{1} << owner;
    });
    if (!c.Resolved || c.Mask == 0) {
      leftover.push_back(std::move(node));
      continue;
    }
    if (std::popcount(c.Mask) == 1) {
      TInput& input = FInputs[static_cast<size_t>(std::countr_zero(c.Mask))];
      input.Rows *= IsConstEquality(node.get()) ? 0.1 : 0.33;
      input.Filters.push_back(std::move(node));
      continue;
    }
    if (std::popcount(c.Mask) == 2 && IsKeyEquality(node.get())) {
      const auto* a = static_cast<const TORBExprNodeField*>(node->Child(0));
      const auto* b = static_cast<const TORBExprNodeField*>(node->Child(1));
      const auto locate = [&](const TORBExprNodeField& f, int& rel, int& col) {
        int32_t column = -1;
        rel = ResolveField(inputs, f, column);
        col = column;
      };
      locate(*a, c.LRel, c.LCol);
      locate(*b, c.RRel, c.RCol);
      c.Equi = c.LRel != c.RRel;
      // Without statistics the key is taken as unique on the smaller
      // input (a foreign key meeting its table's key).
      const double smaller = std::max(
          std::min(FInputs[static_cast<size_t>(c.LRel)].BaseRows, FInputs[static_cast<size_t>(c.RRel)].BaseRows),
          1.0);
      c.Selectivity = 1 / smaller;
    } else {
      c.Selectivity = 0.33;
    }
    c.Node = std::move(node);
    FConjuncts.push_back(std::move(c));
  }
  // Filters never bring an input below 1 row, unless its table is empty. Example: 5 rows with two
  // constant equalities give 0.05, raised to 1.
  for (TInput& input : FInputs) input.Rows = std::max(input.Rows, input.BaseRows > 0 ? 1.0 : 0.0);

  const int root = ChooseOrder();
  std::vector<int32_t> offsets(FInputs.size(), -1);
  TORBSQLOperatorPtr op = Build(root, offsets);
  rows = FNodes[static_cast<size_t>(root)].Rows;
  // Conditions no join took (none, unless the plan has a gap) filter the
  // top.
  for (TConjunct& c : FConjuncts)
    if (!c.Used && c.Node) leftover.push_back(std::move(c.Node));

  // Columns in the order FROM names the tables.
  std::vector<int32_t> order;
  bool identity = true;
  // order[k] is where the k-th column in FROM order sits in the join's output. Example: a (2
  // columns) and b (1 column) built as b then a give offsets a = 1, b = 0 and order [1, 2, 0], so
  // a reorder is added.
  for (size_t r = 0; r < FInputs.size(); ++r)
    for (int32_t c = 0; c < FInputs[r].ColumnCount; ++c) {
      const int32_t no = offsets[r] + c;
      if (no != static_cast<int32_t>(order.size())) identity = false;
      order.push_back(no);
    }
  if (!identity) op = std::make_unique<TORBSQLReorder>(std::move(op), std::move(order));
  if (!leftover.empty()) {
    op = FilterOver(std::move(op), std::move(leftover));
    // The top filter halves the estimate.
    rows /= 2;
  }
  return op;
}

}  // namespace

TORBSQLOperatorPtr PlanFrom(std::vector<std::unique_ptr<TORBTableReference>>& refs,
                            std::unique_ptr<TORBExpression> where, const TORBMakeLeaf& make_leaf,
                            TORBJoinMethod method) {
  // The references stay owned by `refs`, but their ON conditions are moved out while planning;
  // WHERE is split into its AND parts and the row estimate is dropped.
  std::vector<TORBTableReference*> list;
  for (auto& ref : refs) list.push_back(ref.get());
  std::vector<TNode> conjuncts;
  SplitExpression(std::move(where), conjuncts);
  double rows = 0;
  return TPlanner(make_leaf, method).Plan(list, std::move(conjuncts), rows);
}

}  // namespace orb
