/*
 * Parses ISO date, time and time stamp text, in narrow and UTF-16 form, into TDateTime. Each
 * public function forwards to one template, which reads fixed-width digit parts one after another
 * through ExtractPart; all parts share a 1-based position that advances past one separator per
 * part. The time forms first cut off an optional fraction of a second. The parts are then checked
 * and encoded by TryEncodeORBDate and TryEncodeORBTime.
 */
#include "engine/base/iso_date_parse.h"

#include <array>
#include <cstdint>

#include "engine/base/date_time_convert.h"

namespace orb {

namespace {

// `pos` is 1-based. For "12:34:56" with count 2 and pos 1, the loop reads '1' and '2', stops at
// ':' with pos 3, then skips the separator to pos 4. A run of three digits, as in "123:", sets
// digits to 3 and fails.
template <typename Char>
bool ExtractPart(std::basic_string_view<Char> s, int count, int& value, int& pos) {
  int digits = 0;
  int v = 0;
  // Digits past `count` are counted but not accumulated, so a long run
  // cannot overflow.
  while (pos >= 1 && static_cast<size_t>(pos) <= s.size()) {
    Char c = s[pos - 1];
    if (c < '0' || c > '9') break;
    if (digits < count) v = v * 10 + (c - '0');
    ++digits;
    ++pos;
  }
  // The character skipped here is never checked, so any one character, or the end of the text,
  // counts as a separator.
  ++pos;
  if (digits != count) return false;
  value = v;
  return true;
}

template <typename Char, size_t N>
bool ExtractParts(std::basic_string_view<Char> s, const std::array<int, N>& counts, std::array<int, N>& values) {
  int pos = 1;
  for (size_t i = 0; i < N; ++i)
    if (!ExtractPart(s, counts[i], values[i], pos)) return false;
  // After the last part, pos has moved past the end. For "12:34:56" (size 8), the third part stops
  // at 9 and the skip makes it 10 > 8. At most one extra trailing character is absorbed this way;
  // anything longer fails.
  return static_cast<size_t>(pos) > s.size();
}

template <typename Char>
bool ParseDate(std::basic_string_view<Char> s, TDateTime& value) {
  std::array<int, 3> v{};
  int32_t day;
  // The digit counts are checked first; calendar validity (month, day in month) is left to
  // TryEncodeORBDate.
  if (!ExtractParts(s, std::array<int, 3>{4, 2, 2}, v) || !TryEncodeORBDate(v[0], v[1], v[2], day)) return false;
  value = ORBDateToDate(day);
  return true;
}

// Splits a fraction of the second off the end of `s`: '.' and one to three
// digits right after the `main_length` characters of the other parts.
// `ms` is the fraction in milliseconds (0 without one).
template <typename Char>
std::basic_string_view<Char> SplitMilliseconds(std::basic_string_view<Char> s, size_t main_length, int& ms) {
  ms = 0;
  // For "12:34:56.5" with main_length 8, the size 10 lies within (9, 12] and s[8] is '.', so value
  // becomes 5. The padding loop then multiplies by 10 twice, giving 500 ms, and the function
  // returns "12:34:56". Any other shape returns the text whole with ms at 0, for ExtractParts to
  // judge.
  if (s.size() <= main_length + 1 || s.size() > main_length + 4 || s[main_length] != '.') return s;
  int value = 0;
  for (size_t i = main_length + 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return s;
    value = value * 10 + (s[i] - '0');
  }
  for (size_t digits = s.size() - main_length - 1; digits < 3; ++digits) value *= 10;
  ms = value;
  return s.substr(0, main_length);
}

template <typename Char>
bool ParseTime(std::basic_string_view<Char> s, TDateTime& value) {
  std::array<int, 3> v{};
  int32_t time;
  int ms = 0;
  // 8 is the length of "hh:nn:ss".
  s = SplitMilliseconds(s, 8, ms);
  if (!ExtractParts(s, std::array<int, 3>{2, 2, 2}, v) || !TryEncodeORBTime(v[0], v[1], v[2], ms, time)) return false;
  value = ORBTimeToTime(time);
  return true;
}

template <typename Char>
bool ParseTimeStamp(std::basic_string_view<Char> s, TDateTime& value) {
  std::array<int, 6> v{};
  int32_t day, time;
  int ms = 0;
  // 19 is the length of the date part, one separator (for example 'T' or a space) and the time
  // part.
  s = SplitMilliseconds(s, 19, ms);
  if (!ExtractParts(s, std::array<int, 6>{4, 2, 2, 2, 2, 2}, v) || !TryEncodeORBDate(v[0], v[1], v[2], day) ||
      !TryEncodeORBTime(v[3], v[4], v[5], ms, time))
    return false;
  value = ORBDateTimeToDateTime({day, time});
  return true;
}

}  // namespace

// Non-template entry points, so the header can declare them without the template.
bool ExtractNumericPart(std::string_view s, int count, int& value, int& pos) {
  return ExtractPart(s, count, value, pos);
}
bool ExtractNumericPart(std::u16string_view s, int count, int& value, int& pos) {
  return ExtractPart(s, count, value, pos);
}

bool ISODateStrToDate(std::string_view s, TDateTime& value) { return ParseDate(s, value); }
bool ISODateStrToDate(std::u16string_view s, TDateTime& value) { return ParseDate(s, value); }
bool ISOTimeStrToTime(std::string_view s, TDateTime& value) { return ParseTime(s, value); }
bool ISOTimeStrToTime(std::u16string_view s, TDateTime& value) { return ParseTime(s, value); }
bool ISOTimeStampStrToDateTime(std::string_view s, TDateTime& value) { return ParseTimeStamp(s, value); }
bool ISOTimeStampStrToDateTime(std::u16string_view s, TDateTime& value) { return ParseTimeStamp(s, value); }

}  // namespace orb
