#pragma once

// The operators a query runs as: producers of rows on demand behind one
// pull interface (Open, Next, Close, Rewind), so that a parent never knows
// whether a child reads a table live or replays rows it holds. Leaves read
// tables through a cursor whose SQL filter is the WHERE condition (the
// record search turns parts of it into index range scans); only operators
// that must see every row before giving the first (sort, grouping) keep
// rows (a sort past its memory limit in temporary files, sql_sort.h).
//
// Every operator is also the field resolver of the expressions evaluated
// above it: a field node bound to an operator reads the value of that
// operator's column in its current row.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/variant.h"
#include "engine/expr/expression.h"
#include "engine/expr/field_resolver.h"

namespace orb {

class TORBBaseSession;
class TORBLocalCursor;

// Error codes of the operators.
inline constexpr int32_t kErrSQLTableOpen = 10303;
inline constexpr int32_t kErrSQLFieldNotFound = 10305;
inline constexpr int32_t kErrSQLTableLocked = 20225;
inline constexpr int32_t kErrSQLTableUnlock = 20227;
inline constexpr int32_t kErrSQLTableReference = 30327;
inline constexpr int32_t kErrSQLAmbiguousField = 10404;

// One output column of an operator.
struct TORBSQLOpColumn {
  std::u16string FName;
  // The table and its alias the column comes from (empty for computed
  // columns); a qualified reference matches either.
  std::u16string FTableName;
  std::u16string FTableAlias;
  TORBAdvancedFieldType FType = aftUnknown;
  int32_t FSize = 0;
  // Carried for ordering but not part of the result.
  bool FHidden = false;
  // The one column a USING or NATURAL join makes of a pair of equally
  // named columns (the first non-null of the two); an unqualified name
  // finds it before the pair.
  bool FMerged = false;
};

// Appends to `key` bytes that are equal for two values exactly when the
// values compare equal (two-valued, nulls equal each other): strings by
// their collation sort key, numbers of every kind by their value.
void AppendValueKey(std::string& key, const TORBVariant& value, bool case_insensitive);

// 10404 naming the (qualified) field that several columns answer to.
[[noreturn]] void RaiseAmbiguousField(std::u16string_view table_name, std::u16string_view field_name);

// Makes result names unique without regard to case: a clash gets "_1",
// and while it still clashes the next number's digits are appended.
void MakeNamesUnique(std::vector<std::u16string>& names);

class TORBSQLOperator : public TORBFieldResolver {
 public:
  TORBSQLOperator() = default;
  ~TORBSQLOperator() override;
  TORBSQLOperator(const TORBSQLOperator&) = delete;
  TORBSQLOperator& operator=(const TORBSQLOperator&) = delete;

  // Prepares the first row (locks, positions, reads what must be read
  // first).
  virtual void Open() = 0;
  // Moves to the next row; false when there is none.
  virtual bool Next() = 0;
  // Releases what Open took; never needed for a second Open.
  virtual void Close() = 0;
  // Starts again before the first row. `outer` holds the outer row's
  // values of a correlated subquery (none so far).
  virtual void Rewind(const std::vector<TORBVariant>& outer);
  // The value of column `column` of the current row; it stays valid until
  // the next call to Next.
  virtual const TORBVariant& Value(int32_t column) = 0;
  // The first `count` values of the current row into `row` (copies; an
  // operator that holds its rows hands them over, after which the current
  // row is read no more).
  virtual void TakeRow(std::vector<TORBVariant>& row, size_t count);

  // What the operator is for the plan text ("TableScan t", "Sort ...").
  virtual std::string Name() const = 0;
  // An estimate of the rows Next will give (-1 when unknown).
  virtual double EstimatedRows() const = 0;
  // The operators this one reads.
  virtual std::vector<TORBSQLOperator*> Children() const { return {}; }
  // This operator and its children, one a line, each child indented by
  // two spaces below its parent.
  std::string Explain() const;

  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  const TORBSQLOpColumn& Column(int32_t i) const { return FColumns.at(static_cast<size_t>(i)); }
  // The column a (qualified) name refers to, -1 when none, -2 when
  // several columns answer to it (two tables of a join with that column).
  int32_t FindColumn(std::u16string_view table_name, std::u16string_view field_name) const;
  // The same, with how the qualifier matched: 0 an alias (or no
  // qualifier), 1 the name of a table without alias, 2 the name of a table
  // that has one. Of several inputs the best match wins.
  int32_t FindColumn(std::u16string_view table_name, std::u16string_view field_name, int& match_tier) const;

  // --- TORBFieldResolver ---
  bool FindField(std::u16string_view table_name, std::u16string_view field_name, TORBFieldInfo& info) override;
  bool FindExposedField(std::u16string_view table_name, std::u16string_view field_name,
                        TORBFieldInfo& info) override;
  void ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) override;

  std::vector<TORBSQLOpColumn> FColumns;

 private:
  void ExplainInto(std::string& out, int depth) const;
};

using TORBSQLOperatorPtr = std::unique_ptr<TORBSQLOperator>;

