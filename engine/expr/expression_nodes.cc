/*
 * Evaluates, types and binds the nodes of a parsed expression tree. A caller binds field
 * references with AssignResolver, may run PatchWideStrings, and then asks the root for
 * GetDataValue; each node evaluates its children and writes the result into its own Value,
 * returning a reference to it. Aggregate nodes keep per-group state that Init resets and
 * Accumulate feeds row by row, and their GetDataValue then reports the group result. Logical
 * results use three-valued logic: a null operand is carried as std::nullopt and stored as a null
 * logical value.
 */
#include "engine/expr/expression_nodes.h"
#include "engine/expr/subquery.h"

#include <algorithm>
#include <utility>

#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/base/like_match.h"
#include "engine/base/variant_convert.h"
#include "engine/expr/sql_params.h"

namespace orb {

// The value is first cleared to a logical type, so std::nullopt leaves a typed null and a bool
// sets that value.
void SetLogicalResult(TORBVariant& value, std::optional<bool> result) {
  value.Clear(bftLogical);
  if (result.has_value()) value.SetAsBoolean(*result);
}

std::optional<bool> LogicalOf(const TORBVariant& value) {
  if (value.IsNull()) return std::nullopt;
  return value.AsBoolean();
}

// ---------------------------------------------------------------------------
// Base

TORBExprNode::~TORBExprNode() {
  // A node whose children were taken by an ancestor's loop returns here, which is what keeps
  // destruction from recursing.
  if (Children.empty()) return;
  // Each node taken from the list gives up its children first, so its own
  // destructor finds none.
  std::vector<std::unique_ptr<TORBExprNode>> pending = std::move(Children);
  while (!pending.empty()) {
    std::unique_ptr<TORBExprNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;  // a child moved out earlier
    // Grandchildren move into the same list, so the depth of the tree never reaches the call
    // stack; each node is destroyed at the end of its iteration with an empty Children.
    for (auto& child : node->Children) pending.push_back(std::move(child));
    node->Children.clear();
  }
}

// The returned pointer stays valid while this node owns the child, because growing the vector
// moves only the unique_ptr. CASE nodes rely on this to keep raw pointers to their parts.
TORBExprNode* TORBExprNode::AddChild(std::unique_ptr<TORBExprNode> child) {
  Children.push_back(std::move(child));
  return Children.back().get();
}

void TORBExprNode::PatchWideStrings() {
  for (auto& c : Children) c->PatchWideStrings();
}

bool TORBExprNode::IsAggregated() const {
  for (const auto& c : Children) {
    if (c->IsAggregated()) return true;
  }
  return false;
}

bool TORBExprNode::IsAggregatedCountAll() const {
  for (const auto& c : Children) {
    if (c->IsAggregatedCountAll()) return true;
  }
  return false;
}

void TORBExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TORBExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TORBExprNode::SetCountAll(int32_t count) {
  for (auto& c : Children) c->SetCountAll(count);
}

void TORBExprNode::AssignResolver(TORBFieldResolver* resolver) {
  for (auto& c : Children) c->AssignResolver(resolver);
}

// Combines the children's types left to right with GetCommonDataType. For example, Integer, NULL
// and Double skip the NULL and give the common type of Integer and Double. If no child has a type,
// or two types have no common type, the result is aftUnknown and the call raises.
TORBAdvancedFieldType TORBExprNode::GetDataType() {
  // Children without a type of their own (NULL) take no part.
  TORBAdvancedFieldType result = aftUnknown;
  bool any = false;
  for (auto& c : Children) {
    const TORBAdvancedFieldType t = c->GetDataType();
    if (t == aftUnknown) continue;
    result = any ? GetCommonDataType(result, t, false) : t;
    any = true;
    if (result == aftUnknown) break;
  }
  if (result == aftUnknown) RaiseORB(kErrCannotDetermineType, "Cannot determine expression type");
  return result;
}

int32_t TORBExprNode::GetDataSize() {
  // Only a string result has a size. It is the sum of the children's sizes, so children of 10 and
  // 5 give 15.
  if (!IsStringFieldType(GetDataType())) return 0;
  int32_t size = 0;
  for (auto& c : Children) size += c->GetDataSize();
  return size;
}

int32_t TORBExprNode::GetPrecision() { return 0; }

// A node with no children passes vacuously.
bool TORBExprNode::CanBeAssigned() const {
  for (const auto& c : Children) {
    if (!c->CanBeAssigned()) return false;
  }
  return true;
}

bool TORBExprNode::RefersToFields() const {
  if (IsField()) return true;
  for (const auto& c : Children) {
    if (c->RefersToFields()) return true;
  }
  return false;
}

void TORBExprNode::SetCaseInsensitive(bool value) {
  FCaseInsensitive = value;
  for (auto& c : Children) c->SetCaseInsensitive(value);
}

// ---------------------------------------------------------------------------
// Constant

TORBExprNodeConst::TORBExprNodeConst(const TORBVariant& value) { Value.Assign(value, true); }

// The variant is moved rather than copied with Assign, which is why the header requires it to own
// its data.
TORBExprNodeConst::TORBExprNodeConst(TORBVariant&& value) { Value = std::move(value); }

TORBExprNodeParam::TORBExprNodeParam(std::shared_ptr<const TORBSQLParam> param)
    : TORBExprNodeConst(static_cast<const TORBVariant&>(*param)), FParam(std::move(param)) {
  // The parameter keeps a list of its nodes so it can refresh them. The destructor removes this
  // entry, so each live node is listed exactly once.
  FParam->FNodes.push_back(this);
}

TORBExprNodeParam::~TORBExprNodeParam() {
  auto& nodes = FParam->FNodes;
  nodes.erase(std::find(nodes.begin(), nodes.end(), this));
}

void TORBExprNodeParam::RefreshFromParam() {
  // The byte-string conversion is applied again because each refresh brings back the parameter's
  // original, possibly UTF-16, value.
  Value.Assign(*FParam, true);
  if (FByteString && Value.IsWideStringDataType()) Value.Cast(bftVarchar);
}

void TORBExprNodeParam::UseAsByteString() {
  FByteString = true;
  if (Value.IsWideStringDataType()) Value.Cast(bftVarchar);
}

TORBAdvancedFieldType TORBExprNodeConst::GetDataType() {
  return BaseFieldTypeToAdvancedFieldType(Value.DataType());
}

int32_t TORBExprNodeConst::GetDataSize() {
  return Value.IsStringDataType() && !Value.IsNull() ? Value.StrLen() : 0;
}

// ---------------------------------------------------------------------------
// Field

TORBExprNodeField::TORBExprNodeField(std::u16string table_name, std::u16string field_name)
    : FTableName(std::move(table_name)), FFieldName(std::move(field_name)) {}

void TORBExprNodeField::AssignResolver(TORBFieldResolver* resolver) {
  // The binding is dropped before the lookup, so a null resolver or a failed lookup leaves the
  // node unbound.
  LResolver = nullptr;
  if (resolver == nullptr) return;
  TORBFieldInfo info;
  // While an outer scope is active, the lookup goes only through TORBOuterScope::Resolve. The node
  // then binds to the resolver it returns, which need not be the one passed in.
  if (TORBOuterScope::Active()) {
    // Inside a subquery: the field may be one of a query around it.
    if (TORBFieldResolver* found = TORBOuterScope::Resolve(*resolver, FTableName, FFieldName, info)) {
      FField = info;
      LResolver = found;
      return;
    }
  } else if (resolver->FindField(FTableName, FFieldName, info)) {
    FField = info;
    LResolver = resolver;
    return;
  }
  // The message names the field as table.field, or as the bare field when there is no table name.
  const std::u16string name = FTableName.empty() ? FFieldName : FTableName + u"." + FFieldName;
  RaiseORB(kErrFieldNotFound, "Field '%s' not found", FormatArgs{name});
}

void TORBExprNodeField::CheckBound() const {
  if (LResolver == nullptr) RaiseORB(kErrNotBound, "Dataset and AO not assigned");
}

TORBVariant& TORBExprNodeField::GetDataValue() {
  CheckBound();
  // The current row's value is read into Value on every call, so the returned reference shows the
  // row that was current at the time of the call.
  LResolver->ReadFieldValue(FField, Value);
  return Value;
}

TORBAdvancedFieldType TORBExprNodeField::GetDataType() {
  CheckBound();
  return FField.FieldType;
}

int32_t TORBExprNodeField::GetDataSize() {
  CheckBound();
  return FField.FieldSize;
}

int32_t TORBExprNodeField::GetPrecision() {
  CheckBound();
  return FField.Precision;
}

// ---------------------------------------------------------------------------
// Logical operators and predicates

std::optional<bool> TORBExprNodeBoolean::Like() {
  const TORBVariant& text = Child(0)->GetDataValue();
  const TORBVariant& pattern = Child(1)->GetDataValue();
  // A null pattern gives a null result, whatever the text is.
  if (pattern.IsNull()) return std::nullopt;
  if (!text.IsNull() && !text.IsStringDataType()) {
    RaiseORB(30120, "Non-string argument in function '%s'", FormatArgs{"LIKE"});
  }
  const bool use_escape = !EscapeStr.empty();
  // Only the first character of EscapeStr is used.
  const char16_t escape = use_escape ? EscapeStr[0] : u'\0';
  bool match;
  // If either side is UTF-16, both are matched as UTF-16. Otherwise the escape character is
  // narrowed to one byte for the byte-string matcher.
  if (text.IsWideStringDataType() || pattern.IsWideStringDataType()) {
    match = IsWideStrMatchPattern(text.AsWideString(), pattern.AsWideString(), use_escape, escape,
                                  FCaseInsensitive);
  } else {
    match = IsStrMatchPattern(text.AsAnsiString(), pattern.AsAnsiString(), use_escape,
                              static_cast<char>(WideCharToAnsi(escape)), FCaseInsensitive);
  }
  return Operator == doNOTLIKE ? !match : match;
}

TORBVariant& TORBExprNodeBoolean::GetDataValue() {
  std::optional<bool> result;
  switch (Operator) {
    // AND starts true. A null child makes the result null but keeps scanning, and a false child
    // ends the scan with false. So TRUE AND NULL AND FALSE gives false, and TRUE AND NULL gives
    // null.
    case doAND:
      result = true;
      for (auto& c : Children) {
        const std::optional<bool> v = LogicalOf(c->GetDataValue());
        if (!v.has_value()) {
          result.reset();
        } else if (!*v) {
          result = false;
          break;
        }
      }
      break;
    // OR mirrors AND. A true child wins outright; otherwise any null child makes the result null.
    case doOR:
      result = false;
      for (auto& c : Children) {
        const std::optional<bool> v = LogicalOf(c->GetDataValue());
        if (!v.has_value()) {
          result.reset();
        } else if (*v) {
          result = true;
          break;
        }
      }
      break;
    case doNOT: {
      const std::optional<bool> v = LogicalOf(Child(0)->GetDataValue());
      if (v.has_value()) result = !*v;
      break;
    }
    case doISNULL:
      result = Child(0)->GetDataValue().IsNull();
      break;
    case doISNOTNULL:
      result = !Child(0)->GetDataValue().IsNull();
      break;
    case doBETWEEN:
    case doNOTBETWEEN: {
      // The tested value is copied so it stays fixed while the bound children are evaluated.
      TempVal.Assign(Child(0)->GetDataValue(), true);
      const TORBVariant& low = Child(1)->GetDataValue();
      const TORBVariant& high = Child(2)->GetDataValue();
      // A null value or a null bound leaves the result null, for BETWEEN and NOT BETWEEN alike.
      if (TempVal.IsNull() || low.IsNull() || high.IsNull()) break;
      const TORBCompareResult lo = TempVal.Compare(low, true, true, false);
      const TORBCompareResult hi = TempVal.Compare(high, true, true, false);
      // Both bounds are inclusive: 5 BETWEEN 5 AND 9 is true.
      const bool inside = (lo == cmprEqual || lo == cmprGreater) && (hi == cmprEqual || hi == cmprLower);
      result = Operator == doBETWEEN ? inside : !inside;
      break;
    }
    case doIN:
    case doNOTIN: {
      TempVal.Assign(Child(0)->GetDataValue(), true);
      // A null tested value gives null. List items are compared one at a time, and the scan stops
      // at the first equal one; 5 IN (1, 5, 9) stops at the second item.
      if (TempVal.IsNull()) break;
      bool found = false;
      for (size_t i = 1; i < Children.size() && !found; ++i) {
        found = TempVal.Compare(Child(i)->GetDataValue(), true, true, false) == cmprEqual;
      }
      result = Operator == doIN ? found : !found;
      break;
    }
    case doLIKE:
    case doNOTLIKE:
      result = Like();
      break;
    case doEXISTS:
      RaiseORB(kErrSubqueryUnavailable, "Subqueries are not available in this context");
    default:
      RaiseORB(30116, "Unknown operator: '%s'", FormatArgs{GetOperatorName(Operator)});
  }
  SetLogicalResult(Value, result);
  return Value;
}

// ---------------------------------------------------------------------------
// Comparison

TORBVariant& TORBExprNodeComparison::GetDataValue() {
  const TORBVariant& left = Child(0)->GetDataValue();
  const TORBVariant& right = Child(1)->GetDataValue();
  // The empty prefix (a lone '*' in a filter) matches every value, null
  // included.
  const bool any_value = FPartialKey && right.StrLen() == 0;
  const TORBCompareResult c =
      any_value ? cmprEqual : left.Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  // result is a plain bool, so a comparison always yields true or false, never a null logical.
  bool result;
  switch (Operator) {
    case doEQ: result = c == cmprEqual; break;
    // With three-valued logic, NE holds only for a strict lower or greater result, so any other
    // outcome of Compare gives false. Without it, every outcome other than equal gives true.
    case doNE: result = F3ValueLogic ? (c == cmprLower || c == cmprGreater) : c != cmprEqual; break;
    case doGT: result = c == cmprGreater; break;
    case doLT: result = c == cmprLower; break;
    case doGE: result = c == cmprEqual || c == cmprGreater; break;
    case doLE: result = c == cmprEqual || c == cmprLower; break;
    default:
      RaiseORB(30117, "Unknown operator: '%s'", FormatArgs{GetOperatorName(Operator)});
  }
  SetLogicalResult(Value, result);
  return Value;
}

void TORBExprNodeComparison::PatchWideStrings() {
  // The children are patched first, so nested comparisons are handled before this one.
  TORBExprNode::PatchWideStrings();
  if (Children.size() != 2) return;
  // Both orders are tried, so field = constant and constant = field are both covered.
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<TORBExprNodeField*>(Child(static_cast<size_t>(side)));
    TORBExprNode* other = Child(static_cast<size_t>(1 - side));
    if (field == nullptr || !field->IsBound() || !other->IsConst()) continue;
    const TORBBaseFieldType t = field->BaseFieldType();
    const bool byte_string = t == bftChar || t == bftVarchar || t == bftClob;
    if (!byte_string) continue;
    if (auto* param = dynamic_cast<TORBExprNodeParam*>(other)) {
      // A parameter is marked rather than converted once, so that later refreshes keep the
      // byte-string form.
      param->UseAsByteString();
    } else if (other->Value.IsWideStringDataType()) {
      other->Value.Cast(bftVarchar);
    }
  }
}

