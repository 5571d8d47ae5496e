#pragma once

// Moving the records of one table into another in one of six ways:
//   bmtAppend        adds the source records the destination lacks
//   bmtAppendUpdate  adds those, and updates the ones it has
//   bmtCopy          replaces the destination by a copy of the source
//   bmtDelete        deletes the destination records the source has
//   bmtUpdate        updates the destination records the source has
//   bmtSynchronize   appends and updates, then deletes the destination
//                    records the source lacks
// Records are matched by key: the fields of the index named, else of the
// destination's primary key, else every non-BLOB field both tables have.
// Fields are copied by name. A destination that does not exist is created
// with the source's definitions. The move runs in one transaction of the
// destination's session: a failure leaves the destination as it was.

#include <cstdint>
#include <string>

#include "engine/copy/record_copier.h"

namespace orb {

enum TORBBatchMoveType : uint8_t { bmtAppend, bmtAppendUpdate, bmtCopy, bmtDelete, bmtUpdate, bmtSynchronize };

struct TORBBatchMoveResult {
  int64_t Appended = 0;
  int64_t Updated = 0;
  int64_t Deleted = 0;
  // False when the progress callback stopped the move (whose changes are
  // then rolled back).
  bool Completed = true;
};

// REQUIRES: `source` open with a record buffer of its own as current
// buffer; `session` connected and not in a transaction.
TORBBatchMoveResult BatchMove(TORBLocalCursor& source, TORBLocalSession& session, const std::u16string& table,
                              TORBBatchMoveType type, const std::u16string& index_name = {},
                              const TORBCopyProgress& progress = {});

}  // namespace orb
