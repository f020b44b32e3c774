/*
 * Converts numbers to and from text. Input text goes through scan_decimal, which yields an exact
 * sign, digit string and power of ten; the float and double readers respell that as ASCII for
 * std::from_chars, while decimal_to_integer works on the digits themselves, so integers never pass
 * through floating point. In the other direction, real_to_text takes the shortest digits from
 * std::to_chars and lays them out again. The functions share no state, and the text readers write
 * their result only when they return ok.
 */
#include "platform/com/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace qlx::com {
namespace {

// Exponents are clamped here: beyond it every non-zero value overflows or rounds to zero.
constexpr int64_t kExponentClamp = 1'000'000'000;

bool is_blank(char16_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char16_t c) {
  return c >= '0' && c <= '9';
}

// Canonical "[-]digitsE<exponent>" text of a scanned number, for std::from_chars.
std::string canonical_text(const DecimalNumber& number) {
  // Negative, digits "15" and exponent -1 give "-15e-1". An empty digit string would leave only
  // "e0", which from_chars rejects, hence the explicit "0".
  std::string text;
  if (number.negative) text.push_back('-');
  if (number.digits.empty()) {
    text.push_back('0');
    return text;
  }
  text += number.digits;
  text.push_back('e');
  text += std::to_string(number.exponent);
  return text;
}

// Decimal magnitude: the value lies in [10^(m-1), 10^m).
int64_t decimal_magnitude(const DecimalNumber& number) {
  // Holds only for non-empty digits: "123" with exponent -2 gives 3 - 2 = 1, and 1.23 lies in [1,
  // 10).
  return static_cast<int64_t>(number.digits.size()) + number.exponent;
}

template <class Real>
TextNumberStatus text_to_real(std::u16string_view text, Real* value) {
  DecimalNumber number;
  const TextNumberStatus status = scan_decimal(text, &number);
  if (status != TextNumberStatus::ok) return status;
  // Zero has no digits and therefore no magnitude, so it is settled here; "-0.0" keeps its sign.
  if (number.digits.empty()) {
    *value = number.negative ? -Real{0} : Real{0};
    return TextNumberStatus::ok;
  }
  const std::string canonical = canonical_text(number);
  Real result{};
  const auto [end, ec] =
      std::from_chars(canonical.data(), canonical.data() + canonical.size(), result);
  // from_chars reports too large and too small values with the same code, so the magnitude tells
  // them apart: 1E400 gives 401 and overflows, 1E-400 gives -399 and becomes a signed zero.
  if (ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(number) > 0) return TextNumberStatus::overflow;
    *value = number.negative ? -Real{0} : Real{0};
    return TextNumberStatus::ok;
  }
  if (ec != std::errc() || end != canonical.data() + canonical.size()) {
    return TextNumberStatus::not_a_number;
  }
  *value = result;
  return TextNumberStatus::ok;
}

// Lays out the shortest round-trip digits of `value` in plain or exponent notation.
template <class Real>
std::string real_to_text(Real value, int plain_exponent_limit) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Negative zero also compares equal to 0, so its sign is not written.
  if (value == 0) return "0";
  // The longest shortest form of a double takes 24 characters, as in -1.7976931348623157e+308, so
  // the buffer cannot run out and the error code is not looked at.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string_view form(buffer, static_cast<size_t>(result.ptr - buffer));
  // form: [-]d[.ddd]e(+|-)XX
  const bool negative = form.front() == '-';
  const size_t e = form.find('e');
  std::string digits;
  // Keeps the bare digits: "-1.25e-07" gives "125", with the sign and exponent handled apart.
  for (char c : form.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so a plus has to be stepped over.
  std::from_chars(form.data() + e + (form[e + 1] == '+' ? 2 : 1), form.data() + form.size(),
                  exponent);

  std::string text = negative ? "-" : "";
  // The point stands after the first digit here. With a limit of 14, 1e14 is written in full and
  // 1e15 becomes "1E+15"; 0.00001 stays plain, while 0.000001 becomes "1E-06".
  if (exponent < -5 || exponent > plain_exponent_limit) {
    text.push_back(digits[0]);
    if (digits.size() > 1) {
      text.push_back('.');
      text.append(digits, 1);
    }
    text.push_back('E');
    text.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) text.push_back('0');
    text += std::to_string(magnitude);
  } else if (exponent < 0) {
    text += "0.";
    // Digits "125" with exponent -3 need two zeros after the point: 0.00125.
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += digits;
  } else {
    // Exponent 3 means four whole digits: "12" is padded to 1200, and "12345" is split into
    // 1234.5.
    const auto whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      text += digits;
      text.append(whole - digits.size(), '0');
    } else {
      text.append(digits, 0, whole);
      text.push_back('.');
      text.append(digits, whole);
    }
  }
  return text;
}

}  // namespace

