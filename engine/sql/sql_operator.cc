/*
 * Builds query results as a tree of pull operators: each is opened, advanced with Next until it
 * returns false, read column by column through Value, then closed, and each publishes its output
 * columns in FColumns for name lookup by the operator above. TORBSQLTableScan is the leaf, holding
 * a shared table lock from Open to Close and reading rows through a read-only local cursor, with a
 * filter applied either by the cursor or locally. Filter, Project, HashAggregate, Distinct and
 * Limit wrap one child and pass its rows up, changed or dropped. AppendValueKey turns values into
 * byte keys so grouping and DISTINCT can compare rows through hash containers, and Explain prints
 * the tree with row estimates.
 */
#include "engine/sql/sql_operator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/orb_exception.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/cursor/local_cursor.h"
#include "engine/expr/expression_nodes.h"
#include "engine/expr/sql_names.h"
#include "engine/expr/subquery.h"
#include "engine/platform/codepage.h"
#include "engine/platform/collation.h"

namespace orb {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return SqlNameUpper(a) == SqlNameUpper(b); }

std::string Utf8(std::u16string_view text) { return WideToUtf8(text); }

std::string RowsText(double rows) {
  if (rows < 0) return "";
  return " (rows=" + std::to_string(static_cast<int64_t>(std::llround(rows))) + ")";
}

// A computed column's type and size, once its expression is bound;
// unknown when the expression cannot tell (a null constant).
void FillExpressionType(TORBSQLOutputItem& item) {
  try {
    item.FColumn.FType = item.FExpr->GetDataType();
    item.FColumn.FSize = item.FExpr->GetDataSize();
  } catch (const EORBException&) {
    item.FColumn.FType = aftUnknown;
    item.FColumn.FSize = 0;
  }
}

}  // namespace

// Appends one value's comparison key; keys for several columns are concatenated. A tag byte starts
// each kind (0 null, 1 double, 2 wide integer, 3 text, 4 other), so values of different kinds
// never produce the same prefix.
void AppendValueKey(std::string& key, const TORBVariant& value, bool case_insensitive) {
  if (value.IsNull()) {
    key.push_back('\0');
    return;
  }
  const TORBBaseFieldType type = value.DataType();
  if (value.IsNumericDataType()) {
    // Integers that a double holds exactly and every floating value are
    // keyed by their double, so 1, 1.0 and CAST(1 AS SMALLINT) meet.
    const bool integer = type >= bftSignedInt8 && type <= bftUnsignedInt32;
    if (integer) {
      const int64_t v = value.AsInt64();
      // Integers outside plus or minus 2^53 are keyed by their own 64-bit bytes under tag 2 rather
      // than by a double that might round them.
      if (v > (int64_t{1} << 53) || v < -(int64_t{1} << 53)) {
        key.push_back('\2');
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
        return;
      }
    }
    double d = value.AsDouble();
    if (d == 0) d = 0;  // -0 and 0 are equal
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    key.push_back('\1');
    key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    return;
  }
  if (value.IsStringDataType()) {
    key.push_back('\3');
    const int32_t length = value.StrLen();
    if (value.IsWideStringDataType()) {
      std::u16string text(static_cast<size_t>(length), u'\0');
      std::memcpy(text.data(), value.Data(), static_cast<size_t>(length) * 2);
      // The last argument is the inverse of `case_insensitive`, so the sort key folds case only
      // when asked.
      AppendTextSortKeyW(key, text, !case_insensitive);
    } else {
      AppendTextSortKeyA(key, std::string_view(static_cast<const char*>(value.Data()), static_cast<size_t>(length)),
                         !case_insensitive);
    }
    return;
  }
  // Other kinds compare by their bytes; a length keeps keys apart.
  key.push_back('\4');
  key.push_back(static_cast<char>(type == bftLogical ? bftLogical : type));
  if (type == bftLogical) {
    key.push_back(value.AsBoolean() ? '\1' : '\0');
    return;
  }
  // The size is written before the bytes so a short value that is a prefix of a longer one still
  // gets a different key.
  const int32_t size = value.DataSize();
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(static_cast<const char*>(value.Data()), static_cast<size_t>(size));
}

// ---------------------------------------------------------------------------
// TORBSQLOperator

TORBSQLOperator::~TORBSQLOperator() = default;

// The outer row is ignored: the default is a full Close and Open, which operators with cheaper
// restarts override.
void TORBSQLOperator::Rewind(const std::vector<TORBVariant>& /*outer*/) {
  Close();
  Open();
}

void TORBSQLOperator::TakeRow(std::vector<TORBVariant>& row, size_t count) {
  row.resize(count);
  // Each value is assigned with copy true, so the row outlives the operator's buffers.
  for (size_t i = 0; i < count; ++i) row[i].Assign(Value(static_cast<int32_t>(i)), true);
}

std::string TORBSQLOperator::Explain() const {
  std::string out;
  ExplainInto(out, 0);
  return out;
}

