#pragma once
// The rules for the names of channels, devices and data blocks, and the generation of the
// unique names that new objects receive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qlx::server {

// A name holds at most this many characters; longer names are cut.
inline constexpr std::size_t kObjectNameMaxChars = 30;

// Applies the name rules to a text written as a name: leading white space is removed; the rest
// must not be empty and must contain none of ':', ';', ',', '.', '/', '\', blank or a control
// character; it is cut to its first 30 characters (UTF-8 characters, never a partial one).
// Answers QLX_S_ITEM_OK with the stored form in *name, or QLX_E_BAD_VALUE leaving *name as
// it was. Whether the name is in use is the caller's question.
int32_t NormalizeObjectName(std::string_view text, std::string* name);

// The first max_chars UTF-8 characters of text (never a partial character).
std::string_view TruncateToCharacters(std::string_view text, std::size_t max_chars);

// Object names are compared without regard to letter case (ASCII letters).
bool ObjectNamesEqual(std::string_view a, std::string_view b);

// base + the decimal number, with the base shortened so that the whole fits 30 characters.
std::string GeneratedObjectName(std::string_view base, int32_t number);

// Gives a new object a generated name. Repeatedly: candidate = base + *counter, *counter
// advances, try_name(candidate) stores it and answers its item code. Name in use: the next
// number is tried. Any other failure: the base becomes fallback_base and the same number is
// tried again. Ends at success or after max_attempts tries; answers the last item code.
// The counter wraps from INT32_MAX to 0.
int32_t GenerateObjectName(std::string_view base, std::string_view fallback_base, int32_t* counter,
                           std::size_t max_attempts,
                           const std::function<int32_t(const std::string&)>& try_name);

// Enough tries for GenerateObjectName to find a free name while object_count objects exist:
// each existing name can stand in the way of at most one number per count of digits.
std::size_t NameGenerationAttempts(std::size_t object_count);

}  // namespace qlx::server
