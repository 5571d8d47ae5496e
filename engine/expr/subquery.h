#pragma once

// Subqueries inside expressions. The expression layer knows a subquery
// only through the interfaces below, which the statement layer implements:
// TORBSubqueryParser reads a subquery where the expression parser meets
// one (installed on the lexer; without it a subquery is refused with
// 30602), and TORBSubquery plans and runs it.
//
// Fields of a subquery that its own tables do not have are outer
// references: while a subquery is bound, TORBOuterScope keeps the
// resolvers of the queries around it, and a field node that its own
// resolver does not know is looked up there, innermost first. A subquery
// with such a field (in itself or in a subquery below it) is correlated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/variant.h"
#include "engine/expr/data_operator.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/field_resolver.h"

namespace orb {

class TORBLexer;

// A scalar subquery whose result has more or fewer fields than one.
inline constexpr int32_t kErrSubqueryFieldCount = 20246;
// A subquery that gives more than one row where one value is needed.
inline constexpr int32_t kErrSubqueryRowCount = 20247;

class TORBSubquery {
 public:
  virtual ~TORBSubquery() = default;

  // Plans the subquery on the first call, `outer` (null: none) resolving
  // the fields its own tables do not have; a later call moves those
  // references to a new `outer`.
  virtual void Bind(TORBFieldResolver* outer) = 0;
  virtual bool IsCorrelated() const = 0;
  // Type and size of the first result column (aftUnknown before Bind).
  virtual TORBAdvancedFieldType ResultType() const = 0;
  virtual int32_t ResultSize() const = 0;
  // The result's field count (0 before Bind).
  virtual int32_t FieldCount() const = 0;

  // The one value of a one-field result: null without rows; 20246 for
  // another field count, 20247 for more than one row.
  virtual void Scalar(TORBVariant& value) = 0;
  // The fields of the only row (nulls without rows); 20247 for more rows.
  virtual void Row(std::vector<TORBVariant>& values) = 0;
  virtual bool Exists() = 0;
  // Whether the first field of some row equals `value`: case-sensitive,
  // whole values, a null equal to a null.
  virtual bool Contains(const TORBVariant& value) = 0;
  // `value op ALL|ANY (subquery)` over the first field, two-valued (a null
  // lower than every value and equal to a null), case-sensitive: ALL is
  // true when every row satisfies `value op field` (so for no rows), ANY
  // when some row does.
  virtual bool Quantified(const TORBVariant& value, TORBDataOperator op, TORBQuantifier quantifier) = 0;
};

class TORBSubqueryParser {
 public:
  virtual ~TORBSubqueryParser() = default;
  // Reads a subquery from the lexer's current token (a run of "(" that
  // ends in SELECT), leaving the lexer after its last ")".
  virtual std::unique_ptr<TORBSubquery> Parse(TORBLexer& lexer) = 0;
};

// The resolver of the query around a subquery, active on this thread while
// the subquery is bound. Scopes nest as subqueries do.
class TORBOuterScope {
 public:
  // A field the subquery reads from an outer query: where it is read.
  struct TOuterRead {
    TORBFieldResolver* Resolver;
    TORBFieldInfo Info;
  };

  // `outer` null: a subquery with no query around it (still a scope, so
  // that the subqueries below it find theirs).
  explicit TORBOuterScope(TORBFieldResolver* outer);
  ~TORBOuterScope();
  TORBOuterScope(const TORBOuterScope&) = delete;
  TORBOuterScope& operator=(const TORBOuterScope&) = delete;

  // The outer fields read from within this scope (and the scopes below).
  const std::vector<TOuterRead>& Reads() const { return FReads; }
  // True while some subquery is being bound on this thread.
  static bool Active();
  // Looks a field up in the active scopes, innermost first: the resolver
  // that has it (`info` filled) or null. Every scope from the innermost
  // to the one whose resolver has it notes the read.
  static TORBFieldResolver* Find(std::u16string_view table_name, std::u16string_view field_name,
                                 TORBFieldInfo& info);
  // Binds a field reference met while some scope is active: its own
  // resolver then the scopes by exposed names (FindExposedField), then
  // both again by any name. The resolver that has it, or null.
  static TORBFieldResolver* Resolve(TORBFieldResolver& own, std::u16string_view table_name,
                                    std::u16string_view field_name, TORBFieldInfo& info);

 private:
  static TORBFieldResolver* FindIn(std::u16string_view table_name, std::u16string_view field_name,
                                   TORBFieldInfo& info, bool exposed);

  TORBFieldResolver* FOuter;
  TORBOuterScope* FEnclosing;
  std::vector<TOuterRead> FReads;
};

// How an expression uses a subquery.
enum TORBSubqueryUse : uint8_t { suScalar, suExists, suIn, suNotIn, suQuantified };

class TORBExprNodeSubquery : public TORBExprNode {
 public:
  // suIn, suNotIn and suQuantified: child 0 is the tested value.
  TORBExprNodeSubquery(TORBSubqueryUse use, std::unique_ptr<TORBSubquery> subquery);
  TORBVariant& GetDataValue() override;
  // Binds the tested value and the subquery.
  void AssignResolver(TORBFieldResolver* resolver) override;
  // Binds only the subquery, its outer references going to `outer`.
  void BindSubquery(TORBFieldResolver* outer);
  TORBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  TORBSubquery& Subquery() { return *FSubquery; }

  TORBSubqueryUse FUse;
  // suQuantified: `value FCompareOperator FCompareQuantifier (subquery)`.
  TORBDataOperator FCompareOperator = doUNDEFINED;
  TORBQuantifier FCompareQuantifier = qUNDEFINED;

 private:
  std::unique_ptr<TORBSubquery> FSubquery;
  bool FBound = false;
};

}  // namespace orb
