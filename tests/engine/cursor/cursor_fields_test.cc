/*
 * Checks that field values round-trip through the cursor's current record buffer. Covered are
 * typed set and get calls, a post followed by a read, the raw field data form, string length
 * limits, zeroing of string tails in key buffers, field number range checks, projections with
 * aliases and copies between cursors. Each test creates the fixture's standard table and opens a
 * cursor on it before working on that cursor's buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/error_codes.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace orb::test {
namespace {

using FieldsTest = CursorTest;

TEST_F(FieldsTest, ValuesOfEachMainTypeSurviveAPostAndARead) {
  CreateStandardTable();
  TORBLocalCursor& c = Open();
  // Initialising the record first leaves every field null, so kGroup, which is never set, reads
  // back as null further down.
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  SetInt(c, kID, -123456);
  SetText(c, kName, "Grace Hopper");
  TORBVariant born(bftDate), score(bftDouble), active(bftLogical);
  born.SetAsORBDate(700123);
  score.SetAsDouble(-1.25e10);
  active.SetAsBoolean(true);
  c.SetFieldValue(born, kBorn, false);
  c.SetFieldValue(score, kScore, false);
  c.SetFieldValue(active, kActive, false);
  WriteMemo(c, kNote, std::string(5000, 'm') + "end", true);
  // The post reports failure through FErrorCode, which must be zero before the read-back means
  // anything.
  c.InternalPost(true);
  ASSERT_EQ(c.FErrorCode, 0);

  // Read back through a fresh buffer.
  std::memset(c.FCurrentRecordBuffer, 0, static_cast<size_t>(c.FRecordBufferSize));
  // The buffer was zeroed just above, so every value checked after this read comes from the stored
  // record and not from what was set before the post.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(GetInt(c, kID), -123456);
  EXPECT_EQ(GetText(c, kName), "Grace Hopper");
  TORBVariant v;
  c.GetFieldValue(v, kBorn, false);
  EXPECT_EQ(v.AsORBDate(), 700123);
  c.GetFieldValue(v, kScore, false);
  // Exact equality: the test expects the double to come back bit for bit.
  EXPECT_EQ(v.AsDouble(), -1.25e10);
  c.GetFieldValue(v, kActive, false);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(ReadMemo(c, kNote), std::string(5000, 'm') + "end");
  c.GetFieldValue(v, kGroup, false);
  EXPECT_TRUE(v.IsNull());

  // The framework's field data form.
  int32_t id = 0;
  // GetFieldData returns true and fills the target only for a non-null field; the null kGroup
  // gives false on the next line.
  EXPECT_TRUE(c.GetFieldData(kID, &id, c.FCurrentRecordBuffer));
  EXPECT_EQ(id, -123456);
  EXPECT_FALSE(c.GetFieldData(kGroup, &id, c.FCurrentRecordBuffer));
  const int32_t seven = 7;
  c.SetFieldData(kGroup, &seven, c.FCurrentRecordBuffer);
  EXPECT_EQ(GetInt(c, kGroup), 7);
  // A null data pointer makes the field null again.
  c.SetFieldData(kGroup, nullptr, c.FCurrentRecordBuffer);
  EXPECT_EQ(GetInt(c, kGroup), std::nullopt);
  // A null value sets the null flag.
  c.SetFieldValue(TORBVariant(bftSignedInt32), kID, false);
  EXPECT_EQ(GetInt(c, kID), std::nullopt);
}

TEST_F(FieldsTest, StringsLongerThanTheFieldRaiseAndNeverReadPastTheValue) {
  CreateStandardTable();
  TORBLocalCursor& c = Open();
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  const TORBFieldDef& name = *c.FFieldDefs.GetDef(kName);
  // The field's memory size minus one characters is the longest accepted value; the one byte left
  // over is what makes the next character too long.
  const std::string full(static_cast<size_t>(name.FMemoryDataSize) - 1, 'x');
  SetText(c, kName, full);
  EXPECT_EQ(GetText(c, kName), full);
  // One more character is refused, never cut; the field keeps its value.
  EXPECT_EQ(RaisedCode([&] { SetText(c, kName, full + "y"); }), kErrFieldValueTooLong);
  EXPECT_EQ(GetText(c, kName), full);
  // The neighbouring field is untouched.
  EXPECT_TRUE(CheckNullFlag(kBorn, c.FCurrentRecordBuffer));
  SetText(c, kName, "ab");
  EXPECT_EQ(GetText(c, kName), "ab");
  const uint8_t* data = c.FCurrentRecordBuffer + name.FMemoryOffset;
  // Every byte after the two written characters is zero, so no tail of the longer value stays
  // behind.
  for (int32_t i = 2; i < name.FMemoryDataSize; ++i) ASSERT_EQ(data[i], 0) << i;
}

TEST_F(FieldsTest, ClearStringFieldsGarbageZeroesTheTails) {
  CreateStandardTable();
  TORBLocalCursor& c = Open();
  uint8_t* key = c.AllocateKeyRecordBuffer();
  // A freshly initialised key buffer has its fields null, so the call below must zero the whole
  // field even though it is filled with 'z'.
  c.InternalInitKeyBuffer(key);
  const TORBFieldDef& name = *c.FFieldDefs.GetDef(kName);
  uint8_t* data = key + name.FMemoryOffset;
  std::memset(data, 'z', static_cast<size_t>(name.FMemoryDataSize));
  c.ClearStringFieldsGarbage(key);  // null: all zero
  for (int32_t i = 0; i < name.FMemoryDataSize; ++i) ASSERT_EQ(data[i], 0) << i;
  std::memset(data, 'z', static_cast<size_t>(name.FMemoryDataSize));
  // Four bytes copy "abc" with its terminator and leave the remaining 'z' bytes after it.
  std::memcpy(data, "abc", 4);
  // Clearing the null flag makes the field count as a value, so the string is kept and only the
  // bytes past its terminator are zeroed.
  SetNullFlag(false, kName, key);
  c.ClearStringFieldsGarbage(key);
  EXPECT_STREQ(reinterpret_cast<const char*>(data), "abc");
  for (int32_t i = 3; i < name.FMemoryDataSize; ++i) ASSERT_EQ(data[i], 0) << i;
  c.FreeKeyRecordBuffer(key);
}

TEST_F(FieldsTest, FieldNumbersOutOfRangeRaiseTheirCodes) {
  CreateStandardTable();
  TORBLocalCursor& c = Open();
  uint8_t* b = c.FCurrentRecordBuffer;
  TORBVariant v(bftSignedInt32);
  int32_t scratch = 0;
  // Each case names a call, the call itself and the code it must raise; with 7 fields, numbers 7
  // and 9 are past the end and -1 is below the start.
  struct Case {
    const char* What;
    std::function<void()> Call;
    int32_t Code;
  };
  const std::vector<Case> cases{
      {"get data", [&] { c.GetFieldData(7, &scratch, b); }, kErrGetFieldDataNo},
      {"set data", [&] { c.SetFieldData(-1, &scratch, b); }, kErrSetFieldDataNo},
      {"get value", [&] { c.GetFieldValue(v, 7, false); }, kErrGetFieldValueNo},
      {"get value direct", [&] { c.GetFieldValue(v, 7, true); }, kErrGetFieldValueDirectNo},
      {"set value direct", [&] { c.SetFieldValue(v, 7, true); }, kErrSetFieldValueDirectNo},
      {"set value", [&] { c.SetFieldValue(v, 7, false); }, kErrSetFieldValueNo},
      {"copy source", [&] { c.CopyFieldValue(9, false, 0, c); }, kErrCopyFieldSourceNo},
      {"copy destination", [&] { c.CopyFieldValue(0, false, 9, c); }, kErrCopyFieldDestNo},
      {"blob open", [&] { c.InternalCreateBlobStream(false, false, 7, bomRead, false); }, kErrBLOBOpenFieldNo},
  };
  for (const Case& k : cases) EXPECT_EQ(RaisedCode(k.Call), k.Code) << k.What;
  // The message carries the requested number and the field count.
  EXPECT_EQ(RaisedMessage([&] { c.GetFieldValue(v, 7, false); }),
            "Invalid field number - FieldNo = 7, FieldCount = 7 - Native error: 10317");
}

TEST_F(FieldsTest, ProjectionShowsNamedFieldsUnderAliases) {
  CreateStandardTable();
  TORBLocalCursor& c = Open();
  InsertRows(c, FiveRows());
  // Equal aliases are made distinct: the second "a" becomes "a_1", and an empty alias keeps the
  // field's own name.
  c.ApplyProjection({u"NAME", u"ID", u"GRP"}, {u"a", u"a", u""});
  ASSERT_EQ(c.VisibleFieldCount(), 3);
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(0)->GetName(), "a");
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(1)->GetName(), "a_1");
  EXPECT_EQ(c.FVisibleFieldDefs.GetDef(2)->GetName(), "GRP");
  // The search goes through the alias "a_1", which stands for ID, looking for the value 4.
  ASSERT_TRUE(c.Locate(u"a_1", {[] {
                         TORBVariant v(bftSignedInt32);
                         v.SetAsInteger(4);
                         return v;
                       }()},
                       false, false));
  TORBVariant v;
  c.GetFieldValue(v, 0, false);
  EXPECT_EQ(v.AsAnsiString(), "bob");
  // With direct access, field 0 is the physical first field, ID, rather than the first visible
  // field, NAME.
  c.GetFieldValue(v, 0, true);
  EXPECT_EQ(v.AsInteger(), 4) << "direct access uses physical numbers";
  // A filter names visible or physical fields.
  c.ActivateFilters(u"a = 'erin' OR NAME = 'dave'", false, false);
  EXPECT_EQ(c.GetRecordCount(), 2);
  c.DeactivateFilters();

  // A failed projection is refused for name and alias lists of different length, for an empty list
  // and for an unknown field.
  EXPECT_EQ(RaisedCode([&] { c.ApplyProjection({u"ID"}, {}); }), kErrProjectionLengths);
  EXPECT_EQ(RaisedCode([&] { c.ApplyProjection({}, {}); }), kErrProjectionEmpty);
  EXPECT_EQ(RaisedCode([&] { c.ApplyProjection({u"NOPE"}, {u""}); }), kErrProjectionField);
  EXPECT_EQ(c.VisibleFieldCount(), 3) << "a failed projection changes nothing";
}

TEST_F(FieldsTest, CopyFieldValueBetweenCursorsCopiesValuesNullsAndMemos) {
  CreateStandardTable();
  TORBLocalCursor& source = Open();
  InsertRows(source, {{1, "ann", 5, true, "memo text", 3}});
  ASSERT_TRUE(MoveToID(source, 1));
  TORBLocalCursor& dest = Open();
  dest.InternalInitRecord(dest.FCurrentRecordBuffer, true);
  // The source row sets no kBorn value, so a null is what gets copied to the destination.
  for (int32_t f : {kID, kName, kScore, kNote, kBorn}) source.CopyFieldValue(f, false, f, dest);
  // A different type goes through a value.
  source.CopyFieldValue(kID, false, kGroup, dest);
  EXPECT_EQ(GetInt(dest, kID), 1);
  EXPECT_EQ(GetText(dest, kName), "ann");
  EXPECT_EQ(GetInt(dest, kGroup), 1);
  TORBVariant v;
  dest.GetFieldValue(v, kBorn, false);
  EXPECT_TRUE(v.IsNull());
  // The memo is checked only after the post and a fresh read.
  dest.InternalPost(true);
  ASSERT_EQ(dest.FErrorCode, 0);
  ASSERT_TRUE(MoveToID(dest, 1));
  ASSERT_EQ(dest.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(ReadMemo(dest, kNote), "memo text");
}

}  // namespace
}  // namespace orb::test