// The column of `op` a (qualified) name refers to, a qualifier naming the
// table by its alias when it has one; -1 when none.
int32_t FindExposedColumn(const TORBSQLOperator& op, std::u16string_view table_name, std::u16string_view field_name);

// Leaf over one table: a cursor of the table, read in the order of the
// index it was given (else physical order) through the WHERE condition as
// its SQL filter. Its columns are the table's fields. The table's shared
// lock is held from Open to Close, so the rows read are one state of the
// table.
class TORBSQLTableScan : public TORBSQLOperator {
 public:
  // Opens the table (10303 naming it when it cannot be).
  TORBSQLTableScan(TORBBaseSession* session, const std::u16string& table_name, const std::u16string& alias);
  ~TORBSQLTableScan() override;

  // Installs the WHERE condition, bound to the table's fields. REQUIRES:
  // before Open. A reference qualified with another table raises 30327.
  void SetFilter(std::unique_ptr<TORBExpression> filter);
  // Reads in the order of an existing index over `field_names` (physical
  // names) with the given directions, case-sensitively for strings. False
  // when no index serves that order.
  bool UseIndexOrder(const std::vector<std::u16string>& field_names, const std::vector<bool>& descending);
  bool HasFilter() const { return FFilter != nullptr; }
  // The rows a planner expects through the filter; EstimatedRows gives it
  // instead of counting them.
  void SetPlannedRows(double rows) { FPlannedRows = rows; }
  // The table's row count (no filter applied).
  int64_t TableRowCount();
  // Whether an index of the table starts with `field_name` (case-sensitive
  // for strings, the whole value indexed), so that an equality on it is a
  // range.
  bool HasIndexLeadingWith(const std::u16string& field_name);
  const std::u16string& TableName() const;
  // Reads from the first row again through the filter as it stands now
  // (its constants may have changed), keeping the table's lock.
  void Rewind(const std::vector<TORBVariant>& outer) override;
  // Between runs of a plan kept for new parameter values: ReleaseTable
  // closes the table (keeping columns, filter and index order), so that
  // nothing stays locked or open; ReacquireTable opens it again and tells
  // whether its fields and indexes are still those the plan was made for
  // (false: the caller plans anew; the table is closed with the scan).
  void ReleaseTable();
  bool ReacquireTable();
  // The scan's cursor while its table is open, else null.
  TORBLocalCursor* Cursor() const { return FBuffer != nullptr ? FCursor.get() : nullptr; }

  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override;
  void ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) override;
  std::string Name() const override;
  double EstimatedRows() const override;

 private:
  // The open table's fields and indexes, as text to compare.
  std::string Structure() const;
  // Opens the table (10303 naming it when it cannot be).
  void OpenCursor();

  std::unique_ptr<TORBLocalCursor> FCursor;
  std::string FStructure;
  uint8_t* FBuffer = nullptr;
  std::unique_ptr<TORBExpression> FFilter;
  // The filter is tested here on each row the cursor walks to, instead of
  // by the cursor's record search: none of its fields leads an index, so
  // no search could narrow the walk, and the search's setup per row is
  // saved.
  bool FLocalFilter = false;
  std::u16string FIndexName;
  bool FLocked = false;
  int64_t FRowCount = -1;
  double FPlannedRows = -1;
  // Rows read since Open or Rewind, and the count of the last run read to
  // its end (-1 before one): the estimate after a run, without a count.
  int64_t FRowsRead = 0;
  int64_t FRowsLastRun = -1;
  std::vector<TORBVariant> FValues;
};

// One row without columns: the source of a SELECT without FROM.
class TORBSQLSingleRow : public TORBSQLOperator {
 public:
  void Open() override { FDone = false; }
  bool Next() override;
  void Close() override {}
  const TORBVariant& Value(int32_t column) override;
  std::string Name() const override { return "SingleRow"; }
  double EstimatedRows() const override { return 1; }

 private:
  bool FDone = false;
};

// The rows of its child for which a condition holds (null counts as false).
class TORBSQLFilter : public TORBSQLOperator {
 public:
  // REQUIRES: `condition` is bound to `child` (or reads no field).
  TORBSQLFilter(TORBSQLOperatorPtr child, std::unique_ptr<TORBExpression> condition);
  void Open() override { FChild->Open(); }
  bool Next() override;
  void Close() override { FChild->Close(); }
  const TORBVariant& Value(int32_t column) override { return FChild->Value(column); }
  std::string Name() const override { return "Filter"; }
  double EstimatedRows() const override;
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

 private:
  TORBSQLOperatorPtr FChild;
  std::unique_ptr<TORBExpression> FCondition;
};

// One output column of a projection or grouping: a column of the child or
// an expression.
struct TORBSQLOutputItem {
  TORBSQLOpColumn FColumn;
  int32_t FChildColumn = -1;
  std::unique_ptr<TORBExpression> FExpr;
};

