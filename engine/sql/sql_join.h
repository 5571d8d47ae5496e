#pragma once

// Join operators and the leaf over a subquery's rows.
//
// A join pairs the rows of two children. Its columns are the left child's,
// then the right child's, then one merged column per USING / NATURAL pair.
// Three ways to find the partners of a row of the driving ("probe") side:
//   - hash: the other ("build") side is read once into memory and hashed on
//     its key columns; a probe row looks its key up;
//   - nested loop: the build side is read once into memory and every build
//     row is tried (joins without key columns);
//   - index nested loop: the other side is a table whose SQL filter holds
//     `key = constant` parts; per probe row the constants take the probe
//     row's keys and the table is read again, so an index on the key turns
//     each probe into a range scan.
// Keys compare as the engine compares values: strings by collation sort
// key, numbers across kinds by value, and a pair of columns of different
// kinds (INTEGER against VARCHAR) in their common kind. A null key never
// matches. Outer joins keep, per side, whether that side's unmatched rows
// are given (with the other side null): the probe side's at once, the build
// side's after the probe side ends, from matched flags.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_command.h"
#include "engine/sql/sql_operator.h"
#include "engine/sql/sql_result.h"

namespace orb {

class TORBSQLTableScan;
class TORBExprNodeConst;

// The kind of join as the query wrote it (after a RIGHT join's sides are
// kept as written: the right side is the preserved one).
enum TORBSQLJoinKind : uint8_t { jkInner, jkLeft, jkRight, jkFull };

class TORBSQLJoin : public TORBSQLOperator {
 public:
  TORBSQLJoin(TORBSQLOperatorPtr left, TORBSQLOperatorPtr right, TORBSQLJoinKind kind);
  ~TORBSQLJoin() override;

  // A key pair: a column of the left child and one of the right child.
  void AddKey(int32_t left_column, int32_t right_column);
  // A merged output column named `name` over a key pair's columns.
  void AddMerged(const std::u16string& name, int32_t left_column, int32_t right_column);
  // The rest of the join condition, tried on each candidate pair.
  // REQUIRES: after every AddMerged; it is bound to this join here.
  void SetCondition(std::unique_ptr<TORBExpression> condition);
  // Hash (or nested loop without keys), building on the right child when
  // `build_right`.
  void UseHash(bool build_right);
  void UseNestedLoop(bool build_right);
  // Index nested loop: `inner` (the left or right child, a table scan)
  // is read per probe row through its filter, in which `constants[k]`
  // stands for the probe side's value of key k. REQUIRES: the inner side
  // is not preserved by the join kind.
  void UseIndexNestedLoop(bool inner_right, std::vector<TORBExprNodeConst*> constants);
  void SetEstimate(double rows) { FEstimate = rows; }

  size_t KeyCount() const { return FLeftKeys.size(); }
  TORBSQLOperator& LeftChild() { return *FLeft; }
  TORBSQLOperator& RightChild() { return *FRight; }

  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override;
  std::string Name() const override;
  double EstimatedRows() const override { return FEstimate; }
  std::vector<TORBSQLOperator*> Children() const override { return {FLeft.get(), FRight.get()}; }

 private:
  enum TMethod : uint8_t { kHash, kNestedLoop, kIndexNestedLoop };
  enum TPhase : uint8_t { kProbe, kBuildLeftovers, kDone };

  TORBSQLOperator& Probe() { return FBuildRight ? *FLeft : *FRight; }
  TORBSQLOperator& Build() { return FBuildRight ? *FRight : *FLeft; }
  bool PreservesLeft() const { return FKind == jkLeft || FKind == jkFull; }
  bool PreservesRight() const { return FKind == jkRight || FKind == jkFull; }
  bool PreservesProbe() const { return FBuildRight ? PreservesLeft() : PreservesRight(); }
  bool PreservesBuild() const { return FBuildRight ? PreservesRight() : PreservesLeft(); }
  // The key of the current row of `side` (true: the right child) into
  // `key`; false when a key value is null or cannot take the common kind.
  bool RowKey(TORBSQLOperator& side, bool right, std::string& key);
  // Kind both columns of key pair `k` are converted to before hashing
  // (bftUnknown: none).
  void ComputeKeyKinds();
  void ReadBuildSide();
  // Moves to the next candidate of the current probe row; false when
  // there is none left.
  bool NextCandidate();
  bool StartProbeRow();

