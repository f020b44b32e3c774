/*
 * Converts between millisecond counts and duration texts in both directions. The overloads without
 * separators fetch those of the locale and forward to the overloads that do the work. Parsing
 * settles the tenths first, then reads up to four numbers from left to right, and only then gives
 * them their units, because a field's unit depends on how many fields there are. Formatting builds
 * the text as a string and copies it into the caller's buffer. Both directions cut the separators
 * to the same limits.
 */
#include "server/engine/duration_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/os/locale_format.h"

namespace {

// Parsing looks at no more than this many characters and ignores what follows.
constexpr std::size_t kMaxTextLength = 260;
constexpr std::size_t kMaxTimeSeparator = 10;
constexpr std::size_t kMaxDecimalSeparator = 5;
// Held in 64 bits so that kMaxMilliseconds + 1, the mark of a number that is too large, does not
// wrap to 0.
constexpr uint64_t kMaxMilliseconds = UINT32_MAX;

// The result points into text, which must outlive it.
std::string_view cut(const std::string& text, std::size_t limit) {
  return std::string_view(text).substr(0, limit);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads an unsigned decimal number after optional white space. A value beyond 32 bits is
// held at kMaxMilliseconds + 1 so that the range checks refuse it.
bool read_number(std::string_view text, std::size_t& pos, uint64_t& value) {
  // Works on a copy of pos, so a failed read leaves the caller's position where it was.
  std::size_t p = pos;
  while (p < text.size() && is_space(text[p])) ++p;
  if (p >= text.size() || !is_digit(text[p])) return false;
  value = 0;
  while (p < text.size() && is_digit(text[p])) {
    // Holding the value at 2^32 on each step also keeps value * 10 + 9 far inside 64 bits, however
    // many digits follow.
    value =
        std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[p] - '0'), kMaxMilliseconds + 1);
    ++p;
  }
  pos = p;
  return true;
}

}  // namespace

namespace qlx::server {

DurationSeparators locale_duration_separators() {
  const os::LocaleFormats& formats = os::locale_formats();
  return DurationSeparators{formats.time_separator, formats.decimal_separator};
}

}  // namespace qlx::server

bool ParseDuration(const char* text, uint32_t* milliseconds) {
  return ParseDuration(text, milliseconds, qlx::server::locale_duration_separators());
}

void FormatDuration(uint32_t milliseconds, char* text) {
  FormatDuration(milliseconds, text, qlx::server::locale_duration_separators());
}

