#pragma once
// Strict reading of the decimal numbers that address, station and port properties carry as
// text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qlx::server {

// The value of a text made of decimal digits only, when it is at most maximum. An empty text,
// a sign, white space or any other character, and a value above maximum give no value.
std::optional<uint32_t> ParseStrictDecimal(std::string_view text, uint32_t maximum);

}  // namespace qlx::server
