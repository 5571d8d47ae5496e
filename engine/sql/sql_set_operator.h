#pragma once

// The operators of set operations (UNION, EXCEPT, INTERSECT, each with or
// without ALL, with or without CORRESPONDING) and the leaf that replays the
// rows a SELECT produced, so that a set operation reads its inputs through
// the same pull interface as every operator.
//
// Rows are compared on the paired columns with two-valued equality (nulls
// equal each other), case-sensitively, numbers by value across kinds:
// through the value keys of AppendValueKey, so a hash set finds exactly the
// rows a comparison would call equal.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_result.h"

namespace orb {

// Error codes of the set operations.
inline constexpr int32_t kErrSetOperationCompare = 10335;
inline constexpr int32_t kErrSetOperationNoColumns = 10339;

// The rows of a finished query, replayed. A row handed over by TakeRow is
// moved out: the rows can be read once after each Open.
class TORBSQLRowsReplay : public TORBSQLOperator {
 public:
  explicit TORBSQLRowsReplay(std::unique_ptr<TORBSQLResult> rows);

  void Open() override { FPos = -1; }
  bool Next() override;
  void Close() override {}
  const TORBVariant& Value(int32_t column) override;
  void TakeRow(std::vector<TORBVariant>& row, size_t count) override;
  std::string Name() const override { return "Rows"; }
  double EstimatedRows() const override { return static_cast<double>(FRows->RowCount()); }
  // The plan of the query that produced the rows.
  const std::string& Plan() const { return FRows->Plan(); }

 private:
  std::unique_ptr<TORBSQLResult> FRows;
  int64_t FPos = -1;
};

// A set of byte strings (value keys) kept in one arena, with open
// addressing over their hashes: no allocation per key.
class TORBSQLKeySet {
 public:
  // Room for `count` keys without growing.
  void Reserve(size_t count);
  // Adds `key`; false when it was there already.
  bool Insert(std::string_view key);
  bool Contains(std::string_view key) const;
  // The flags kept with `key` (0 for a key just added), added when it is
  // missing. The reference stays valid until the next key is added.
  uint32_t& Upsert(std::string_view key);
  // The flags kept with `key`; null when it is missing.
  uint32_t* Lookup(std::string_view key);
  void Clear();

 private:
  struct TSlot {
    uint64_t Hash = 0;
    uint64_t Offset = 0;
    uint32_t Length = kEmpty;
    uint32_t Flags = 0;
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  // The slot holding `key`, or the empty slot where it would go.
  size_t Find(std::string_view key, uint64_t hash) const;
  void Rehash(size_t slot_count);

  std::vector<TSlot> FSlots;
  std::string FArena;
  size_t FCount = 0;
};

enum TORBSetOperationType : uint8_t { sotUnion, sotExcept, sotIntersect };

// One set operation of two inputs, streaming:
// - UNION ALL gives every left row, then every right row;
// - UNION gives each row of both inputs whose key was not given before;
// - EXCEPT and INTERSECT first read the right input into a hash table of
//   keys, then stream the left input: EXCEPT ALL gives every left row that
//   has no equal right row, INTERSECT ALL every left row that has one (so
//   duplicates of the left input are kept or dropped as a whole, never
//   counted against the right input); without ALL each such row once.
//
// Columns are paired by position (surplus columns of either side dropped),
// with CORRESPONDING by equal names (left columns without a partner
// dropped), or with CORRESPONDING BY by the listed names found on both
// sides. The operations that compare rows (all but UNION ALL) drop pairs
// of byte, BLOB and GUID columns. Each output column takes the left
// column's name, the type in which both columns' values meet (an INTEGER
// united with a FLOAT is a FLOAT: no value is cut to the left type) and
// the larger size; values are converted to that type as they pass.
class TORBSQLSetOperation : public TORBSQLOperator {
 public:
  // Raises 10339 when no column pair is left, 10335 when a pair's types
  // have no common type.
  TORBSQLSetOperation(TORBSetOperationType type, bool all, bool corresponding,
                      const std::vector<std::u16string>& corresponding_fields, TORBSQLOperatorPtr left,
                      TORBSQLOperatorPtr right);

  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override;
  void TakeRow(std::vector<TORBVariant>& row, size_t count) override;
  std::string Name() const override;
  double EstimatedRows() const override;
  std::vector<TORBSQLOperator*> Children() const override { return {FLeft.get(), FRight.get()}; }

 private:
  // One side's columns for the output columns, and the kind each value of
  // that side is converted to (bftUnknown: as it is, where the side's
  // column already has the output column's type).
  struct TSide {
    TORBSQLOperator* Op = nullptr;
    std::vector<int32_t> Columns;
    std::vector<TORBBaseFieldType> CastTo;
  };
  void PairColumns(bool corresponding, const std::vector<std::u16string>& corresponding_fields);
  void AddPair(int32_t left_column, int32_t right_column);
  // Loads the current row of `side` (converted values) and its key.
  void LoadRow(const TSide& side, bool with_key);
  // Loads the current row of `side` and, when some row before shares its
  // partial key (or keys are not deferred), its full key into FKey: true.
  // False when no row before had its partial key: the row equals none
  // before, and `fresh` is its partial key's new entry (null unless `add`)
  // for Defer.
  bool KeyOfRow(const TSide& side, bool add, uint32_t*& fresh);
  // Keeps the current row's values under its partial key's entry, so that
  // the next row with that partial key makes its full key, with `flags`.
  void Defer(uint32_t& partial, uint32_t flags);
  void ClearKeys();

  TORBSetOperationType FType;
  bool FAll;
  TORBSQLOperatorPtr FLeft;
  TORBSQLOperatorPtr FRight;
  TSide FLeftSide;
  TSide FRightSide;
  const TSide* FCurrent = nullptr;
  bool FLeftDone = false;
  // Converted values of the current row (only where a conversion applies).
  std::vector<TORBVariant> FValues;
  std::vector<bool> FConverted;
  std::string FKey;
  // The full keys of the right input (flag kInRight, EXCEPT and
  // INTERSECT) and of the rows given (flag kGiven, without ALL), so that
  // a row is looked up once.
  static constexpr uint32_t kInRight = 1;
  static constexpr uint32_t kGiven = 2;
  TORBSQLKeySet FKeys;
  // Where string columns are paired with others: the keys of the other
  // columns (partial keys) first. A partial key met once keeps its row
  // (flags: the row's number in FDeferred + 1); met again, every row with
  // it gets its full key in FKeys (flags kPromoted). So collation keys are
  // made only for rows that share the rest of their values.
  static constexpr uint32_t kPromoted = 0xFFFFFFFFu;
  struct TDeferred {
    size_t Offset;  // of the row's values in FDeferredBytes
    uint32_t Flags;
  };
  bool FDeferKeys = false;
  std::vector<size_t> FPartialColumns;
  TORBSQLKeySet FPartialKeys;
  std::vector<TDeferred> FDeferred;
  std::string FDeferredBytes;
  std::string FPartialKey;
  std::vector<TORBVariant> FTaken;
};

// The operator tree's plan, one operator a line, children indented by two
// spaces; a replayed query shows the plan of the query in its place.
std::string ExplainWithQueries(const TORBSQLOperator& root);

}  // namespace orb
