#pragma once
// Turning the floating-point result of an output formula into a raw integer without undefined
// behaviour: truncation toward zero into a wide integer, then saturation to the raw's range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qlx::sigcond {

// Holds every integer of magnitude up to 2^64, and a count less or more an offset of up to 2^63.
__extension__ typedef __int128 WideCount;

inline constexpr WideCount kWideLimit = static_cast<WideCount>(1) << 64;

// Truncates toward zero. NaN gives 0; magnitudes of 2^64 or more give +-2^64, which lie beyond
// every raw range and so saturate later.
template <typename Float>
WideCount truncate_count(Float x) {
  constexpr Float limit = static_cast<Float>(18446744073709551616.0);
  if (std::isnan(x)) return 0;
  if (x >= limit) return kWideLimit;
  if (x <= -limit) return -kWideLimit;
  return static_cast<WideCount>(x);
}

// Saturates `count` to [lowest, highest] and stores it in a raw integer. `highest` may exceed the
// raw's maximum up to the maximum of its unsigned twin: such counts are stored as their bits.
template <typename Raw>
Raw store_count(WideCount count, WideCount lowest, WideCount highest) {
  using URaw = std::make_unsigned_t<Raw>;
  const WideCount clamped = std::clamp(count, lowest, highest);
  return static_cast<Raw>(static_cast<URaw>(clamped));
}

template <typename Raw>
WideCount raw_lowest() {
  return std::numeric_limits<Raw>::min();
}

template <typename Raw>
WideCount raw_highest() {
  return std::numeric_limits<Raw>::max();
}

}  // namespace qlx::sigcond