bool ParseDuration(const char* text, uint32_t* milliseconds,
                   const qlx::server::DurationSeparators& separators) {
  if (milliseconds == nullptr) return false;
  *milliseconds = 0;
  if (text == nullptr) return false;
  // strnlen stops at the limit, so a text without a terminator is not read beyond it.
  const std::string_view input(text, strnlen(text, kMaxTextLength));
  const std::string_view time_sep = cut(separators.time_separator, kMaxTimeSeparator);
  const std::string_view decimal_sep = cut(separators.decimal_separator, kMaxDecimalSeparator);

  // Tenths of a second: at most one character after the first decimal-separator character.
  uint64_t fraction = 0;
  const std::size_t decimal_at =
      decimal_sep.empty() ? std::string_view::npos : input.find_first_of(decimal_sep);
  if (decimal_at != std::string_view::npos) {
    const std::size_t after = input.size() - decimal_at - 1;
    // Only one digit of tenths is taken: "5.3" has one character after the separator and gives 300
    // ms, "5.34" has two and is refused, "5." has none and adds nothing.
    if (after > 1) return false;
    if (after == 1 && is_digit(input[decimal_at + 1])) {
      fraction = static_cast<uint64_t>(input[decimal_at + 1] - '0') * 100;
    }
  }

  // Up to four fields joined by the time separator.
  uint64_t fields[4] = {};
  int count = 0;
  std::size_t pos = 0;
  // Ends at the first place that does not hold a separator followed by a number. This is how
  // "12.5" stops after 12, its tenths being counted already.
  while (count < 4) {
    if (count > 0) {
      if (time_sep.empty() || input.substr(pos, time_sep.size()) != time_sep) break;
      std::size_t next = pos + time_sep.size();
      if (!read_number(input, next, fields[count])) break;
      pos = next;
    } else if (!read_number(input, pos, fields[count])) {
      break;
    }
    ++count;
  }

  if (count == 0) {
    // Tenths may stand alone: ".5" has no field and gives 500.
    if (fraction != 0) {
      *milliseconds = static_cast<uint32_t>(fraction);
      return true;
    }
    // An empty or blank text succeeds with the 0 stored at the start; anything else without a
    // number fails.
    return std::all_of(input.begin(), input.end(), is_space);
  }

  // Right-align the fields: the last one read is always seconds.
  uint64_t days = 0, hours = 0, minutes = 0, seconds = 0;
  uint64_t* targets[4] = {&days, &hours, &minutes, &seconds};
  // For "5:30" count is 2, so 5 goes to targets[2], the minutes, and 30 to targets[3], the
  // seconds.
  for (int i = 0; i < count; ++i) *targets[4 - count + i] = fields[i];

  uint64_t total = 0;
  // The largest value here, 6:23:59:59.9, is 604799900 ms, so this branch needs no check against
  // 32 bits.
  if (days <= 6 && hours <= 23 && minutes <= 59 && seconds <= 59) {
    total = (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 + fraction;
  } else if (days == 0 && hours == 0 && minutes == 0 && seconds != 0) {
    // "90" gives 90000. Leading zero fields also lead here, so "0:90" gives the same, while "1:90"
    // is refused below.
    total = seconds * 1000 + fraction;  // seconds only: any count of seconds
    // "4294967.2" gives 4294967200 and just fits; "4294967.3" is refused.
    if (total > kMaxMilliseconds) return false;
  } else {
    return false;
  }
  *milliseconds = static_cast<uint32_t>(total);
  return true;
}

std::string FormatDurationText(uint32_t milliseconds,
                               const qlx::server::DurationSeparators& separators) {
  const std::string_view time_sep = cut(separators.time_separator, kMaxTimeSeparator);
  const std::string_view decimal_sep = cut(separators.decimal_separator, kMaxDecimalSeparator);
  // For 93784500 ms, s is 93784, which splits into 1 day, 2 hours, 3 minutes and 4 seconds with a
  // rest of 500: "1:02:03:04.5".
  const uint32_t s = milliseconds / 1000;
  const uint32_t days = milliseconds / 86'400'000;
  const uint32_t hours = (s % 86'400) / 3600;
  const uint32_t minutes = (s % 3600) / 60;
  const uint32_t seconds = s % 60;
  const uint32_t rest = milliseconds % 1000;

  // Needs v below 100; the hours, minutes and seconds passed to it are at most 59.
  auto two_digits = [](uint32_t v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  };
  std::string out;
  // Below one second a single "0" stands before the tenths: 0 gives "00", 500 gives "0.5", but
  // 1500 gives "01.5".
  if (s == 0) {
    out = rest != 0 ? "0" : "00";
  } else if (s < 60) {
    out = two_digits(seconds);
  } else if (s < 3600) {
    out = two_digits(minutes).append(time_sep).append(two_digits(seconds));
  } else if (s < 86'400) {
    out = two_digits(hours).append(time_sep).append(two_digits(minutes)).append(time_sep);
    out += two_digits(seconds);
  } else {
    out = std::to_string(days).append(time_sep).append(two_digits(hours)).append(time_sep);
    out.append(two_digits(minutes)).append(time_sep).append(two_digits(seconds));
  }
  if (rest != 0) {
    out.append(decimal_sep);
    // Cut, not rounded: a rest of 999 shows 9, and a rest of 40 shows 0.
    out += static_cast<char>('0' + rest / 100);
  }
  return out;
}

void FormatDuration(uint32_t milliseconds, char* text,
                    const qlx::server::DurationSeparators& separators) {
  if (text == nullptr) return;
  // At most 5 digits of days, three time separators of 10, six digits, a decimal separator
  // of 5 and one digit: well inside the buffer.
  const std::string out = FormatDurationText(milliseconds, separators);
  // Leaves room for the terminator whatever the length of the text.
  const std::size_t n = std::min(out.size(), kDurationTextSize - 1);
  std::memcpy(text, out.data(), n);
  text[n] = '\0';
}
