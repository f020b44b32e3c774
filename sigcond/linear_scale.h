#pragma once
// The raw size that the flags give (the linear entry's full scale, the range of a plain count),
// and what follows from it. The 64-bit size exists only for 64-bit raws.
#include <cstdint>
#include <limits>

#include "sigcond/sig_cond.h"

namespace qlx::sigcond {

enum class RawSize { None, Bits16, Bits32, Bits64 };

struct RawSizeFacts {
  double full_scale;      // 0 without a size
  uint64_t sign_offset;   // added to a signed raw to count from 0; taken from a count to sign it
  uint64_t unsigned_max;  // the largest unsigned raw of the size
};

constexpr RawSizeFacts raw_size_facts(RawSize size) {
  switch (size) {
    case RawSize::Bits16:
      return {65535.0, 0x8000u, 0xFFFFu};
    case RawSize::Bits32:
      return {4294967295.0, 0x80000000u, 0xFFFFFFFFu};
    case RawSize::Bits64:
      return {18446744073709551616.0, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
    case RawSize::None:
      break;
  }
  return {0.0, 0, 0};
}

// The largest size whose bit is set.
template <bool kWideRaw>
constexpr RawSize linear_raw_size(uint32_t flags) {
  if (kWideRaw && (flags & kRaw64Bit) != 0) return RawSize::Bits64;
  if ((flags & kRaw32Bit) != 0) return RawSize::Bits32;
  if ((flags & kRaw16Bit) != 0) return RawSize::Bits16;
  return RawSize::None;
}

constexpr bool linear_signed(uint32_t flags) {
  return (flags & kRawSigned) != 0;
}

// What a signed raw is moved up by before scaling: the offset of every size bit that is set
// (modulo 2^64; the caller reduces it to the raw's width). 0 for an unsigned raw.
template <bool kWideRaw>
constexpr uint64_t linear_input_offset(uint32_t flags) {
  if (!linear_signed(flags)) return 0;
  uint64_t offset = 0;
  if ((flags & kRaw16Bit) != 0) offset += raw_size_facts(RawSize::Bits16).sign_offset;
  if ((flags & kRaw32Bit) != 0) offset += raw_size_facts(RawSize::Bits32).sign_offset;
  if (kWideRaw && (flags & kRaw64Bit) != 0) offset += raw_size_facts(RawSize::Bits64).sign_offset;
  return offset;
}

}  // namespace qlx::sigcond