void TORBSQLOperator::ExplainInto(std::string& out, int depth) const {
  // Two spaces of indent per tree level, children printed after their parent.
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += Name();
  out += RowsText(EstimatedRows());
  out += '\n';
  for (const TORBSQLOperator* child : Children()) child->ExplainInto(out, depth + 1);
}

int32_t TORBSQLOperator::FindColumn(std::u16string_view table_name, std::u16string_view field_name) const {
  int tier = 0;
  return FindColumn(table_name, field_name, tier);
}

// Tiers rank qualified matches: 0 is an alias match (or any match when there is no qualifier), 1
// is the table name of a table without alias, 2 the table name of a table that has one. The best
// tier found wins; two hits in that tier return -2 (ambiguous), none returns -1.
int32_t TORBSQLOperator::FindColumn(std::u16string_view table_name, std::u16string_view field_name,
                                    int& match_tier) const {
  // A qualifier finds a table by its alias first, then by its name (a
  // table without alias before one that has one).
  int32_t found[3] = {-1, -1, -1};
  bool several[3] = {false, false, false};
  int32_t merged = -1;
  // Example: columns T.ID (alias X) and U.ID (no alias); qualifier "T" hits the first at tier 2
  // and no other qualifier applies, so it is returned; "X" hits it at tier 0; no qualifier hits
  // both at tier 0 and returns -2.
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const TORBSQLOpColumn& c = FColumns[static_cast<size_t>(i)];
    if (!SameName(c.FName, field_name)) continue;
    if (c.FMerged) {
      // The last merge of a name is the outermost join's.
      merged = i;
      continue;
    }
    int tier = 0;
    if (!table_name.empty()) {
      if (!c.FTableAlias.empty() && SameName(c.FTableAlias, table_name)) tier = 0;
      else if (SameName(c.FTableName, table_name)) tier = c.FTableAlias.empty() ? 1 : 2;
      else continue;
    }
    if (found[tier] >= 0) several[tier] = true;
    else found[tier] = i;
  }
  match_tier = 0;
  // An unqualified name with a merged column resolves to the last merged one, even when unmerged
  // columns of the same name exist.
  if (table_name.empty() && merged >= 0) return merged;
  for (int tier = 0; tier < 3; ++tier)
    if (found[tier] >= 0) {
      match_tier = tier;
      return several[tier] ? -2 : found[tier];
    }
  return -1;
}

void RaiseAmbiguousField(std::u16string_view table_name, std::u16string_view field_name) {
  std::u16string name(table_name);
  if (!name.empty()) name += u".";
  name += field_name;
  RaiseORB(kErrSQLAmbiguousField, "Ambiguous field reference to '%s'", FormatArgs{name});
}

bool TORBSQLOperator::FindField(std::u16string_view table_name, std::u16string_view field_name,
                                TORBFieldInfo& info) {
  const int32_t no = FindColumn(table_name, field_name);
  // Ambiguity raises here; a plain miss returns false so the caller can look elsewhere.
  if (no == -2) RaiseAmbiguousField(table_name, field_name);
  if (no < 0) return false;
  const TORBSQLOpColumn& c = FColumns[static_cast<size_t>(no)];
  info.FieldNo = no;
  info.FieldType = c.FType;
  info.BaseFieldType = AdvancedFieldTypeToBaseFieldType(c.FType);
  info.FieldSize = c.FSize;
  return true;
}

void TORBSQLOperator::ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) {
  value.Assign(Value(info.FieldNo), false);
}

bool TORBSQLOperator::FindExposedField(std::u16string_view table_name, std::u16string_view field_name,
                                       TORBFieldInfo& info) {
  const int32_t no = FindExposedColumn(*this, table_name, field_name);
  if (no < 0) return false;
  const TORBSQLOpColumn& c = FColumns[static_cast<size_t>(no)];
  info.FieldNo = no;
  info.FieldType = c.FType;
  info.BaseFieldType = AdvancedFieldTypeToBaseFieldType(c.FType);
  info.FieldSize = c.FSize;
  return true;
}

