/*
 * Usable at compile time; walks the bytes once, one sequence at a time, and stops at the first
 * malformed one, so empty text passes.
 */
#pragma once
// Well-formed UTF-8: no stray continuation bytes, no truncated or overlong sequences, no
// surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qlx::os {

constexpr bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t follow = 0;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      c = lead & 0x07;
    } else {
      return false;
    }
    // i is below size() here, so the subtraction cannot wrap. E2 82 at the end leaves 2 bytes with
    // follow 2 and fails.
    if (bytes.size() - i <= follow) return false;
    for (size_t k = 1; k <= follow; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // The lead ranges already exclude overlong two-byte forms. E0 80 80 decodes to 0 and F4 90 80
    // 80 to 0x110000; both fail here.
    if ((follow == 2 && c < 0x800) || (follow == 3 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace qlx::os
