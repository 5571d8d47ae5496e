#include "engine/sql/sql_result.h"

#include <utility>

namespace orb {

TORBSQLResult::TORBSQLResult(std::vector<TORBSQLColumn> columns, std::vector<std::vector<TORBVariant>> rows,
                             std::string plan)
    : FColumns(std::move(columns)), FRows(std::move(rows)), FPlan(std::move(plan)) {}

bool TORBSQLResult::Next() {
  if (FRowNo < RowCount()) ++FRowNo;
  return FRowNo < RowCount();
}

const TORBVariant& TORBSQLResult::Value(int32_t i) const {
  return FRows.at(static_cast<size_t>(FRowNo)).at(static_cast<size_t>(i));
}

}  // namespace orb
