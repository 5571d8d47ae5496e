/*
 * Runs the child scan once per listed value. The filter constant is shared with the child, so Open
 * assigns the first value before opening the child. Each time the child runs dry, Next assigns the
 * next value and rewinds the child. With no values, Next ends at once without reading the child.
 */
#include "engine/sql/sql_value_probe.h"

#include "engine/expr/expression_nodes.h"

namespace orb {

TORBSQLValueProbe::TORBSQLValueProbe(TORBSQLOperatorPtr child, TORBExprNodeConst* constant,
                                     std::vector<TORBVariant> values, std::string what)
    : FChild(std::move(child)), FConstant(constant), FValues(std::move(values)), FWhat(std::move(what)) {
  FColumns = FChild->FColumns;
}

void TORBSQLValueProbe::Open() {
  // Opening reads the first value's rows.
  FNext = FValues.empty() ? 0 : 1;
  FReading = !FValues.empty();
  if (FReading) FConstant->Value.Assign(FValues.front(), true);
  FChild->Open();
}

bool TORBSQLValueProbe::Next() {
  for (;;) {
    if (FReading && FChild->Next()) return true;
    if (FNext >= FValues.size()) {
      FReading = false;
      return false;
    }
    FConstant->Value.Assign(FValues[FNext++], true);
    FChild->Rewind({});
    FReading = true;
  }
}

void TORBSQLValueProbe::Close() {
  FReading = false;
  FChild->Close();
}

std::string TORBSQLValueProbe::Name() const {
  return "IndexProbe " + FWhat + " (" + std::to_string(FValues.size()) + " values)";
}

}  // namespace orb
