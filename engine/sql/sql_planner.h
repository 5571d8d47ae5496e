#pragma once

// Planning of a FROM clause with joins: the tables, subqueries and joined
// references become one operator tree (sql_join.h) whose columns are the
// tables' columns in the order FROM names them.
//
// Inner joins, cross joins and comma-separated references form one set of
// inputs with one set of conditions (the AND parts of WHERE and of their ON
// conditions). A condition on one input goes down to it (a table's SQL
// filter, where the record search can use an index); an equality between
// columns of two inputs becomes a join key; any other condition is tried at
// the lowest join that has all its inputs. The order of the inputs is
// chosen by estimated rows: exhaustively (dynamic programming over subsets,
// cross products only where no condition links the parts) for up to
// kExhaustiveJoinLimit inputs, greedily beyond. Each join then takes an
// index nested loop when one side is a table with an index on its key and
// the other side is much smaller, a hash join for other equi-joins
// (building on the smaller side) and a nested loop otherwise.
//
// Outer joins and USING / NATURAL joins are planned as one input of the
// enclosing set, their sides planned on their own: WHERE conditions never
// enter them, so the null-supplying side of an outer join is never
// filtered by WHERE. The part of an outer join's ON condition that reads
// only the null-supplying side filters that side before the join.

#include <functional>
#include <memory>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_select.h"

namespace orb {

inline constexpr int kExhaustiveJoinLimit = 10;
// Tables joined in one set of inner joins: at most this many.
inline constexpr size_t kMaxJoinInputs = 64;
inline constexpr int32_t kErrJoinFieldLeft = 10331;
inline constexpr int32_t kErrJoinFieldRight = 10332;

// Makes the leaf of a table or subquery reference.
using TORBMakeLeaf = std::function<TORBSQLOperatorPtr(TORBTableReference& ref)>;

// The operator tree of `refs` joined (as a comma list), with `where`
// (may be null; taken) applied. The parts of `where` no input can take
// (fields of no input, no fields) filter the result.
TORBSQLOperatorPtr PlanFrom(std::vector<std::unique_ptr<TORBTableReference>>& refs,
                            std::unique_ptr<TORBExpression> where, const TORBMakeLeaf& make_leaf,
                            TORBJoinMethod method);

}  // namespace orb
