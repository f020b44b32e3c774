#pragma once
// Numbers as text in the C locale, for VARIANT conversions: blanks around the number, an
// optional sign, decimal digits with an optional point, an optional exponent ("1.5E-3").
// No thousands separators, no currency, no hexadecimal.
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx::com {

enum class TextNumberStatus { ok, overflow, not_a_number };

// A number read exactly: value = (negative ? -1 : 1) * digits * 10^exponent, where `digits`
// holds the significant decimal digits without leading zeros (empty for zero).
struct DecimalNumber {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

// The number in `text`, or not_a_number.
TextNumberStatus scan_decimal(std::u16string_view text, DecimalNumber* number);

// Rounds to an integer, half to even; overflow when the magnitude exceeds 2^64 - 1.
TextNumberStatus decimal_to_integer(const DecimalNumber& number, bool* negative,
                                    uint64_t* magnitude);

// Nearest double / float; overflow when the value is beyond the type's range (a value too
// small for the type becomes a signed zero).
TextNumberStatus text_to_double(std::u16string_view text, double* value);
TextNumberStatus text_to_float(std::u16string_view text, float* value);

// Shortest text that reads back as the same float / double: plain notation for decimal
// exponents from -5 up to 6 (float) or 14 (double), else "d.dddE+XX". Zero is "0";
// infinities and NaN are "Infinity", "-Infinity" and "NaN".
std::string float_to_text(float value);
std::string double_to_text(double value);

// The text without leading and trailing blanks (space, tab, line breaks).
std::u16string_view trim_blanks(std::u16string_view text);

}  // namespace qlx::com