// ---------------------------------------------------------------------------
// CAST

TORBVariant& TORBExprNodeCast::GetDataValue() {
  const TORBBaseFieldType target = AdvancedFieldTypeToBaseFieldType(FCastType);
  const TORBVariant& source = Child(0)->GetDataValue();
  // A null source gives a null of the target type, not of the source type.
  if (source.IsNull()) {
    Value.Clear(target);
    return Value;
  }
  Value.Assign(source, true);
  Value.Cast(target);
  if (HasSize() && Value.IsStringDataType()) {
    const TORBVariant& size_value = Child(1)->GetDataValue();
    if (!size_value.IsNull()) {
      // A negative size is taken as 0. Truncation counts characters for UTF-16 values and bytes
      // for byte strings.
      const int32_t size = std::max(size_value.AsInteger(), 0);
      if (Value.StrLen() > size) {
        if (Value.IsWideStringDataType()) {
          const std::u16string text = Value.AsWideString().substr(0, static_cast<size_t>(size));
          Value.Clear(target);
          Value.SetAsWideString(text);
        } else {
          const std::string text = Value.AsAnsiString().substr(0, static_cast<size_t>(size));
          Value.Clear(target);
          Value.SetAsAnsiString(text);
        }
      }
    }
  }
  return Value;
}

