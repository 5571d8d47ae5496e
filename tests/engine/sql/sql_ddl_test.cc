/*
 * Tests the SQL data-definition statements against a file database: type names, column
 * constraints, defaults, generated index names, CREATE and DROP INDEX, IF [NOT] EXISTS, and the
 * codes raised for malformed statements. Each test runs statements through the fixture's Run or
 * CodeOf, then opens the table with OpenTable and inspects the cursor's field, index and
 * constraint definitions. The helpers Field, IsRequired and InsertDefaults read those definitions
 * or post a row straight through the cursor, bypassing SQL. Tests that check the file release the
 * processor and disconnect the session before the integrity check runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/constraint_defs.h"
#include "engine/base/error_codes.h"
#include "engine/disk/integrity_tables.h"
#include "engine/base/field_types.h"
#include "engine/sql/sql_ddl.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using SqlDdlTest = SqlTest;

// Throws std::logic_error instead of returning null, so a misspelt name fails the test rather than
// being dereferenced.
const TORBFieldDef& Field(const TORBLocalCursor& cursor, const std::string& name) {
  const auto* def = static_cast<const TORBFieldDef*>(cursor.FFieldDefs.GetDefByName(std::string_view(name)));
  if (def == nullptr) throw std::logic_error("no field " + name);
  return *def;
}

// NOT NULL is kept as a constraint, not as a field flag, so this scans the constraint definitions
// for a ctNotNull whose column name matches. It returns false when none match, as for a PRIMARY
// KEY column declared without NOT NULL.
bool IsRequired(const TORBLocalCursor& cursor, const std::string& column) {
  for (int32_t i = 0; i < cursor.FConstraintDefs.GetCount(); ++i) {
    const TORBConstraintDef* def = cursor.FConstraintDefs.GetDef(i);
    if (def->GetConstraintType() == ctNotNull &&
        static_cast<const TORBConstraintDefNotNull*>(def)->GetColumnName() == column)
      return true;
  }
  return false;
}

// Inserts a row with the defaults and the given integer values; returns
// the cursor status.
int32_t InsertDefaults(TORBLocalCursor& cursor, const std::vector<std::pair<int32_t, int32_t>>& values = {}) {
  // The buffer becomes the current record before InternalInitRecord, which with true fills in the
  // column defaults and autoinc values. The given pairs then overwrite fields by field number, not
  // by name.
  uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.FCurrentRecordBuffer = buffer;
  cursor.InternalInitRecord(buffer, true);
  for (const auto& [field, value] : values) {
    TORBVariant v(bftSignedInt32);
    v.SetAsInteger(value);
    cursor.SetFieldValue(v, field, false);
  }
  // A refused post is reported through FErrorCode, read before the buffer is freed. The current
  // buffer pointer is cleared after the free.
  cursor.InternalPost(true);
  const int32_t status = cursor.FErrorCode;
  cursor.FreeRecordBuffer(buffer);
  cursor.FCurrentRecordBuffer = nullptr;
  return status;
}

// A table name with a zero byte in it (here from a name of invalid UTF-8
// bytes) is refused: stored, it could never be looked up again and the
// file would fail its integrity check.
TEST_F(SqlDdlTest, TableNameWithAZeroByteIsRefusedAndTheFileStaysSound) {
  // The length 69 is passed explicitly because the literal holds zero bytes; without it
  // std::string would stop at the first one.
  const std::string create(
      "CREATE TABLE dAisk_EXTERNALt\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2\xe2]H\x01\x00\xc0`\x00\x00\xe2\xe2\xe2\xe2\xe2\xe2\xe2 (a INTEGER)",
      69);
  EXPECT_EQ(CodeOf(create), kErrCreateTable);
  Run("CREATE TABLE ok (a INTEGER)");
  EXPECT_TRUE(FSession->TableExists(u"ok"));
  // The processor goes first and the session disconnects, so nothing holds the file when the
  // integrity check opens it. Each report line becomes a separate test failure.
  FProcessor.reset();
  FSession->SetConnected(false);
  const TORBIntegrityReport report = CheckDatabaseWithTables(FScratch.WFile("sql.orb"), {});
  for (const std::string& line : report.Lines()) ADD_FAILURE() << line;
}

TEST_F(SqlDdlTest, CreateTableWithAutoincPrimaryKeyRequiredFieldAndDefault) {
  Run("CREATE TABLE t (id AUTOINC(INTEGER, INCREMENT 1, INITIALVALUE 100) PRIMARY KEY, "
      "name VARCHAR(40) NOT NULL DEFAULT 'x')");
  auto cursor = OpenTable(u"t");
  EXPECT_EQ(Field(*cursor, "id").FAdvancedFieldType, aftAutoInc);
  EXPECT_EQ(Field(*cursor, "name").FAdvancedFieldType, aftString);
  EXPECT_EQ(Field(*cursor, "name").FFieldSize, 40);
  // The stored default keeps its SQL literal form, quotes included.
  EXPECT_EQ(Field(*cursor, "name").FDefaultValue.AsAnsiString(), "\"x\"");
  EXPECT_TRUE(IsRequired(*cursor, "name"));
  // PRIMARY KEY alone adds no NOT NULL constraint.
  EXPECT_FALSE(IsRequired(*cursor, "id"));
  // A primary key's index is named C_PK$ followed by its columns joined with $, as in C_PK$b$c for
  // a two-column key.
  const TORBIndexDef* pk = cursor->GetIndexDefs().GetIndexDefByName(std::string_view("C_PK$id"));
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(pk->FPrimary);
  EXPECT_TRUE(pk->FUnique);

  // With INITIALVALUE 100 and INCREMENT 1 the first generated value is 101, so the initial value
  // acts as the last one already given out.
  ASSERT_EQ(InsertDefaults(*cursor), 0);
  ASSERT_EQ(InsertDefaults(*cursor), 0);
  EXPECT_EQ(ColumnValues(*cursor, 0), (std::vector<std::string>{"101", "102"}));
  EXPECT_EQ(ColumnValues(*cursor, 1), (std::vector<std::string>{"x", "x"}));
}

TEST_F(SqlDdlTest, TypeNamesInAnyCaseMapToTheEngineTypes) {
  struct Case {
    std::string type;
    TORBAdvancedFieldType aft;
    int32_t size;
  };
  // Sizes are checked only for entries with a nonzero size. NUMERIC(10, 2) is accepted, but the
  // column becomes a plain double.
  const std::vector<Case> cases = {
      {"varchar2(10)", aftString, 10}, {"Char(3)", aftChar, 3},     {"INTEGER", aftInteger, 0},
      {"int", aftInteger, 0},          {"BigInt", aftLargeint, 0},  {"real", aftDouble, 0},
      {"DOUBLE PRECISION", aftDouble, 0}, {"double", aftDouble, 0}, {"NUMERIC(10, 2)", aftDouble, 0},
      {"decimal", aftDouble, 0},       {"text", aftWideMemo, 0},    {"guid", aftGuid, 0},
      {"memo", aftMemo, 0},            {"date", aftDate, 0},        {"boolean", aftBoolean, 0},
      {"autoinc(largeint)", aftAutoIncLargeint, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own table, T1, T2 and so on, named from the counter.
    const std::u16string table = u"T" + Utf8ToWide(std::to_string(++n));
    Run("CREATE TABLE " + WideToUtf8(table) + " (c " + c.type + ")");
    auto cursor = OpenTable(table);
    EXPECT_EQ(Field(*cursor, "c").FAdvancedFieldType, c.aft) << c.type;
    if (c.size != 0) {
      EXPECT_EQ(Field(*cursor, "c").FFieldSize, c.size) << c.type;
    }
  }
}

TEST_F(SqlDdlTest, BadColumnDefinitionsRaiseTheirCodes) {
  struct Case {
    std::string sql;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE t (s VARCHAR)", 30233},
      {"CREATE TABLE t (s VARCHAR(x))", 30235},
      {"CREATE TABLE t (s VARCHAR(10 20))", 30236},
      {"CREATE TABLE t (s NOSUCH)", 30232},
      {"CREATE TABLE t (s)", 30228},
      {"CREATE TABLE t a INTEGER", 30226},
      {"CREATE TABLE t (a INTEGER b INTEGER)", 30229},
      {"CREATE TABLE t (a INTEGER NOT 5)", 2011},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299},
      {"CREATE TABLE t (a INTEGER DEFAULT b + 1)", 30297},
      {"CREATE TABLE t (a AUTOINC(FLOAT))", 30295},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30291},
      {"CREATE TABLE t (a INTEGER) extra", 30246},
      {"CREATE TABLE IF t (a INTEGER)", 30486},
      {"CREATE TABLE IF NOT t (a INTEGER)", 30485},
      {"CREATE TABLE (a INTEGER)", 30230},
      {"CREATE TABLE t (a INTEGER, UNIQUE (a))", 30267},
      {"CREATE TABLE t (a INTEGER, UNIQUE INDEX 5 (a))", 30269},
  };
  // Each case's SQL is printed on a mismatch, so a failing code names its statement.
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
}

TEST_F(SqlDdlTest, IfNotExistsAndIfExists) {
  Run("CREATE TABLE t (a INTEGER)");
  // A second CREATE of an existing name raises a code. With IF NOT EXISTS it returns 0 and leaves
  // the first table's structure untouched.
  EXPECT_EQ(CodeOf("CREATE TABLE t (b INTEGER)"), 30247);
  EXPECT_EQ(CodeOf("CREATE TABLE IF NOT EXISTS t (b INTEGER)"), 0);
  EXPECT_EQ(OpenTable(u"t")->FFieldDefs.GetDef(0)->GetName(), "a");  // the old table stays
  // DROP TABLE of a missing table returns 0 even without IF EXISTS.
  EXPECT_EQ(CodeOf("DROP TABLE nosuch"), 0);
  EXPECT_EQ(CodeOf("DROP TABLE IF EXISTS nosuch"), 0);
  EXPECT_EQ(CodeOf("DROP TABLE IF t"), 30485);
  // Table names match regardless of case, so dropping T removes t.
  Run("DROP TABLE IF EXISTS T");
  EXPECT_FALSE(FSession->TableExists(u"t"));
}

// A dropped table leaves nothing behind in the session that would stop a
// new table of the same name, with another structure, from being created,
// whether the old one was last read through a cursor or only made.
TEST_F(SqlDdlTest, DropThenCreateOfTheSameNameInOneSessionTakesTheNewStructure) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  Run("DROP TABLE t; CREATE TABLE t (b VARCHAR(10)); INSERT INTO t VALUES ('x')");
  EXPECT_EQ(ColumnValues(*OpenTable(u"t"), 0), (std::vector<std::string>{"x"}));
  Run("DROP TABLE t; CREATE TABLE t (c INTEGER, d INTEGER); INSERT INTO t VALUES (2, 3)");
  auto cursor = OpenTable(u"t");
  EXPECT_EQ(cursor->FFieldDefs.GetDef(0)->GetName(), "c");
  EXPECT_EQ(ColumnValues(*cursor, 1), (std::vector<std::string>{"3"}));
  cursor.reset();
  FProcessor.reset();
  FSession->SetConnected(false);
  const TORBIntegrityReport report = CheckDatabaseWithTables(FScratch.WFile("sql.orb"), {});
  for (const std::string& line : report.Lines()) ADD_FAILURE() << line;
}

TEST_F(SqlDdlTest, TablesLastOnTheFileAndMemoryTablesStayOffIt) {
  // CREATE TABLE MEMORY places the table in a separate in-memory database. That database is
  // reached through a session whose database name is MEMORY; the disk session does not see the
  // table.
  Run("CREATE TABLE disk_t (a INTEGER); CREATE TABLE MEMORY mem_t (a INTEGER)");
  EXPECT_TRUE(FSession->TableExists(u"disk_t"));
  EXPECT_FALSE(FSession->TableExists(u"mem_t"));
  TORBLocalSession memory;
  memory.FDatabaseName = u"MEMORY";
  memory.SetConnected(true);
  EXPECT_TRUE(memory.TableExists(u"mem_t"));
  Run("DROP TABLE MEMORY mem_t");
  EXPECT_FALSE(memory.TableExists(u"mem_t"));
  memory.SetConnected(false);

  // Reopening the file session shows that disk_t persisted on the file.
  FProcessor.reset();
  FSession->SetConnected(false);
  FSession = OpenSession(false);
  EXPECT_TRUE(FSession->TableExists(u"disk_t"));
}

TEST_F(SqlDdlTest, DefaultsKeepTheirValueWhenRead) {
  // The defaults cover an embedded double quote, a negative number, a double, a doubled single
  // quote and a constant expression folded to 42. CURRENT_DATE is stored as text and evaluated on
  // insert, so the row gets a non-null date.
  Run("CREATE TABLE t (q VARCHAR(20) DEFAULT 'say \"hi\"', n INTEGER DEFAULT -3, f DOUBLE DEFAULT 1.5, "
      "s VARCHAR(10) DEFAULT 'it''s', e INTEGER DEFAULT 2 * 21, d DATE DEFAULT CURRENT_DATE)");
  auto cursor = OpenTable(u"t");
  EXPECT_EQ(Field(*cursor, "d").FDefaultValue.AsAnsiString(), "CURRENT_DATE");
  // A numeric default is stored typed, here as a double rather than text.
  EXPECT_EQ(Field(*cursor, "f").FDefaultValue.DataType(), bftDouble);
  ASSERT_EQ(InsertDefaults(*cursor), 0);
  EXPECT_EQ(ColumnValues(*cursor, 0), std::vector<std::string>{"say \"hi\""});
  EXPECT_EQ(ColumnValues(*cursor, 1), std::vector<std::string>{"-3"});
  EXPECT_EQ(ColumnValues(*cursor, 2), std::vector<std::string>{"1.5"});
  EXPECT_EQ(ColumnValues(*cursor, 3), std::vector<std::string>{"it's"});
  EXPECT_EQ(ColumnValues(*cursor, 4), std::vector<std::string>{"42"});
  EXPECT_NE(ColumnValues(*cursor, 5), std::vector<std::string>{"<null>"});
}

TEST_F(SqlDdlTest, ElementListIndexesGetTheirDefaultNames) {
  Run("CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, c VARCHAR(10), PRIMARY KEY (b, c), "
      "INDEX (c DESC NOCASE, a), UNIQUE INDEX named (b))");
  auto cursor = OpenTable(u"t");
  TORBIndexDefs& indexes = cursor->GetIndexDefs();
  // Unnamed constraints and indexes get generated names: C_Unique$ for a column UNIQUE, C_PK$ for
  // the primary key and i$ for a plain INDEX. Each prefix is followed by the columns joined with
  // $.
  for (const char* name : {"C_Unique$a", "C_PK$b$c", "i$c$a", "named"})
    EXPECT_NE(indexes.GetIndexDefByName(std::string_view(name)), nullptr) << name;
  const TORBIndexDef* i = indexes.GetIndexDefByName(std::string_view("i$c$a"));
  ASSERT_NE(i, nullptr);
  EXPECT_TRUE(i->GetIndexColumn(0)->FDescending);
  EXPECT_TRUE(i->GetIndexColumn(0)->FCaseInsensitive);
  EXPECT_FALSE(i->GetIndexColumn(1)->FDescending);
  EXPECT_FALSE(i->FUnique);
  EXPECT_TRUE(indexes.GetIndexDefByName(std::string_view("named"))->FUnique);
  // The unique column refuses a second equal value.
  ASSERT_EQ(InsertDefaults(*cursor, {{0, 1}, {1, 1}}), 0);
  EXPECT_NE(InsertDefaults(*cursor, {{0, 1}, {1, 2}}), 0);
}

TEST_F(SqlDdlTest, CreateAndDropIndex) {
  Run("CREATE TABLE t (a INTEGER, s VARCHAR(10)); CREATE UNIQUE INDEX ua ON t (a DESC); "
      "CREATE INDEX si ON t (s NOCASE)");
  {
    auto cursor = OpenTable(u"t");
    const TORBIndexDef* ua = cursor->GetIndexDefs().GetIndexDefByName(std::string_view("ua"));
    ASSERT_NE(ua, nullptr);
    EXPECT_TRUE(ua->FUnique);
    EXPECT_TRUE(ua->GetIndexColumn(0)->FDescending);
    const TORBIndexDef* si = cursor->GetIndexDefs().GetIndexDefByName(std::string_view("si"));
    ASSERT_NE(si, nullptr);
    EXPECT_TRUE(si->GetIndexColumn(0)->FCaseInsensitive);
    // The unique index ua refuses a second 7 in column a. After DROP INDEX t.ua, the same insert
    // succeeds.
    ASSERT_EQ(InsertDefaults(*cursor, {{0, 7}}), 0);
    EXPECT_NE(InsertDefaults(*cursor, {{0, 7}}), 0);
  }
  EXPECT_EQ(CodeOf("CREATE INDEX ua ON t (s)"), kErrAddIndexExists);
  EXPECT_EQ(CodeOf("CREATE INDEX x t (s)"), 30271);
  EXPECT_EQ(CodeOf("CREATE INDEX x ON t s"), 30273);
  // DROP INDEX needs the table.index form; a bare name is refused with its own code.
  EXPECT_EQ(CodeOf("DROP INDEX t"), 30278);
  EXPECT_EQ(CodeOf("DROP INDEX t.nosuch"), kErrDeleteIndexNotFound);
  Run("DROP INDEX t.ua");
  auto cursor = OpenTable(u"t");
  EXPECT_EQ(cursor->GetIndexDefs().GetIndexDefByName(std::string_view("ua")), nullptr);
  // Dropping one index leaves the table's other indexes in place.
  EXPECT_NE(cursor->GetIndexDefs().GetIndexDefByName(std::string_view("si")), nullptr);
  EXPECT_EQ(InsertDefaults(*cursor, {{0, 7}}), 0);
}

}  // namespace
}  // namespace orb::test
