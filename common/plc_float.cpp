#include "common/plc_float.h"

#include <bit>
#include <cmath>

namespace {
constexpr float kSmallestPlcFloat = 0x1p-63f;          // 1.0842022e-19
constexpr float kLargestPlcFloat = 0x1p63f - 0x1p39f;  // 9.223371487098962e18
constexpr uint32_t kIeeeFractionMask = 0x007FFFFFu;
constexpr uint32_t kIeeeExponentShift = 23;
}  // namespace

float PlcFloatToIeee(uint32_t v) {
  if (v == 0) return 0.0f;
  const uint32_t p0 = v >> 24;
  const uint32_t p1 = (v >> 16) & 0xFFu;
  const uint32_t p2 = (v >> 8) & 0xFFu;
  const uint32_t p3 = v & 0xFFu;
  // The IEEE biased exponent is (P3 & 0x7F) + 62 for a normalised value; its low bit comes from
  // the mantissa's top bit, which IEEE keeps implicit.
  const uint32_t sign = p3 >> 7;
  const uint32_t exponent_high = (((p3 | 1u) & 0x7Fu) + 62u) >> 1;
  const uint32_t exponent_low = (p3 & 1u) ? (p0 >> 7) : 0u;
  const uint32_t exponent = (exponent_high << 1) | exponent_low;
  const uint32_t fraction = ((p0 & 0x7Fu) << 16) | (p1 << 8) | p2;
  return std::bit_cast<float>((sign << 31) | (exponent << kIeeeExponentShift) | fraction);
}

uint32_t IeeeToPlcFloat(float f) {
  // NaN fails every comparison, so it is caught by the negated range test.
  const float magnitude = std::fabs(f);
  if (!(magnitude >= kSmallestPlcFloat && magnitude <= kLargestPlcFloat)) return 0;
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint32_t sign = bits >> 31;
  const uint32_t exponent = (bits >> kIeeeExponentShift) & 0xFFu;  // 64..189 in range
  const uint32_t mantissa = 0x800000u | (bits & kIeeeFractionMask);
  const uint32_t p3 = (sign << 7) | (exponent - 62u);
  return (mantissa << 8) | p3;
}

bool IsValidFloat(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint32_t exponent = (bits >> kIeeeExponentShift) & 0xFFu;
  if (exponent == 0xFFu) return false;
  if (exponent == 0 && (bits & kIeeeFractionMask) != 0) return false;
  return true;
}
