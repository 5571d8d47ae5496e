// Arithmetic of expressions: nulls, 64-bit integers, date and time ranges,
// and agreement between the type a node reports and the value it gives.

#include <gtest/gtest.h>

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/expr/expression.h"
#include "tests/engine/expr/expression_test_util.h"
#include "tests/support/raised.h"

namespace orb {
namespace {

using test::EvalText;
using test::EvalTyped;
using test::RaisedCode;
using test::TestRow;

// One expression text and the text the helper in use returns for it. That is the bare value for
// EvalText, or the type name followed by the value for EvalTyped.
struct Case {
  const char* text;
  const char* expected;
};

// Expression text paired with the native error code its evaluation must raise.
struct ErrorCase {
  const char* text;
  int32_t code;
};

// A row with narrow unsigned and signed columns.
TestRow NarrowRow() {
  // The row's columns are 8-, 16- and 32-bit kinds, so tests can check that arithmetic on them is
  // widened to 64 bits. The columns n and imax are plain integers.
  TestRow row;
  // The generic lambda picks a setter at compile time from the size of v. For 1- and 2-byte
  // values, the field type then decides between the unsigned and the signed setter. Any other size
  // is stored as a 32-bit unsigned value.
  auto add = [&row](const char* name, TORBAdvancedFieldType type, auto v) {
    TORBVariant value(AdvancedFieldTypeToBaseFieldType(type));
    if constexpr (sizeof(v) == 1) {
      if (type == aftByte) value.SetAsByte(static_cast<uint8_t>(v)); else value.SetAsShortint(static_cast<int8_t>(v));
    } else if constexpr (sizeof(v) == 2) {
      if (type == aftWord) value.SetAsWord(static_cast<uint16_t>(v)); else value.SetAsSmallint(static_cast<int16_t>(v));
    } else {
      value.SetAsCardinal(static_cast<uint32_t>(v));
    }
    row.Add(name, type, value);
  };
  // Each call passes a literal of an exact width, so sizeof(v) matches the width of the column
  // being added.
  add("b10", aftByte, uint8_t{10});
  add("b200", aftByte, uint8_t{200});
  add("w1", aftWord, uint16_t{1});
  add("w60000", aftWord, uint16_t{60000});
  add("s30000", aftSmallint, int16_t{30000});
  add("t_min", aftShortint, int8_t{-128});
  // 4000000000 does not fit a signed 32-bit integer, so sums of this column test widening from
  // unsigned 32 bits.
  add("c4g", aftCardinal, uint32_t{4000000000u});
  row.AddInt("n", 5);
  row.AddInt("imax", 2147483647);
  return row;
}

// Each case runs through EvalText and the printed result is compared. An exception becomes a
// failure for that case only, so the loop still checks the remaining cases.
void ExpectTexts(const Case* begin, const Case* end, TORBFieldResolver* row = nullptr) {
  for (const Case* c = begin; c != end; ++c) {
    try {
      EXPECT_EQ(EvalText(c->text, row), c->expected) << c->text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c->text << ": " << e.what();
    }
  }
}

// Same loop as ExpectTexts but through EvalTyped, whose text also names the result type, so both
// value and kind are checked.
void ExpectTyped(const Case* begin, const Case* end, TORBFieldResolver* row = nullptr) {
  for (const Case* c = begin; c != end; ++c) {
    try {
      EXPECT_EQ(EvalTyped(c->text, row), c->expected) << c->text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c->text << ": " << e.what();
    }
  }
}

// Each case must raise, and the code RaisedCode reports for the evaluation is compared with the
// expected native error code.
void ExpectCodes(const ErrorCase* begin, const ErrorCase* end, TORBFieldResolver* row = nullptr) {
  for (const ErrorCase* c = begin; c != end; ++c) {
    EXPECT_EQ(RaisedCode([&] { EvalText(c->text, row); }), c->code) << c->text;
  }
}

// NULL is a literal of every type: any arithmetic with it is null, while a
// concatenation still skips it.
TEST(ArithmeticRulesTest, NullIsNullInEveryOperator) {
  TestRow row = NarrowRow();
  // IS NULL and COALESCE see the null sum as a real null, which is why those two rows give True
  // and 7.
  const Case cases[] = {
      {"1 + NULL", "NULL"},
      {"NULL + 1", "NULL"},
      {"2 * NULL", "NULL"},
      {"NULL * 2", "NULL"},
      {"2 - NULL", "NULL"},
      {"2 / NULL", "NULL"},
      {"-NULL", "NULL"},
      {"1 + 2 * NULL", "NULL"},
      {"(1 + NULL) * 3", "NULL"},
      {"1.5 + NULL", "NULL"},
      {"n - NULL", "NULL"},
      {"ABS(NULL)", "NULL"},
      {"SQR(NULL)", "NULL"},
      {"DATE '2024-01-01' + NULL", "NULL"},
      {"DATE '2024-01-01' - NULL", "NULL"},
      {"TIMESTAMP '2024-01-01 10:00:00' + NULL", "NULL"},
      {"TIME '10:00:00' - NULL", "NULL"},
      {"1 + NULL IS NULL", "True"},
      {"COALESCE(1 + NULL, 7)", "7"},
      {"'a' || NULL || 'b'", "ab"},
      {"NULL || 'b'", "b"},
  };
  ExpectTexts(std::begin(cases), std::end(cases), &row);
}

// Integer arithmetic is done and typed in 64 bits whatever the operand
// kinds; only a result beyond 64 bits overflows.
TEST(ArithmeticRulesTest, IntegersMeetIn64Bits) {
  TestRow row = NarrowRow();
  // Worked edges: 2147483646 + 2 passes the 32-bit maximum and is kept as 2147483648, and 65536 *
  // 65536 gives 4294967296, that is 2^32. Integer division truncates toward zero, so -7 / 2 is -3,
  // while FLOOR(-2.5) goes down to -3.
  const Case cases[] = {
      {"1 + 2 * 3", "LARGEINT 7"},
      {"2147483646 + 2", "LARGEINT 2147483648"},
      {"2147483647 + 2147483647", "LARGEINT 4294967294"},
      {"imax + 1", "LARGEINT 2147483648"},
      {"-2147483646 - 10", "LARGEINT -2147483656"},
      {"65536 * 65536", "LARGEINT 4294967296"},
      {"-(-2147483646 - 2)", "LARGEINT 2147483648"},
      {"SQR(100000)", "LARGEINT 10000000000"},
      {"SQR(-3)", "LARGEINT 9"},
      {"s30000 * s30000", "LARGEINT 900000000"},
      {"s30000 + s30000", "LARGEINT 60000"},
      {"ABS(t_min)", "LARGEINT 128"},
      {"-t_min", "LARGEINT 128"},
      {"ABS(-5)", "LARGEINT 5"},
      {"c4g + c4g", "LARGEINT 8000000000"},
      {"7 / 2", "LARGEINT 3"},
      {"-7 / 2", "LARGEINT -3"},
      {"ROUND(2.5)", "LARGEINT 2"},
      {"CEIL(2.1)", "LARGEINT 3"},
      {"FLOOR(-2.5)", "LARGEINT -3"},
      {"SIGN(-3.5)", "LARGEINT -1"},
      {"RAND(1)", "LARGEINT 0"},
      // Floats, strings and logical values keep their own rules.
      {"2 * 1.5", "FLOAT 3"},
      {"ABS(-2.5)", "FLOAT 2.5"},
      {"SQR(1.5)", "FLOAT 2.25"},
      {"'a' + 'b'", "STRING ab"},
      {"9223372036854775807 - 1", "LARGEINT 9223372036854775806"},
  };
  ExpectTyped(std::begin(cases), std::end(cases), &row);
  // Each row lands just past 2^63 - 1. SQR(4294967296) is 2^64, 3037000500 squared is just above
  // 9223372036854775807, and negating or taking ABS of -2^63 has no positive counterpart. Dividing
  // -2^63 by -1 raises the same code as 1 / 0.
  const ErrorCase errors[] = {
      {"9223372036854775807 + 1", kErrNumericOverflow},
      {"-9223372036854775807 - 2", kErrNumericOverflow},
      {"SQR(4294967296)", kErrNumericOverflow},
      {"3037000500 * 3037000500", kErrNumericOverflow},
      {"ABS(-9223372036854775807 - 1)", kErrNumericOverflow},
      {"-(-9223372036854775807 - 1)", kErrNumericOverflow},
      {"(-9223372036854775807 - 1) / -1", 30128},
      {"1 / 0", 30128},
  };
  ExpectCodes(std::begin(errors), std::end(errors), &row);
}

// Differences of unsigned values go below zero instead of failing.
TEST(ArithmeticRulesTest, UnsignedDifferencesAreSigned) {
  TestRow row = NarrowRow();
  // b10 - b200 is 10 - 200 = -190, not the byte wrap 66, because the unsigned operands are widened
  // to signed 64 bits before subtracting.
  const Case cases[] = {
      {"EXTRACT(YEAR FROM DATE '2000-01-01') - EXTRACT(YEAR FROM DATE '2024-01-01')", "LARGEINT -24"},
      {"b10 - b200", "LARGEINT -190"},
      {"b10 - b10 - b10", "LARGEINT -10"},
      {"w1 - w60000", "LARGEINT -59999"},
      {"-b200", "LARGEINT -200"},
      {"-w60000 + w1", "LARGEINT -59999"},
      {"0 - c4g", "LARGEINT -4000000000"},
      {"b10 * -1", "LARGEINT -10"},
  };
  ExpectTyped(std::begin(cases), std::end(cases), &row);
}

// The type an expression reports is the kind of every value it gives, so
// a result column holds exactly what was computed.
TEST(ArithmeticRulesTest, ReportedTypeMatchesTheValue) {
  TestRow row = NarrowRow();
  // The texts mix narrow columns, negation, rounding functions, floats and date or time operands,
  // and each must report the kind of value it actually returns.
  const char* texts[] = {
      "-b200",         "b10 - b200",      "w1 - w60000",      "-w60000",         "b10 + 1",
      "s30000 * 2",    "-t_min",          "ABS(t_min)",       "ABS(b200)",       "SQR(b200)",
      "SQR(s30000)",   "n + 1",           "n / 2",            "-n",              "c4g * 2",
      "CEIL(2.1)",     "CEIL(3e9)",       "FLOOR(n)",         "ROUND(2.5)",      "ROUND(n)",
      "SIGN(n)",       "RAND(3)",         "ABS(-2.5)",        "n + 1.5",         "SQR(1.5)",
      "DATE '2024-01-01' + b10",          "TIME '10:00:00' + n",                 "-(n + b10)",
      "EXTRACT(YEAR FROM DATE '2000-01-01') - EXTRACT(YEAR FROM DATE '2024-01-01')",
  };
  // Each text is parsed and bound to the row. The base type mapped from GetDataType is then
  // compared, through BftToStr, with the type of the value GetValue returns.
  for (const char* text : texts) {
    try {
      TORBExpression e;
      e.ParseForCondition(Utf8ToWide(text));
      e.AssignResolver(&row);
      const TORBBaseFieldType reported = AdvancedFieldTypeToBaseFieldType(e.GetDataType());
      const TORBBaseFieldType given = e.GetValue().DataType();
      EXPECT_EQ(BftToStr(reported), BftToStr(given)) << text;
    } catch (const std::exception& ex) {
      ADD_FAILURE() << text << ": " << ex.what();
    }
  }
}

// A 64-bit result written into a narrower kind goes through the ordinary
// conversion, which narrows (as any integer written into a smaller kind).
TEST(ArithmeticRulesTest, WideResultsConvertIntoNarrowKinds) {
  TestRow row = NarrowRow();
  // b10 + b200 gives the 64-bit value 210, which fits a 16-bit signed kind unchanged.
  TORBVariant small(bftSignedInt16);
  small.SetDataValue(test::Eval("b10 + b200", &row).Data(), -1, bftSignedInt64);
  EXPECT_EQ(small.DataType(), bftSignedInt16);
  EXPECT_EQ(small.AsSmallint(), 210);
  TORBVariant narrow = test::Eval("b10 - b200", &row);
  // Casting -190 from 64 to 32 bits keeps the value because it is within range.
  narrow.Cast(bftSignedInt32);
  EXPECT_EQ(narrow.AsInteger(), -190);
  // Past the narrow kind's range the conversion keeps the low-order bits.
  TORBVariant byte(bftUnsignedInt8);
  // 200 + 200 = 400 is written into an 8-bit unsigned kind, and 400 - 256 = 144 is what the low 8
  // bits hold.
  byte.SetDataValue(test::Eval("b200 + b200", &row).Data(), -1, bftSignedInt64);
  EXPECT_EQ(byte.AsByte(), 144);
}

// Fractions of a day split with floor, so a negative number of days is
// the same moment both ways.
TEST(ArithmeticRulesTest, NegativeDayFractions) {
  // Worked: -1.25 days floors to day -2 plus 0.75 of a day (18:00), so both casts back give -1.25
  // and the integer cast gives -2. Adding -1.25 to 12:00 moves back 30 hours, to 06:00 the day
  // before. A result at midnight prints only the date, as the + -0.5 row shows.
  const Case cases[] = {
      {"TIMESTAMP '2024-03-05 12:00:00' + CAST(-1.25 AS FLOAT)", "2024-03-04 06:00:00"},
      {"TIMESTAMP '2024-03-05 12:00:00' + -0.5", "2024-03-05"},
      {"TIMESTAMP '2024-03-05 12:00:00' - 1.25", "2024-03-04 06:00:00"},
      {"TIMESTAMP '2024-03-05 12:00:00' + 0.25", "2024-03-05 18:00:00"},
      {"CAST(CAST(-1.25 AS TIMESTAMP) AS FLOAT)", "-1.25"},
      {"CAST(CAST(-0.75 AS TIMESTAMP) AS FLOAT)", "-0.75"},
      {"CAST(CAST(739000.1 AS TIMESTAMP) AS FLOAT)", "739000.1"},
      {"CAST(CAST(-1.25 AS TIMESTAMP) AS INTEGER)", "-2"},
      {"CAST(CAST(-1.25 AS DATE) AS INTEGER)", "-2"},
      {"CAST(TIMESTAMP '2024-03-05 06:00:00' AS FLOAT) - CAST(DATE '2024-03-05' AS FLOAT)", "0.25"},
  };
  ExpectTexts(std::begin(cases), std::end(cases));
}

// Times stay within one day: sums and differences wrap around midnight,
// and so do numbers taken as times.
TEST(ArithmeticRulesTest, TimesStayWithinTheDay) {
  // Times are milliseconds taken modulo 86400000. 23:00 + 02:00 is 90000000, which less one day is
  // 3600000. 01:00 - 02:00 is -3600000, which plus a day is 82800000. 4000000000 leaves 25600000
  // after 46 whole days. The TIME '00:00:00' - 1 row shows that an integer operand counts
  // milliseconds.
  const Case cases[] = {
      {"TIME '23:00:00' + TIME '02:00:00' = TIME '01:00:00'", "True"},
      {"CAST(TIME '23:00:00' + TIME '02:00:00' AS INTEGER)", "3600000"},
      {"CAST(TIME '01:00:00' - TIME '02:00:00' AS INTEGER)", "82800000"},
      {"TIME '01:00:00' - TIME '02:00:00' = TIME '23:00:00'", "True"},
      {"CAST(TIME '00:00:00' - 1 AS INTEGER)", "86399999"},
      {"CAST(TIME '12:00:00' + TIME '12:00:00' + TIME '12:00:00' AS INTEGER)", "43200000"},
      {"CAST(CAST(90000000 AS TIME) AS INTEGER)", "3600000"},
      {"CAST(CAST(-1 AS TIME) AS INTEGER)", "86399999"},
      {"CAST(CAST(CAST(-1 AS SMALLINT) AS TIME) AS INTEGER)", "86399999"},
      {"CAST(CAST(CAST(4000000000 AS CARDINAL) AS TIME) AS INTEGER)", "25600000"},
      {"CAST(CAST(9000000000000 AS TIME) AS INTEGER)", "57600000"},
      {"CAST(TIME '10:00:00' AS INTEGER)", "36000000"},
  };
  ExpectTexts(std::begin(cases), std::end(cases));
}

// Dates made by arithmetic stay within 0001-01-01 to 9999-12-31; a day
// count is never cut to 32 bits.
TEST(ArithmeticRulesTest, DatesStayWithinTheCalendar) {
  // (3000000000 - 2999999999) is computed in 64 bits as 1. Timestamps two hours apart on one day
  // differ by 0 whole days as an integer, but keep their hours when cast to TIME.
  const Case cases[] = {
      {"DATE '9999-12-30' + 1", "9999-12-31"},
      {"DATE '0001-01-02' - 1", "0001-01-01"},
      {"DATE '2000-01-01' + 0", "2000-01-01"},
      {"DATE '2000-01-01' + (3000000000 - 2999999999)", "2000-01-02"},
      {"TIMESTAMP '9999-12-31 22:00:00' + TIME '01:59:59'", "9999-12-31 23:59:59"},
      // The difference of two dates counts days and may be 0.
      {"CAST(DATE '2024-01-31' - DATE '2024-01-01' AS INTEGER)", "30"},
      {"CAST(DATE '2024-01-01' - DATE '2024-01-01' AS INTEGER)", "0"},
      {"CAST(TIMESTAMP '2024-03-05 12:00:00' - TIMESTAMP '2024-03-05 10:00:00' AS INTEGER)", "0"},
      {"CAST(TIMESTAMP '2024-03-05 12:00:00' - TIMESTAMP '2024-03-05 10:00:00' AS TIME) = TIME '02:00:00'",
       "True"},
      {"CAST(TIMESTAMP '2024-03-06 12:00:00' - DATE '2024-03-05' AS INTEGER)", "1"},
  };
  ExpectTexts(std::begin(cases), std::end(cases));
  // Were a day count cut to 32 bits, 4294967296 = 2^32 would become 0 and leave the date
  // unchanged; instead it is rejected. Adding a huge float, crossing 9999-12-31 or 0001-01-01, or
  // subtracting a later date from an earlier one all raise the same range error. A CAST of an
  // out-of-range number to a date raises a different code.
  const ErrorCase errors[] = {
      {"DATE '2000-01-01' + 4294967296", kErrDateArithmeticRange},
      {"DATE '2000-01-01' + 9223372036854775807", kErrDateArithmeticRange},
      {"DATE '2000-01-01' - 9223372036854775807 - 9223372036854775807", kErrDateArithmeticRange},
      {"DATE '2000-01-01' + 1e300", kErrDateArithmeticRange},
      {"DATE '9999-12-31' + 1", kErrDateArithmeticRange},
      {"EXTRACT(YEAR FROM DATE '9999-12-31' + 1)", kErrDateArithmeticRange},
      {"DATE '0001-01-01' - 1", kErrDateArithmeticRange},
      {"DATE '2000-01-01' - DATE '2024-01-01'", kErrDateArithmeticRange},
      {"TIMESTAMP '9999-12-31 23:00:00' + TIME '02:00:00'", kErrDateArithmeticRange},
      {"TIMESTAMP '0001-01-01 01:00:00' - TIME '02:00:00'", kErrDateArithmeticRange},
      {"TIMESTAMP '2000-01-01 00:00:00' + 4294967296", kErrDateArithmeticRange},
      {"TIMESTAMP '2000-01-01 00:00:00' - CAST(4294967296.5 AS FLOAT)", kErrDateArithmeticRange},
      {"CAST(4294967296 AS DATE)", 30051},
      {"CAST(CAST(4294967296 AS FLOAT) AS TIMESTAMP)", 30051},
  };
  ExpectCodes(std::begin(errors), std::end(errors));
}

// With partial keys a constant ending in '*' is a prefix; a lone '*' is the
// empty prefix and so matches every row, a null one too.
TEST(ArithmeticRulesTest, LoneStarMatchesEveryRow) {
  // A filter text, with its expected result for a row holding 'abc' and for a row whose column is
  // null.
  struct FilterCase {
    const char* filter;
    bool with_text;
    bool with_null;
  };
  // '*' matches under = and >= but not under <> or >, and 'ab*' matches 'abc' but not the null
  // row.
  const FilterCase cases[] = {
      {"name = '*'", true, true},
      {"'*' = name", true, true},
      {"name <> '*'", false, false},
      {"name >= '*'", true, true},
      {"name > '*'", false, false},
      {"name = 'ab*'", true, false},
      {"name = 'x*'", false, false},
  };
  // Each filter is tried against both rows. The last ParseForFilter argument turns partial keys
  // on, so a constant ending in '*' compares as a prefix.
  for (const FilterCase& c : cases) {
    for (bool null_row : {false, true}) {
      TestRow row;
      if (null_row) {
        row.AddNull("name", aftString, 10);
      } else {
        row.AddString("name", "abc");
      }
      TORBExpression e;
      e.ParseForFilter(&row, Utf8ToWide(c.filter), false, true);
      EXPECT_EQ(e.GetResult(), null_row ? c.with_null : c.with_text) << c.filter << (null_row ? " (null)" : "");
    }
  }
}

// A size is only accepted for the types that have one.
TEST(ArithmeticRulesTest, CastSizeOnlyForSizedTypes) {
  // These three types take no size, so writing one is a parse error.
  const ErrorCase errors[] = {
      {"CAST(1 AS INTEGER(5))", 30466},
      {"CAST(1.5 AS FLOAT(3))", 30466},
      {"CAST('2024-01-01' AS DATE(10))", 30466},
  };
  ExpectCodes(std::begin(errors), std::end(errors));
  // The message quotes the type name as written, here in lower case.
  EXPECT_EQ(test::RaisedMessage([] { EvalText("CAST(1 AS integer(5))"); }), "Unsupported data type 'integer' - Native error: 30466");
  // A size on a string type truncates: 'abcdef' AS VARCHAR(2) gives ab, and 12345 is turned into
  // text before being cut to 12.
  const Case cases[] = {
      {"CAST('abcdef' AS VARCHAR(2))", "STRING ab"},
      {"CAST('abcdef' AS CHAR(3))", "CHAR abc"},
      {"CAST(12345 AS WIDESTRING(2))", "WIDESTRING 12"},
      {"CAST(1 AS INTEGER)", "INTEGER 1"},
  };
  ExpectTyped(std::begin(cases), std::end(cases));
}

// CAST takes the same common type names as data definition.
TEST(ArithmeticRulesTest, CastTakesTheCommonTypeNames) {
  // INT truncates 7.9 to 7, and BIGINT keeps -7 * 3000000000 in 64 bits. REAL and DOUBLE PRECISION
  // make 7 / 2 the float 3.5, NUMERIC and DECIMAL keep fractions, and TEXT is a string type usable
  // with ||.
  const Case cases[] = {
      {"CAST(7.9 AS INT)", "7"},
      {"CAST(-7 AS BIGINT) * 3000000000", "-21000000000"},
      {"CAST(7 AS REAL) / 2", "3.5"},
      {"CAST(7 AS DOUBLE PRECISION) / 2", "3.5"},
      {"CAST('2.25' AS NUMERIC(10,2)) * 2", "4.5"},
      {"CAST(1.5 AS DECIMAL(5)) + 1", "2.5"},
      {"CAST(12 AS TEXT) || 'x'", "12x"},
  };
  ExpectTexts(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace orb