  TORBSQLOperatorPtr FLeft;
  TORBSQLOperatorPtr FRight;
  TORBSQLJoinKind FKind;
  TMethod FMethod = kHash;
  bool FBuildRight = true;
  std::vector<int32_t> FLeftKeys;
  std::vector<int32_t> FRightKeys;
  std::vector<TORBBaseFieldType> FKeyKinds;
  struct TMerged {
    int32_t Left;
    int32_t Right;
  };
  std::vector<TMerged> FMerged;
  std::unique_ptr<TORBExpression> FCondition;
  std::vector<TORBExprNodeConst*> FConstants;
  double FEstimate = -1;

  // The build side in memory (hash, nested loop).
  std::vector<std::vector<TORBVariant>> FBuildRows;
  std::vector<std::string> FBuildKeys;  // per row (empty without a key)
  std::vector<bool> FBuildHasKey;
  std::vector<bool> FMatched;
  // Open addressing on the keys' hashes: a slot holds the first row of
  // one key (kNoRow: empty) and that key's hash; rows of one key are
  // chained through FChain.
  std::vector<uint32_t> FSlotRow;
  std::vector<size_t> FSlotHash;
  size_t FSlotMask = 0;
  std::vector<uint32_t> FChain;
  void BuildHashTable();
  uint32_t FindKey(const std::string& key) const;
  static constexpr uint32_t kNoRow = 0xFFFFFFFFu;

  // The row being given.
  TPhase FPhase = kDone;
  bool FOpen = false;
  bool FProbeNull = false;  // the probe side reads null (build leftovers)
  bool FBuildNull = false;  // the build side reads null (unmatched probe row)
  uint32_t FBuildRow = kNoRow;
  bool FProbeMatched = false;
  bool FProbeHasKey = false;
  bool FInnerOpen = false;
  // Candidate iteration of the current probe row.
  uint32_t FCandidate = kNoRow;
  size_t FScanPos = 0;
  bool FCandidatesStarted = false;
  std::string FProbeKey;
  TORBVariant FNull;
};

// A subquery's rows, read as a table named by its alias.
class TORBSQLRowsScan : public TORBSQLOperator {
 public:
  TORBSQLRowsScan(std::unique_ptr<TORBSQLResult> rows, const std::u16string& alias);
  void Open() override { FPos = -1; }
  bool Next() override;
  void Close() override {}
  const TORBVariant& Value(int32_t column) override;
  std::string Name() const override;
  double EstimatedRows() const override { return static_cast<double>(FRows->RowCount()); }

 private:
  std::unique_ptr<TORBSQLResult> FRows;
  std::u16string FAlias;
  int64_t FPos = -1;
};

// Reorders its child's columns (a join tree built in another order than
// the FROM clause names the tables): each column is a child column.
class TORBSQLReorder : public TORBSQLOperator {
 public:
  TORBSQLReorder(TORBSQLOperatorPtr child, std::vector<int32_t> columns);
  void Open() override { FChild->Open(); }
  bool Next() override { return FChild->Next(); }
  void Close() override { FChild->Close(); }
  const TORBVariant& Value(int32_t column) override {
    return FChild->Value(FMap[static_cast<size_t>(column)]);
  }
  std::string Name() const override { return "Reorder"; }
  double EstimatedRows() const override { return FChild->EstimatedRows(); }
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

 private:
  TORBSQLOperatorPtr FChild;
  std::vector<int32_t> FMap;
};

}  // namespace orb
