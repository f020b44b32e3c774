#pragma once
// The pace of a device's connection attempts while its controller cannot be reached: the first
// attempt after a failure at once, then after 0.5 s, 1 s, 2 s, ... doubling up to the device's
// delay in use. A successful connection starts the count afresh.
#include <algorithm>
#include <cstdint>

namespace qlx::server {

inline constexpr uint32_t kFirstConnectPauseMs = 500;

// The wait before the next attempt after `failures` failed attempts in a row (at least 1).
inline constexpr uint32_t ConnectRetryPauseMs(uint32_t failures, uint32_t delay_ms) {
  if (failures <= 1) return 0;
  // 500 << 22 exceeds any delay a device takes; the shift stays within 32 bits.
  const uint32_t doublings = std::min<uint32_t>(failures - 2, 22);
  return std::min<uint32_t>(kFirstConnectPauseMs << doublings, delay_ms);
}

}  // namespace qlx::server