// Unlike FindColumn this takes the first column that matches and never reports ambiguity; the
// qualifier is compared with the alias, or with the table name when the column has no alias.
int32_t FindExposedColumn(const TORBSQLOperator& op, std::u16string_view table_name, std::u16string_view field_name) {
  for (int32_t i = 0; i < op.ColumnCount(); ++i) {
    const TORBSQLOpColumn& c = op.Column(i);
    if (!SameName(c.FName, field_name)) continue;
    if (!table_name.empty() && !SameName(c.FTableAlias.empty() ? c.FTableName : c.FTableAlias, table_name)) continue;
    return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// TORBSQLTableScan

TORBSQLTableScan::TORBSQLTableScan(TORBBaseSession* session, const std::u16string& table_name,
                                   const std::u16string& alias)
    : FCursor(std::make_unique<TORBLocalCursor>()) {
  // The scan only reads, and the record buffer allocated below becomes the cursor's current
  // buffer, so field reads come from the row the cursor last fetched.
  FCursor->FSession = session;
  FCursor->FTableName = table_name;
  FCursor->FReadOnly = true;
  OpenCursor();
  FBuffer = FCursor->AllocateRecordBuffer();
  FCursor->FCurrentRecordBuffer = FBuffer;
  const int32_t count = FCursor->FFieldDefs.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const TORBFieldDef* def = FCursor->FFieldDefs.GetDef(i);
    TORBSQLOpColumn column;
    column.FName = AnsiToWide(def->GetName());
    column.FTableName = table_name;
    column.FTableAlias = alias;
    column.FType = def->FAdvancedFieldType;
    column.FSize = def->FFieldSize;
    FColumns.push_back(std::move(column));
  }
  // One cached value per field; Value refills them as rows are read.
  FValues.resize(static_cast<size_t>(count));
}

void TORBSQLTableScan::OpenCursor() {
  try {
    FCursor->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  } catch (const EORBException& e) {
    RaiseORB(kErrSQLTableOpen, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
             FormatArgs{FCursor->FTableName, static_cast<int>(FCursor->FInMemory), std::string(e.what())});
  }
}

// A NUL-separated signature of the field definitions and of every index's columns, direction, case
// mode and indexed size; ReacquireTable compares it to tell whether the table changed while it was
// released.
std::string TORBSQLTableScan::Structure() const {
  std::string out;
  const auto add = [&out](std::string_view part) {
    out += part;
    out += '\0';
  };
  for (int32_t i = 0; i < FCursor->FFieldDefs.GetCount(); ++i) {
    const TORBFieldDef* def = FCursor->FFieldDefs.GetDef(i);
    add(def->GetName());
    add(std::to_string(def->FAdvancedFieldType) + "/" + std::to_string(def->FFieldSize));
  }
  const TORBIndexDefs& indexes = FCursor->GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TORBIndexDef* def = indexes.GetIndexDef(i);
    add("I" + std::string(def->GetName()));
    for (int32_t c = 0; c < def->GetColumnCount(); ++c) {
      const TORBIndexColumn& column = *def->GetIndexColumn(c);
      add(Utf8(column.GetFieldName()) + (column.FDescending ? "-" : "+") + (column.FCaseInsensitive ? "i" : "s") +
          std::to_string(column.FMaxIndexedSize));
    }
  }
  return out;
}

// Drops the lock, filter, buffer and open table while keeping the operator's plan state so
// ReacquireTable can reopen it.
void TORBSQLTableScan::ReleaseTable() {
  Close();
  FCursor->SetSQLFilter(nullptr);
  FCursor->FCurrentRecordBuffer = nullptr;
  if (FBuffer != nullptr) FCursor->FreeRecordBuffer(FBuffer);
  FBuffer = nullptr;
  // The signature is taken only at the first release, so every later reacquire compares against
  // the structure seen then.
  if (FStructure.empty()) FStructure = Structure();
  FCursor->CloseTable();
}

bool TORBSQLTableScan::ReacquireTable() {
  if (FBuffer != nullptr) {
    // Still open: the view the filter made for its old values goes.
    if (FFilter) FCursor->SetSQLFilter(FFilter.get());
    return true;
  }
  OpenCursor();
  // A changed structure returns false before a buffer is allocated, leaving the caller to rebuild
  // the plan.
  if (Structure() != FStructure) return false;
  FBuffer = FCursor->AllocateRecordBuffer();
  FCursor->FCurrentRecordBuffer = FBuffer;
  if (!FIndexName.empty()) FCursor->SetIndexName(FIndexName);
  if (FFilter) FCursor->SetSQLFilter(FFilter.get());
  // Cached values belong to the old open and are reset to unread.
  for (TORBVariant& value : FValues) value.Clear(bftUnknown);
  return true;
}

TORBSQLTableScan::~TORBSQLTableScan() {
  try {
    // A failing unlock must not escape a destructor, so it is swallowed and the cursor is still
    // freed and closed.
    Close();
  } catch (...) {
  }
  FCursor->SetSQLFilter(nullptr);
  FCursor->FCurrentRecordBuffer = nullptr;
  if (FBuffer != nullptr) FCursor->FreeRecordBuffer(FBuffer);
  FCursor->CloseTable();
}

namespace {

// Walks the field nodes below `node`.
template <typename Fn>
void ForEachField(TORBExprNode* node, Fn&& fn) {
  // Depth first, each field node visited before its children.
  if (node == nullptr) return;
  if (auto* field = dynamic_cast<TORBExprNodeField*>(node)) fn(*field);
  for (auto& child : node->Children) ForEachField(child.get(), fn);
}

}  // namespace

