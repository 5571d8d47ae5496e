/*
 * Builds a sample database on disk and renders any database file as text, so a test can compare a
 * file before and after an operation. CreateSampleDatabase creates the file, defines three tables
 * through AddField, AddIndex and CreateTable, then fills PEOPLE and NUMS through TTable inside one
 * transaction that is committed at the end. Snapshot connects read-only, lists the tables and
 * passes each to TableSnapshot. TableSnapshot prints field, index and constraint definitions, then
 * every row through ValueText. TTable ties a cursor to a record buffer it allocates in its
 * constructor and frees in its destructor.
 */
#pragma once

// A database for the maintenance tests and a text snapshot of everything a
// copy must keep: tables in list order with their fields, indexes and
// constraints, and every row value (memos and BLOBs read whole).
//
// Table PEOPLE: ID auto-increment (primary index), NAME VARCHAR(40)
// (unique case-insensitive index), NOTE memo, PIC zlib-compressed BLOB;
// every tenth row has a note of several kilobytes. Table NUMS: N integer,
// T VARCHAR(20). Table EMPTY: one integer field, no rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/constraint_defs.h"
#include "engine/base/field_defs.h"
#include "engine/base/index_defs.h"
#include "engine/base/orb_exception.h"
#include "engine/base/variant.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/disk/database_creator.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"

namespace orb::mainttest {

// The password and the read-only flag are set on the session before SetConnected(true); Snapshot
// and the tests' checks connect with read_only set to true.
inline std::unique_ptr<TORBLocalSession> Connect(const std::string& path, const std::string& password = "",
                                                 bool read_only = false) {
  auto session = std::make_unique<TORBLocalSession>();
  session->FDatabaseFileName = PathToWide(path);
  session->FPassword.Password = password;
  session->FReadOnly = read_only;
  session->SetConnected(true);
  return session;
}

// A cursor with its own record buffer on one table.
class TTable {
 public:
  // The definitions passed here are empty, yet TableSnapshot reads FFieldDefs, FIndexDefs and
  // FConstraintDefs as soon as this constructor returns.
  TTable(TORBLocalSession& session, const std::u16string& name) {
    FCursor.FSession = &session;
    FCursor.FTableName = name;
    FCursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    FBuffer = FCursor.AllocateRecordBuffer();
    // Making the buffer the cursor's current record is what lets Insert fill it and
    // GetRecordBuffer read rows into it.
    FCursor.FCurrentRecordBuffer = FBuffer;
  }
  // The buffer is detached before it is freed, so the cursor never points at freed memory while
  // CloseTable runs; any exception from CloseTable is swallowed so the destructor does not throw.
  ~TTable() {
    FCursor.FCurrentRecordBuffer = nullptr;
    FCursor.FreeRecordBuffer(FBuffer);
    try {
      FCursor.CloseTable();
    } catch (...) {
    }
  }
  // A copy would free the same record buffer a second time.
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  // Inserts a row of values given as text (nullptr: null; fields from
  // `first_field` on).
  void Insert(const std::vector<const char*>& values, int32_t first_field = 0) {
    // Fields not covered by `values` keep their initial state: with first_field 1, PEOPLE's ID
    // field is left to auto-increment.
    FCursor.InternalInitRecord(FBuffer, true);
    for (size_t i = 0; i < values.size(); ++i) {
      TORBVariant v;
      if (values[i] != nullptr) v.SetAsAnsiString(values[i]);
      // Example: Insert({"a", "b"}, 1) sets fields 1 and 2 and leaves field 0 untouched.
      SetORBVariantIntoField(v, FCursor, first_field + static_cast<int32_t>(i), true);
    }
    FCursor.InternalPost(true);
    // A failed post is reported through the cursor's error code and message, which are passed to
    // Check here.
    Check(FCursor.FErrorCode, FCursor.FErrorMessage);
  }

