// UTF-8 <-> UTF-16 for BSTR text. Malformed input never fails: each maximal ill-formed
// subsequence becomes one U+FFFD, as the Unicode standard recommends.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"

namespace qlx::com {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points from 0x10000 up are split into a surrogate pair. U+1F600 leaves 0xF600 after the
// subtraction: the upper bits 0x3D give D83D and the lower ten, 0x200, give DE00.
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// The lead byte marks the length and each following byte carries six bits. U+20AC takes three
// bytes: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The code point at text[i] and the units it takes; an unpaired surrogate answers false (one unit).
bool decode_utf16(std::u16string_view text, size_t i, char32_t* c, size_t* used) {
  const char16_t unit = text[i];
  *used = 1;
  // The length test must come before text[i + 1] is read, as a high surrogate may be the last
  // unit.
  if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    *c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    *used = 2;
    return true;
  }
  *c = unit;
  return unit < 0xD800 || unit > 0xDFFF;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, and a
  // replacement takes one unit for at least one byte.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (which excludes overlong
    // forms, surrogates and values above U+10FFFF).
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    char32_t c = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; they fall to
    // the last branch, as do stray continuation bytes and F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      append_utf16(out, kReplacement);
      ++i;
      continue;
    }
    size_t used = 1;
    bool valid = true;
    for (; used < length; ++used) {
      if (i + used >= text.size()) {
        valid = false;
        break;
      }
      const auto b = static_cast<uint8_t>(text[i + used]);
      // Only the second byte has the narrowed range; E0 80 fails here because E0 needs at least
      // A0.
      const bool in_range = used == 1 ? (b >= low && b <= high) : is_continuation(b);
      if (!in_range) {
        valid = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    append_utf16(out, valid ? c : kReplacement);
    // On failure used counts only the bytes accepted so far, so the offending byte is read again
    // as a new lead. E2 82 41 gives one U+FFFD and then "A".
    i += used;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // Only a starting size, since one unit can need three bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t used = 0;
    // An unpaired surrogate sets used to 1, so the loop still advances and the unit after it is
    // decoded on its own.
    append_utf8(out, decode_utf16(text, i, &c, &used) ? c : kReplacement);
    i += used;
  }
  return out;
}

bool is_well_formed_utf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t used = 0;
    if (!decode_utf16(text, i, &c, &used)) return false;
    i += used;
  }
  return true;
}

// Cuts to at most max_units without splitting a surrogate pair, so the result may be one unit
// shorter. "a" followed by D83D DE00, cut to 2, gives just "a".
std::u16string_view utf16_prefix(std::u16string_view text, size_t max_units) {
  if (text.size() <= max_units) return text;
  size_t end = max_units;
  const auto is_high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  // text[end] exists because the text is longer than max_units here. A high surrogate with no low
  // one after it is kept, as there is no pair to split.
  if (end > 0 && is_high(text[end - 1]) && is_low(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace qlx::com
