/*
 * Holds a snapshot result's rows in memory and walks a forward cursor over them. Every change
 * method refuses with the read-only error.
 */
#include "engine/sql/sql_result.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"

namespace orb {

TORBSQLResult::TORBSQLResult(std::vector<TORBSQLColumn> columns, std::vector<std::vector<TORBVariant>> rows,
                             std::string plan)
    : FColumns(std::move(columns)), FRows(std::move(rows)), FPlan(std::move(plan)) {}

TORBSQLResult::~TORBSQLResult() = default;

void TORBSQLResult::Describe(std::vector<TORBSQLColumn> columns, std::string plan) {
  FColumns = std::move(columns);
  FPlan = std::move(plan);
}

// FRowNo starts at -1 and stops at the row count, so calls past the end keep returning false. E.g.
// with two rows: -1 to 0 is true, 0 to 1 is true, then 2 is false and it stays at 2.
bool TORBSQLResult::Next() {
  const auto count = static_cast<int64_t>(FRows.size());
  if (FRowNo < count) ++FRowNo;
  return FRowNo < count;
}

// Both lookups use at(), so reading before the first Next or past the last row throws
// out_of_range.
const TORBVariant& TORBSQLResult::Value(int32_t i) const {
  return FRows.at(static_cast<size_t>(FRowNo)).at(static_cast<size_t>(i));
}

void TORBSQLResult::RaiseReadOnly() const {
  RaiseORB(kErrSQLResultReadOnly, "Query result is read-only: its rows cannot be changed");
}

void TORBSQLResult::Edit() { RaiseReadOnly(); }

void TORBSQLResult::Insert() { RaiseReadOnly(); }

void TORBSQLResult::SetValue(int32_t /*i*/, const TORBVariant& /*value*/) { RaiseReadOnly(); }

void TORBSQLResult::Post() { RaiseReadOnly(); }

void TORBSQLResult::Delete() { RaiseReadOnly(); }

}  // namespace orb
