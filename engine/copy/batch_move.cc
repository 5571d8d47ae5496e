/*
 * Moves the records of an open source cursor into a named table of a session, matching them by
 * key, in one of the header's six ways. KeyFields picks the key fields. JoinNames turns them into
 * the semicolon list that Locate takes. FieldNumbers maps them to field numbers in each cursor so
 * that KeyValues can read a record's key. BatchMove creates the destination when needed, then
 * walks the source and locates each record in the destination to edit, delete or insert it;
 * synchronizing then walks the destination to delete what the source lacks. Stopping and failure
 * both end in a rollback of the single transaction.
 */
#include "engine/copy/batch_move.h"

#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/index_defs.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/table_cursor.h"
#include "engine/platform/codepage.h"

namespace orb {

namespace {

// The key fields' names: those of `index_name`, else of the primary key,
// else every non-BLOB field of the destination the source also has.
std::vector<std::u16string> KeyFields(TORBLocalCursor& source, TORBLocalCursor& destination,
                                      const std::u16string& index_name) {
  std::vector<std::u16string> names;
  const TORBIndexDef* chosen = nullptr;
  for (int32_t i = 0; i < destination.FIndexDefs.GetCount(); ++i) {
    const TORBIndexDef* index = destination.FIndexDefs.GetIndexDef(i);
    // With no name given, the primary key is taken. The loop does not stop at a match, so when
    // several indexes qualify, the last one wins.
    if (!index_name.empty() ? AnsiToWide(index->GetName()) == index_name : index->FPrimary) chosen = index;
  }
  // A named index that the destination lacks raises an error; it does not fall back to the primary
  // key.
  if (!index_name.empty() && chosen == nullptr)
    RaiseORB(kErrCopyNoIndex, "Cannot match the records of table '%s': %s",
             {destination.FTableName, u"it has no index '" + index_name + u"'"});
  if (chosen != nullptr) {
    for (int32_t c = 0; c < chosen->GetColumnCount(); ++c) names.push_back(chosen->GetIndexColumn(c)->GetFieldName());
    return names;
  }
  for (int32_t i = 0; i < destination.FFieldDefs.GetCount(); ++i) {
    const TORBFieldDef& def = *destination.FFieldDefs.GetDef(i);
    // BLOB fields are left out of the fallback key. Only fields the source also has by name are
    // kept, so each key field can be read on both sides.
    if (IsBLOBFieldType(def.FBaseFieldType)) continue;
    if (source.FFieldDefs.GetDefNumberByName(std::string_view(def.GetName())) >= 0)
      names.push_back(AnsiToWide(def.GetName()));
  }
  return names;
}

std::u16string JoinNames(const std::vector<std::u16string>& names) {
  std::u16string joined;
  // Names are joined by semicolons, the form Locate takes for several fields: {"ID", "Code"} gives
  // "ID;Code", and no names give an empty string.
  for (const std::u16string& name : names) joined += (joined.empty() ? u"" : u";") + name;
  return joined;
}

// The values of `fields` (numbers in `cursor`) of its current record.
std::vector<TORBVariant> KeyValues(TORBLocalCursor& cursor, const std::vector<int32_t>& fields) {
  std::vector<TORBVariant> values(fields.size());
  // Each value goes into its own slot, so the vector keeps the field order that the key list
  // names.
  for (size_t i = 0; i < fields.size(); ++i) cursor.GetFieldValue(values[i], fields[i], true);
  return values;
}

std::vector<int32_t> FieldNumbers(TORBLocalCursor& cursor, const std::vector<std::u16string>& names) {
  std::vector<int32_t> numbers;
  for (const std::u16string& name : names) {
    const int32_t number = cursor.FFieldDefs.GetDefNumberByName(std::u16string_view(name));
    // BatchMove calls this for both source and destination, so a key field missing from either
    // side raises before any record moves.
    if (number < 0) RaiseORB(kErrCopyNoIndex, "Cannot match the records of table '%s': %s",
               {cursor.FTableName, u"it has no field '" + name + u"'"});
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace

TORBBatchMoveResult BatchMove(TORBLocalCursor& source, TORBLocalSession& session, const std::u16string& table,
                              TORBBatchMoveType type, const std::u16string& index_name,
                              const TORBCopyProgress& progress) {
  // The table is created before the move's transaction: a table cannot be
  // created inside one.
  if (type == bmtCopy || !session.TableExists(table)) {
    TORBIndexDefs indexes;
    for (int32_t i = 0; i < source.FIndexDefs.GetCount(); ++i)
      if (const TORBIndexDef* index = source.FIndexDefs.GetIndexDef(i); !index->FTemporary)
        indexes.AddCreated()->Assign(*index);
    TORBLocalCursor creator;
    creator.FSession = &session;
    creator.FTableName = table;
    creator.CreateTable(source.FFieldDefs, indexes, source.FConstraintDefs);
  }
  TORBTableCursor open(session, table);
  open.Open();
  TORBLocalCursor& destination = open.Cursor();
  std::vector<int32_t> targets;  // destination field of each source field, -1 for none
  for (int32_t i = 0; i < source.FFieldDefs.GetCount(); ++i)
    targets.push_back(
        destination.FFieldDefs.GetDefNumberByName(std::string_view(source.FFieldDefs.GetDef(i)->GetName())));
  std::vector<std::u16string> key_names;
  // A copy matches nothing, so the key list stays empty and both key number lists come out empty
  // too.
  if (type != bmtCopy) key_names = KeyFields(source, destination, index_name);
  const std::u16string key_list = JoinNames(key_names);
  const std::vector<int32_t> source_keys = FieldNumbers(source, key_names);
  const std::vector<int32_t> destination_keys = FieldNumbers(destination, key_names);

  TORBBatchMoveResult result;
  const int64_t source_count = source.GetRecordCount();
  // Synchronizing walks both tables, so its total counts both: 100 source and 40 destination
  // records report progress out of 140.
  const int64_t total = source_count + (type == bmtSynchronize ? destination.GetRecordCount() : 0);
  int64_t done = 0;
  // Runs once per record walked. A callback answering false clears Completed, which stops both
  // loops and leads to the rollback below. Without a callback the move always completes.
  auto tell = [&] {
    ++done;
    if (progress && !progress(done, total)) result.Completed = false;
    return result.Completed;
  };
  // Only source fields with a destination field of the same name are copied. The editing flag
  // tells CopyRecordField whether a BLOB stream belongs to an edited or an inserted record.
  auto copy_fields = [&](bool editing) {
    TORBVariant value;
    for (int32_t i = 0; i < static_cast<int32_t>(targets.size()); ++i)
      if (targets[i] >= 0) CopyRecordField(source, i, destination, targets[i], value, editing);
  };
  auto post = [&](bool inserting) {
    destination.InternalPost(inserting);
    Check(destination.FErrorCode, destination.FErrorMessage);
  };

  session.StartTransaction();
  try {
    source.InternalFirst();
    while (result.Completed && source.GetRecordBuffer(grmNext) == grrOK) {
      // Locate also moves the destination cursor onto the match, which the edit or delete below
      // relies on. A copy never looks up, so every source record is appended.
      const bool found = type != bmtCopy && destination.Locate(key_list, KeyValues(source, source_keys), false, false);
      // A record that was found but cannot be read raises, which rolls back the whole move.
      if (found && destination.GetRecordBuffer(grmCurrent) != grrOK)
        RaiseORB(kErrCopyNoIndex, "Cannot match the records of table '%s': %s",
                 {destination.FTableName, std::string("the record found cannot be read")});
      // A found record under bmtAppend, and a missing one under bmtUpdate or bmtDelete, is left
      // alone but still counted for progress.
      if (found && (type == bmtAppendUpdate || type == bmtUpdate || type == bmtSynchronize)) {
        destination.InternalEdit();
        Check(destination.FErrorCode, destination.FErrorMessage);
        copy_fields(true);
        post(false);
        ++result.Updated;
      } else if (found && type == bmtDelete) {
        destination.InternalDelete();
        Check(destination.FErrorCode, destination.FErrorMessage);
        ++result.Deleted;
      } else if (!found && type != bmtDelete && type != bmtUpdate) {
        // The destination's current buffer is initialised as a new record before the fields are
        // set, then posted as an insert.
        destination.InternalInitRecord(destination.FCurrentRecordBuffer, true);
        copy_fields(false);
        post(true);
        ++result.Appended;
      }
      tell();
    }
    if (type == bmtSynchronize && result.Completed) {
      // The keys the source lacks, gathered first: the walk does not go
      // over records it deletes.
      std::vector<std::vector<TORBVariant>> missing;
      // Second pass: the key of each destination record is looked up in the source.
      destination.InternalFirst();
      while (result.Completed && destination.GetRecordBuffer(grmNext) == grrOK) {
        std::vector<TORBVariant> key = KeyValues(destination, destination_keys);
        if (!source.Locate(key_list, key, false, false)) missing.push_back(std::move(key));
        tell();
      }
      for (const std::vector<TORBVariant>& key : missing) {
        // Each key is located again because deleting moves the cursor. A key no longer found, or a
        // record that cannot be read, is skipped rather than raised.
        if (!result.Completed || !destination.Locate(key_list, key, false, false)) continue;
        if (destination.GetRecordBuffer(grmCurrent) != grrOK) continue;
        destination.InternalDelete();
        Check(destination.FErrorCode, destination.FErrorMessage);
        ++result.Deleted;
      }
    }
    // The counts returned still hold the changes made before the stop, all of which the rollback
    // undoes.
    if (!result.Completed) {
      session.Rollback();
      return result;
    }
    session.Commit(false);
  } catch (...) {
    // A rollback that throws is swallowed, so the exception rethrown is the one that caused the
    // failure.
    try {
      session.Rollback();
    } catch (...) {
    }
    throw;
  }
  return result;
}

}  // namespace orb