// The select list over its child's rows: columns passed through, and
// expressions bound to the child evaluated on demand.
class TORBSQLProject : public TORBSQLOperator {
 public:
  TORBSQLProject(TORBSQLOperatorPtr child, std::vector<TORBSQLOutputItem> items);
  void Open() override { FChild->Open(); }
  bool Next() override { return FChild->Next(); }
  void Close() override { FChild->Close(); }
  const TORBVariant& Value(int32_t column) override;
  std::string Name() const override { return "Project"; }
  double EstimatedRows() const override { return FChild->EstimatedRows(); }
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }
  TORBSQLOperator& Child() { return *FChild; }

 private:
  TORBSQLOperatorPtr FChild;
  std::vector<TORBSQLOutputItem> FItems;
};

// Grouping through a hash table on the group columns' value keys (so that
// equal values meet whatever their kind: collation keys for strings,
// numbers by value; nulls form one group). Each output item is a group
// column or an expression whose aggregates accumulate over the child's rows
// of the group and whose other fields read the group's columns; HAVING is
// evaluated the same way. Groups come out in the order they were first
// met. Without group columns the whole input is one group, also when it is
// empty.
class TORBSQLHashAggregate : public TORBSQLOperator {
 public:
  // `group_columns`: columns of `child`. REQUIRES: the items' expressions
  // are not yet bound.
  TORBSQLHashAggregate(TORBSQLOperatorPtr child, std::vector<int32_t> group_columns,
                       std::vector<TORBSQLOutputItem> items, std::unique_ptr<TORBExpression> having);
  // Without group columns and with COUNT(*) as the only aggregate, the
  // count is taken from `row_count` instead of reading the rows.
  void UseRowCount(std::function<int64_t()> row_count) { FRowCount = std::move(row_count); }
  bool CanUseRowCount() const;

  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override;
  std::string Name() const override;
  double EstimatedRows() const override;
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

 private:
  struct TAggState {
    int32_t Count = 0;
    TORBVariant Value;
    TORBVariant AvgSum;
    std::unordered_set<std::string> Seen;
  };
  struct TGroup {
    std::vector<TORBVariant> Keys;
    std::vector<TAggState> States;
  };
  // The group resolver: names of group columns only.
  class TGroupResolver : public TORBFieldResolver {
   public:
    explicit TGroupResolver(TORBSQLHashAggregate& owner) : FOwner(owner) {}
    bool FindField(std::u16string_view table_name, std::u16string_view field_name, TORBFieldInfo& info) override;
    void ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) override;

   private:
    TORBSQLHashAggregate& FOwner;
  };
  // Binds fields outside aggregates to the group, inside to the child;
  // collects the aggregate nodes.
  void Bind(TORBExprNode* node, const TORBSQLOpColumn* item);
  TGroup NewGroup();
  // Adds the child's current row to `group`; `in_nodes`: the aggregate
  // nodes hold the group's values, counts and sums themselves (the one
  // group without GROUP BY), else the group's states are swapped in.
  void Accumulate(TGroup& group, bool in_nodes);
  void LoadGroup(TGroup& group);

  TORBSQLOperatorPtr FChild;
  std::vector<int32_t> FGroupColumns;
  std::vector<TORBSQLOutputItem> FItems;
  std::unique_ptr<TORBExpression> FHaving;
  TGroupResolver FGroupResolver{*this};
  std::vector<class TORBExprNodeAggregated*> FAggregates;
  std::function<int64_t()> FRowCount;
  std::vector<TGroup> FGroups;
  std::unordered_map<std::string, size_t> FGroupIndex;
  // A DISTINCT aggregate's value key, kept for its buffer.
  std::string FKey;
  size_t FCurrent = 0;
  bool FStarted = false;
};

// Rows whose visible columns differ (case-sensitively, nulls equal) from
// every row before: a hash set of their value keys, streaming.
class TORBSQLDistinct : public TORBSQLOperator {
 public:
  explicit TORBSQLDistinct(TORBSQLOperatorPtr child);
  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override { return FChild->Value(column); }
  std::string Name() const override { return "HashDistinct"; }
  double EstimatedRows() const override { return FChild->EstimatedRows(); }
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

 private:
  TORBSQLOperatorPtr FChild;
  std::unordered_set<std::string> FSeen;
  std::string FKey;
};

// One key of an order: a column, its direction.
struct TORBSQLSortKey {
  int32_t FColumn = 0;
  bool FDescending = false;
};

// Rows `first` .. `first + count - 1` (1-based) of its child; `count` < 0:
// every row from `first`. Stops reading the child after the last.
class TORBSQLLimit : public TORBSQLOperator {
 public:
  TORBSQLLimit(TORBSQLOperatorPtr child, int64_t first, int64_t count);
  void Open() override;
  bool Next() override;
  void Close() override {
    if (FCount != 0) FChild->Close();
  }
  const TORBVariant& Value(int32_t column) override { return FChild->Value(column); }
  void TakeRow(std::vector<TORBVariant>& row, size_t count) override { FChild->TakeRow(row, count); }
  std::string Name() const override;
  double EstimatedRows() const override;
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

 private:
  TORBSQLOperatorPtr FChild;
  int64_t FFirst;
  int64_t FCount;
  int64_t FGiven = 0;
  bool FDone = false;
};

}  // namespace orb
