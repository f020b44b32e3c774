/*
 * Converts GUIDs to and from their text form, 32 hexadecimal digits in five groups, with braces.
 * Both parse_guid overloads share one template, which strips the braces and decodes the 36
 * characters between them. The global functions wrap this for zero-terminated UTF-16 text and turn
 * a failed parse into an HRESULT, leaving the output untouched.
 */
#include "platform/com/guid.h"

#include <array>

#include "platform/os/big_endian.h"

namespace qlx::com {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Takes char32_t so that a wide character is compared whole and cannot pass for a digit by its low
// byte.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// The 36 characters between the braces; `Text` is a string view of any character type.
template <class Text>
std::optional<GUID> parse_body(Text text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hex_value(static_cast<char32_t>(text[i]));
    // Reading i + 1 stays in bounds: the groups have 8, 4, 4, 4 and 12 digits, all even, so a pair
    // neither straddles a dash nor passes the end.
    const int low = hex_value(static_cast<char32_t>(text[i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  GUID guid{};
  const std::span<const uint8_t> all(bytes);
  // The text puts the most significant digits first, whatever the machine's byte order: "1CF2B120"
  // becomes the bytes 1C F2 B1 20 and Data1 = 0x1CF2B120.
  guid.Data1 = qlx::os::read_be32(all);
  guid.Data2 = qlx::os::read_be16(all.subspan(4));
  guid.Data3 = qlx::os::read_be16(all.subspan(6));
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

template <class Text>
std::optional<GUID> parse(Text text, bool braces_optional) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_body(text.substr(1, 36));
  }
  // Reached by text without a proper pair of braces; parse_body still rejects any length but 36.
  if (braces_optional) return parse_body(text);
  return std::nullopt;
}

void put_hex(std::string& out, uint64_t value, int digits) {
  // Goes from the highest digit down and keeps leading zeros: 0x1B with four digits uses shifts
  // 12, 8, 4, 0 and gives "001B".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

// Text that is too long yields a view of up to 40 characters, which fails the length check instead
// of being cut to a valid GUID.
std::u16string_view zero_terminated(const char16_t* text) {
  size_t n = 0;
  // The text form is 38 characters; stop reading a little beyond that.
  while (n < 40 && text[n] != 0) ++n;
  return std::u16string_view(text, n);
}

}  // namespace

std::string guid_to_string(const GUID& guid) {
  std::string out;
  out.reserve(38);
  out.push_back('{');
  put_hex(out, guid.Data1, 8);
  out.push_back('-');
  put_hex(out, guid.Data2, 4);
  out.push_back('-');
  put_hex(out, guid.Data3, 4);
  out.push_back('-');
  put_hex(out, guid.Data4[0], 2);
  put_hex(out, guid.Data4[1], 2);
  out.push_back('-');
  for (int i = 2; i < 8; ++i) put_hex(out, guid.Data4[i], 2);
  out.push_back('}');
  return out;
}

std::optional<GUID> parse_guid(std::string_view text, bool braces_optional) {
  return parse(text, braces_optional);
}

std::optional<GUID> parse_guid(std::u16string_view text, bool braces_optional) {
  return parse(text, braces_optional);
}

}  // namespace qlx::com

int32_t StringFromGUID2(REFGUID guid, char16_t* text, int32_t cch_max) {
  // A buffer that is too small is left untouched and 0 is returned; on success the count includes
  // the terminating zero.
  if (!text || cch_max < kGuidTextChars) return 0;
  const std::string form = qlx::com::guid_to_string(guid);
  for (size_t i = 0; i < form.size(); ++i) text[i] = static_cast<char16_t>(form[i]);
  text[form.size()] = 0;
  return kGuidTextChars;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  const auto guid = qlx::com::parse_guid(qlx::com::zero_terminated(text));
  // Malformed text has its own code here, whereas IIDFromString reports E_INVALIDARG for it.
  if (!guid) return CO_E_CLASSSTRING;
  *clsid = *guid;
  return S_OK;
}

HRESULT IIDFromString(const char16_t* text, IID* iid) {
  if (!text || !iid) return E_INVALIDARG;
  const auto guid = qlx::com::parse_guid(qlx::com::zero_terminated(text));
  if (!guid) return E_INVALIDARG;
  *iid = *guid;
  return S_OK;
}
