// COPY text from the fuzzer, as `orbdb load` reads it: every line split
// into fields, every field read as a value of one field kind (the kinds
// taken in turn, so a line covers a row of every kind). A line is refused
// with CopyFormatError or an engine error, or read so that writing it back
// and reading that again gives the same fields and the same values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/base/variant.h"
#include "tools/orbdb/copy_text.h"
#include "tools/orbdb/copy_value.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

constexpr orb::TORBBaseFieldType kKinds[] = {
    orb::bftChar,        orb::bftWideChar,      orb::bftVarchar,      orb::bftWideVarchar,  orb::bftSignedInt8,
    orb::bftSignedInt16, orb::bftSignedInt32,   orb::bftSignedInt64,  orb::bftUnsignedInt8, orb::bftUnsignedInt16,
    orb::bftUnsignedInt32, orb::bftSingle,      orb::bftDouble,       orb::bftExtended,     orb::bftDate,
    orb::bftTime,        orb::bftDateTime,      orb::bftBlob,         orb::bftClob,         orb::bftWideClob,
    orb::bftLogical,     orb::bftCurrency,      orb::bftBytes,        orb::bftVarBytes,
};

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "copy_text: %s: '%.*s'\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Text -> value -> text -> value: the second text reads back to itself.
void CheckValue(const std::string& text, orb::TORBBaseFieldType kind) {
  if (orb::IsBLOBFieldType(kind)) {
    const std::string bytes = orbdb::CopyTextToBlob(text, kind);
    const std::string again = orbdb::CopyTextToBlob(orbdb::BlobToCopyText(bytes, kind), kind);
    if (again != bytes) Fail("a BLOB value does not survive being written back", text);
    return;
  }
  const orb::TORBVariant value = orbdb::CopyTextToValue(text, kind);
  const std::optional<std::string> written = orbdb::ValueToCopyText(value);
  if (!written) return;
  const orb::TORBVariant reread = orbdb::CopyTextToValue(*written, kind);
  const std::optional<std::string> rewritten = orbdb::ValueToCopyText(reread);
  if (rewritten != written) Fail("a value does not survive being written back", text);
}

void CheckLine(std::string_view line, size_t& kind) {
  const std::vector<orbdb::CopyField> fields = orbdb::ParseCopyRow(line);
  if (orbdb::ParseCopyRow(orbdb::FormatCopyRow(fields)) != fields) {
    Fail("a row does not survive being written back", line);
  }
  for (const orbdb::CopyField& field : fields) {
    const orb::TORBBaseFieldType k = kKinds[kind++ % std::size(kKinds)];
    if (!field) continue;
    try {
      CheckValue(*field, k);
    } catch (const orbdb::CopyFormatError&) {
    } catch (const orb::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t kind = 0;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      CheckLine(line, kind);
    } catch (const orbdb::CopyFormatError&) {
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
