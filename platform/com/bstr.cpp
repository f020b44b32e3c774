/*
 * Builds, measures, replaces and frees strings that carry their byte length in front of the text.
 * Every block is made by allocate, which hands out a pointer just past the prefix; the length and
 * free functions step back from that pointer to reach it. A pointer given to them must therefore
 * be null or the start of a string made here, not a place inside one.
 */
#include "platform/com/bstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Block layout: 4-byte byte length, the bytes, then four zero bytes, so that the text is
// followed by a zero character even when its byte length is odd.
constexpr size_t kPrefix = sizeof(uint32_t);
// With 3 bytes of text, the second character takes byte 2 and a zero, and bytes 4 and 5 form the
// zero character.
constexpr size_t kTerminator = 4;

char* block_of(BSTR b) {
  return reinterpret_cast<char*>(b) - kPrefix;
}

// A BSTR of `bytes` bytes copied from `source` (zeros when null); null when out of memory.
BSTR allocate(const void* source, size_t bytes) {
  // The limit keeps the sum below from wrapping and the length within the 32-bit prefix.
  if (bytes > kBstrMaxBytes) return nullptr;
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + kTerminator));
  if (!block) return nullptr;
  const auto length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  if (source) {
    std::memcpy(block + kPrefix, source, bytes);
  } else {
    std::memset(block + kPrefix, 0, bytes);
  }
  std::memset(block + kPrefix + bytes, 0, kTerminator);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

size_t text_length(const OLECHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  const size_t n = text_length(text);
  if (n > kBstrMaxBytes / 2) return nullptr;
  return allocate(text, n * 2);
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  if (length > kBstrMaxBytes / 2) return nullptr;
  return allocate(text, size_t{length} * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, uint32_t length) {
  return allocate(bytes, length);
}

int32_t SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return 0;
  BSTR fresh = nullptr;
  if (text) {
    fresh = SysAllocString(text);
    if (!fresh) return 0;
  }
  // Freed only after the copy exists, since `text` may lie inside the old string. Null `text`
  // arrives here with `fresh` null and counts as success.
  SysFreeString(*bstr);
  *bstr = fresh;
  return 1;
}

int32_t SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, uint32_t length) {
  if (!bstr) return 0;
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return 0;
  if (!text && *bstr) {
    // Growing "abc" to 5 characters keeps all three and leaves two zeros; shrinking it to 2 keeps
    // "ab".
    const uint32_t keep = std::min(length, SysStringLen(*bstr));
    std::memcpy(fresh, *bstr, size_t{keep} * 2);
  }
  SysFreeString(*bstr);
  *bstr = fresh;
  return 1;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(block_of(bstr));
}

uint32_t SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t length = 0;
  std::memcpy(&length, block_of(bstr), kPrefix);
  return length;
}

uint32_t SysStringLen(BSTR bstr) {
  return SysStringByteLen(bstr) / 2;
}

namespace qlx::com {

BSTR to_bstr(std::u16string_view text) {
  if (text.size() > kBstrMaxBytes / 2) return nullptr;
  // An empty view gives a block of length 0, not null.
  return allocate(text.data(), text.size() * 2);
}

BSTR to_bstr(std::string_view utf8) {
  // ASCII widens character by character, without the intermediate string.
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    if (utf8.size() > kBstrMaxBytes / 2) return nullptr;
    BSTR bstr = allocate(nullptr, utf8.size() * 2);
    if (bstr != nullptr) std::copy(utf8.begin(), utf8.end(), bstr);
    return bstr;
  }
  // The temporary UTF-16 string lives until the call returns, long enough to be copied.
  return to_bstr(std::u16string_view(utf8_to_utf16(utf8)));
}

std::u16string_view bstr_view(BSTR bstr) {
  if (!bstr) return {};
  return std::u16string_view(bstr, SysStringLen(bstr));
}

std::string to_utf8(BSTR bstr) {
  return utf16_to_utf8(bstr_view(bstr));
}

bool bstr_equal(BSTR a, BSTR b) {
  const uint32_t length = SysStringByteLen(a);
  if (length != SysStringByteLen(b)) return false;
  // Length 0 is settled first, so memcmp is not given a null pointer.
  return length == 0 || std::memcmp(a, b, length) == 0;
}

}  // namespace qlx::com
