/*
 * Stores each parameter through a shared pointer, so a lexer that shares parameters keeps them
 * alive after the list drops or replaces them. Name lookups compare with SameSqlName and return
 * the first match. RefreshNodes pushes a parameter's current value into every expression node
 * registered on it.
 */
#include "engine/expr/sql_params.h"

#include "engine/expr/expression_nodes.h"
#include "engine/expr/sql_names.h"

namespace orb {

TORBSQLParam::~TORBSQLParam() = default;

void TORBSQLParam::RefreshNodes() const {
  for (TORBExprNodeParam* node : FNodes) node->RefreshFromParam();
}

void TORBSQLParams::SetItem(int32_t index, std::unique_ptr<TORBSQLParam> param) {
  // The at() call throws std::out_of_range for a bad index; the old item is freed only once no
  // token still shares it.
  FParams.at(static_cast<size_t>(index)) = std::move(param);
}

TORBSQLParam* TORBSQLParams::AddCreated() {
  FParams.push_back(std::make_shared<TORBSQLParam>(bftUnknown));
  return FParams.back().get();
}

TORBSQLParam* TORBSQLParams::GetParamByName(std::u16string_view name) const {
  const int32_t index = IndexOfName(name);
  return index < 0 ? nullptr : FParams[static_cast<size_t>(index)].get();
}

int32_t TORBSQLParams::IndexOfName(std::u16string_view name) const {
  for (size_t i = 0; i < FParams.size(); ++i)
    if (SameSqlName(FParams[i]->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace orb
