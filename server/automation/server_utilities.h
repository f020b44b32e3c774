#pragma once
// Small services of the server object that registration and the property methods share: a
// VARIANT array, a key under HKEY_CLASSES_ROOT, an address as text, and the conversions between COM
// text and the system's narrow text (UTF-8 on this platform). The conversions return owned strings.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"

// A one-dimensional SAFEARRAY of `count` VARIANTs with lower bound 0 in *out. E_INVALIDARG for a
// null out, E_OUTOFMEMORY when it cannot be made.
HRESULT CreateVariantArray(uint32_t count, SAFEARRAY** out);

// Creates HKEY_CLASSES_ROOT\key[\subKey] and, when `text` is given, sets its default value
// (REG_SZ). True only when the value was written.
bool SetClassesRootKey(const char* key, const char* subKey, const char* text);

// COM text to narrow text; E_FAIL for a null `wide` or `out`, or text with an unpaired surrogate.
HRESULT WideToAnsi(const char16_t* wide, std::string* out);
// Narrow text to COM text (invalid sequences become U+FFFD).
std::u16string AnsiToWide(std::string_view text);
// An object's address as the log shows it: "0x" and lower-case hexadecimal digits.
std::string AddressText(const void* address);
