/*
 * Resolves field references inside subqueries against the queries around them, and evaluates
 * subquery expression nodes. Each thread keeps a stack of outer scopes: constructing a scope
 * pushes it and destroying it pops it, so scopes must end in reverse order of creation on their
 * own thread. A lookup walks outward from the innermost scope and records the read in every scope
 * it passes. A subquery node binds its subquery on first need and hands each use to the matching
 * TORBSubquery call.
 */
#include "engine/expr/subquery.h"

#include "engine/base/orb_exception.h"

namespace orb {

namespace {

// Top of this thread's scope stack; null while no subquery is being bound.
thread_local TORBOuterScope* t_innermost_scope = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// TORBOuterScope

TORBOuterScope::TORBOuterScope(TORBFieldResolver* outer) : FOuter(outer), FEnclosing(t_innermost_scope) {
  t_innermost_scope = this;
}

TORBOuterScope::~TORBOuterScope() { t_innermost_scope = FEnclosing; }

bool TORBOuterScope::Active() { return t_innermost_scope != nullptr; }

TORBFieldResolver* TORBOuterScope::Resolve(TORBFieldResolver& own, std::u16string_view table_name,
                                           std::u16string_view field_name, TORBFieldInfo& info) {
  // A qualified name is tried by exposed name in the own resolver, then the outer scopes, before
  // any name is tried, so an inner alias hides an outer table of that name. Unqualified names skip
  // that pass.
  if (!table_name.empty()) {
    if (own.FindExposedField(table_name, field_name, info)) return &own;
    if (TORBFieldResolver* outer = FindIn(table_name, field_name, info, true)) return outer;
  }
  if (own.FindField(table_name, field_name, info)) return &own;
  return FindIn(table_name, field_name, info, false);
}

TORBFieldResolver* TORBOuterScope::Find(std::u16string_view table_name, std::u16string_view field_name,
                                        TORBFieldInfo& info) {
  return FindIn(table_name, field_name, info, false);
}

TORBFieldResolver* TORBOuterScope::FindIn(std::u16string_view table_name, std::u16string_view field_name,
                                          TORBFieldInfo& info, bool exposed) {
  for (TORBOuterScope* scope = t_innermost_scope; scope != nullptr; scope = scope->FEnclosing) {
    // A scope without an outer query adds nothing itself, but its FEnclosing link still leads
    // further out.
    if (scope->FOuter == nullptr) continue;
    const bool found = exposed ? scope->FOuter->FindExposedField(table_name, field_name, info)
                               : scope->FOuter->FindField(table_name, field_name, info);
    if (!found) continue;
    // Every subquery between the reference and the query that has the
    // field depends on it.
    for (TORBOuterScope* s = t_innermost_scope;; s = s->FEnclosing) {
      s->FReads.push_back({scope->FOuter, info});
      if (s == scope) break;
    }
    return scope->FOuter;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TORBExprNodeSubquery

namespace {

TORBDataOperator OperatorOf(TORBSubqueryUse use) {
  switch (use) {
    case suExists: return doEXISTS;
    case suIn: return doIN;
    case suNotIn: return doNOTIN;
    default: return doUNDEFINED;
  }
}

}  // namespace

TORBExprNodeSubquery::TORBExprNodeSubquery(TORBSubqueryUse use, std::unique_ptr<TORBSubquery> subquery)
    : TORBExprNode(OperatorOf(use)), FUse(use), FSubquery(std::move(subquery)) {}

void TORBExprNodeSubquery::AssignResolver(TORBFieldResolver* resolver) {
  TORBExprNode::AssignResolver(resolver);
  BindSubquery(resolver);
}

void TORBExprNodeSubquery::BindSubquery(TORBFieldResolver* outer) {
  // Unbinding leaves a planned subquery as it is.
  if (outer == nullptr && FBound) return;
  FSubquery->Bind(outer);
  FBound = true;
}

TORBVariant& TORBExprNodeSubquery::GetDataValue() {
  // A value computed with no query around it (INSERT ... VALUES).
  if (!FBound) BindSubquery(nullptr);
  switch (FUse) {
    case suScalar:
      FSubquery->Scalar(Value);
      break;
    case suExists:
      SetLogicalResult(Value, FSubquery->Exists());
      break;
    case suIn:
    case suNotIn: {
      const bool found = FSubquery->Contains(Child(0)->GetDataValue());
      // NOT IN negates Contains, which treats a null as equal to a null, so the result stays true
      // or false and is never null.
      SetLogicalResult(Value, FUse == suIn ? found : !found);
      break;
    }
    case suQuantified:
      SetLogicalResult(Value, FSubquery->Quantified(Child(0)->GetDataValue(), FCompareOperator, FCompareQuantifier));
      break;
  }
  return Value;
}

TORBAdvancedFieldType TORBExprNodeSubquery::GetDataType() {
  if (FUse != suScalar) return aftBoolean;
  return FSubquery->ResultType();
}

int32_t TORBExprNodeSubquery::GetDataSize() {
  if (FUse != suScalar) return 0;
  return FSubquery->ResultSize();
}

}  // namespace orb