  TORBLocalCursor FCursor;
  uint8_t* FBuffer = nullptr;
};

// The size matters only for the string fields (40 and 20 here); every BLOB field gets zlib
// compression, which shows up in the snapshot's compression column.
inline void AddField(TORBFieldDefs& fields, const char16_t* name, TORBAdvancedFieldType type, int32_t size = 0) {
  TORBFieldDef* f = fields.AddCreated();
  f->SetName(std::u16string_view(name));
  f->SetFieldDefDataType(type, size);
  if (type == aftBlob) f->FBLOBCompressionAlgorithm = acaZLIB;
}

// Builds a one-column ascending index; no_case selects NO_CASE, which TableSnapshot prints as
// /nocase.
inline void AddIndex(TORBIndexDefs& indexes, const char16_t* name, const char16_t* field, bool unique, bool primary,
                     bool no_case) {
  TORBIndexDef* def = indexes.AddCreated();
  def->SetName(std::u16string_view(name));
  def->AssignByNames({field}, {u"ASC"}, {no_case ? u"NO_CASE" : u"CASE"});
  def->FUnique = unique;
  def->FPrimary = primary;
}

// The cursor is used only to create the table, with no constraints.
inline void CreateTable(TORBLocalSession& session, const std::u16string& name, const TORBFieldDefs& fields,
                        const TORBIndexDefs& indexes) {
  TORBLocalCursor creator;
  creator.FSession = &session;
  creator.FTableName = name;
  creator.CreateTable(fields, indexes, TORBConstraintDefs());
}

inline std::string NoteOf(int64_t i) {
  if (i % 10 != 0) return "note " + std::to_string(i);
  std::string text;
  while (text.size() < 5000) text += "line " + std::to_string(i) + " of a longer note\n";
  return text;
}

// Creates the database with `people` rows in PEOPLE and `nums` in NUMS.
inline void CreateSampleDatabase(const std::string& path, int64_t people, int64_t nums,
                                 const TORBDiskDatabaseOptions& options = {}) {
  // The password given in the options is reused to connect to the new file.
  CreateDiskDatabase(PathToWide(path), options);
  auto session = Connect(path, options.Password.Password);
  {
    TORBFieldDefs fields;
    AddField(fields, u"ID", aftAutoInc);
    AddField(fields, u"NAME", aftString, 40);
    AddField(fields, u"NOTE", aftMemo);
    AddField(fields, u"PIC", aftBlob);
    TORBIndexDefs indexes;
    AddIndex(indexes, u"PK", u"ID", true, true, false);
    AddIndex(indexes, u"BY_NAME", u"NAME", true, false, true);
    CreateTable(*session, u"PEOPLE", fields, indexes);
  }
  {
    TORBFieldDefs fields;
    AddField(fields, u"N", aftInteger);
    AddField(fields, u"T", aftString, 20);
    CreateTable(*session, u"NUMS", fields, TORBIndexDefs());
  }
  {
    TORBFieldDefs fields;
    AddField(fields, u"A", aftInteger);
    CreateTable(*session, u"EMPTY", fields, TORBIndexDefs());
  }
  // The tables are created first, and every row is then inserted within this one transaction.
  session->StartTransaction();
  {
    TTable table(*session, u"PEOPLE");
    for (int64_t i = 0; i < people; ++i) {
      const std::string name = "person " + std::to_string(i);
      const std::string note = NoteOf(i);
      // The length is 100 + (i % 7) * 300, from 100 to 1900 bytes. Example: i = 9 gives 700 bytes
      // of 'j'.
      std::string pic(static_cast<size_t>(100 + i % 7 * 300), static_cast<char>('a' + i % 26));
      // Values start at field 1, so ID is assigned automatically; PIC is null on every third row
      // (i % 3 == 0).
      table.Insert({name.c_str(), note.c_str(), i % 3 == 0 ? nullptr : pic.c_str()}, 1);
    }
  }
  {
    TTable table(*session, u"NUMS");
    for (int64_t i = 0; i < nums; ++i) {
      // Example: i = 3 gives N "21" and T "t3"; T is null whenever i % 5 == 0.
      const std::string n = std::to_string(i * 7);
      const std::string t = "t" + std::to_string(i);
      table.Insert({n.c_str(), i % 5 == 0 ? nullptr : t.c_str()});
    }
  }
  session->Commit(true);
}

// Nulls print as \N, and BLOB data is taken by its size rather than as a C string; newlines are
// escaped so that each row stays on one line.
inline std::string ValueText(TORBLocalCursor& cursor, int32_t field_no) {
  const TORBVariant v = GetFieldValueWithBlobs(cursor, field_no);
  if (v.IsNull()) return "\\N";
  const std::string text = v.IsBlobDataType()
                               ? std::string(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()))
                               : v.AsAnsiString();
  // One row a line.
  std::string out;
  for (char ch : text) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return out;
}

// Everything about one table a copy must keep, as text.
inline std::string TableSnapshot(TORBLocalSession& session, const std::u16string& name) {
  // Field types, sizes and compression algorithms are printed as numbers, so any change in a
  // definition changes the text.
  TTable table(session, name);
  TORBLocalCursor& c = table.FCursor;
  std::string out = "table " + WideToUtf8(name) + "\n";
  for (int32_t i = 0; i < c.FFieldDefs.GetCount(); ++i) {
    const TORBFieldDef& f = *c.FFieldDefs.GetDef(i);
    out += " field " + f.GetName() + " " + std::to_string(f.FAdvancedFieldType) + " " + std::to_string(f.FFieldSize) +
           " " + std::to_string(f.FBLOBCompressionAlgorithm) + "\n";
  }
  for (int32_t i = 0; i < c.FIndexDefs.GetCount(); ++i) {
    const TORBIndexDef& d = *c.FIndexDefs.GetDef(i);
    out += " index " + d.GetName() + (d.FUnique ? " unique" : "") + (d.FPrimary ? " primary" : "");
    for (const TORBIndexColumn& col : d.FIndexColumns) {
      out += " " + WideToUtf8(col.GetFieldName()) + (col.FCaseInsensitive ? "/nocase" : "");
    }
    out += "\n";
  }
  out += " constraints " + std::to_string(c.FConstraintDefs.GetCount()) + "\n";
  // Rows are read from the first onward until GetRecordBuffer stops returning grrOK.
  c.InternalFirst();
  int64_t rows = 0;
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    // The first value is preceded by a space and the others by tabs; Rows in repair_test tells
    // data lines apart from definition lines by these prefixes.
    for (int32_t i = 0; i < c.FFieldDefs.GetCount(); ++i) out += (i ? "\t" : " ") + ValueText(c, i);
    out += "\n";
    ++rows;
  }
  // Both the number of rows walked and GetRecordCount are printed, so any difference between the
  // two shows up in a comparison.
  out += " rows " + std::to_string(rows) + " of " + std::to_string(c.GetRecordCount()) + "\n";
  return out;
}

// Tables appear in the order GetTablesList gives them.
inline std::string Snapshot(const std::string& path, const std::string& password = "") {
  auto session = Connect(path, password, true);
  std::vector<std::u16string> tables;
  session->GetTablesList(tables);
  std::string out;
  for (const std::u16string& name : tables) out += TableSnapshot(*session, name);
  return out;
}

}  // namespace orb::mainttest
