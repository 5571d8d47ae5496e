// Expressions from the fuzzer, parsed and evaluated over a record with a
// field of every kind an expression reads. The first byte picks the entry
// point; the rest is the text (UTF-8). Every parse ends with a tree or an
// engine error, and every tree evaluates to a value or an engine error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/base/variant.h"
#include "engine/expr/expression.h"
#include "engine/expr/sql_names.h"
#include "engine/platform/codepage.h"

namespace {

constexpr size_t kMaxTextBytes = 2048;

// One row: a field of each kind, named after its kind, some null.
class TRecord : public orb::TORBFieldResolver {
 public:
  TRecord() {
    Int(u"SI", orb::aftShortint, [](orb::TORBVariant& v) { v.SetAsShortint(-8); });
    Int(u"SM", orb::aftSmallint, [](orb::TORBVariant& v) { v.SetAsSmallint(-1234); });
    Int(u"I", orb::aftInteger, [](orb::TORBVariant& v) { v.SetAsInteger(2147483647); });
    // The smallest int64 is written as -9223372036854775807 - 1 because the literal
    // 9223372036854775808 does not fit a signed 64-bit integer.
    Int(u"L", orb::aftLargeint, [](orb::TORBVariant& v) { v.SetAsInt64(-9223372036854775807LL - 1); });
    Int(u"BY", orb::aftByte, [](orb::TORBVariant& v) { v.SetAsByte(255); });
    Int(u"W", orb::aftWord, [](orb::TORBVariant& v) { v.SetAsWord(65535); });
    Int(u"CA", orb::aftCardinal, [](orb::TORBVariant& v) { v.SetAsCardinal(4000000000u); });
    Int(u"AI", orb::aftAutoInc, [](orb::TORBVariant& v) { v.SetAsInteger(7); });
    Int(u"SG", orb::aftSingle, [](orb::TORBVariant& v) { v.SetAsSingle(1.5f); });
    Int(u"D", orb::aftDouble, [](orb::TORBVariant& v) { v.SetAsDouble(-0.1); });
    Int(u"X", orb::aftExtended, [](orb::TORBVariant& v) { v.SetAsExtended(1e300); });
    Int(u"CU", orb::aftCurrency, [](orb::TORBVariant& v) { v.SetAsCurrency(12.3456); });
    Int(u"B", orb::aftBoolean, [](orb::TORBVariant& v) { v.SetAsBoolean(true); });
    Int(u"DT", orb::aftDate, [](orb::TORBVariant& v) { v.SetAsORBDate(738000); });
    Int(u"TM", orb::aftTime, [](orb::TORBVariant& v) { v.SetAsORBTime(86399999); });
    Int(u"TS", orb::aftDateTime, [](orb::TORBVariant& v) { v.SetAsTDateTime(45000.25); });
    Int(u"S", orb::aftString, [](orb::TORBVariant& v) { v.SetAsAnsiString("Hello World"); }, 20);
    Int(u"CH", orb::aftChar, [](orb::TORBVariant& v) { v.SetAsAnsiString("abc"); }, 5);
    Int(u"WS", orb::aftWideString, [](orb::TORBVariant& v) { v.SetAsWideString(u"\u00e9t\u00e9 \u4e2d"); }, 20);
    Int(u"WC", orb::aftWideChar, [](orb::TORBVariant& v) { v.SetAsWideString(u"\u00fc"); }, 3);
    // E holds an empty string, as opposed to NS below, which is never filled.
    Int(u"E", orb::aftString, [](orb::TORBVariant& v) { v.SetAsAnsiString(""); }, 10);
    // Each Null field goes through the same path with a filler that does nothing, so its value
    // stays as TORBVariant built it from the base type.
    Null(u"NI", orb::aftInteger);
    Null(u"NS", orb::aftString, 10);
    Null(u"ND", orb::aftDate);
    Null(u"NF", orb::aftDouble);
    Null(u"NB", orb::aftBoolean);
  }

  // The table name is ignored, so any qualifier resolves against this one record. The name is
  // compared upper-cased by SqlNameUpper against the stored names, which are all upper case, so
  // lookups ignore case; any other name gives false.
  bool FindField(std::u16string_view, std::u16string_view field_name, orb::TORBFieldInfo& info) override {
    const std::u16string name = orb::SqlNameUpper(field_name);
    for (const Field& f : FFields) {
      if (f.name == name) {
        info = f.info;
        return true;
      }
    }
    return false;
  }
  // FFields.at raises std::out_of_range for a FieldNo that FindField never handed out; that is not
  // an orb::Exception, so it escapes to the fuzzer as a fault.
  void ReadFieldValue(const orb::TORBFieldInfo& info, orb::TORBVariant& value) override {
    value.Assign(FFields.at(static_cast<size_t>(info.FieldNo)).value, false);
  }

 private:
  struct Field {
    std::u16string name;
    orb::TORBFieldInfo info;
    orb::TORBVariant value;
  };
  // Adds a field of any kind, not only integers: the variant is first made with the field's base
  // type, so the filler sets a value of that type. Size stays 0 for fixed-size kinds; string kinds
  // pass their length.
  template <typename Fill>
  void Int(const char16_t* name, orb::TORBAdvancedFieldType type, Fill fill, int32_t size = 0) {
    Field f;
    f.name = name;
    f.info.FieldNo = static_cast<int32_t>(FFields.size());
    f.info.FieldType = type;
    f.info.BaseFieldType = orb::AdvancedFieldTypeToBaseFieldType(type);
    f.info.FieldSize = size;
    f.value = orb::TORBVariant(f.info.BaseFieldType);
    fill(f.value);
    FFields.push_back(std::move(f));
  }
  void Null(const char16_t* name, orb::TORBAdvancedFieldType type, int32_t size = 0) {
    Int(name, type, [](orb::TORBVariant&) {}, size);
  }
  std::vector<Field> FFields;
};

// An aggregated tree is initialised and then fed the same row twice before its value is read. A
// non-null value is also converted to wide text, and the type and size queries run the tree's type
// inference.
void Evaluate(orb::TORBExpression& e) {
  if (e.IsAggregated()) {
    e.Init();
    e.Accumulate();
    e.Accumulate();
  }
  orb::TORBVariant& value = e.GetValue();
  if (!value.IsNull()) (void)value.AsWideString();
  (void)e.GetDataType();
  (void)e.GetDataSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxTextBytes) return -1;
  // The four entry points: 0 parses a condition and attaches the record only afterwards, so names
  // resolve at evaluation; 1 and 2 parse a filter against the record with the two flags swapped.
  const uint8_t mode = data[0] % 4;
  const std::u16string text =
      orb::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  // Built once per process and shared by every input.
  static TRecord record;
  orb::TORBExpression e;
  try {
    switch (mode) {
      case 0:
        e.ParseForCondition(text);
        e.AssignResolver(&record);
        break;
      case 1:
        e.ParseForFilter(&record, text, true, false);
        break;
      case 2:
        e.ParseForFilter(&record, text, false, true);
        break;
      case 3:
        // A default value is parsed without a record and never raises.
        if (!e.ParseForDefaultValueExpression(text)) return 0;
        break;
    }
  } catch (const orb::Exception&) {
    // A tree that failed to parse is never evaluated.
    return 0;
  }
  try {
    Evaluate(e);
    Evaluate(e);  // a second evaluation over the same tree gives no surprise either
  } catch (const orb::Exception&) {
  }
  return 0;
}
