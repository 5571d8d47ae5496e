#pragma once

// Subqueries in expressions, as the statements run them. A subquery is
// parsed once with the statement, planned once when its expression is
// bound, and run from that plan: an uncorrelated one once per statement
// (its value, its existence, or the hash set of its first column kept), a
// correlated one again for each new combination of the outer values it
// reads (answers kept per combination).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/expr/subquery.h"
#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_set_operator.h"

namespace orb {

// The statement being run on this thread: subqueries are planned against
// its context. Scopes nest; the innermost counts.
class TORBSQLRunScope {
 public:
  explicit TORBSQLRunScope(TORBSQLContext& context);
  ~TORBSQLRunScope();
  TORBSQLRunScope(const TORBSQLRunScope&) = delete;
  TORBSQLRunScope& operator=(const TORBSQLRunScope&) = delete;

  // Null when no statement runs.
  static TORBSQLContext* Current();
  // For EXPLAIN: the subqueries planned so far in the innermost scope,
  // each as a line telling how it runs and its operators indented below,
  // a subquery inside another indented below that one.
  static std::string SubqueryPlans();

 private:
  friend class TORBSQLSubquery;
  TORBSQLContext* FContext;
  TORBSQLRunScope* FPrevious;
  std::vector<std::string> FSubqueryPlans;
};

// The subquery parser of the statements' lexers.
TORBSubqueryParser& SQLSubqueryParser();

// Whether the tree below `node` (itself included) holds a subquery.
bool ContainsSubquery(const TORBExprNode& node);

// Splits `where` for a leaf over `leaf`: the conjuncts that hold a
// subquery, or (inside a subquery) read a field `leaf` does not have, come
// back as one condition to test above the leaf; the rest stay in `where`
// (null when none stay). Null when all stay. Uncorrelated scalar
// subqueries are run first and become constants.
std::unique_ptr<TORBExpression> TakeConditionsAboveLeaf(std::unique_ptr<TORBExpression>& where,
                                                        TORBSQLOperator& leaf);

class TORBSQLTableScan;

// An index probe for `column IN (subquery)` over a table scan: the
// constant of the scan's filter that stands for the value probed, and the
// values (distinct, none null, each of the column's kind).
struct TORBSQLInProbe {
  TORBExprNodeConst* Constant = nullptr;
  std::vector<TORBVariant> Values;
  std::string What;
};

// Finds among the conditions `above` a scan (the AND parts of it) one
// `column IN (uncorrelated subquery)` on a column of `scan` that is
// cheaper run as index probes (the column leads an index and the subquery
// gives far fewer values than the table has rows; or the statement forces
// index nested loops): moves it out of `above` and puts `column = ?` into
// `where` (the scan's filter to be). REQUIRES: `scan`'s filter not set.
std::optional<TORBSQLInProbe> TakeInProbe(std::unique_ptr<TORBExpression>& above,
                                          std::unique_ptr<TORBExpression>& where, TORBSQLTableScan& scan);

class TORBSQLSubquery final : public TORBSubquery {
 public:
  // Parses the query expression at the lexer's current token.
  explicit TORBSQLSubquery(TORBLexer& lexer);
  ~TORBSQLSubquery() override;

  void Bind(TORBFieldResolver* outer) override;
  bool IsCorrelated() const override { return FCorrelated; }
  TORBAdvancedFieldType ResultType() const override;
  int32_t ResultSize() const override;
  int32_t FieldCount() const override { return FFieldCount; }

  void Scalar(TORBVariant& value) override;
  void Row(std::vector<TORBVariant>& values) override;
  bool Exists() override;
  bool Contains(const TORBVariant& value) override;
  bool Quantified(const TORBVariant& value, TORBDataOperator op, TORBQuantifier quantifier) override;

  // The distinct values of the first column of an uncorrelated result
  // (run once and kept), each converted to `kind` without loss: false
  // when a value is null or is not of `kind`'s class (numbers of integer
  // kinds for an integer kind, else exactly `kind`). A value no value of
  // `kind` can equal (an integer out of its range) is left out.
  bool DistinctValuesOfKind(TORBBaseFieldType kind, std::vector<TORBVariant>& values);

 private:
  class TOuterProxy;
  // A correlated COUNT(*) or EXISTS over one table whose only correlated
  // condition compares a column of the table with the outer values: the
  // table is read once (through the other conditions) and each outer
  // value is answered from what was read, without running the plan.
  struct TLookup;
  struct TLookupShape;
  void PrepareLookup(const TLookupShape& shape);
  // The current outer value into `outer`, the table read on first need;
  // false when the lookup cannot answer (the outer value is of another
  // kind): the plan runs instead.
  bool LookupOuter(TORBVariant& outer);
  // The rows of the sorted numbers whose column satisfies the comparison
  // with `outer` (not null): positions first .. last - 1.
  std::pair<size_t, size_t> LookupRange(const TORBVariant& outer) const;
  // The rows whose column satisfies the comparison with the outer values;
  // false as LookupOuter.
  bool LookupCount(int64_t& count);
  // Calls `fn` with the select list column's value of each such row until
  // it returns false; false as LookupOuter.
  template <typename Fn>
  bool ForEachLookupValue(Fn&& fn);
  // The first column of an uncorrelated result, with the hash keys of its
  // values when they are all of one kind (numbers or strings).
  struct TColumn {
    std::vector<TORBVariant> Values;
    TORBSQLKeySet Keys;
    bool HasNull = false;
    // 0: no non-null value yet, 1: numbers, 2: strings, 3: mixed or other.
    int Kind = 0;
  };

  // Runs the plan, calling `row` for each row until it returns false.
  template <typename Fn>
  void ForEachRow(Fn&& row);
  // Bytes telling the current outer values apart, exactly.
  std::string OuterKey() const;
  // The answer kept for `key`, or computed by `compute` and kept.
  bool CachedAnswer(const std::string& key, const std::function<bool()>& compute);
  void LoadColumn();
  void ComputeScalar(TORBVariant& value);

  TORBSQLQuery FQuery;
  std::unique_ptr<TOuterProxy> FOuter;
  TORBSQLOperatorPtr FRoot;
  int32_t FFieldCount = 0;
  bool FCorrelated = false;
  std::vector<TORBOuterScope::TOuterRead> FReads;

  std::optional<TORBVariant> FScalar;
  std::optional<bool> FExists;
  std::optional<TColumn> FColumn;
  std::unordered_map<std::string, TORBVariant> FScalarCache;
  std::unordered_map<std::string, bool> FAnswerCache;
  std::unique_ptr<TLookup> FLookup;
  std::string FKey;
};

}  // namespace orb
