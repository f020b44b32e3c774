#pragma once
// BSTR, the Automation string: a pointer to UTF-16 text that is preceded by its length in bytes
// (4 bytes) and followed by a zero character. The length, not the zero, ends the text, so a
// BSTR may hold zeros and an odd number of bytes. A null BSTR stands for the empty text.
#include <cstdint>
#include <string>
#include <string_view>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Longest BSTR in bytes that these functions make; longer requests fail like an allocation.
inline constexpr uint32_t kBstrMaxBytes = 0x7FFFFFF0u;

// A copy of the zero-terminated `text`; null for null text or no memory.
BSTR SysAllocString(const OLECHAR* text);
// `length` characters copied from `text`, or zeros when `text` is null; null when out of memory.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
// `length` bytes copied from `bytes`, or zeros when `bytes` is null; an odd length is kept.
BSTR SysAllocStringByteLen(const char* bytes, uint32_t length);
// Replaces *bstr by a copy of `text` (which may point into *bstr); 1 on success, 0 on failure
// (then *bstr is unchanged).
int32_t SysReAllocString(BSTR* bstr, const OLECHAR* text);
// Replaces *bstr by `length` characters of `text`; with null `text` the old characters are
// kept (up to `length`) and the rest is zero. 1 on success, 0 on failure (*bstr unchanged).
int32_t SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, uint32_t length);
void SysFreeString(BSTR bstr);
// Length in characters (an odd last byte is not counted); 0 for null.
uint32_t SysStringLen(BSTR bstr);
// Length in bytes; 0 for null.
uint32_t SysStringByteLen(BSTR bstr);

namespace qlx::com {

// Text conversions. Invalid input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD,
// one per maximal invalid sequence; zeros are kept.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// Whether `text` has no unpaired surrogate (so it converts without replacement characters).
bool is_well_formed_utf16(std::u16string_view text);
// The first `max_units` units of `text` (all of it when shorter), one fewer when the cut would
// part a surrogate pair: a character is never split.
std::u16string_view utf16_prefix(std::u16string_view text, size_t max_units);

// A new BSTR (owned by the caller) holding `text`; null when out of memory.
BSTR to_bstr(std::string_view utf8);
BSTR to_bstr(std::u16string_view text);
// The characters of `bstr` (an odd last byte is dropped); empty for null.
std::u16string_view bstr_view(BSTR bstr);
std::string to_utf8(BSTR bstr);
// Same byte length and bytes (null equals the empty text).
bool bstr_equal(BSTR a, BSTR b);

}  // namespace qlx::com
