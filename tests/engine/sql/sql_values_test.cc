/*
 * Runs SQL on the shared fixture and reads the stored rows back to check how values are kept.
 * Integers and strings that overflow their field raise instead of being cut, and the row stays as
 * it was. Memo, wide memo and BLOB fields take whole values and their defaults. Data definition
 * inside an open transaction is refused with the listed codes. Col reads a column through a raw
 * cursor, so each test can compare stored rows with plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/field_value.h"
#include "tests/engine/sql/sql_fixture.h"

namespace orb::test {
namespace {

using Strings = std::vector<std::string>;

// Col turns each stored value into a string: NULL becomes "<null>", a BLOB-typed value becomes its
// raw bytes, and anything else goes through AsAnsiString.
class SqlValuesTest : public SqlTest {
 protected:
  // Every row's field `field_no` with memos and BLOBs read whole.
  Strings Col(int32_t field_no, const std::u16string& table = u"t") {
    std::unique_ptr<TORBLocalCursor> cursor = OpenTable(table);
    uint8_t* buffer = cursor->AllocateRecordBuffer();
    // The cursor fetches rows into whichever buffer is current, so it must be set before the scan
    // and freed once the scan ends.
    cursor->FCurrentRecordBuffer = buffer;
    Strings values;
    cursor->InternalFirst();
    // InternalFirst readies the scan so that the first grmNext fetch returns the first row, and
    // the loop stops at the first result other than grrOK.
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      // GetFieldValueWithBlobs gives the full contents of memo and BLOB fields.
      const TORBVariant v = GetFieldValueWithBlobs(*cursor, field_no);
      if (v.IsNull())
        values.push_back("<null>");
      else if (v.DataType() == bftBlob)
        values.emplace_back(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
      else
        values.push_back(v.AsAnsiString());
    }
    cursor->FreeRecordBuffer(buffer);
    return values;
  }
};

// Nothing is cut: a number outside its integer field and a string longer
// than its field are refused by INSERT and UPDATE alike.
TEST_F(SqlValuesTest, ValuesThatDoNotFitTheirFieldRaise) {
  // There is one field per integer width and string kind, so each case below overflows exactly one
  // of them while the others get in-range values.
  Run("CREATE TABLE t (i INTEGER, s SMALLINT, b BYTE, w WORD, v VARCHAR(3), c CHAR(2), n WIDEVARCHAR(2), l LARGEINT)");
  struct Case {
    std::string values;
    int32_t code;
  };
  // A quoted string that reads as a number is range-checked after conversion, as in the
  // '9999999999' case.
  const std::vector<Case> cases = {
      {"(2147483648, 0, 0, 0, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"(-2147483649, 0, 0, 0, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"(0, 32768, 0, 0, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"(0, 0, 256, 0, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"(0, 0, -1, 0, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"(0, 0, 0, 65536, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"('9999999999', 0, 0, 0, '', '', '', 0)", kErrFieldValueOutOfRange},
      {"(0, 0, 0, 0, 'abcd', '', '', 0)", kErrFieldValueTooLong},
      {"(0, 0, 0, 0, '', 'abc', '', 0)", kErrFieldValueTooLong},
      {"(0, 0, 0, 0, '', '', 'abc', 0)", kErrFieldValueTooLong},
  };
  // Each case must fail; a row that got in would spoil the single-row columns checked below.
  for (const Case& c : cases) EXPECT_EQ(CodeOf("INSERT INTO t VALUES " + c.values), c.code) << c.values;
  // These are the limits themselves: the largest INTEGER, the smallest SMALLINT, the largest BYTE
  // and WORD, and strings that fill their fields exactly.
  EXPECT_EQ(Run("INSERT INTO t VALUES (2147483647, -32768, 255, 65535, 'abc', 'ab', 'xy', 9223372036854775807)"), 1);
  EXPECT_EQ(Col(0), Strings{"2147483647"});
  EXPECT_EQ(Col(4), Strings{"abc"});
  EXPECT_EQ(Col(7), Strings{"9223372036854775807"});
  // Both updates overflow INTEGER: the LARGEINT maximum does not fit in it, and neither does
  // 2147483647 + 1.
  EXPECT_EQ(CodeOf("UPDATE t SET i = l"), kErrFieldValueOutOfRange);
  EXPECT_EQ(CodeOf("UPDATE t SET i = i + 1"), kErrFieldValueOutOfRange);
  // v already holds 'abc' in VARCHAR(3), so appending 'd' makes four characters.
  EXPECT_EQ(CodeOf("UPDATE t SET v = v || 'd'"), kErrFieldValueTooLong);
  // The three failed updates left the row as it was inserted.
  EXPECT_EQ(Col(0), Strings{"2147483647"});
  EXPECT_EQ(Col(4), Strings{"abc"});
}

TEST_F(SqlValuesTest, MemoWideMemoAndBlobValuesGoInWhole) {
  Run("CREATE TABLE t (id INTEGER, m MEMO, w WIDEMEMO, b BLOB, d MEMO DEFAULT 'none')");
  const std::string long_text(20000, 'x');
  // The statement text is UTF-8. The plain memo reads back in the code page, one byte per
  // character, and the wide memo reads back as UTF-16.
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'caf\xC3\xA9', 'wide \xE2\x82\xAC', 'bytes', 'given'), "
                "(2, NULL, NULL, NULL, NULL), (3, '" + long_text + "', '', '', NULL)"),
            3);
  // Only id is given, so m, w and b stay NULL and d takes its default 'none'.
  Run("INSERT INTO t (id) VALUES (4)");
  EXPECT_TRUE(Col(1) == (Strings{"caf\xE9", "<null>", long_text, "<null>"}));
  // The wide memo keeps a character the code page has no place for.
  std::unique_ptr<TORBLocalCursor> cursor = OpenTable(u"t");
  uint8_t* buffer = cursor->AllocateRecordBuffer();
  cursor->FCurrentRecordBuffer = buffer;
  cursor->InternalFirst();
  ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(GetFieldValueWithBlobs(*cursor, 2).AsWideString(), u"wide \u20AC");
  cursor->FreeRecordBuffer(buffer);
  cursor.reset();
  EXPECT_EQ(Col(3), (Strings{"bytes", "<null>", "<null>", "<null>"}));
  // The default fills only the memo the statement leaves out.
  EXPECT_EQ(Col(4), (Strings{"given", "<null>", "<null>", "none"}));
  // A memo keeps the code page's characters only.
  EXPECT_EQ(CodeOf("INSERT INTO t (id, m) VALUES (5, '\xCE\xA9')"), kErrBlobTextCodePage);
  // Text bound for a BLOB field goes through the same code page check, so it fails with the same
  // code.
  EXPECT_EQ(CodeOf("INSERT INTO t (id, b) VALUES (5, '\xCE\xA9')"), kErrBlobTextCodePage);
  // 'new ' || id joins a number to text, and b = NULL clears row 1's value, the only non-NULL
  // BLOB.
  EXPECT_EQ(Run("UPDATE t SET m = 'new ' || id, b = NULL WHERE id <= 2"), 2);
  EXPECT_TRUE(Col(1) == (Strings{"new 1", "new 2", long_text, "<null>"}));
  EXPECT_EQ(Col(3), (Strings{"<null>", "<null>", "<null>", "<null>"}));
}

TEST_F(SqlValuesTest, DataDefinitionInsideATransactionIsRefusedAsTheTableComponentRefusesIt) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Run("START TRANSACTION");
  struct Case {
    std::string sql;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE u (a INTEGER)", 20182},
      {"DROP TABLE t", 20183},
      {"CREATE INDEX ia ON t (a)", 20175},
  };
  // The codes are compared as plain numbers.
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.sql), c.code) << c.sql;
  // ROLLBACK ends the first transaction so the index can be created outside one; DROP INDEX is
  // then tried inside a second transaction.
  Run("ROLLBACK");
  Run("CREATE INDEX ia ON t (a); START TRANSACTION");
  EXPECT_EQ(CodeOf("DROP INDEX t.ia"), 20177);
  Run("COMMIT");
  // The refused DROP TABLE left t in place through the commit.
  EXPECT_TRUE(FSession->TableExists(u"t"));
}

}  // namespace
}  // namespace orb::test
