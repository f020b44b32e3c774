#pragma once
// The values that the array-shaped calls of qlx-bench-com-call carry each way: integers,
// doubles and texts in turn, as a client of the server sends tag values.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qlx::bench {

using BenchValue = std::variant<int32_t, double, std::string>;

inline constexpr uint32_t kArrayLength = 30;

inline std::vector<BenchValue> make_bench_values() {
  std::vector<BenchValue> values;
  values.reserve(kArrayLength);
  for (uint32_t i = 0; i < kArrayLength; ++i) {
    switch (i % 3) {
      case 0:
        values.emplace_back(static_cast<int32_t>(1000 * i + 7));
        break;
      case 1:
        values.emplace_back(0.25 + 1.5 * i);
        break;
      default:
        values.emplace_back("Channel1.Device1.Tag" + std::to_string(i));
        break;
    }
  }
  return values;
}

}  // namespace qlx::bench
