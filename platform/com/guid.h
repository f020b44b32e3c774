#pragma once
// GUID, the 128-bit identifier of classes and interfaces, and its registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal digits, written in upper case,
// read in either case).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) {
  return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return IsEqualGUID(a, b);
}
constexpr bool operator==(const GUID& a, const GUID& b) {
  return IsEqualGUID(a, b);
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// Characters of the text form, the terminating zero included.
inline constexpr int32_t kGuidTextChars = 39;

// Writes the text form with its terminating zero; answers the characters written (39), or 0
// when `cch_max` is too small (nothing written).
int32_t StringFromGUID2(REFGUID guid, char16_t* text, int32_t cch_max);
// Reads the text form (braces required). CO_E_CLASSSTRING for any other text, E_INVALIDARG for
// null pointers; *clsid is written only on success.
HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid);
// As CLSIDFromString, with E_INVALIDARG for a malformed text.
HRESULT IIDFromString(const char16_t* text, IID* iid);

namespace qlx::com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guid_to_string(const GUID& guid);
// The text form with braces, or without them when `braces_optional`; nothing for other text.
std::optional<GUID> parse_guid(std::string_view text, bool braces_optional = false);
std::optional<GUID> parse_guid(std::u16string_view text, bool braces_optional = false);

}  // namespace qlx::com