// Binds a filter to this scan's cursor and chooses who applies it: the cursor when a filtered
// field leads an index, otherwise Next tests it row by row (FLocalFilter).
void TORBSQLTableScan::SetFilter(std::unique_ptr<TORBExpression> filter) {
  // The cursor binds names only; qualifiers are checked here.
  ForEachField(filter->Root(), [&](TORBExprNodeField& field) {
    if (field.TableName().empty()) return;
    // All columns of a scan share one alias, so the first column's alias stands for the table; a
    // table with no fields compares against an empty alias.
    const TORBSQLOpColumn& any = FColumns.empty() ? TORBSQLOpColumn{} : FColumns.front();
    if (!SameName(field.TableName(), FCursor->FTableName) && !SameName(field.TableName(), any.FTableAlias))
      RaiseORB(kErrSQLTableReference, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
               FormatArgs{FCursor->FTableName, any.FTableAlias, field.TableName()});
  });
  filter->AssignResolver(FCursor.get());
  filter->Root()->PatchWideStrings();
  // Any field of the filter leading an index may let the record search
  // read a range: the cursor keeps the filter then.
  const TORBIndexDefs& defs = FCursor->GetIndexDefs();
  bool leads_index = false;
  ForEachField(filter->Root(), [&](TORBExprNodeField& field) {
    for (int32_t i = 0; i < defs.GetCount() && !leads_index; ++i) {
      const TORBIndexDef* def = defs.GetIndexDef(i);
      if (def->GetColumnCount() > 0 && SameName(def->GetIndexColumn(0)->GetFieldName(), field.FieldName()))
        leads_index = true;
    }
  });
  FFilter = std::move(filter);
  // Example: with an index on (NAME, ID), a filter on NAME leads it and goes to the cursor, while
  // a filter only on ID stays local.
  FLocalFilter = !leads_index;
  FCursor->SetSQLFilter(FLocalFilter ? nullptr : FFilter.get());
}

// Orders the scan by an existing index on these fields with case-sensitive columns; false when
// none exists, leaving the cursor's order unchanged.
bool TORBSQLTableScan::UseIndexOrder(const std::vector<std::u16string>& field_names,
                                     const std::vector<bool>& descending) {
  std::vector<std::u16string> directions, cases;
  for (bool d : descending) {
    directions.push_back(d ? u"DESC" : u"ASC");
    cases.push_back(u"CASE");
  }
  if (!FCursor->IndexExists(field_names, directions, cases)) return false;
  bool created = false;
  FIndexName = FCursor->FindOrCreateIndex(field_names, directions, cases, created);
  FCursor->SetIndexName(FIndexName);
  return true;
}

// True only for a case-sensitive index whose first column is the field and which, for a string
// field, indexes its whole size (a limit of 0 counts as whole).
bool TORBSQLTableScan::HasIndexLeadingWith(const std::u16string& field_name) {
  const TORBIndexDefs& defs = FCursor->GetIndexDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TORBIndexDef* def = defs.GetIndexDef(i);
    if (def->GetColumnCount() == 0) continue;
    const TORBIndexColumn& column = *def->GetIndexColumn(0);
    if (!SameName(column.GetFieldName(), field_name) || column.FCaseInsensitive) continue;
    const int32_t field_no = FCursor->FFieldDefs.GetDefNumberByName(std::u16string_view(field_name));
    if (field_no < 0) continue;
    const TORBFieldDef* field = FCursor->FFieldDefs.GetDef(field_no);
    if (IsStringFieldType(field->FBaseFieldType) && column.FMaxIndexedSize > 0 &&
        column.FMaxIndexedSize < field->FFieldSize)
      continue;
    return true;
  }
  return false;
}

const std::u16string& TORBSQLTableScan::TableName() const { return FCursor->FTableName; }

void TORBSQLTableScan::Rewind(const std::vector<TORBVariant>& /*outer*/) {
  // Without the lock the scan has never been opened or has been closed, so a full Open takes the
  // lock again.
  if (!FLocked) {
    Open();
    return;
  }
  // The view the filter made for its old constants is dropped.
  FCursor->SetSQLFilter(FLocalFilter ? nullptr : FFilter.get());
  FCursor->InternalFirst();
  FRowsRead = 0;
}

// The filter is lifted for the count and restored afterwards, so the result is the table's total
// row count.
int64_t TORBSQLTableScan::TableRowCount() {
  FCursor->SetSQLFilter(nullptr);
  const int64_t count = FCursor->GetRecordCount();
  FCursor->SetSQLFilter(FLocalFilter ? nullptr : FFilter.get());
  return count;
}

void TORBSQLTableScan::Open() {
  if (!FLocked) {
    // A shared lock held until Close; failing to obtain it raises a table-locked error.
    if (!FCursor->LockTable(ltS, 900, 100, false)) RaiseORB(kErrSQLTableLocked, "Table is locked");
    FLocked = true;
  }
  FCursor->InternalFirst();
  FRowsRead = 0;
}