int32_t TORBExprNodeCast::GetDataSize() {
  if (!IsStringFieldType(FCastType)) return 0;
  if (HasSize()) {
    const TORBVariant& size_value = Child(1)->GetDataValue();
    if (!size_value.IsNull()) return std::max(size_value.AsInteger(), 0);
  }
  const int32_t child_size = Child(0)->GetDataSize();
  // With no usable size, the source's size is used. If that is 0, 4096 is used instead.
  return child_size > 0 ? child_size : 4096;
}

// ---------------------------------------------------------------------------
// CASE and COALESCE

std::vector<TORBExprNode*> TORBExprNodeCase::Results() {
  // For COALESCE these are its arguments; for CASE they are the THEN results plus ELSE, when
  // present.
  if (FIsCoalesceExpression) return FCoalesceNodes;
  std::vector<TORBExprNode*> results = FResultExpressions;
  if (FElseResultExpression != nullptr) results.push_back(FElseResultExpression);
  return results;
}

TORBVariant& TORBExprNodeCase::GetDataValue() {
  TORBExprNode* chosen = nullptr;
  if (FIsCoalesceExpression) {
    // A chosen argument is evaluated again at the end, so each call evaluates it twice.
    for (TORBExprNode* n : FCoalesceNodes) {
      if (!n->GetDataValue().IsNull()) {
        chosen = n;
        break;
      }
    }
  } else if (FInputExpression != nullptr) {
    TORBVariant input;
    // Simple CASE: the input is copied once, and the first WHEN equal to it picks the result at
    // the same index.
    input.Assign(FInputExpression->GetDataValue(), true);
    for (size_t i = 0; i < FWhenExpressions.size() && chosen == nullptr; ++i) {
      if (input.Compare(FWhenExpressions[i]->GetDataValue(), true, FCaseInsensitive, false) == cmprEqual) {
        chosen = FResultExpressions[i];
      }
    }
  } else {
    for (size_t i = 0; i < FWhenExpressions.size() && chosen == nullptr; ++i) {
      // Searched CASE: a null WHEN counts as false.
      if (LogicalOf(FWhenExpressions[i]->GetDataValue()).value_or(false)) chosen = FResultExpressions[i];
    }
  }
  if (chosen == nullptr && !FIsCoalesceExpression) chosen = FElseResultExpression;
  if (chosen == nullptr) {
    // If nothing matched and there is no ELSE, or every COALESCE argument is null, the result is
    // an untyped null.
    Value.Clear(bftUnknown);
  } else {
    Value.Assign(chosen->GetDataValue(), true);
  }
  return Value;
}

