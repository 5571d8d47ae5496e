/*
 * Builds and evaluates the expression trees behind filters, Locate, default values and check
 * conditions. Each ParseFor entry point clears the tree first, then either parses text with a
 * TORBExprParser over a TORBLexer or assembles comparison nodes directly, and installs the result
 * through SetRoot. ParseForFilter and ParseForBooleanExpression also flatten nested ANDs into one
 * AND root, and filter and Locate trees are bound to a field resolver. GetValue, GetResult and
 * ConditionHolds evaluate the root; the remaining methods forward to the root when there is one.
 */
#include "engine/expr/expression.h"

#include "engine/base/orb_exception.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/sql_names.h"

namespace orb {

TORBExpression::TORBExpression() = default;

TORBExpression::TORBExpression(std::unique_ptr<TORBExprNode> root) : FRootExprNode(std::move(root)) {}

TORBExpression::~TORBExpression() = default;

void TORBExpression::Clear() { FRootExprNode.reset(); }

// The case flag is pushed into the new tree here, so FCaseInsensitive must already be set when
// SetRoot runs, as ParseForFilter and ParseForLocate do.
void TORBExpression::SetRoot(std::unique_ptr<TORBExprNode> root) {
  FRootExprNode = std::move(root);
  if (FRootExprNode) FRootExprNode->SetCaseInsensitive(FCaseInsensitive);
}

// Example: root `(a AND (b AND c)) AND d` starts with pending [a AND (b AND c), d], expands to [a,
// b AND c, d], then to [a, b, c, d], so the root ends with those four children in source order. An
// AND of another node class is neither flattened nor expanded.
void TORBExpression::MoveAndNodesToRoot() {
  if (!FRootExprNode || FRootExprNode->Operator != doAND ||
      dynamic_cast<TORBExprNodeBoolean*>(FRootExprNode.get()) == nullptr) {
    return;
  }
  std::vector<std::unique_ptr<TORBExprNode>> flat;
  std::vector<std::unique_ptr<TORBExprNode>> pending = std::move(FRootExprNode->Children);
  FRootExprNode->Children.clear();
  // Depth-first, keeping the order of the conditions.
  while (!pending.empty()) {
    std::unique_ptr<TORBExprNode> n = std::move(pending.front());
    pending.erase(pending.begin());
    // The children go in at the front rather than the back to keep depth-first order; the emptied
    // AND node is destroyed when `n` leaves scope.
    if (n->Operator == doAND && dynamic_cast<TORBExprNodeBoolean*>(n.get()) != nullptr) {
      auto children = std::move(n->Children);
      pending.insert(pending.begin(), std::make_move_iterator(children.begin()),
                     std::make_move_iterator(children.end()));
    } else {
      flat.push_back(std::move(n));
    }
  }
  FRootExprNode->Children = std::move(flat);
}

void TORBExpression::ParseForFilter(TORBFieldResolver* resolver, std::u16string_view filter,
                                    bool case_insensitive, bool partial_key) {
  Clear();
  FCaseInsensitive = case_insensitive;
  FPartialKey = partial_key;
  TORBLexer lexer(filter, nullptr, true);
  if (!lexer.GetNextCommand()) RaiseORB(kErrBlankCommand, "Blank SQL command");
  TORBExprParser parser(lexer, {case_insensitive, partial_key});
  std::unique_ptr<TORBExprNode> root = parser.SearchCondition();
  // Both syntax errors raise before SetRoot, so the expression stays cleared after a failed parse.
  if (!root) parser.RaiseBooleanExpected(30066);
  if (!parser.AtEnd()) parser.RaiseUnexpectedToken();
  SetRoot(std::move(root));
  MoveAndNodesToRoot();
  AssignResolver(resolver);
  FRootExprNode->PatchWideStrings();
}

namespace {

// The field carries an empty table name. Partial-key matching applies only when requested and the
// key is a string, so a numeric key always compares whole.
std::unique_ptr<TORBExprNode> FieldComparison(std::u16string field_name, TORBDataOperator op,
                                              const TORBVariant& value, bool partial_key) {
  auto node = std::make_unique<TORBExprNodeComparison>(op, false);
  node->FPartialKey = partial_key && value.IsStringDataType();
  node->AddChild(std::make_unique<TORBExprNodeField>(std::u16string(), std::move(field_name)));
  node->AddChild(std::make_unique<TORBExprNodeConst>(value));
  return node;
}

}  // namespace

void TORBExpression::ParseForLocate(TORBFieldResolver* resolver, std::u16string_view field_names,
                                    const std::vector<TORBVariant>& key_values, bool case_insensitive,
                                    bool partial_key) {
  Clear();
  FCaseInsensitive = case_insensitive;
  FPartialKey = partial_key;
  std::vector<std::u16string> names;
  size_t begin = 0;
  // Splits on ';' keeping empty pieces; `<=` lets an empty text or a trailing ';' yield one more
  // empty name. Example: "A;B" gives "A" (begin 0, end 1), then "B" (begin 2, end 3); begin 4 ends
  // the loop. "A;" gives "A" and "".
  while (begin <= field_names.size()) {
    size_t end = field_names.find(u';', begin);
    if (end == std::u16string_view::npos) end = field_names.size();
    names.emplace_back(field_names.substr(begin, end - begin));
    begin = end + 1;
  }
  if (names.size() != key_values.size()) {
    RaiseORB(30112, "Count of FieldNames (%d) does not equal counts of KeyValues (%d)",
             FormatArgs{static_cast<int>(names.size()), static_cast<int>(key_values.size())});
  }
  // One name yields a bare comparison root; two or more are joined under one AND node in the given
  // order.
  if (names.size() == 1) {
    SetRoot(FieldComparison(names[0], doEQ, key_values[0], partial_key));
  } else {
    auto root = std::make_unique<TORBExprNodeBoolean>(doAND);
    for (size_t i = 0; i < names.size(); ++i) {
      root->AddChild(FieldComparison(names[i], doEQ, key_values[i], partial_key));
    }
    SetRoot(std::move(root));
  }
  AssignResolver(resolver);
}

// Partial key is always off here, and SetRoot applies whatever FCaseInsensitive the object already
// holds.
void TORBExpression::ParseForIsAnyRecordMatchCondition(TORBFieldResolver* resolver,
                                                       std::u16string_view field_name, TORBDataOperator op,
                                                       const TORBVariant& value) {
  Clear();
  SetRoot(FieldComparison(std::u16string(field_name), op, value, false));
  AssignResolver(resolver);
}

// Unlike ParseForFilter, this neither rejects trailing tokens nor binds a resolver, leaving the
// caller's lexer free to continue.
void TORBExpression::ParseForBooleanExpression(TORBLexer& lexer) {
  Clear();
  TORBExprParser parser(lexer, {FCaseInsensitive, FPartialKey});
  if (parser.AtEnd()) parser.RaiseEnd(30118);
  std::unique_ptr<TORBExprNode> root = parser.SearchCondition();
  if (!root) parser.RaiseBooleanExpected(30066);
  SetRoot(std::move(root));
  MoveAndNodesToRoot();
}

void TORBExpression::ParseForValueExpression(TORBLexer& lexer) {
  Clear();
  TORBExprParser parser(lexer, {FCaseInsensitive, FPartialKey});
  if (parser.AtEnd()) parser.RaiseEnd(30136);
  // A lone literal is tried before a general value expression; when neither parses, the
  // unexpected-token error is raised.
  std::unique_ptr<TORBExprNode> root = parser.LoneLiteral();
  if (!root) root = parser.ValueExpression();
  if (!root) parser.RaiseUnexpectedToken();
  SetRoot(std::move(root));
}

// Any std::exception from lexing or parsing turns into false with the tree cleared. The text must
// hold exactly one command, and the value expression must consume all of it.
bool TORBExpression::ParseForDefaultValueExpression(std::u16string_view default_value) {
  Clear();
  try {
    TORBLexer lexer(default_value, nullptr, true);
    if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
    TORBExprParser parser(lexer, {FCaseInsensitive, FPartialKey});
    std::unique_ptr<TORBExprNode> root = parser.ValueExpression();
    if (!root || !parser.AtEnd()) return false;
    SetRoot(std::move(root));
    return true;
  } catch (const std::exception&) {
    Clear();
    return false;
  }
}

void TORBExpression::ParseForCondition(std::u16string_view text) {
  Clear();
  TORBLexer lexer(text, nullptr, true);
  if (!lexer.GetNextCommand()) RaiseORB(kErrBlankCommand, "Blank SQL command");
  TORBExprParser parser(lexer, {FCaseInsensitive, FPartialKey});
  std::unique_ptr<TORBExprNode> root = parser.SearchCondition();
  if (!root) parser.RaiseBooleanExpected(30066);
  if (!parser.AtEnd()) parser.RaiseUnexpectedToken();
  // Text after a ';' forms a second command; its first token is reported as unexpected, so only a
  // single condition is accepted.
  if (lexer.NumCommands() > 1) {
    const TToken& extra = lexer.Command(1).Tokens.front();
    RaiseORB(kErrUnexpectedToken, "Unexpected token '%s' found at line %d, column %d",
             FormatArgs{extra.Text, extra.LineNum, extra.ColumnNum});
  }
  SetRoot(std::move(root));
}

TORBVariant& TORBExpression::GetValue() {
  if (!FRootExprNode) RaiseORB(30110, "Value is Null");
  return FRootExprNode->GetDataValue();
}

// When LogicalOf gives no value (a null result, for one), GetResult yields false while
// ConditionHolds below yields true.
bool TORBExpression::GetResult() { return LogicalOf(GetValue()).value_or(false); }

bool TORBExpression::ConditionHolds() { return LogicalOf(GetValue()).value_or(true); }

void TORBExpression::AssignResolver(TORBFieldResolver* resolver) {
  if (FRootExprNode) FRootExprNode->AssignResolver(resolver);
}

void TORBExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

void TORBExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}

