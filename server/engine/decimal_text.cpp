/*
 * Turns digit text into a bounded number, one character at a time.
 */
#include "server/engine/decimal_text.h"

namespace qlx::server {

std::optional<uint32_t> ParseStrictDecimal(std::string_view text, uint32_t maximum) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested per digit, so value never exceeds 4294967295 * 10 + 9 and cannot wrap 64 bits.
    if (value > maximum) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace qlx::server
