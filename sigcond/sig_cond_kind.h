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

// One table for the whole program (a table local to the function would be built on the stack
// on every call).
inline constexpr SigCondRule kSigCondRules[kSigCondCount] = {
    {SigCondKind::None, 0},             // 0 None
    {SigCondKind::Binary, 4095},        // 1 12BN
    {SigCondKind::BinaryAlarm, 4095},   // 2 12AL
    {SigCondKind::Binary, 32767},       // 3 15BN
    {SigCondKind::BinaryAlarm, 32767},  // 4 15AL
    {SigCondKind::Linear, 0},           // 5 Lin
    {SigCondKind::Bcd, 999},            // 6 3BCD
    {SigCondKind::Bcd, 9999},           // 7 4BCD
    {SigCondKind::Binary, 8191},        // 8 13BN
    {SigCondKind::BinaryAlarm, 8191},   // 9 13AL
    {SigCondKind::Binary, 255},         // 10 8BN
    {SigCondKind::BinaryAlarm, 255},    // 11 8AL
    {SigCondKind::Multiply, 10},        // 12 MUL1
    {SigCondKind::Multiply, 100},       // 13 MUL2
    {SigCondKind::Multiply, 1000},      // 14 MUL3
    {SigCondKind::Multiply, 10000},     // 15 MUL4
    {SigCondKind::Divide, 10},          // 16 DIV1
    {SigCondKind::Divide, 100},         // 17 DIV2
    {SigCondKind::Divide, 1000},        // 18 DIV3
    {SigCondKind::Divide, 10000},       // 19 DIV4
};

constexpr SigCondRule sig_cond_rule(uint32_t type) {
  return type < kSigCondCount ? kSigCondRules[type] : SigCondRule{};
}

// Number of decimal digits of a BCD entry.
constexpr uint32_t bcd_digits(uint32_t largest_count) {
  return largest_count == 999 ? 3 : 4;
}

}  // namespace qlx::sigcond
