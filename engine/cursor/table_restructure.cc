/*
 * Rebuilds a table under its own name around its rows. RestructureTable first maps each new field
 * to an old one with MatchFields while the old table is open, then renames the old table aside
 * under a unique name and creates the new table. CopyRows then streams every row across through
 * two TORBTableCursor objects inside a batch update. On success the aside table is deleted. On any
 * failure the new table is deleted and the aside table renamed back, each undo step on its own so
 * one failing does not stop the other.
 */
#include "engine/cursor/table_restructure.h"

#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/table_cursor.h"
#include "engine/platform/codepage.h"
#include "engine/platform/random.h"
#include "engine/session/base_session.h"

namespace orb {

namespace {

// For each new field, the old field whose value it takes (-1: none).
std::vector<int32_t> MatchFields(const TORBFieldDefs& old_fields, const TORBFieldDefs& new_fields) {
  // One entry per new field, in new field order. For example, a new field with FObjectID -1 is
  // looked up only by name, and one found neither way gets -1, so CopyRows skips it.
  std::vector<int32_t> source_of;
  for (int32_t i = 0; i < new_fields.GetCount(); ++i) {
    const TORBFieldDef* def = new_fields.GetDef(i);
    int32_t source = def->FObjectID >= 0 ? old_fields.GetDefNumberByObjectId(def->FObjectID) : -1;
    if (source < 0) source = old_fields.GetDefNumberByName(std::u16string_view(def->GetWideName()));
    source_of.push_back(source);
  }
  return source_of;
}

// True when a value can be copied as stored. The base type and memory size must match, and for
// BLOB types the compression algorithm, mode and block size must match too. Otherwise CopyRows
// converts the value through a variant.
bool SameStorage(const TORBFieldDef& a, const TORBFieldDef& b) {
  if (a.FBaseFieldType != b.FBaseFieldType || a.FMemoryDataSize != b.FMemoryDataSize) return false;
  if (!IsBLOBFieldType(a.FAdvancedFieldType)) return true;
  return a.FBLOBCompressionAlgorithm == b.FBLOBCompressionAlgorithm &&
         a.FBLOBCompressionMode == b.FBLOBCompressionMode && a.FBLOBBlockSize == b.FBLOBBlockSize;
}

void CopyRows(TORBBaseSession* session, const std::u16string& from, const std::u16string& to,
              const std::vector<int32_t>& source_of) {
  // Both tables stay open for the whole copy; the TORBTableCursor destructors close them on every
  // exit, including exceptions.
  TORBTableCursor source_table(*session, from);
  TORBTableCursor dest_table(*session, to);
  TORBLocalCursor& source = source_table.Open();
  TORBLocalCursor& dest = dest_table.Open();
  // EndBatchUpdate is reached only after the last row; an exception leaves through the cursor
  // destructors instead.
  dest.BeginBatchUpdate();
  source.InternalFirst();
  int64_t row = 0;
  for (;;) {
    const TORBGetRecordResult read = source.GetRecordBuffer(grmNext);
    // Only EOF ends the copy. Any other result than grrOK is turned into an error for that row
    // below.
    if (read == grrEOF) break;
    // Rows are counted from 1 for messages; a failure on the third record read reports #3.
    ++row;
    try {
      // Raised inside the try so that the catch below wraps it with the row number like any other
      // failure.
      if (read != grrOK) RaiseORB(kErrSQLRowRead, "Cannot read the rows of table '%s' to change them", {from});
      // Each row starts as a new record, so fields without a source (-1) keep the new record's
      // defaults.
      dest.InternalInitRecord(dest_table.Buffer(), true);
      try {
        for (size_t j = 0; j < source_of.size(); ++j) {
          const int32_t i = source_of[j];
          if (i < 0) continue;
          const int32_t field = static_cast<int32_t>(j);
          if (SameStorage(*source.FFieldDefs.GetDef(i), *dest.FFieldDefs.GetDef(field)))
            source.CopyFieldValue(i, false, field, dest);
          else
            SetORBVariantIntoField(GetFieldValueWithBlobs(source, i), dest, field, true);
        }
      } catch (...) {
        // The half-filled insert is cancelled before the error leaves, so the destination cursor
        // is not left mid-insert.
        dest.InternalCancel(true);
        throw;
      }
      dest.InternalPost(true);
      // InternalPost reports failure through FErrorCode and FErrorMessage instead of throwing, so
      // it is checked here.
      if (dest.FErrorCode != 0) {
        // An empty error message is replaced by a generic one so the raised text always says why.
        const std::string message = dest.FErrorMessage.empty() ? "Cannot insert record" : dest.FErrorMessage;
        dest.InternalCancel(true);
        RaiseORB(kErrRestructureCopy, "Cannot copy record #%d of table '%s' into its new structure: %s",
                 {row, to, message});
      }
    } catch (const EORBException& e) {
      // An error already wrapped with the record number passes unchanged; any other ORB error is
      // wrapped once, keeping its message.
      if (e.NativeError() == kErrRestructureCopy) throw;
      RaiseORB(kErrRestructureCopy, "Cannot copy record #%d of table '%s' into its new structure: %s",
               {row, to, e.Message()});
    }
  }
  dest.EndBatchUpdate();
}

}  // namespace

void RestructureTable(TORBBaseSession* session, const std::u16string& table_name, const TORBFieldDefs& field_defs,
                      const TORBIndexDefs& index_defs, const TORBConstraintDefs& constraint_defs) {
  std::vector<int32_t> source_of;
  {
    TORBTableCursor old_table(*session, table_name);
    // The mapping is taken from the old table's own definitions. The block closes that cursor
    // before the table is renamed.
    source_of = MatchFields(old_table.Open().FFieldDefs, field_defs);
  }
  // For a table T the aside name is OLD_T_ followed by fresh GUID text, so it does not collide
  // with an existing table.
  const std::u16string aside = u"OLD_" + table_name + u"_" + Utf8ToWide(NewGuidText());
  {
    TORBLocalCursor renamer;
    renamer.FSession = session;
    renamer.FTableName = table_name;
    // Renaming first frees the name for CreateTable; this block's cursor is gone before creation
    // starts.
    renamer.RenameTable(aside);
  }
  try {
    TORBLocalCursor creator;
    creator.FSession = session;
    creator.FTableName = table_name;
    creator.CreateTable(field_defs, index_defs, constraint_defs);
    CopyRows(session, aside, table_name, source_of);
  } catch (...) {
    // Whatever stands under the name now is the new table (or what a
    // failed creation left of it); the old table goes back under its name.
    // What fails here leaves it aside, where it can still be found.
    TORBLocalCursor undo;
    undo.FSession = session;
    undo.FTableName = table_name;
    try {
      // Deleted only if something exists under the name, since creation may have failed before the
      // table existed. A failed deletion is swallowed so the rename back is still tried.
      if (session->TableExists(table_name)) undo.DeleteTable();
    } catch (...) {
    }
    try {
      undo.FTableName = aside;
      // The aside table takes its name back; the original exception is then rethrown.
      undo.RenameTable(table_name);
    } catch (...) {
    }
    throw;
  }
  TORBLocalCursor dropper;
  dropper.FSession = session;
  dropper.FTableName = aside;
  // Deleting the aside table only happens after every row was copied. If this deletion fails, the
  // error propagates with the new table already in place.
  dropper.DeleteTable();
}

}  // namespace orb
