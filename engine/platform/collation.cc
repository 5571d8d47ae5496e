/*
 * Orders text with ICU's root collation, whatever the locale. Each thread builds one collator per
 * strength on first use: tertiary for case-sensitive, secondary for case-insensitive. Every
 * comparison and sort key goes through that collator. Windows-1252 input is widened byte by byte
 * to UTF-16 in thread-local buffers before it reaches the same collator. A collator that cannot be
 * created throws std::runtime_error from the first call that needs it on that thread.
 */
#include "engine/platform/collation.h"

#include <unicode/ucol.h>

#include <stdexcept>
#include <string>

#include "engine/platform/codepage.h"

namespace orb {

namespace {

class ThreadCollator {
 public:
  // Throws with the ICU error name when the root collator cannot be opened; the strength is set
  // once here and never changed.
  explicit ThreadCollator(UCollationStrength strength) {
    UErrorCode status = U_ZERO_ERROR;
    FCollator = ucol_open("", &status);  // "" is the root collation
    if (U_FAILURE(status) || FCollator == nullptr) {
      throw std::runtime_error(std::string("Cannot create the root collator: ") + u_errorName(status));
    }
    ucol_setStrength(FCollator, strength);
  }
  ~ThreadCollator() { ucol_close(FCollator); }
  ThreadCollator(const ThreadCollator&) = delete;
  ThreadCollator& operator=(const ThreadCollator&) = delete;

  void AppendSortKey(std::string& key, std::u16string_view text) const {
    const auto* chars = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    const size_t start = key.size();
    // Tries 64 spare bytes first. ucol_getSortKey returns the full length it needs, so a longer
    // key gets a second call into exactly that much room, and the last resize drops the unused
    // tail. Example: a 100-byte key grows the string by 64, then by 100.
    key.resize(start + 64);
    int32_t needed = ucol_getSortKey(FCollator, chars, length, reinterpret_cast<uint8_t*>(key.data() + start), 64);
    if (needed > 64) {
      key.resize(start + static_cast<size_t>(needed));
      needed = ucol_getSortKey(FCollator, chars, length, reinterpret_cast<uint8_t*>(key.data() + start), needed);
    }
    // The key's length includes its terminating zero byte.
    key.resize(start + static_cast<size_t>(needed));
  }

  int Compare(std::u16string_view a, std::u16string_view b) const {
    UCollationResult r = ucol_strcoll(FCollator, reinterpret_cast<const UChar*>(a.data()),
                                      static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                                      static_cast<int32_t>(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }

 private:
  UCollator* FCollator = nullptr;
};

// Function-local thread_local objects, so each thread gets its own collator per strength, built on
// that thread's first call with that strength.
const ThreadCollator& Collator(bool case_sensitive) {
  if (case_sensitive) {
    thread_local ThreadCollator tertiary(UCOL_TERTIARY);
    return tertiary;
  }
  thread_local ThreadCollator secondary(UCOL_SECONDARY);
  return secondary;
}

}  // namespace

int CompareTextW(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  // Identical code units always collate equal, so the collator is skipped.
  if (a == b) return 0;
  return Collator(case_sensitive).Compare(a, b);
}

int CompareTextA(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a == b) return 0;
  // Reused per thread to avoid allocating on every call; each Windows-1252 byte becomes exactly
  // one UTF-16 unit.
  thread_local std::u16string wa, wb;
  wa.resize(a.size());
  wb.resize(b.size());
  for (size_t i = 0; i < a.size(); ++i) wa[i] = AnsiCharToWide(static_cast<unsigned char>(a[i]));
  for (size_t i = 0; i < b.size(); ++i) wb[i] = AnsiCharToWide(static_cast<unsigned char>(b[i]));
  return Collator(case_sensitive).Compare(wa, wb);
}

void AppendTextSortKeyW(std::string& key, std::u16string_view text, bool case_sensitive) {
  Collator(case_sensitive).AppendSortKey(key, text);
}

void AppendTextSortKeyA(std::string& key, std::string_view text, bool case_sensitive) {
  thread_local std::u16string wide;
  wide.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) wide[i] = AnsiCharToWide(static_cast<unsigned char>(text[i]));
  Collator(case_sensitive).AppendSortKey(key, wide);
}

}  // namespace orb
