#pragma once
// Engineering value -> raw integer, in the precision of Float (float for 32-bit raws, double for
// 64-bit raws). Each product and sum is rounded to Float as it is computed; the final conversion
// to an integer truncates toward zero and saturates to what the raw can hold (a plain count: to
// the range of the raw size that the flags give).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "sigcond/float_rules.h"
#include "sigcond/linear_scale.h"
#include "sigcond/quality_word.h"
#include "sigcond/raw_count.h"
#include "sigcond/sig_cond_kind.h"

namespace qlx::sigcond {

// ((value - low) / span) x fullScale + 0.5
template <typename Float>
Float scale_to_count(Float value, Float low, Float span, Float full_scale) {
  const Float difference = value - low;
  const Float fraction = difference / span;
  const Float product = fraction * full_scale;
  return product + static_cast<Float>(0.5);
}

// Digit i of `count` in nibble i.
inline uint32_t to_bcd(uint32_t count) {
  uint32_t bcd = 0;
  for (uint32_t shift = 0; count != 0; shift += 4, count /= 10) bcd |= (count % 10) << shift;
  return bcd;
}

// The range of a count that no full scale bounds (None, MUL, DIV): the range of the raw size
// that the flags give, signed with the sign flag and else unsigned (stored as its bits); without
// a size, the range of the raw itself.
template <typename Raw>
std::pair<WideCount, WideCount> plain_count_range(uint32_t flags) {
  const RawSizeFacts size = raw_size_facts(linear_raw_size<sizeof(Raw) == 8>(flags));
  if (size.unsigned_max == 0) return {raw_lowest<Raw>(), raw_highest<Raw>()};
  if (linear_signed(flags)) {
    const auto half = static_cast<WideCount>(size.sign_offset);
    return {-half, half - 1};
  }
  return {0, static_cast<WideCount>(size.unsigned_max)};
}

// The raw, or nothing when the conversion fails; `quality` is updated either way. `raw_before`
// is the caller's raw, whose bits above the low 16 a BCD entry keeps.
template <typename Float, typename Raw>
std::optional<Raw> output_raw(uint32_t type, Float low, Float span, Float value, Raw raw_before,
                              uint32_t flags, uint16_t& quality) {
  using URaw = std::make_unsigned_t<Raw>;
  constexpr bool kWideRaw = sizeof(Raw) == 8;
  const SigCondRule rule = sig_cond_rule(type);
  const WideCount lowest = raw_lowest<Raw>();
  const WideCount highest = raw_highest<Raw>();
  const std::pair<WideCount, WideCount> plain = plain_count_range<Raw>(flags);
  mark_good(quality);

  const bool scaled = rule.kind == SigCondKind::Binary || rule.kind == SigCondKind::BinaryAlarm ||
                      rule.kind == SigCondKind::Linear || rule.kind == SigCondKind::Bcd;
  if (rule.kind == SigCondKind::Unknown || (scaled && span == 0)) {
    mark_configuration_error(quality);
    return std::nullopt;
  }

  switch (rule.kind) {
    case SigCondKind::None:
      return store_count<Raw>(truncate_count(value), plain.first, plain.second);

    case SigCondKind::Binary:
    case SigCondKind::BinaryAlarm: {
      const Float full_scale = static_cast<Float>(rule.constant);
      return store_count<Raw>(truncate_count(scale_to_count(value, low, span, full_scale)), lowest,
                              highest);
    }

    case SigCondKind::Linear: {
      const RawSizeFacts size = raw_size_facts(linear_raw_size<kWideRaw>(flags));
      const WideCount count =
          truncate_count(scale_to_count(value, low, span, static_cast<Float>(size.full_scale)));
      if (linear_signed(flags)) {
        return store_count<Raw>(count - static_cast<WideCount>(size.sign_offset), lowest, highest);
      }
      // An unsigned count of the raw's full width is stored as its bits.
      return store_count<Raw>(count, lowest,
                              std::max(highest, static_cast<WideCount>(size.unsigned_max)));
    }

    case SigCondKind::Bcd: {
      const WideCount count =
          truncate_count(scale_to_count(value, low, span, static_cast<Float>(rule.constant)));
      const auto digits = static_cast<uint32_t>(
          std::clamp(count, WideCount{0}, static_cast<WideCount>(rule.constant)));
      const URaw kept = static_cast<URaw>(raw_before) & static_cast<URaw>(~URaw{0xFFFF});
      return static_cast<Raw>(kept | to_bcd(digits));
    }

    case SigCondKind::Multiply:
      return store_count<Raw>(truncate_count(std::round(value / static_cast<Float>(rule.constant))),
                              plain.first, plain.second);

    case SigCondKind::Divide:
      return store_count<Raw>(truncate_count(std::round(value * static_cast<Float>(rule.constant))),
                              plain.first, plain.second);

    case SigCondKind::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace qlx::sigcond
