#pragma once
// ASCII letter case: one character or a text in upper or lower case, and texts compared without
// regard to case. Only 'A'..'Z' and 'a'..'z' change; every other unit (bytes of UTF-8 sequences
// and UTF-16 units beyond ASCII included) stays as it is, whatever the locale.
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace qlx::os {

template <std::integral Char>
constexpr Char ascii_upper(Char c) {
  return c >= Char{'a'} && c <= Char{'z'} ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <std::integral Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char{'A'} && c <= Char{'Z'} ? static_cast<Char>(c - 'A' + 'a') : c;
}

inline std::string ascii_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_upper(c);
  return result;
}

inline std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower(c);
  return result;
}

// Orders two texts as their upper-case forms order, byte by byte (unsigned), a prefix first:
// negative, zero or positive.
constexpr int ascii_compare_no_case(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_upper(a[i]));
    const auto y = static_cast<unsigned char>(ascii_upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace detail {

// A unit's code value: bytes of 8-bit text as unsigned, so that they meet UTF-16 units as such.
template <class Char>
constexpr char32_t unit_value(Char c) {
  return static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(c));
}

template <class A, class B>
constexpr bool ascii_equal_no_case(std::basic_string_view<A> a, std::basic_string_view<B> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (unit_value(ascii_lower(a[i])) != unit_value(ascii_lower(b[i]))) return false;
  }
  return true;
}

}  // namespace detail

constexpr bool ascii_equal_no_case(std::string_view a, std::string_view b) {
  return detail::ascii_equal_no_case(a, b);
}

// UTF-16 text against an 8-bit text; units beyond ASCII compare by value.
constexpr bool ascii_equal_no_case(std::u16string_view a, std::string_view b) {
  return detail::ascii_equal_no_case(a, b);
}

constexpr bool ascii_ends_with_no_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_equal_no_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace qlx::os
