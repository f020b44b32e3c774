#pragma once
// Serves the calling thread's apartment until a condition that another thread or process
// changes holds (checked every few milliseconds); answers whether it did within the limit.
#include <chrono>
#include <functional>

#include "platform/com/apartment.h"

namespace qlx::com::testing {

inline bool serve_until(const std::function<bool()>& done, uint32_t timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    run_apartment_until([] { return false; }, 5);
  }
  return true;
}

}  // namespace qlx::com::testing