void TORBExpression::SetCountAll(int32_t count) {
  if (FRootExprNode) FRootExprNode->SetCountAll(count);
}

bool TORBExpression::IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TORBExpression::IsAggregatedCountAll() const {
  return FRootExprNode && FRootExprNode->IsAggregatedCountAll();
}

TORBAdvancedFieldType TORBExpression::GetDataType() {
  if (!FRootExprNode) RaiseORB(kErrCannotDetermineType, "Cannot determine expression type");
  return FRootExprNode->GetDataType();
}

// An empty expression reports size and precision 0 instead of raising, unlike GetDataType.
int32_t TORBExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TORBExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

void TORBExpression::GetFieldInfo(std::u16string& table_name, std::u16string& field_name) const {
  auto* field = dynamic_cast<TORBExprNodeField*>(FRootExprNode.get());
  if (field == nullptr) RaiseORB(30198, "Node is not a field");
  table_name = field->TableName();
  field_name = field->FieldName();
}

// Any parse failure, field reference or evaluation error gives false; only a field-free expression
// whose evaluated text differs from its source gives true, so a plain literal counts as constant.
bool IsNonConstantExpression(const TORBVariant& value) {
  if (value.IsNull() || !value.IsStringDataType()) return false;
  const std::u16string text = value.AsWideString();
  TORBExpression expression;
  if (!expression.ParseForDefaultValueExpression(text)) return false;
  if (expression.RefersToFields()) return false;
  try {
    return expression.GetValue().AsWideString() != text;
  } catch (const std::exception&) {
    return false;
  }
}

// A linear, exact match of the upper-cased name against the SQLFieldTypes table; aliases are
// handled by SQLTypeByName.
TORBAdvancedFieldType GetFieldType(std::u16string_view name) {
  const std::u16string upper = SqlNameUpper(name);
  for (const TORBSQLFieldType& row : SQLFieldTypes) {
    if (row.SqlName == upper) return row.AdvancedFieldType;
  }
  return aftUnknown;
}

// Each alias is swapped for a canonical name and looked up again, so every result still comes from
// the SQLFieldTypes table; any other name is looked up as it stands.
TORBAdvancedFieldType SQLTypeByName(std::u16string_view name) {
  const std::u16string upper = SqlNameUpper(name);
  if (upper == u"INT") return GetFieldType(u"INTEGER");
  if (upper == u"BIGINT") return GetFieldType(u"LARGEINT");
  // REAL, NUMERIC and DECIMAL keep their values as doubles; TEXT is a
  // wide memo, so that no length limit and no character is lost.
  if (upper == u"REAL" || upper == u"NUMERIC" || upper == u"DECIMAL") return GetFieldType(u"DOUBLE");
  if (upper == u"TEXT") return GetFieldType(u"WIDEMEMO");
  return GetFieldType(upper);
}

}  // namespace orb
