/*
 * Copies records between two framework datasets: the source's field definitions are mapped once to
 * source and destination field objects, then each source record is appended, filled field by field
 * and posted. Failures are written to the caller's log and either rethrown or, with IgnoreErrors,
 * turn the answer to false. A TPositionKeeper built before the record loop puts the source back on
 * its starting record however the loop ends. A source record that cannot be reached with Next is
 * skipped by jumping ahead with record numbers.
 */
#include "components/dataset_copy.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "components/dataset.h"
#include "components/field.h"
#include "components/orb_table.h"
#include "engine/base/current_error.h"
#include "engine/base/orb_exception.h"
#include "engine/copy/record_copier.h"
#include "engine/platform/format.h"

namespace orb {

namespace {

// When formatting fails, the format string itself is used as the text.
std::string FormatText(std::string_view format, const FormatArgs& args) {
  return TryFormat(format, args).value_or(std::string(format));
}

bool IsWideBlob(const TField& field) { return field.DataType() == ftWideMemo; }

// The value of `from` (of the source's current record) into `to` (of the
// destination's new record).
void CopyFieldValue(const TField& from, TField& to) {
  // A null source clears the destination rather than assigning an empty value.
  if (from.IsNull()) {
    to.Clear();
    return;
  }
  const auto* blob_from = dynamic_cast<const TBlobField*>(&from);
  auto* blob_to = dynamic_cast<TBlobField*>(&to);
  if (blob_from != nullptr && blob_to != nullptr) {
    // Blobs on the same side of the ftWideMemo line are copied as raw bytes; a wide memo to or
    // from any other blob goes through a wide string so the text is converted.
    if (IsWideBlob(from) == IsWideBlob(to)) {
      blob_to->SetAsBytes(blob_from->AsBytes());
    } else {
      blob_to->SetAsWideString(blob_from->AsWideString());
    }
    return;
  }
  to.SetAsVariant(from.AsVariant());
}

// Restores the source's position when the copy ends.
class TPositionKeeper {
 public:
  // No bookmark is taken when none is available; the destructor then does nothing.
  explicit TPositionKeeper(TDataSet& data_set) : FDataSet(data_set) {
    if (FDataSet.BookmarkAvailable()) FBookmark = FDataSet.Bookmark();
  }
  ~TPositionKeeper() {
    if (FBookmark.empty()) return;
    // Goes back only when the dataset is still active and the bookmark still valid; errors are
    // swallowed because this runs during stack unwinding too.
    try {
      if (FDataSet.Active() && FDataSet.BookmarkValid(FBookmark)) FDataSet.GotoBookmark(FBookmark);
    } catch (...) {
    }
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TDataSet& FDataSet;
  TBookmark FBookmark;
};

}  // namespace

bool CopyDataSetRecords(TDataSet& source, TDataSet& destination, std::string& log,
                        const TDataSetCopyOptions& options) {
  auto* table = dynamic_cast<TORBTable*>(&source);
  // Non-table sources appear as "unknown" in log messages.
  const std::string name = table != nullptr ? table->TableName() : std::string("unknown");
  source.CheckBrowseMode();
  const int64_t range = static_cast<int64_t>(options.MaxProgress) - options.MinProgress;
  try {
    // A failed refresh is ignored; the copy works from the data already loaded.
    source.Refresh();
  } catch (...) {
  }
  // Clamped to 0 so a negative record count cannot produce negative steps.
  const int64_t total = std::max(source.RecordCount(), 0);
  // Records between progress calls. For 1000 records over 0..100: 1000/100+1 = 11; 5000 records
  // give 51, capped at 30; an empty range gives 1, so the callback runs on every record.
  const int64_t step = range == 0 ? 1 : std::min<int64_t>(total / std::abs(range) + 1, 30);

  // The field object of each source field definition, and its
  // destination field (nullptr: none).
  TFieldDefs& defs = source.FieldDefs();
  // When every definition has a field object, the i-th field is taken as definition i; otherwise
  // each is looked up by name.
  const bool by_position = defs.Count() == source.FieldCount();
  std::vector<TField*> from(static_cast<size_t>(defs.Count()), nullptr);
  std::vector<TField*> to(static_cast<size_t>(defs.Count()), nullptr);
  for (int i = 0; i < defs.Count(); ++i) {
    TField* field = by_position ? &source.Fields()[i] : source.FindField(defs[i].Name());
    // A definition without a field object is logged, raised unless IgnoreErrors, and its entries
    // stay nullptr so the loop skips it.
    if (field == nullptr) {
      const std::string message = FormatText(
          "Cannot copy table \"%s\": the type of field \"%s\" is not supported by this build", {name, defs[i].Name()});
      log += message + "\r\n";
      if (!options.IgnoreErrors) RaiseORB(kErrCopyFieldUnsupported, "%s", {message});
      continue;
    }
    from[static_cast<size_t>(i)] = field;
    // nullptr when the destination has no field of that name; the value is then left out.
    to[static_cast<size_t>(i)] = destination.FindField(field->FieldName());
  }

  // Built after the mapping, so the position is restored on every exit from the record loop,
  // including throws and the user stopping the copy.
  TPositionKeeper keeper(source);
  bool result = true;
  int64_t record_no = 0;
  source.First();
  while (!source.Eof()) {
    ++record_no;
    destination.Append();
    for (size_t i = 0; i < from.size(); ++i) {
      if (from[i] == nullptr || to[i] == nullptr) continue;
      try {
        CopyFieldValue(*from[i], *to[i]);
      } catch (...) {
        log += FormatText(
            "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s\r\n",
            {name, record_no, from[i]->FieldName(), CurrentErrorMessage()});
        // The field is stored as null; an error while clearing it is swallowed so the original
        // error is the one reported.
        try {
          to[i]->Clear();
        } catch (...) {
        }
        if (!options.IgnoreErrors) {
          try {
            destination.Cancel();
          } catch (...) {
          }
          // Rethrows the value error, not any error from Cancel; the appended record is cancelled
          // first.
          throw;
        }
        result = false;
      }
    }
    try {
      destination.Post();
    } catch (...) {
      log += FormatText("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                        {name, record_no, CurrentErrorMessage()});
      log += "\r\n";
      try {
        destination.Cancel();
      } catch (...) {
      }
      if (!options.IgnoreErrors) throw;
      result = false;
    }
    // Reported on the first record, on each multiple of step and on the last record.
    if (options.Progress && (record_no == 1 || record_no % step == 0 || record_no == total)) {
      if (!options.Progress(CopyPercent(record_no, total, options.MinProgress, options.MaxProgress))) {
        log += "Terminated by User.\r\n";
        // Returns without cancelling anything; records already posted stay in the destination.
        return false;
      }
    }
    bool moved = true;
    try {
      source.Next();
    } catch (...) {
      moved = false;
    }
    if (!moved) {
      // The next record cannot be read: go on with the first one after it
      // that can be reached by its record number.
      bool found = false;
      for (int64_t n = record_no + 1; n <= total && !found; ++n) {
        try {
          source.SetRecNo(static_cast<int>(n));
          found = true;
          // Set one below n so the increment at the top of the loop numbers the reached record n.
          record_no = n - 1;
        } catch (...) {
          log += "Record #" + std::to_string(n) + " corrupted and skipped.\r\n";
          result = false;
        }
      }
      // No later record could be reached: the copy ends with what was done.
      if (!found) break;
    }
  }
  return result;
}

}  // namespace orb