TORBAdvancedFieldType TORBExprNodeCase::GetDataType() {
  // This works like the base type rule over Results(), but it keeps scanning when no common type
  // is found and raises its own code only if the end result is unknown.
  TORBAdvancedFieldType result = aftUnknown;
  bool any = false;
  for (TORBExprNode* n : Results()) {
    const TORBAdvancedFieldType t = n->GetDataType();
    if (t == aftUnknown) continue;
    result = any ? GetCommonDataType(result, t, false) : t;
    any = true;
  }
  if (result == aftUnknown) RaiseORB(30284, "Cannot determine expression type");
  return result;
}

int32_t TORBExprNodeCase::GetDataSize() {
  int32_t size = 0;
  // The widest result sets the size, so sizes 3, 10 and 7 give 10.
  for (TORBExprNode* n : Results()) size = std::max(size, n->GetDataSize());
  return size;
}

// ---------------------------------------------------------------------------
// NULLIF

TORBVariant& TORBExprNodeNullIf::GetDataValue() {
  Value.Assign(Child(0)->GetDataValue(), true);
  const TORBVariant& other = Child(1)->GetDataValue();
  if (!Value.IsNull() && !other.IsNull() && Value.Compare(other, true, FCaseInsensitive, false) == cmprEqual)
    Value.Clear(Value.DataType());
  return Value;
}

