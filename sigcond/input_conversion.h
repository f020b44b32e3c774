#pragma once
// Raw integer -> engineering value, in the precision of Float (float for 32-bit raws, double for
// 64-bit raws). Each product and sum is rounded to Float as it is computed.
#include <cstdint>
#include <type_traits>

#include "sigcond/float_rules.h"
#include "sigcond/linear_scale.h"
#include "sigcond/quality_word.h"
#include "sigcond/sig_cond_kind.h"

namespace qlx::sigcond {

// (n / fullScale) x span + low
template <typename Float>
Float scale_to_range(Float n, Float full_scale, Float span, Float low) {
  const Float fraction = n / full_scale;
  const Float product = fraction * span;
  return product + low;
}

// The value into `value`, or false (and `value` untouched) when the conversion fails; `quality`
// is updated either way. (An out parameter rather than an optional, which would be built in
// memory and read back on every point read.)
template <typename Float, typename Raw>
[[gnu::always_inline]] inline bool input_value(uint32_t type, Float low, Float span, Raw raw,
                                               uint32_t flags, uint16_t& quality, Float& value) {
  using URaw = std::make_unsigned_t<Raw>;
  constexpr bool kWideRaw = sizeof(Raw) == 8;
  const URaw bits = static_cast<URaw>(raw);
  const SigCondRule rule = sig_cond_rule(type);
  mark_good(quality);

  switch (rule.kind) {
    case SigCondKind::None:
      value = static_cast<Float>(raw);
      return true;

    case SigCondKind::Binary:
      value = scale_to_range(static_cast<Float>(bits & rule.constant),
                             static_cast<Float>(rule.constant), span, low);
      return true;

    case SigCondKind::BinaryAlarm:
      // The alarm looks at the whole raw, the value at its low 32 bits, both unsigned.
      if (bits > rule.constant) mark_range_alarm(quality);
      value = scale_to_range(static_cast<Float>(static_cast<uint32_t>(bits)),
                             static_cast<Float>(rule.constant), span, low);
      return true;

    case SigCondKind::Linear: {
      const auto full_scale =
          static_cast<Float>(raw_size_facts(linear_raw_size<kWideRaw>(flags)).full_scale);
      if (full_scale == 0) {
        mark_configuration_error(quality);
        return false;
      }
      const URaw count = static_cast<URaw>(bits + linear_input_offset<kWideRaw>(flags));
      value = scale_to_range(static_cast<Float>(count), full_scale, span, low);
      return true;
    }

    case SigCondKind::Bcd: {
      uint32_t count = 0;
      uint32_t weight = 1;
      for (uint32_t digit = 0; digit < bcd_digits(rule.constant); ++digit) {
        const uint32_t nibble = static_cast<uint32_t>(bits >> (4 * digit)) & 0xF;
        if (nibble > 9) {
          mark_sensor_failure(quality);
          return false;
        }
        count += nibble * weight;
        weight *= 10;
      }
      value =
          scale_to_range(static_cast<Float>(count), static_cast<Float>(rule.constant), span, low);
      return true;
    }

    case SigCondKind::Multiply:
      value = static_cast<Float>(raw) * static_cast<Float>(rule.constant);
      return true;

    case SigCondKind::Divide:
      value = static_cast<Float>(raw) / static_cast<Float>(rule.constant);
      return true;

    case SigCondKind::Unknown:
      break;
  }
  mark_configuration_error(quality);
  return false;
}

}  // namespace qlx::sigcond
