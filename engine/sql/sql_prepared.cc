/*
 * Keeps a prepared script's lexer, its parsed commands and its parameter shape between runs. Lexer
 * builds the lexer on first use and makes one command slot per lexed command. ShapeHolds compares
 * the live parameters with what TakeShape recorded, and Forget empties both so that the next run
 * parses again.
 */
#include "engine/sql/sql_prepared.h"

#include "engine/expr/sql_params.h"
#include "engine/sql/sql_command.h"

namespace orb {

TORBSQLPreparedScript::TORBSQLPreparedScript(std::u16string sql, const TORBSQLParams* params)
    : FSql(std::move(sql)), FParams(params) {}

TORBSQLPreparedScript::~TORBSQLPreparedScript() {
  // The statements (and their nodes) go before the lexer whose tokens
  // they read.
  FCommands.clear();
}

TORBLexer& TORBSQLPreparedScript::Lexer() {
  if (!FLexer) {
    FLexer = std::make_unique<TORBLexer>(std::u16string_view(FSql), FParams, FParams == nullptr, FParams != nullptr);
    FCommands.clear();
    // There is one null slot per lexed command, and a null slot means that command is parsed on
    // its next run.
    FCommands.resize(static_cast<size_t>(FLexer->NumCommands()));
  }
  return *FLexer;
}

void TORBSQLPreparedScript::Forget() {
  for (auto& command : FCommands) command.reset();
  FShape.clear();
}

bool TORBSQLPreparedScript::ShapeHolds() const {
  const int32_t count = FParams == nullptr ? 0 : FParams->Count();
  // A count that differs from the recorded shape fails at once, for example a script never parsed,
  // whose shape is empty while parameters exist.
  if (static_cast<int32_t>(FShape.size()) != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    const TORBSQLParam& param = *FParams->Item(i);
    const TShape& shape = FShape[static_cast<size_t>(i)];
    if (param.DataType() != shape.Type || param.IsNull() != shape.Null) return false;
    // The value is compared only when the parse read it and the parameter is not null; a null
    // parameter was already matched against shape.Null above.
    if (shape.ValueUsed && !param.IsNull() && param.Compare(shape.Value, false, false, false) != cmprEqual)
      return false;
  }
  return true;
}

void TORBSQLPreparedScript::TakeShape() {
  FShape.clear();
  const int32_t count = FParams == nullptr ? 0 : FParams->Count();
  FShape.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TORBSQLParam& param = *FParams->Item(i);
    TShape& shape = FShape[static_cast<size_t>(i)];
    shape.Type = param.DataType();
    shape.Null = param.IsNull();
    shape.ValueUsed = param.FValueUsed;
    if (shape.ValueUsed) shape.Value.Assign(param, true);
  }
}

void TORBSQLPreparedScript::RefreshParams() const {
  const int32_t count = FParams == nullptr ? 0 : FParams->Count();
  for (int32_t i = 0; i < count; ++i) FParams->Item(i)->RefreshNodes();
}

}  // namespace orb