// ---------------------------------------------------------------------------
// Aggregates

void TORBExprNodeAggregated::Init() {
  // Children are reset too, so aggregates nested inside arguments start the group as well.
  TORBExprNode::Init();
  Value.Clear(bftUnknown);
  AvgSum.Clear(bftDouble);
  count = 0;
}

void TORBExprNodeAggregated::Accumulate() {
  TORBExprNode::Accumulate();
  // COUNT(*) counts every row, null or not; every other aggregate skips null arguments.
  if (Operator == doCOUNTALL) {
    ++count;
    return;
  }
  const TORBVariant& v = Child(0)->GetDataValue();
  if (v.IsNull()) return;
  switch (Operator) {
    case doCOUNT:
      ++count;
      break;
    case doSUM: {
      if (!v.IsNumericDataType()) {
        RaiseORB(30132, "Non-numeric argument in numeric operator '%s'", FormatArgs{"SUM"});
      }
      const TORBBaseFieldType t = v.DataType();
      const bool floating = t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
      if (Value.IsNull()) {
        Value.Assign(v, true);
        // Integers add up in 64 bits whatever their width.
        if (!floating) Value.Cast(bftSignedInt64);
      } else {
        Value.Add(v);
      }
      ++count;
      break;
    }
    case doAVG: {
      if (!v.IsNumericDataType()) {
        RaiseORB(30133, "Non-numeric argument in numeric operator '%s'", FormatArgs{"AVG"});
      }
      const double sum = AvgSum.IsNull() ? 0.0 : AvgSum.AsDouble();
      // A double sum keeps its buffer from row to row.
      if (AvgSum.DataType() != bftDouble) AvgSum.Clear(bftDouble);
      // Example: rows 2, 3 and 4 leave AvgSum at 9.0 and count at 3, and GetDataValue then returns
      // 3.0.
      AvgSum.SetAsDouble(sum + v.AsDouble());
      ++count;
      break;
    }
    case doMIN:
    case doMAX: {
      if (Value.IsNull()) {
        Value.Assign(v, true);
      } else {
        const TORBCompareResult c = v.Compare(Value, false, true, false);
        if ((Operator == doMIN && c == cmprLower) || (Operator == doMAX && c == cmprGreater)) {
          Value.Assign(v, true);
        }
      }
      ++count;
      break;
    }
    default:
      RaiseORB(30131, "Unknown operator: '%s'", FormatArgs{GetOperatorName(Operator)});
  }
}