bool TORBSQLTableScan::Next() {
  // A BLOB value is read once per row and kept until the next one; the
  // others are read afresh at every Value, into the buffers they keep.
  for (size_t i = 0; i < FValues.size(); ++i) {
    // A BLOB value cleared to unknown type marks it unread for the new row, which Value tests.
    if (IsBLOBFieldType(FCursor->FFieldDefs.GetDef(static_cast<int32_t>(i))->FBaseFieldType))
      FValues[i].Clear(bftUnknown);
  }
  while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
    if (FLocalFilter && !FFilter->GetResult()) continue;
    ++FRowsRead;
    return true;
  }
  // Kept so EstimatedRows can use the real count of the last complete run.
  FRowsLastRun = FRowsRead;
  return false;
}

void TORBSQLTableScan::Close() {
  if (!FLocked) return;
  // The flag is cleared before unlocking, so a failed unlock raises once and a later Close does
  // nothing.
  FLocked = false;
  if (!FCursor->UnlockTable(ltS, true)) RaiseORB(kErrSQLTableUnlock, "Cannot unlock table");
}

const TORBVariant& TORBSQLTableScan::Value(int32_t column) {
  TORBVariant& value = FValues.at(static_cast<size_t>(column));
  const TORBFieldDef* def = FCursor->FFieldDefs.GetDef(column);
  if (!IsBLOBFieldType(def->FBaseFieldType)) {
    FCursor->GetFieldValue(value, column, true);
    return value;
  }
  // BLOB fields: the data, read once per row.
  if (!value.IsNull() || value.DataType() == def->FBaseFieldType) return value;
  std::string bytes;
  // No stream leaves the bytes empty, which stores a null of the field's type and so also marks it
  // read.
  if (TORBLocalBLOBStream* stream = FCursor->InternalCreateBlobStream(false, false, column, bomRead, true)) {
    try {
      bytes.resize(static_cast<size_t>(stream->GetSize()));
      stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (...) {
      FCursor->InternalCloseBLOB(stream);
      throw;
    }
    FCursor->InternalCloseBLOB(stream);
  }
  if (bytes.empty()) {
    value.Clear(def->FBaseFieldType);
  } else if (def->FBaseFieldType == bftClob) {
    value.SetAsAnsiString(bytes);
  } else if (def->FBaseFieldType == bftWideClob) {
    // Wide CLOB bytes are two per character; an odd trailing byte is not copied.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    value.SetAsWideString(text);
  } else {
    value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  }
  return value;
}

void TORBSQLTableScan::ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) {
  value.Assign(Value(info.FieldNo), false);
}

std::string TORBSQLTableScan::Name() const {
  std::string name = "TableScan " + Utf8(FCursor->FTableName);
  if (!FIndexName.empty()) name += " order by index " + Utf8(FIndexName);
  if (FFilter) name += " filtered";
  return name;
}

// Prefers the planner's figure, then the last run's count, then a cursor count; a locally applied
// filter is set on the cursor only for the count.
double TORBSQLTableScan::EstimatedRows() const {
  if (FPlannedRows >= 0) return FPlannedRows;
  // Counting through a filter reads the whole table: after a run its own
  // count serves.
  if (FRowsLastRun >= 0) return static_cast<double>(FRowsLastRun);
  if (!FLocalFilter) return static_cast<double>(FCursor->GetRecordCount());
  FCursor->SetSQLFilter(FFilter.get());
  const int64_t count = FCursor->GetRecordCount();
  FCursor->SetSQLFilter(nullptr);
  return static_cast<double>(count);
}

// ---------------------------------------------------------------------------
// TORBSQLSingleRow, TORBSQLFilter

bool TORBSQLSingleRow::Next() {
  // Produces exactly one row per open and exposes no columns.
  if (FDone) return false;
  FDone = true;
  return true;
}

const TORBVariant& TORBSQLSingleRow::Value(int32_t /*column*/) {
  RaiseORB(kErrSQLFieldNotFound, "Cannot find field %s", FormatArgs{std::string("?")});
}

TORBSQLFilter::TORBSQLFilter(TORBSQLOperatorPtr child, std::unique_ptr<TORBExpression> condition)
    : FChild(std::move(child)), FCondition(std::move(condition)) {
  // Rows pass through unchanged, so the child's columns are this operator's columns.
  FColumns = FChild->FColumns;
}

bool TORBSQLFilter::Next() {
  while (FChild->Next())
    if (FCondition->GetResult()) return true;
  return false;
}

double TORBSQLFilter::EstimatedRows() const {
  const double rows = FChild->EstimatedRows();
  // A guessed selectivity of one half: 1000 child rows estimate 500; an unknown (negative)
  // estimate stays unknown.
  return rows < 0 ? rows : rows / 2;
}

// ---------------------------------------------------------------------------
// TORBSQLProject

