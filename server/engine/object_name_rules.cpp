/*
 * Checks, shortens, compares and generates the names of configuration objects. Lengths count UTF-8
 * characters, not bytes, and every cut falls between characters. GenerateObjectName joins a base
 * and a running number through GeneratedObjectName and offers the result to the caller's try_name
 * until it is accepted or the attempts run out.
 */
#include "server/engine/object_name_rules.h"

#include <limits>

#include "common/interfaces/server_hresults.h"
#include "platform/os/ascii_case.h"

namespace qlx::server {
namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_forbidden(char c) {
  switch (c) {
    case ':':
    case ';':
    case ',':
    case '.':
    case '/':
    case '\\':
    case ' ':
    case '\x7F':
      return true;
    default:
      // The unsigned cast lets the bytes of non-ASCII characters pass where char is signed.
      return static_cast<unsigned char>(c) < 0x20;
  }
}

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte length of the first max_chars UTF-8 characters of text.
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) {
  // The limit is tested only where a character starts, so its remaining bytes always come along:
  // "aé" has 3 bytes, and a limit of 1 gives 1, a limit of 2 gives 3.
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_continuation_byte(text[i])) {
      if (chars == max_chars) break;
      ++chars;
    }
    ++i;
  }
  return i;
}

std::size_t char_count(std::string_view text) {
  std::size_t chars = 0;
  for (char c : text) {
    if (!is_continuation_byte(c)) ++chars;
  }
  return chars;
}

}  // namespace

int32_t NormalizeObjectName(std::string_view text, std::string* name) {
  // Only leading white space is dropped: " Tank1" becomes "Tank1", but "Tank 1" and "Tank1 " are
  // refused.
  std::size_t first = 0;
  while (first < text.size() && is_white_space(text[first])) ++first;
  text.remove_prefix(first);
  if (text.empty()) return QLX_E_BAD_VALUE;
  // Checks the full text before it is cut, so a forbidden character beyond the length limit also
  // refuses the name.
  for (char c : text) {
    if (is_forbidden(c)) return QLX_E_BAD_VALUE;
  }
  name->assign(TruncateToCharacters(text, kObjectNameMaxChars));
  return QLX_S_ITEM_OK;
}

std::string_view TruncateToCharacters(std::string_view text, std::size_t max_chars) {
  return text.substr(0, prefix_bytes(text, max_chars));
}

bool ObjectNamesEqual(std::string_view a, std::string_view b) {
  return qlx::os::ascii_equal_no_case(a, b);
}

std::string GeneratedObjectName(std::string_view base, int32_t number) {
  const std::string digits = std::to_string(number);
  // The base gives way to the number, whose digits and sign are kept whole.
  const std::size_t room =
      digits.size() >= kObjectNameMaxChars ? 0 : kObjectNameMaxChars - digits.size();
  std::string name;
  if (char_count(base) > room) {
    name.assign(TruncateToCharacters(base, room));
  } else {
    name.assign(base);
  }
  name += digits;
  return name;
}

int32_t GenerateObjectName(std::string_view base, std::string_view fallback_base, int32_t* counter,
                           std::size_t max_attempts,
                           const std::function<int32_t(const std::string&)>& try_name) {
  std::string_view current_base = base;
  int32_t result = QLX_E_NAME_IN_USE;
  for (std::size_t attempt = 0; attempt < max_attempts; ++attempt) {
    // The counter moves on before the try and goes from the largest value to 0, as adding 1 would
    // overflow.
    const int32_t number = *counter;
    *counter = number == std::numeric_limits<int32_t>::max() ? 0 : number + 1;
    result = try_name(GeneratedObjectName(current_base, number));
    if (result == QLX_S_ITEM_OK) return result;
    if (result != QLX_E_NAME_IN_USE) {
      // Any other refusal is blamed on the base, so the fallback base is tried with the same
      // number.
      current_base = fallback_base;
      *counter = number;
    }
  }
  return result;
}

// Grows with the number of names that may be taken: 3 objects give 4 * 11 + 2 = 46 attempts.
std::size_t NameGenerationAttempts(std::size_t object_count) {
  // Up to 11 digit counts ("-2147483648"), one switch to the fallback base, and one more try.
  return (object_count + 1) * 11 + 2;
}

}  // namespace qlx::server
