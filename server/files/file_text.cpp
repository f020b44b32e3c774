// Text of configuration files (file_text.h).
#include "server/files/file_text.h"

#include <array>
#include <cstdint>

#include "platform/os/utf8_text.h"

namespace qlx::server {
namespace {

// Windows-1252 characters 0x80 to 0x9F; the five bytes it leaves undefined keep their value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encodes a character in one to three bytes, which is enough because no character passed here lies
// above U+FFFF. The euro sign, 0x20AC, becomes 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82
// AC.
void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string FileTextToUtf8(std::string_view bytes) {
  if (qlx::os::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<uint8_t>(byte);
    // Only 0x80 to 0x9F needs the table. The other Windows-1252 bytes equal their Unicode code
    // points, so 0xE9 goes straight in as U+00E9 and comes out as C3 A9.
    if (value >= 0x80 && value < 0xA0) {
      append_utf8(kHighControls[value - 0x80], &out);
    } else {
      append_utf8(value, &out);
    }
  }
  return out;
}

}  // namespace qlx::server
