#pragma once

// The rows of a table whose column equals one of a list of values: per
// value the table is read again through its SQL filter, in which one
// constant stands for the value (the filter holds `column = constant`), so
// an index on the column turns each value into a range scan. This is how
// `column IN (subquery)` runs when the subquery gives few values and the
// column is indexed: a semi-join probing the index instead of testing
// every row of the table against the subquery's values.

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_operator.h"

namespace orb {

class TORBExprNodeConst;

class TORBSQLValueProbe : public TORBSQLOperator {
 public:
  // REQUIRES: `constant` belongs to the filter of `child` (a table scan);
  // no two of `values` compare equal and none is null, so that no row is
  // given twice. `what` names the probed column for the plan text.
  TORBSQLValueProbe(TORBSQLOperatorPtr child, TORBExprNodeConst* constant, std::vector<TORBVariant> values,
                    std::string what);

  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override { return FChild->Value(column); }
  void ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) override { FChild->ReadFieldValue(info, value); }
  std::string Name() const override;
  double EstimatedRows() const override { return static_cast<double>(FValues.size()); }
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

 private:
  TORBSQLOperatorPtr FChild;
  TORBExprNodeConst* FConstant;
  std::vector<TORBVariant> FValues;
  std::string FWhat;
  // The next value to probe; FReading: the child reads one value's rows.
  size_t FNext = 0;
  bool FReading = false;
};

}  // namespace orb