TORBSQLProject::TORBSQLProject(TORBSQLOperatorPtr child, std::vector<TORBSQLOutputItem> items)
    : FChild(std::move(child)), FItems(std::move(items)) {
  // Computed items are evaluated against the child's current row; plain items forward the child
  // column in FChildColumn.
  for (TORBSQLOutputItem& item : FItems) {
    if (item.FExpr) {
      item.FExpr->AssignResolver(FChild.get());
      FillExpressionType(item);
    }
    FColumns.push_back(item.FColumn);
  }
}

const TORBVariant& TORBSQLProject::Value(int32_t column) {
  TORBSQLOutputItem& item = FItems.at(static_cast<size_t>(column));
  if (item.FExpr) return item.FExpr->GetValue();
  return FChild->Value(item.FChildColumn);
}

// ---------------------------------------------------------------------------
// TORBSQLHashAggregate

TORBSQLHashAggregate::TORBSQLHashAggregate(TORBSQLOperatorPtr child, std::vector<int32_t> group_columns,
                                           std::vector<TORBSQLOutputItem> items,
                                           std::unique_ptr<TORBExpression> having)
    : FChild(std::move(child)),
      FGroupColumns(std::move(group_columns)),
      FItems(std::move(items)),
      FHaving(std::move(having)) {
  // Each output item is either an expression, bound by Bind, or a bare child column, which must be
  // a group column so its value exists once per group.
  for (TORBSQLOutputItem& item : FItems) {
    if (item.FExpr) {
      Bind(item.FExpr->Root(), &item.FColumn);
      FillExpressionType(item);
    } else {
      // A plain column must be one of the group's.
      const auto at = std::find(FGroupColumns.begin(), FGroupColumns.end(), item.FChildColumn);
      if (at == FGroupColumns.end())
        RaiseORB(10342,
                 "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found "
                 "field name = '%s'",
                 FormatArgs{item.FColumn.FTableName, item.FColumn.FName, item.FChildColumn,
                            FChild->Column(item.FChildColumn).FName});
    }
    FColumns.push_back(item.FColumn);
  }
  // HAVING is bound with no item, so its errors name it HAVING.
  if (FHaving) Bind(FHaving->Root(), nullptr);
}

// Aggregate arguments read the child's rows; any field outside an aggregate must be a group column
// and reads the current group's key through FGroupResolver, otherwise this raises.
void TORBSQLHashAggregate::Bind(TORBExprNode* node, const TORBSQLOpColumn* item) {
  if (node == nullptr) return;
  if (auto* aggregate = dynamic_cast<TORBExprNodeAggregated*>(node)) {
    for (auto& child : aggregate->Children) child->AssignResolver(FChild.get());
    FAggregates.push_back(aggregate);
    return;
  }
  if (auto* field = dynamic_cast<TORBExprNodeField*>(node)) {
    TORBFieldInfo info;
    if (!FGroupResolver.FindField(field->TableName(), field->FieldName(), info)) {
      const std::u16string name = item != nullptr ? item->FName : u"HAVING";
      RaiseORB(20269,
               "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is not "
               "aggregate, but it uses fields not included into group fields",
               FormatArgs{name, name});
    }
    field->AssignResolver(&FGroupResolver);
    return;
  }
  // A subquery reads the group's columns; its tested value is bound here.
  if (auto* subquery = dynamic_cast<TORBExprNodeSubquery*>(node)) subquery->BindSubquery(&FGroupResolver);
  for (auto& child : node->Children) Bind(child.get(), item);
}

bool TORBSQLHashAggregate::TGroupResolver::FindField(std::u16string_view table_name, std::u16string_view field_name,
                                                     TORBFieldInfo& info) {
  const int32_t no = FOwner.FChild->FindColumn(table_name, field_name);
  if (no < 0) return false;
  const auto at = std::find(FOwner.FGroupColumns.begin(), FOwner.FGroupColumns.end(), no);
  if (at == FOwner.FGroupColumns.end()) return false;
  const TORBSQLOpColumn& c = FOwner.FChild->Column(no);
  // FieldNo becomes the position in FGroupColumns, which indexes the group's Keys: with group
  // columns {3, 1}, child column 1 gives FieldNo 1.
  info.FieldNo = static_cast<int32_t>(at - FOwner.FGroupColumns.begin());
  info.FieldType = c.FType;
  info.BaseFieldType = AdvancedFieldTypeToBaseFieldType(c.FType);
  info.FieldSize = c.FSize;
  return true;
}

void TORBSQLHashAggregate::TGroupResolver::ReadFieldValue(const TORBFieldInfo& info, TORBVariant& value) {
  value.Assign(FOwner.FGroups.at(FOwner.FCurrent).Keys.at(static_cast<size_t>(info.FieldNo)), false);
}

// With no groups and only COUNT(*) aggregates the result is just the row count, which FRowCount
// can supply without reading rows.
bool TORBSQLHashAggregate::CanUseRowCount() const {
  if (!FGroupColumns.empty()) return false;
  for (const TORBExprNodeAggregated* aggregate : FAggregates)
    if (!aggregate->IsAggregatedCountAll()) return false;
  return true;
}

