#pragma once

// The sort operator: its child's rows in order (nulls first ascending, as
// the indexes order them; rows with equal keys keep the child's order).
// Strings compare by collation sort keys made once per row; the sort moves
// small entries that hold the leading bytes of the first key, so that most
// comparisons look at no row. With a limit only that many first rows are
// kept, in a heap, while the child is read.
//
// Rows are held in memory up to the sort memory limit. Past it the held
// rows are sorted and written as a run to a temporary file (removed when
// the run goes); the runs are merged as rows are asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_operator.h"

namespace orb {

class TORBSQLSort : public TORBSQLOperator {
 public:
  // `limit` < 0: every row.
  TORBSQLSort(TORBSQLOperatorPtr child, std::vector<TORBSQLSortKey> keys, int64_t limit);
  ~TORBSQLSort() override;

  // Bytes of rows one sort holds in memory before it writes them to a run
  // (every sort of the process; at least 1).
  static void SetMemoryLimit(int64_t bytes);
  static int64_t MemoryLimit();

  void Open() override;
  bool Next() override;
  void Close() override;
  const TORBVariant& Value(int32_t column) override;
  void TakeRow(std::vector<TORBVariant>& row, size_t count) override;
  std::string Name() const override;
  double EstimatedRows() const override;
  std::vector<TORBSQLOperator*> Children() const override { return {FChild.get()}; }

  // Runs written by the last Open (0 when the rows fitted in memory).
  int32_t RunCount() const { return static_cast<int32_t>(FRuns.size()); }

 private:
  // A row and the sort keys of its string values (one per sort key;
  // empty for other values). Bit k of TextMask: key k is a non-null
  // string, compared by TextKeys[k] alone (keys past 64 look at Values).
  struct TSortRow {
    std::vector<TORBVariant> Values;
    std::vector<std::string> TextKeys;
    uint64_t TextMask = 0;
  };
  class TRun;

  // -1, 0 or 1: the order of two rows by the keys.
  int Compare(const TSortRow& a, const TSortRow& b) const;
  bool Less(const TSortRow& a, const TSortRow& b) const { return Compare(a, b) < 0; }
  // Bit k of `ascii_keys`: key k's strings are all of printable ASCII and
  // get the keys made without the collator (which order alike).
  void MakeKeys(TSortRow& row, uint64_t ascii_keys) const;
  // The keys whose strings in every held row are of printable ASCII.
  uint64_t AsciiKeys() const;
  // Memory a held row takes, roughly.
  int64_t RowBytes(const TSortRow& row) const;
  // FOrder: the numbers of FRows in order (equal rows by number).
  void SortHeld();
  // Writes the held rows in order as a new run and lets them go.
  void SpillHeld();
  // The merge's next row from the runs into FMerged; false when all are
  // read.
  bool NextMerged();

  TORBSQLOperatorPtr FChild;
  std::vector<TORBSQLSortKey> FKeys;
  int64_t FLimit;
  std::vector<TSortRow> FRows;
  int64_t FHeldBytes = 0;
  // FRows' numbers in the order given out: a full sort moves these, not
  // the rows.
  std::vector<uint32_t> FOrder;
  size_t FPos = 0;
  bool FStarted = false;
  // Spilled runs and the merge over them: a heap of run numbers by their
  // current rows, the least on top.
  std::vector<std::unique_ptr<TRun>> FRuns;
  std::vector<uint32_t> FMergeHeap;
  TSortRow FMerged;
};

}  // namespace orb