std::u16string_view trim_blanks(std::u16string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Example: "-0120.50E2" collects "12050" with two fraction digits, so the exponent is 2 - 2 = 0;
// folding the last zero leaves "1205" with exponent 1, which is -12050.
TextNumberStatus scan_decimal(std::u16string_view text, DecimalNumber* number) {
  text = trim_blanks(text);
  DecimalNumber result;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    result.negative = text[i] == '-';
    ++i;
  }
  size_t mantissa_digits = 0;
  int64_t fraction_digits = 0;
  bool in_fraction = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == '.' && !in_fraction) {
      in_fraction = true;
      continue;
    }
    if (!is_digit(c)) break;
    ++mantissa_digits;
    if (in_fraction) ++fraction_digits;
    // Leading zeros are counted but not stored, so "000" is still a number, and "0.05" becomes "5"
    // with exponent -2.
    if (c != '0' || !result.digits.empty()) result.digits.push_back(static_cast<char>(c));
  }
  // Rejects empty text, a lone sign and a lone point; ".5" and "5." both pass.
  if (mantissa_digits == 0) return TextNumberStatus::not_a_number;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i >= text.size() || !is_digit(text[i])) return TextNumberStatus::not_a_number;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Once the clamp is reached, further digits are consumed but ignored. The exponent stays
      // below 10^10, so an endless run of digits cannot overflow it.
      if (exponent < kExponentClamp) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return TextNumberStatus::not_a_number;
  // Digits stripped of leading zeros; the exponent counts from the last kept digit.
  result.exponent = exponent - fraction_digits;
  // Trailing zeros carry no value: fold them into the exponent.
  while (!result.digits.empty() && result.digits.back() == '0') {
    result.digits.pop_back();
    ++result.exponent;
  }
  // Gives zero a single form whatever its spelling, so "0E5" and "0.00" both end with exponent 0.
  if (result.digits.empty()) result.exponent = 0;
  *number = std::move(result);
  return TextNumberStatus::ok;
}

// The sign is returned apart from the magnitude and is set even when the result is overflow.
TextNumberStatus decimal_to_integer(const DecimalNumber& number, bool* negative,
                                    uint64_t* magnitude) {
  *negative = number.negative;
  if (number.digits.empty()) {
    *magnitude = 0;
    return TextNumberStatus::ok;
  }
  const int64_t whole_digits = decimal_magnitude(number);
  // 2^64 - 1 has 20 digits, so a longer whole part cannot fit. This also bounds the loop below
  // when the exponent is huge.
  if (whole_digits > 20) return TextNumberStatus::overflow;
  uint64_t value = 0;
  const int64_t n = static_cast<int64_t>(number.digits.size());
  for (int64_t k = 0; k < whole_digits; ++k) {
    // Positions past the stored digits are the zeros that scan_decimal folded away: "12" with
    // exponent 2 yields 1200.
    const unsigned digit = k < n ? static_cast<unsigned>(number.digits[k] - '0') : 0;
    // Tested before multiplying, because an unsigned product would wrap silently.
    if (value > (UINT64_MAX - digit) / 10) return TextNumberStatus::overflow;
    value = value * 10 + digit;
  }
  // The fraction: its first digit and whether anything non-zero follows it.
  if (whole_digits < n) {
    const int64_t first = whole_digits;  // may be negative: the value is below 0.1
    const unsigned head = first >= 0 ? static_cast<unsigned>(number.digits[first] - '0') : 0;
    // The last digit is never 0, so any digit after `head` makes the rest non-zero.
    const bool rest = first < 0 || first + 1 < n;
    // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, but 2.51 has a
    // non-zero rest and gives 3.
    const bool round_up = head > 5 || (head == 5 && rest) || (head == 5 && (value & 1) != 0);
    if (round_up) {
      if (value == UINT64_MAX) return TextNumberStatus::overflow;
      ++value;
    }
  }
  *magnitude = value;
  return TextNumberStatus::ok;
}

TextNumberStatus text_to_double(std::u16string_view text, double* value) {
  return text_to_real(text, value);
}

TextNumberStatus text_to_float(std::u16string_view text, float* value) {
  return text_to_real(text, value);
}

std::string float_to_text(float value) {
  return real_to_text(value, 6);
}

std::string double_to_text(double value) {
  return real_to_text(value, 14);
}

}  // namespace qlx::com
