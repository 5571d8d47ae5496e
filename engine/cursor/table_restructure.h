#pragma once

// Rebuilding a table with new field, index and constraint definitions
// around its rows: the table is renamed aside, a new table of its name is
// created from the definitions, every row is copied into it field by field
// and the old table is deleted. A failure anywhere deletes the new table
// and renames the old one back, so the table is left as it was.

#include <string>

#include "engine/base/constraint_defs.h"
#include "engine/base/field_defs.h"
#include "engine/base/index_defs.h"

namespace orb {

class TORBBaseSession;

// Rebuilds table `table_name` of `session`'s database. Each field of
// `field_defs` takes the value of the old field whose object ID it carries
// (FObjectID, as in definitions copied from the table) or, failing that,
// of the old field of the same name (any case); other fields start as a
// new record's do (defaults, auto-increment values). Values are converted
// to the new types; one that does not fit (a number outside its new
// integer field, a string longer than its new size, a null in a required
// field) fails the rebuild with 31122 naming the record, never cut. Other
// failures (another cursor has the table open, the definitions are
// refused) raise the table layer's own error.
// REQUIRES: the session is connected and outside a transaction.
void RestructureTable(TORBBaseSession* session, const std::u16string& table_name, const TORBFieldDefs& field_defs,
                      const TORBIndexDefs& index_defs, const TORBConstraintDefs& constraint_defs);

}  // namespace orb
