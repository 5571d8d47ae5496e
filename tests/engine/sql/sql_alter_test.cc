#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/table_restructure.h"
#include "engine/sql/sql_ddl.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;

// ALTER TABLE, RENAME and TRUNCATE on a disk table (false) and an
// in-memory one (true).
class SqlAlterTest : public SqlTest, public ::testing::WithParamInterface<bool> {
 protected:
  SqlAlterTest() {
    FProcessor->FContext.FInMemory = GetParam();
    Run("CREATE TABLE t (id INTEGER NOT NULL, s VARCHAR(10), n INTEGER, PRIMARY KEY (id))");
    Run("INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (3, NULL, 300)");
  }
  ~SqlAlterTest() override {
    if (!GetParam()) return;
    for (const char* table : {"t", "u", "r"}) Run(std::string("DROP TABLE IF EXISTS ") + table);
  }
  TORBBaseSession* Session() { return FProcessor->FContext.SessionFor(false); }
  Strings Col(const std::string& field, const std::u16string& table = u"t") {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(table, Session());
    const int32_t no = cursor->FVisibleFieldDefs.GetDefNumberByName(std::string_view(field));
    if (no < 0) return {"<no field>"};
    return ColumnValues(*cursor, no);
  }
  Strings FieldNames(const std::u16string& table = u"t") {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(table, Session());
    Strings names;
    for (int32_t i = 0; i < cursor->FFieldDefs.GetCount(); ++i) names.push_back(cursor->FFieldDefs.GetDef(i)->GetName());
    return names;
  }
  // Refusals of a post are engine errors of their own kind.
  bool InsertRefused(const std::string& values) {
    try {
      Run("INSERT INTO t VALUES " + values);
    } catch (const EORBEngineError&) {
      return true;
    }
    return false;
  }
};

TEST_P(SqlAlterTest, AddModifyAndDropKeepTheRowsAndTheirConstraints) {
  Run("ALTER TABLE t ADD (d INTEGER DEFAULT 7, IF NOT EXISTS s VARCHAR(5), UNIQUE INDEX ud (d, id))");
  EXPECT_EQ(FieldNames(), (Strings{"id", "s", "n", "d"}));
  EXPECT_EQ(Col("s"), (Strings{"one", "two", "<null>"}));
  // Rows copied in take the new column's default, as new rows do.
  EXPECT_EQ(Col("d"), (Strings{"7", "7", "7"}));
  // The primary key and NOT NULL came along.
  EXPECT_TRUE(InsertRefused("(1, 'dup', 0, 1)"));
  EXPECT_TRUE(InsertRefused("(NULL, 'null', 0, 1)"));
  Run("ALTER TABLE t MODIFY (s VARCHAR(20), n LARGEINT)");
  EXPECT_EQ(Col("n"), (Strings{"10", "20", "300"}));
  EXPECT_EQ(Run("UPDATE t SET s = 'a longer text here' WHERE id = 1"), 1);
  // An index over a dropped column refuses the rebuild until it goes.
  EXPECT_EQ(CodeOf("ALTER TABLE t DROP (d, n)"), kErrRestructureTable);
  EXPECT_EQ(FieldNames(), (Strings{"id", "s", "n", "d"}));
  Run("DROP INDEX t.ud; ALTER TABLE t DROP (d, n)");
  EXPECT_EQ(FieldNames(), (Strings{"id", "s"}));
  Run("ALTER TABLE t DROP COLUMN s");
  EXPECT_EQ(FieldNames(), (Strings{"id"}));
  EXPECT_EQ(Col("id"), (Strings{"1", "2", "3"}));
  EXPECT_TRUE(InsertRefused("(2)"));
}