TORBSQLHashAggregate::TGroup TORBSQLHashAggregate::NewGroup() {
  TGroup group;
  group.States.resize(FAggregates.size());
  for (TAggState& state : group.States) state.AvgSum.Clear(bftDouble);
  return group;
}

// Adds the child's current row to one group. `in_nodes` lets the aggregate nodes keep their own
// state (one group); otherwise each node's state is swapped with the group's around the call and
// swapped back even on an exception.
void TORBSQLHashAggregate::Accumulate(TGroup& group, bool in_nodes) {
  for (size_t i = 0; i < FAggregates.size(); ++i) {
    TORBExprNodeAggregated* aggregate = FAggregates[i];
    TAggState& state = group.States[i];
    // COUNT(*) is counted only in the group's state, never in the node.
    if (aggregate->Operator == doCOUNTALL) {
      ++state.Count;
      continue;
    }
    // DISTINCT aggregates skip nulls and any value whose key this group's Seen set already holds.
    if (aggregate->distinct) {
      const TORBVariant& v = aggregate->Child(0)->GetDataValue();
      if (v.IsNull()) continue;
      FKey.clear();
      AppendValueKey(FKey, v, false);
      if (!state.Seen.insert(FKey).second) continue;
    }
    if (in_nodes) {
      aggregate->Accumulate();
      continue;
    }
    // The node accumulates with this group's state swapped in.
    aggregate->count = state.Count;
    std::swap(aggregate->Value, state.Value);
    std::swap(aggregate->AvgSum, state.AvgSum);
    try {
      aggregate->Accumulate();
    } catch (...) {
      std::swap(aggregate->Value, state.Value);
      std::swap(aggregate->AvgSum, state.AvgSum);
      throw;
    }
    state.Count = aggregate->count;
    std::swap(aggregate->Value, state.Value);
    std::swap(aggregate->AvgSum, state.AvgSum);
  }
}

// Copies a group's states into the nodes, so expressions over aggregates then compute that group's
// results.
void TORBSQLHashAggregate::LoadGroup(TGroup& group) {
  for (size_t i = 0; i < FAggregates.size(); ++i) {
    TORBExprNodeAggregated* aggregate = FAggregates[i];
    aggregate->count = group.States[i].Count;
    aggregate->Value.Assign(group.States[i].Value, true);
    aggregate->AvgSum.Assign(group.States[i].AvgSum, true);
  }
}

void TORBSQLHashAggregate::Open() {
  FGroups.clear();
  FGroupIndex.clear();
  FCurrent = 0;
  FStarted = false;
  // Row count shortcut: one group whose every COUNT(*) state holds the count, without opening the
  // child; the count is narrowed to 32 bits.
  if (FRowCount && CanUseRowCount()) {
    TGroup group = NewGroup();
    const int64_t count = FRowCount();
    for (TAggState& state : group.States) state.Count = static_cast<int32_t>(count);
    FGroups.push_back(std::move(group));
    return;
  }
  FChild->Open();
  if (FGroupColumns.empty()) {
    // One group: the nodes accumulate their own state, which the group
    // takes at the end.
    TGroup group = NewGroup();
    for (size_t i = 0; i < FAggregates.size(); ++i) {
      FAggregates[i]->count = 0;
      FAggregates[i]->Value.Clear(bftUnknown);
      FAggregates[i]->AvgSum.Clear(bftDouble);
    }
    while (FChild->Next()) Accumulate(group, true);
    // COUNT(*) states were counted directly by Accumulate and are kept; the others take the nodes'
    // accumulated state.
    for (size_t i = 0; i < FAggregates.size(); ++i) {
      TAggState& state = group.States[i];
      if (FAggregates[i]->Operator == doCOUNTALL) continue;
      state.Count = FAggregates[i]->count;
      std::swap(state.Value, FAggregates[i]->Value);
      std::swap(state.AvgSum, FAggregates[i]->AvgSum);
    }
    FChild->Close();
    FGroups.push_back(std::move(group));
    return;
  }
  std::string key;
  while (FChild->Next()) {
    key.clear();
    for (size_t i = 0; i < FGroupColumns.size(); ++i) AppendValueKey(key, FChild->Value(FGroupColumns[i]), false);
    // The key maps to the group's position in FGroups; the first row of a new key creates the
    // group with deep copies of its key values, since the child's values change on the next row.
    auto [at, inserted] = FGroupIndex.try_emplace(key, FGroups.size());
    if (inserted) {
      TGroup group = NewGroup();
      for (int32_t column : FGroupColumns) {
        TORBVariant copy;
        copy.Assign(FChild->Value(column), true);
        group.Keys.push_back(std::move(copy));
      }
      FGroups.push_back(std::move(group));
    }
    Accumulate(FGroups[at->second], false);
  }
  FChild->Close();
  // Without group columns the input is one group, even when empty.
  if (FGroupColumns.empty() && FGroups.empty()) FGroups.push_back(NewGroup());
}

