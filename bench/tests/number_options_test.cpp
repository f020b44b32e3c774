/*
 * Runs ParseNumberOptions over a table of command lines, with one option of default bounds and one
 * limited to 1 to 10, and checks the result and the stored numbers.
 */
#include "bench/number_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlx::bench {
namespace {

// An option missing from `args` must keep its starting value, 7 or 5.
struct Case {
  std::vector<std::string> args;
  bool accepted;
  uint32_t count;
  uint32_t limit;
};

TEST(NumberOptions, TakesBoundedPositiveNumbers) {
  const Case cases[] = {
      {{}, true, 7, 5},
      {{"--count", "12"}, true, 12, 5},
      {{"--count=12", "--limit", "9"}, true, 12, 9},
      {{"--limit", "10"}, true, 7, 10},
      {{"--limit", "11"}, false, 7, 5},
      {{"--count", "0"}, false, 7, 5},
      {{"--count", "-1"}, false, 7, 5},
      {{"--count", "1x"}, false, 7, 5},
      {{"--count"}, false, 7, 5},
      {{"--other", "1"}, false, 7, 5},
      {{"12"}, false, 7, 5},
  };
  for (const Case& c : cases) {
    uint32_t count = 7;
    uint32_t limit = 5;
    const NumberOption options[] = {{"count", &count}, {"limit", &limit, 1, 10}};
    std::vector<std::string> args{"bench"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into `args`, which must not change from here on.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(ParseNumberOptions(static_cast<int>(args.size()), argv.data(), options), c.accepted)
        << line;
    // Values are compared only for accepted lines, since parsing stores each number before it
    // reads the next option.
    if (c.accepted) {
      EXPECT_EQ(count, c.count) << line;
      EXPECT_EQ(limit, c.limit) << line;
    }
  }
}

}  // namespace
}  // namespace qlx::bench
