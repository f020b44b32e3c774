#pragma once
// Command lines of the benchmarks: "--name number" pairs of positive decimal numbers.
#include <charconv>
#include <cstdint>
#include <string_view>

namespace qlx::bench {

// Hands each pair to take(name, value); false when a number is not a positive decimal, an
// argument has no number, or take refuses the pair.
template <class Take>
bool ParseNumberOptions(int argc, char** argv, Take&& take) {
  if (argc % 2 == 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view text = argv[i + 1];
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return false;
    if (!take(name, value)) return false;
  }
  return true;
}

}  // namespace qlx::bench