TEST_P(SqlAlterTest, AFailedRebuildLeavesTheTableAsItWas) {
  // The in-memory database lives as long as the process: other tests'
  // tables may be there too.
  std::vector<std::u16string> before;
  Session()->GetTablesList(before);
  struct Case {
    std::string sql;
    int32_t code;
  };
  const std::vector<Case> cases = {
      // 300 does not fit a byte, 'one' and 'two' do not fit two characters:
      // refused, never cut.
      {"ALTER TABLE t MODIFY (n BYTE)", kErrRestructureTable},
      {"ALTER TABLE t MODIFY (s VARCHAR(2))", kErrRestructureTable},
      // Row 3 has no s.
      {"ALTER TABLE t MODIFY (s VARCHAR(10) NOT NULL)", kErrRestructureTable},
      {"ALTER TABLE t ADD (z INTEGER NOT NULL)", kErrRestructureTable},
      {"ALTER TABLE t ADD (n INTEGER)", kErrAlterFieldExists},
      {"ALTER TABLE t MODIFY (q INTEGER)", kErrAlterModifyNotFound},
      {"ALTER TABLE t DROP (q)", kErrAlterDropNotFound},
      {"ALTER TABLE t DROP n", kErrAlterDropEnd},
      {"ALTER TABLE t CHANGE n", kErrAlterKeyword},
      {"ALTER TABLE t", kErrAlterKeywordEnd},
      {"ALTER TABLE t RENAME n m", kErrAlterRenameTo},
      {"ALTER TABLE t RENAME n TO id", kErrAlterTable},
      {"RENAME TABLE t u", kErrRenameTableTo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
    EXPECT_EQ(FieldNames(), (Strings{"id", "s", "n"})) << c.sql;
    EXPECT_EQ(Col("n"), (Strings{"10", "20", "300"})) << c.sql;
    EXPECT_EQ(Col("s"), (Strings{"one", "two", "<null>"})) << c.sql;
    std::vector<std::u16string> tables;
    Session()->GetTablesList(tables);
    EXPECT_EQ(tables, before) << c.sql;
  }
  // Nothing was left aside, and the primary key still holds.
  std::vector<std::u16string> tables;
  Session()->GetTablesList(tables);
  EXPECT_EQ(tables, before);
  EXPECT_NE(std::find(tables.begin(), tables.end(), u"t"), tables.end());
  EXPECT_TRUE(InsertRefused("(1, 'dup', 0)"));
}

TEST_P(SqlAlterTest, RenameTruncateAndRenameColumn) {
  Run("ALTER TABLE t RENAME COLUMN s TO label; ALTER TABLE t RENAME n TO amount");
  EXPECT_EQ(FieldNames(), (Strings{"id", "label", "amount"}));
  EXPECT_EQ(Col("label"), (Strings{"one", "two", "<null>"}));
  Run("ALTER TABLE t RENAME TO u");
  EXPECT_FALSE(Session()->TableExists(u"t"));
  Run("RENAME TABLE u TO r; RENAME r TO t");
  EXPECT_EQ(Col("amount"), (Strings{"10", "20", "300"}));
  Run("TRUNCATE TABLE t");
  EXPECT_EQ(Col("id"), Strings{});
  Run("INSERT INTO t VALUES (1, 'again', 1); TRUNCATE t");
  EXPECT_EQ(Col("id"), Strings{});
  EXPECT_EQ(CodeOf("TRUNCATE TABLE nosuch"), kErrTruncateTable);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SqlAlterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "memory" : "disk"; });

TEST_F(SqlTest, DataDefinitionOfATableInsideATransactionIsRefused) {
  Run("CREATE TABLE t (a INTEGER); START TRANSACTION");
  EXPECT_EQ(CodeOf("ALTER TABLE t ADD (b INTEGER)"), 20181);
  EXPECT_EQ(CodeOf("ALTER TABLE t RENAME a TO b"), 20179);
  EXPECT_EQ(CodeOf("RENAME TABLE t TO u"), 20181);
  Run("INSERT INTO t VALUES (1); TRUNCATE TABLE t; COMMIT");
  EXPECT_EQ(ColumnValues(*OpenTable(u"t"), 0), Strings{});
}

// The rebuild on its own: fields matched by object ID keep their values
// under a new name; a table another cursor has open is refused and kept.
TEST_F(SqlTest, RestructureMatchesFieldsByObjectIDThenName) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5)); INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  TORBFieldDefs fields;
  {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
    fields.Assign(cursor->FFieldDefs);
    EXPECT_NE(RaisedCode([&] {
                RestructureTable(FSession.get(), u"t", fields, TORBIndexDefs(), TORBConstraintDefs());
              }),
              0);
  }
  fields.GetDef(0)->SetName(std::u16string_view(u"renamed"));
  TORBFieldDef* added = fields.AddCreated();
  added->SetName(std::u16string_view(u"b2"));
  added->SetFieldDefDataType(aftString, 5);
  RestructureTable(FSession.get(), u"t", fields, TORBIndexDefs(), TORBConstraintDefs());
  std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
  EXPECT_EQ(ColumnValues(*cursor, 0), (Strings{"1", "2"}));
  EXPECT_EQ(ColumnValues(*cursor, 1), (Strings{"x", "y"}));
  EXPECT_EQ(ColumnValues(*cursor, 2), (Strings{"<null>", "<null>"}));
  std::vector<std::u16string> tables;
  FSession->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<std::u16string>{u"t"});
}

}  // namespace
}  // namespace orb::test