void TORBExprNodeAggregated::SetCountAll(int32_t n) {
  TORBExprNode::SetCountAll(n);
  // This replaces any count gathered by Accumulate with the given total.
  count = n;
}

TORBVariant& TORBExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      // COUNT is rebuilt from count on every read. SUM, MIN and MAX return the accumulated Value,
      // which stays null when the group had no non-null rows.
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(count);
      break;
    case doAVG:
      Value.Clear(bftDouble);
      // AVG over zero counted rows is a null double.
      if (count > 0 && !AvgSum.IsNull()) Value.SetAsDouble(AvgSum.AsDouble() / count);
      break;
    default:
      break;
  }
  return Value;
}

TORBAdvancedFieldType TORBExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      return aftInteger;
    case doAVG:
      return aftDouble;
    case doSUM: {
      const TORBAdvancedFieldType t = Child(0)->GetDataType();
      // This matches Accumulate: floating types keep their own type, and integers report the
      // 64-bit type they were summed in.
      if (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) return t;
      return aftLargeint;
    }
    default:
      return Child(0)->GetDataType();
  }
}

// ---------------------------------------------------------------------------
// ROWNUM

TORBVariant& TORBExprNodeSystem::GetDataValue() {
  if (Operator != doROWNUM) {
    RaiseORB(30338, "Unknown operator: '%s'", FormatArgs{GetOperatorName(Operator)});
  }
  Value.Clear(bftSignedInt32);
  // Each evaluation advances the counter, and nothing here resets it, so a row evaluated twice
  // gets two numbers.
  Value.SetAsInteger(++FRowNumValue);
  return Value;
}

// ---------------------------------------------------------------------------
// MIMETOBIN

bool DecodeBase64(std::u16string_view text, std::string& bytes) {
  bytes.clear();
  // Only the low bits+8 bits of buffer are read, so high bits lost as the shifts overflow do no
  // harm.
  uint32_t buffer = 0;
  int bits = 0;
  int pending = 0;  // characters of the current group
  for (char16_t c : text) {
    int v;
    if (c >= u'A' && c <= u'Z') {
      v = c - u'A';
    } else if (c >= u'a' && c <= u'z') {
      v = c - u'a' + 26;
    } else if (c >= u'0' && c <= u'9') {
      v = c - u'0' + 52;
    } else if (c == u'+') {
      v = 62;
    } else if (c == u'/') {
      v = 63;
    } else if (c == u'=') {
      // Padding ends decoding; any input after the first '=' is ignored.
      break;
    } else {
      continue;
    }
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    pending = (pending + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      // A byte is emitted whenever 8 bits are available. For example, values 16 and 16 give buffer
      // 1040 and 12 bits, and the byte emitted is (1040 >> 4) & 0xFF = 65.
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // A group of one character cannot complete a byte, so it is the only remainder that fails;
  // remainders of 0, 2 or 3 characters succeed.
  return pending != 1;
}

TORBVariant& TORBExprNodeBlob::GetDataValue() {
  std::string bytes;
  // The text is decoded again on every evaluation.
  if (!DecodeBase64(FText, bytes)) {
    RaiseORB(30051, "Cannot cast from '%s' to '%s'", FormatArgs{"STRING", "BLOB"});
  }
  // When the text decodes to no bytes, the value is left cleared as a blob.
  Value.Clear(bftBlob);
  if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  return Value;
}

}  // namespace orb
