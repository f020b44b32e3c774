/*
 * Converts between DATE values and US-style text, with a SYSTEMTIME as the middle step in both
 * directions. For parsing, text_to_date looks at what follows the first number to choose between
 * read_date and read_time, which share one position and move it past what they consume. read_time
 * insists on reaching the end of the text, so a date has to come before a time. Neither direction
 * writes its output unless it returns ok.
 */
#include "platform/com/date_text.h"

#include "platform/com/number_text.h"
#include "platform/os/ascii_case.h"
#include "platform/os/time_convert.h"

namespace qlx::com {
namespace {

// Reads 1..max_digits decimal digits at `pos`.
bool read_number(std::u16string_view text, size_t* pos, size_t max_digits, unsigned* value,
                 size_t* digits = nullptr) {
  // The digit limit also keeps `result` from overflowing. Digits beyond it stay unread: with a
  // limit of 4, "12345" gives 1234 and leaves the 5 to the caller.
  size_t n = 0;
  unsigned result = 0;
  while (*pos + n < text.size() && n < max_digits && text[*pos + n] >= '0' &&
         text[*pos + n] <= '9') {
    result = result * 10 + (text[*pos + n] - '0');
    ++n;
  }
  if (n == 0) return false;
  *pos += n;
  *value = result;
  if (digits) *digits = n;
  return true;
}

bool at(std::u16string_view text, size_t pos, char16_t c) {
  // False past the end, so callers can test a position without checking the length first.
  return pos < text.size() && text[pos] == c;
}

size_t skip_blanks(std::u16string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// "M/D/Y" at `pos`.
bool read_date(std::u16string_view text, size_t* pos, SYSTEMTIME* st) {
  unsigned month = 0, day = 0, year = 0;
  size_t year_digits = 0;
  if (!read_number(text, pos, 2, &month)) return false;
  if (!at(text, *pos, '/') && !at(text, *pos, '-')) return false;
  // The second separator must equal the first: "1/2-2003" is rejected.
  const char16_t separator = text[(*pos)++];
  if (!read_number(text, pos, 2, &day)) return false;
  if (!at(text, (*pos)++, separator)) return false;
  if (!read_number(text, pos, 4, &year, &year_digits)) return false;
  // The test is on digits typed, not on the value: "05" becomes 2005, while "005" stays year 5 and
  // text_to_date rejects it.
  if (year_digits <= 2) year += year < 30 ? 2000 : 1900;
  st->wYear = static_cast<uint16_t>(year);
  st->wMonth = static_cast<uint16_t>(month);
  st->wDay = static_cast<uint16_t>(day);
  return true;
}

// "h:mm[:ss] [AM|PM]" at `pos`, up to the end of the text.
bool read_time(std::u16string_view text, size_t* pos, SYSTEMTIME* st) {
  unsigned hour = 0, minute = 0, second = 0;
  if (!read_number(text, pos, 2, &hour)) return false;
  if (!at(text, (*pos)++, ':')) return false;
  if (!read_number(text, pos, 2, &minute)) return false;
  if (at(text, *pos, ':')) {
    ++*pos;
    if (!read_number(text, pos, 2, &second)) return false;
  }
  *pos = skip_blanks(text, *pos);
  if (*pos < text.size()) {
    const char16_t marker = qlx::os::ascii_upper(text[*pos]);
    if (marker != 'A' && marker != 'P') return false;
    ++*pos;
    // The M is optional, so "3:05 p" is read as 15:05.
    if (*pos < text.size() && qlx::os::ascii_upper(text[*pos]) == 'M') ++*pos;
    if (hour > 12) return false;
    // 12 counts as hour 0 of its half day: 12:30 AM becomes 0:30, and 12:30 PM becomes 0 + 12 =
    // 12:30.
    if (hour == 12) hour = 0;
    if (marker == 'P') hour += 12;
  }
  if (*pos != text.size()) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  st->wHour = static_cast<uint16_t>(hour);
  st->wMinute = static_cast<uint16_t>(minute);
  st->wSecond = static_cast<uint16_t>(second);
  return true;
}

void append_two_digits(std::string* text, unsigned value) {
  // Needs a value below 100.
  text->push_back(static_cast<char>('0' + value / 10));
  text->push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

bool is_valid_date(DATE value) {
  // The limits lie a whole day outside the range because a negative DATE carries its time as a
  // fraction away from zero: -657434.75 is 1/1/100 at 18:00. NaN fails both comparisons.
  return value > -657435.0 && value < 2958466.0;
}

DateTextStatus date_to_text(DATE value, std::string* text) {
  SYSTEMTIME st{};
  if (!is_valid_date(value) || !VariantTimeToSystemTime(value, &st)) {
    return DateTextStatus::overflow;
  }
  const bool has_date = !(st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30);
  const bool has_time = st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0;
  std::string out;
  if (has_date) {
    out =
        std::to_string(st.wMonth) + "/" + std::to_string(st.wDay) + "/" + std::to_string(st.wYear);
  }
  // Midnight on day 0 still prints its time, so 0.0 gives "12:00:00 AM" and not an empty text; 2.0
  // gives "1/1/1900".
  if (has_time || !has_date) {
    if (has_date) out.push_back(' ');
    const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    out += std::to_string(hour12);
    out.push_back(':');
    append_two_digits(&out, st.wMinute);
    out.push_back(':');
    append_two_digits(&out, st.wSecond);
    out += st.wHour < 12 ? " AM" : " PM";
  }
  *text = std::move(out);
  return DateTextStatus::ok;
}

DateTextStatus text_to_date(std::u16string_view text, DATE* value) {
  text = trim_blanks(text);
  // Starts at day 0, midnight, so whichever part the text omits adds nothing: "18:00" gives 0.75.
  SYSTEMTIME st{};
  st.wYear = 1899;
  st.wMonth = 12;
  st.wDay = 30;
  // The first number's separator tells a date from a time.
  size_t probe = 0;
  unsigned ignored = 0;
  if (!read_number(text, &probe, 4, &ignored)) return DateTextStatus::not_a_date;
  size_t pos = 0;
  if (at(text, probe, ':')) {
    if (!read_time(text, &pos, &st)) return DateTextStatus::not_a_date;
  } else {
    if (!read_date(text, &pos, &st)) return DateTextStatus::not_a_date;
    if (pos != text.size()) {
      const size_t time_start = skip_blanks(text, pos);
      // At least one blank must separate date and time; "1/2/20034:00" stops after the year 2003
      // and fails here.
      if (time_start == pos) return DateTextStatus::not_a_date;
      pos = time_start;
      if (!read_time(text, &pos, &st)) return DateTextStatus::not_a_date;
    }
  }
  if (st.wYear < 100 || st.wYear > 9999) return DateTextStatus::not_a_date;
  DATE result = 0;
  if (!SystemTimeToVariantTime(&st, &result)) return DateTextStatus::not_a_date;
  *value = result;
  return DateTextStatus::ok;
}

}  // namespace qlx::com
