#pragma once
// Command lines of the benchmarks: "--name N" options whose values are positive decimal numbers
// within each option's bounds, read with getopt_long.
#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace qlx::bench {

struct NumberOption {
  const char* name;  // without the leading "--"
  uint32_t* value;
  uint32_t min = 1;
  uint32_t max = std::numeric_limits<uint32_t>::max();
};

// Stores each option's number; false when an argument is not one of the options, an option has
// no number, or a number is not a decimal within its option's bounds.
inline bool ParseNumberOptions(int argc, char** argv, std::span<const NumberOption> options) {
  // Options are told apart by their index, above every character getopt_long answers with.
  constexpr int kFirst = 256;
  std::vector<option> table;
  table.reserve(options.size() + 1);
  for (const NumberOption& number : options) {
    table.push_back({number.name, required_argument, nullptr,
                     kFirst + static_cast<int>(&number - options.data())});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // the caller prints the usage
  optind = 0;  // a full new scan (glibc), also for a second command line
  int chosen = 0;
  while ((chosen = getopt_long(argc, argv, "+:", table.data(), nullptr)) != -1) {
    if (chosen < kFirst || chosen >= kFirst + static_cast<int>(options.size())) return false;
    const NumberOption& number = options[static_cast<size_t>(chosen - kFirst)];
    const std::string_view text = optarg;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < number.min ||
        value > number.max) {
      return false;
    }
    *number.value = value;
  }
  return optind == argc;
}

}  // namespace qlx::bench
