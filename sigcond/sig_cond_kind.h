#pragma once
// What each type code of the table does, and the constants of its formula.
#include <cstdint>

#include "sigcond/sig_cond.h"

namespace qlx::sigcond {

enum class SigCondKind { None, Binary, BinaryAlarm, Linear, Bcd, Multiply, Divide, Unknown };

struct SigCondRule {
  SigCondKind kind = SigCondKind::Unknown;
  // Binary: the full scale, which is also the mask of its bits. Bcd: the largest count (999 or
  // 9999). Multiply, Divide: the power of ten.
  uint32_t constant = 0;
};

constexpr SigCondRule sig_cond_rule(uint32_t type) {
  using enum SigCondKind;
  constexpr SigCondRule kRules[kSigCondCount] = {
      {None, 0},             // 0 None
      {Binary, 4095},        // 1 12BN
      {BinaryAlarm, 4095},   // 2 12AL
      {Binary, 32767},       // 3 15BN
      {BinaryAlarm, 32767},  // 4 15AL
      {Linear, 0},           // 5 Lin
      {Bcd, 999},            // 6 3BCD
      {Bcd, 9999},           // 7 4BCD
      {Binary, 8191},        // 8 13BN
      {BinaryAlarm, 8191},   // 9 13AL
      {Binary, 255},         // 10 8BN
      {BinaryAlarm, 255},    // 11 8AL
      {Multiply, 10},        // 12 MUL1
      {Multiply, 100},       // 13 MUL2
      {Multiply, 1000},      // 14 MUL3
      {Multiply, 10000},     // 15 MUL4
      {Divide, 10},          // 16 DIV1
      {Divide, 100},         // 17 DIV2
      {Divide, 1000},        // 18 DIV3
      {Divide, 10000},       // 19 DIV4
  };
  return type < kSigCondCount ? kRules[type] : SigCondRule{};
}

// Number of decimal digits of a BCD entry.
constexpr uint32_t bcd_digits(uint32_t largest_count) {
  return largest_count == 999 ? 3 : 4;
}

}  // namespace qlx::sigcond