bool TORBSQLHashAggregate::Next() {
  for (;;) {
    // FStarted keeps the first call at group 0; each later call moves on, skipping groups HAVING
    // rejects.
    if (FStarted) ++FCurrent;
    FStarted = true;
    if (FCurrent >= FGroups.size()) return false;
    LoadGroup(FGroups[FCurrent]);
    if (!FHaving || FHaving->GetResult()) return true;
  }
}

void TORBSQLHashAggregate::Close() {
  FGroups.clear();
  FGroupIndex.clear();
}

const TORBVariant& TORBSQLHashAggregate::Value(int32_t column) {
  TORBSQLOutputItem& item = FItems.at(static_cast<size_t>(column));
  if (item.FExpr) return item.FExpr->GetValue();
  const auto at = std::find(FGroupColumns.begin(), FGroupColumns.end(), item.FChildColumn);
  return FGroups.at(FCurrent).Keys.at(static_cast<size_t>(at - FGroupColumns.begin()));
}

std::string TORBSQLHashAggregate::Name() const {
  if (FGroupColumns.empty()) return CanUseRowCount() && FRowCount ? "Aggregate (row count)" : "Aggregate";
  return "HashAggregate";
}

double TORBSQLHashAggregate::EstimatedRows() const {
  // No grouping yields one row; otherwise a tenth of the child, at least 1: 1000 rows estimate
  // 100, 5 rows estimate 1.
  if (FGroupColumns.empty()) return 1;
  const double rows = FChild->EstimatedRows();
  return rows < 0 ? rows : std::max(1.0, rows / 10);
}

// ---------------------------------------------------------------------------
// TORBSQLDistinct

TORBSQLDistinct::TORBSQLDistinct(TORBSQLOperatorPtr child) : FChild(std::move(child)) { FColumns = FChild->FColumns; }

void TORBSQLDistinct::Open() {
  FSeen.clear();
  FChild->Open();
}

// The key covers only visible columns, so rows differing just in hidden columns count as
// duplicates and the first of them is kept.
bool TORBSQLDistinct::Next() {
  while (FChild->Next()) {
    FKey.clear();
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (!FColumns[static_cast<size_t>(i)].FHidden) AppendValueKey(FKey, FChild->Value(i), false);
    if (FSeen.insert(FKey).second) return true;
  }
  return false;
}

void TORBSQLDistinct::Close() {
  FSeen.clear();
  FChild->Close();
}

// ---------------------------------------------------------------------------
// TORBSQLLimit

TORBSQLLimit::TORBSQLLimit(TORBSQLOperatorPtr child, int64_t first, int64_t count)
    : FChild(std::move(child)), FFirst(std::max<int64_t>(first, 1)), FCount(count) {
  FColumns = FChild->FColumns;
}

void TORBSQLLimit::Open() {
  FGiven = 0;
  FDone = FCount == 0;
  // A count of 0 never opens the child.
  if (FDone) return;
  FChild->Open();
  // Skips FFirst - 1 rows: first 3 skips two, stopping early if the child runs out.
  for (int64_t skipped = 1; skipped < FFirst && !FDone; ++skipped) FDone = !FChild->Next();
}

bool TORBSQLLimit::Next() {
  if (FDone || (FCount >= 0 && FGiven >= FCount)) return false;
  if (!FChild->Next()) {
    FDone = true;
    return false;
  }
  ++FGiven;
  return true;
}

std::string TORBSQLLimit::Name() const {
  return "Limit first " + std::to_string(FFirst) + (FCount >= 0 ? " count " + std::to_string(FCount) : "");
}

double TORBSQLLimit::EstimatedRows() const {
  double rows = FChild->EstimatedRows();
  // Example: child estimate 10, first 3, count 5: 10 - 2 = 8 rows left, capped at 5.
  if (rows >= 0) rows = std::max(0.0, rows - static_cast<double>(FFirst - 1));
  if (FCount >= 0 && (rows < 0 || rows > static_cast<double>(FCount))) rows = static_cast<double>(FCount);
  return rows;
}

// Each name is compared only with the names before it, already renamed, so the first spelling of a
// name keeps it: {"A", "a"} becomes {"A", "a_1"}.
void MakeNamesUnique(std::vector<std::u16string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    std::u16string& name = names[i];
    const auto clashes = [&](const std::u16string& candidate) {
      for (size_t j = 0; j < i; ++j)
        if (SameName(names[j], candidate)) return true;
      return false;
    };
    if (!clashes(name)) continue;
    std::u16string candidate = name + u"_1";
    for (int n = 2; clashes(candidate); ++n) candidate += Utf8ToWide(std::to_string(n));
    name = std::move(candidate);
  }
}

}  // namespace orb
