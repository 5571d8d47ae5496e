// Indexes added to a table of a database file that holds rows already:
// built from the sorted keys, they must equal the indexes that the same
// rows inserted one by one give, in full scan order and in key lookups,
// also when the keys spill to sorted runs in a temporary file; a unique
// index over equal keys is refused and leaves the table as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/data/btree_record_index.h"
#include "engine/data/index_manager.h"
#include "engine/cursor/table_checks.h"
#include "engine/data/table_data.h"
#include "engine/disk/integrity_tables.h"
#include "tests/engine/cursor/disk_cursor_rows.h"
#include "tests/support/disk_scratch.h"
#include "tests/support/raised.h"

namespace orb {
namespace {

using cursortest::MakeFileSession;
using test::RaisedCode;
using testing::DiskScratch;

constexpr int32_t kID = 0;
constexpr int32_t kName = 1;
constexpr int32_t kGrp = 2;
constexpr int32_t kBig = 3;

struct TRow {
  int32_t ID;
  std::optional<std::string> Name;
  std::optional<int32_t> Grp;
  std::optional<int64_t> Big;
};

// Rows in random order: names of 30 to 50 characters sharing long
// prefixes (the index keeps 8 characters of them, so ties go to the full
// keys), equal but for letter case, or null; groups with many equal values
// and nulls; 64-bit values of both signs, some one apart, some null.
std::vector<TRow> MakeRows(int32_t count) {
  std::mt19937 random(7);
  std::vector<TRow> rows;
  const std::string prefix(30, 'p');
  for (int32_t id = 0; id < count; ++id) {
    TRow row{id, std::nullopt, std::nullopt, std::nullopt};
    if (id % 11 != 0) {
      std::string name = prefix + std::to_string(random() % 300);
      if (id % 3 == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      row.Name = name;
    }
    if (id % 7 != 0) row.Grp = static_cast<int32_t>(random() % 40);
    if (id % 13 != 0) row.Big = (static_cast<int64_t>(random() % 301) - 150) * 1000000000000LL + id % 3;
    rows.push_back(row);
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

struct TColumn {
  std::u16string Field;
  bool Descending = false;
  bool CaseInsensitive = false;
};

TORBIndexDef& MakeIndex(TORBIndexDefs& defs, const std::string& name, const std::vector<TColumn>& columns,
                        bool unique = false) {
  TORBIndexDef& def = *defs.AddCreated();
  def.SetName(std::string_view(name));
  def.SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    TORBIndexColumn* c = def.GetIndexColumn(static_cast<int32_t>(i));
    c->SetFieldName(columns[i].Field);
    c->FDescending = columns[i].Descending;
    c->FCaseInsensitive = columns[i].CaseInsensitive;
    c->FMaxIndexedSize = 8;
  }
  def.FUnique = unique;
  return def;
}

// The indexes compared: case-insensitive, descending and multi-field
// keys, and a unique one.
const TORBIndexDefs& Indexes() {
  static const TORBIndexDefs* defs = [] {
    auto* made = new TORBIndexDefs();
    MakeIndex(*made, "BY_NAME_CI", {{u"NAME", false, true}});
    MakeIndex(*made, "BY_GRP_DESC_NAME", {{u"GRP", true}, {u"NAME"}});
    MakeIndex(*made, "BY_NAME_DESC_GRP", {{u"NAME", true, true}, {u"GRP"}});
    MakeIndex(*made, "U_ID", {{u"ID"}}, true);
    MakeIndex(*made, "BY_BIG", {{u"BIG"}});
    MakeIndex(*made, "BY_BIG_DESC_ID", {{u"BIG", true}, {u"ID"}});
    return made;
  }();
  return *defs;
}
const TORBIndexDef& IndexNo(int32_t i) { return *Indexes().GetIndexDef(i); }
std::u16string NameOf(int32_t i) { return Utf8ToWide(IndexNo(i).GetName()); }

class CursorIndexBuildTest : public ::testing::Test {
 protected:
  void SetUp() override { FPath = FDir.File("db.orb"); }
  void TearDown() override {
    Close();
    TORBBTreeRecordIndex::SetSortRunBytes(TORBBTreeRecordIndex::kDefaultSortRunBytes);
  }

  // A new file with table T (ID, NAME VARCHAR(60), GRP) and the session on
  // it.
  void CreateDatabase(const std::string& file) {
    Close();
    FPath = FDir.File(file);
    FSession = MakeFileSession(FPath, false);
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    TORBFieldDefs fields;
    auto add = [&](const char16_t* name, TORBAdvancedFieldType type, int32_t size) {
      TORBFieldDef* f = fields.AddCreated();
      f->SetName(std::u16string_view(name));
      f->SetFieldDefDataType(type, size);
    };
    add(u"ID", aftInteger, 0);
    add(u"NAME", aftString, 60);
    add(u"GRP", aftInteger, 0);
    add(u"BIG", aftLargeint, 0);
    TORBLocalCursor creator;
    creator.FSession = FSession.get();
    creator.FTableName = u"T";
    creator.CreateTable(fields, TORBIndexDefs(), TORBConstraintDefs());
    FCursor = std::make_unique<TORBLocalCursor>();
    FCursor->FSession = FSession.get();
    FCursor->FTableName = u"T";
    FCursor->OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    FBuffer = FCursor->AllocateRecordBuffer();
    FCursor->FCurrentRecordBuffer = FBuffer;
    FKey = FCursor->AllocateKeyRecordBuffer();
    FCursor->FKeyBuffer = FKey;
  }
  void Close() {
    if (FCursor != nullptr) {
      FCursor->FreeRecordBuffer(FBuffer);
      FCursor->FreeRecordBuffer(FKey);
      FCursor->CloseTable();
      FCursor.reset();
    }
    if (FSession != nullptr) FSession->SetConnected(false);
    FSession.reset();
  }

  void SetRow(uint8_t* buffer, const TRow& row) {
    TORBVariant id(bftSignedInt32);
    id.SetAsInteger(row.ID);
    FCursor->SetFieldValue(id, kID, false, buffer);
    TORBVariant name;
    if (row.Name) name.SetAsAnsiString(*row.Name);
    FCursor->SetFieldValue(name, kName, false, buffer);
    TORBVariant grp(bftSignedInt32);
    if (row.Grp) grp.SetAsInteger(*row.Grp);
    FCursor->SetFieldValue(grp, kGrp, false, buffer);
    TORBVariant big(bftSignedInt64);
    if (row.Big) big.SetAsInt64(*row.Big);
    FCursor->SetFieldValue(big, kBig, false, buffer);
  }
  void Insert(const std::vector<TRow>& rows) {
    for (const TRow& row : rows) {
      FCursor->InternalInitRecord(FBuffer, true);
      SetRow(FBuffer, row);
      FCursor->InternalPost(true);
      ASSERT_EQ(FCursor->FErrorCode, 0) << row.ID;
    }
  }
  // IDs in the order of `index` ("" for stored order).
  std::vector<int32_t> Walk(const std::u16string& index) {
    FCursor->SetIndexName(index);
    std::vector<int32_t> ids;
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
      TORBVariant v;
      FCursor->GetFieldValue(v, kID, false);
      ids.push_back(v.AsInteger());
    }
    FCursor->SetIndexName(u"");
    return ids;
  }
  // The ID found by an equal search on the first field of `index` for
  // `row`'s value, or -1.
  int32_t Find(const std::u16string& index, const TRow& row) {
    FCursor->SetIndexName(index);
    FCursor->InternalInitKeyBuffer(FKey);
    SetRow(FKey, row);
    int32_t id = -1;
    if (FCursor->FindKey(scEqual, 1) && FCursor->GetRecordBuffer(grmCurrent) == grrOK) {
      TORBVariant v;
      FCursor->GetFieldValue(v, kID, false);
      id = v.AsInteger();
    }
    FCursor->SetIndexName(u"");
    return id;
  }
  // Scan order of every index, then lookups of sampled rows.
  std::vector<std::vector<int32_t>> Picture(const std::vector<TRow>& rows) {
    std::vector<std::vector<int32_t>> picture;
    for (int32_t i = 0; i < Indexes().GetCount(); ++i) picture.push_back(Walk(NameOf(i)));
    std::vector<int32_t> found;
    for (size_t i = 0; i < rows.size(); i += 97)
      for (int32_t n = 0; n < Indexes().GetCount(); ++n) found.push_back(Find(NameOf(n), rows[i]));
    picture.push_back(found);
    return picture;
  }
  // Each index's own tree check (prefix ties resolved by reading the
  // records), then the file's check, indexes of prefix keys included.
  void ExpectClean() {
    {
      TORBTableDataLock lock(FCursor->TableData());  // the engine's own calls run under it
      for (int32_t i = 0; i < FCursor->GetIndexDefs().GetCount(); ++i) {
        const TORBIndexDef* def = FCursor->GetIndexDefs().GetIndexDef(i);
        TORBBaseIndexManager* indexes = FCursor->TableData()->IndexManager();
        auto* index = dynamic_cast<TORBBTreeRecordIndex*>(indexes->OpenIndex(def->FObjectID));
        ASSERT_NE(index, nullptr);
        index->CheckIntegrity(FCursor->GetSessionID());
      }
    }
    Close();
    const TORBIntegrityReport report = CheckDatabaseWithTables(PathToWide(FPath), {});
    std::string lines;
    for (const std::string& line : report.Lines()) lines += line + "\n";
    EXPECT_TRUE(report.IsOk()) << lines;
  }

  DiskScratch FDir;
  std::string FPath;
  std::unique_ptr<TORBLocalSession> FSession;
  std::unique_ptr<TORBLocalCursor> FCursor;
  uint8_t* FBuffer = nullptr;
  uint8_t* FKey = nullptr;
};

TEST_F(CursorIndexBuildTest, IndexesBuiltOverRowsEqualIndexesFilledRowByRow) {
  const std::vector<TRow> rows = MakeRows(3000);
  // Filled row by row: the indexes come first.
  CreateDatabase("by_row.orb");
  for (int32_t i = 0; i < Indexes().GetCount(); ++i) FCursor->AddIndex(IndexNo(i));
  Insert(rows);
  const std::vector<std::vector<int32_t>> expected = Picture(rows);
  ASSERT_EQ(expected[0].size(), rows.size());
  ExpectClean();

  struct Case {
    const char* name;
    size_t run_bytes;  // the sort's memory bound
  };
  const Case cases[] = {{"sorted in memory", TORBBTreeRecordIndex::kDefaultSortRunBytes},
                        {"runs merged from a temporary file", 4096},
                        {"runs of two entries", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TORBBTreeRecordIndex::SetSortRunBytes(c.run_bytes);
    CreateDatabase(std::string(c.name) + ".orb");
    Insert(rows);
    for (int32_t i = 0; i < Indexes().GetCount(); ++i) FCursor->AddIndex(IndexNo(i));
    EXPECT_EQ(Picture(rows), expected);
    // Rows added after the build go to their places.
    const std::vector<TRow> more = {{5000, std::string(30, 'p') + "17", 3, -5},
                                    {5001, std::nullopt, std::nullopt, std::nullopt}};
    Insert(more);
    EXPECT_EQ(Walk(u"U_ID").back(), 5001);
    EXPECT_EQ(Find(u"BY_NAME_CI", more[0]) >= 0, true);
    ExpectClean();
  }
}

TEST_F(CursorIndexBuildTest, AUniqueIndexOverEqualKeysIsRefusedAndLeavesTheTableAsItWas) {
  const std::vector<TRow> rows = MakeRows(2000);
  for (const size_t run_bytes : {TORBBTreeRecordIndex::kDefaultSortRunBytes, size_t{2048}}) {
    SCOPED_TRACE(run_bytes);
    TORBBTreeRecordIndex::SetSortRunBytes(run_bytes);
    CreateDatabase("unique" + std::to_string(run_bytes) + ".orb");
    Insert(rows);
    FCursor->AddIndex(IndexNo(0));
    const std::vector<int32_t> stored = Walk(u"");
    const std::vector<int32_t> by_name = Walk(u"BY_NAME_CI");
    // Names equal but for case collide under a case-insensitive unique
    // index; nulls never collide, groups do.
    TORBIndexDefs refused;
    TORBIndexDef& names = MakeIndex(refused, "U_NAME_CI", {{u"NAME", false, true}}, true);
    EXPECT_EQ(RaisedCode([&] { FCursor->AddIndex(names); }), kErrIndexBuildDuplicateKey);
    TORBIndexDef& groups = MakeIndex(refused, "U_GRP", {{u"GRP"}}, true);
    EXPECT_EQ(RaisedCode([&] { FCursor->AddIndex(groups); }), kErrIndexBuildDuplicateKey);
    EXPECT_EQ(FCursor->GetIndexDefs().GetCount(), 1);
    EXPECT_EQ(Walk(u""), stored);
    EXPECT_EQ(Walk(u"BY_NAME_CI"), by_name);
    // A unique index over distinct keys is built.
    FCursor->AddIndex(IndexNo(3));
    std::vector<int32_t> ids = Walk(u"U_ID");
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.size(), rows.size());
    ExpectClean();
  }
}

TEST_F(CursorIndexBuildTest, ARolledBackTransactionLeavesTheBuiltIndexAsItWasBuilt) {
  const std::vector<TRow> rows = MakeRows(1500);
  CreateDatabase("rollback.orb");
  Insert(rows);
  for (int32_t i = 0; i < Indexes().GetCount(); ++i) FCursor->AddIndex(IndexNo(i));
  const std::vector<std::vector<int32_t>> built = Picture(rows);
  FSession->StartTransaction();
  // An ID taken already is refused by U_ID.
  FCursor->InternalInitRecord(FBuffer, true);
  SetRow(FBuffer, rows[5]);
  FCursor->InternalPost(true);
  EXPECT_NE(FCursor->FErrorCode, 0);
  std::vector<TRow> more;
  for (int32_t id = 10000; id < 10400; ++id)
    more.push_back({id, std::string(30, 'p') + std::to_string(id % 50), id % 9, id * -3LL});
  Insert(more);
  EXPECT_EQ(Walk(u"U_ID").size(), rows.size() + more.size());
  FSession->Rollback();
  EXPECT_EQ(Picture(rows), built);
  ExpectClean();
}

// Index definitions are not part of a transaction: adding or dropping an
// index inside one is refused, so that a rollback cannot leave a definition
// whose pages it took back.
TEST_F(CursorIndexBuildTest, IndexesAreNeitherAddedNorDroppedInsideATransaction) {
  const std::vector<TRow> rows = MakeRows(300);
  CreateDatabase("in_transaction.orb");
  Insert(rows);
  FCursor->AddIndex(IndexNo(0));
  FSession->StartTransaction();
  EXPECT_EQ(RaisedCode([&] { FCursor->AddIndex(IndexNo(3)); }), kErrAddIndexInTransaction);
  EXPECT_EQ(RaisedCode([&] { FCursor->DeleteIndex(u"BY_NAME_CI"); }), kErrDeleteIndexInTransaction);
  EXPECT_EQ(RaisedCode([&] { FCursor->DeleteAllIndexes(); }), kErrDeleteAllIndexesInTransaction);
  FSession->Rollback();
  EXPECT_EQ(FCursor->GetIndexDefs().GetCount(), 1);
  EXPECT_EQ(Walk(u"BY_NAME_CI").size(), rows.size());
  FCursor->AddIndex(IndexNo(3));
  EXPECT_EQ(Walk(u"U_ID").size(), rows.size());
  ExpectClean();
}

}  // namespace
}  // namespace orb
