/*
 * Decides which registrations to report when a new image of a block replaces the old one.
 * MarkChangedPoints turns each address into an index into both images, lets AnalogVerdict or
 * DigitalElementChanged judge the element, or compares the bit directly for bit areas, and stores
 * the outcome in the registration. When the verdict is to keep the old value, the old bytes return
 * to the new image, so slow drift adds up until it reaches the dead band. That write happens
 * during the pass, so a later registration of the same element sees the restored bytes.
 */
#include "server/engine/exception_changes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/plc_float.h"
#include "platform/os/big_endian.h"

namespace qlx::server {
namespace {

constexpr uint32_t kElementBytes = 4;

// The caller must have checked that element k lies wholly inside the image; nothing is checked
// here.
uint32_t ElementAt(std::span<const uint8_t> image, uint32_t k) {
  return qlx::os::read_be32(image.subspan(std::size_t{k} * kElementBytes));
}

// Copies the bit pattern; a cast would convert the number instead.
float SingleOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool BitDiffers(uint32_t old_value, uint32_t new_value, uint32_t bit) {
  // A shift by 32 or more is undefined, so such a bit number counts as no change.
  return bit < 32 && (((old_value ^ new_value) >> bit) & 1u) != 0;
}

// Analog decision of the Long, SLong and IEEE32 kind: DeadBand 0 reports any difference.
bool ReachesDeadBand(bool differ, float difference, float dead_band) {
  // Zero needs its own case because difference >= 0 would also hold for equal values. It relies on
  // differ, not on the difference, since the Longs 16777216 and 16777217 become the same float.
  if (dead_band == 0.0f) return differ;
  return difference >= dead_band;
}

// kKeepOld makes the caller restore the old element; kUnchanged reports nothing and leaves the new
// image as read.
enum class Verdict { kUnchanged, kChanged, kKeepOld };

Verdict AnalogVerdict(int32_t data_type, uint32_t old_element, uint32_t new_element,
                      float dead_band) {
  switch (static_cast<BlockTypeCode>(data_type)) {
    case BlockTypeCode::SInt:
    case BlockTypeCode::UInt: {
      // Only the low half counts: 0xFFFF is 65535 as UInt and -1 as SInt. Subtracting in 32 bits
      // cannot overflow.
      int32_t old_value = static_cast<uint16_t>(old_element);
      int32_t new_value = static_cast<uint16_t>(new_element);
      if (static_cast<BlockTypeCode>(data_type) == BlockTypeCode::SInt) {
        old_value = static_cast<int16_t>(old_element);
        new_value = static_cast<int16_t>(new_element);
      }
      const float difference = static_cast<float>(std::abs(new_value - old_value));
      // With a dead band of 5, a step from 100 to 104 is kept back as 100; a next reading of 105
      // then differs by 5 and is reported.
      return difference >= dead_band ? Verdict::kChanged : Verdict::kKeepOld;
    }
    case BlockTypeCode::Float: {
      const float old_value = PlcFloatToIeee(old_element);
      const float new_value = PlcFloatToIeee(new_element);
      const bool old_valid = IsValidFloat(old_value);
      const bool new_valid = IsValidFloat(new_value);
      // A value that becomes valid or invalid is reported whatever the dead band.
      if (old_valid != new_valid) return Verdict::kChanged;
      if (!old_valid) return Verdict::kKeepOld;
      return ReachesDeadBand(old_value != new_value, std::fabs(new_value - old_value), dead_band)
                 ? Verdict::kChanged
                 : Verdict::kKeepOld;
    }
    case BlockTypeCode::Long: {
      // Converting before subtracting avoids unsigned wrap: from 5 to 3 the difference is 2, not
      // 4294967294.
      const float difference =
          std::fabs(static_cast<float>(new_element) - static_cast<float>(old_element));
      return ReachesDeadBand(old_element != new_element, difference, dead_band) ? Verdict::kChanged
                                                                                : Verdict::kKeepOld;
    }
    case BlockTypeCode::SLong: {
      // The signed cast comes first so that 0xFFFFFFFF counts as -1; subtracting as floats avoids
      // signed overflow.
      const float difference = std::fabs(static_cast<float>(static_cast<int32_t>(new_element)) -
                                         static_cast<float>(static_cast<int32_t>(old_element)));
      return ReachesDeadBand(old_element != new_element, difference, dead_band) ? Verdict::kChanged
                                                                                : Verdict::kKeepOld;
    }
    case BlockTypeCode::IEEE32: {
      const float old_value = SingleOf(old_element);
      const float new_value = SingleOf(new_element);
      return ReachesDeadBand(old_value != new_value, std::fabs(new_value - old_value), dead_band)
                 ? Verdict::kChanged
                 : Verdict::kKeepOld;
    }
    default:
      return Verdict::kUnchanged;
  }
}

bool DigitalElementChanged(int32_t data_type, uint32_t old_element, uint32_t new_element,
                           uint32_t bit) {
  switch (static_cast<BlockTypeCode>(data_type)) {
    case BlockTypeCode::SInt:
    case BlockTypeCode::UInt:
      // The mask keeps bits 16 to 31 from ever reporting on a 16-bit type.
      return BitDiffers(old_element & 0xFFFFu, new_element & 0xFFFFu, bit);
    case BlockTypeCode::Long:
    case BlockTypeCode::SLong:
      return BitDiffers(old_element, new_element, bit);
    default:
      return false;
  }
}

}  // namespace

uint32_t MarkChangedPoints(const ChangeScope& scope, std::span<const uint8_t> old_image,
                           std::span<uint8_t> new_image,
                           std::span<ExceptionRegistration> registrations) {
  const auto type = static_cast<BlockTypeCode>(scope.data_type);
  // The shorter image sets the limit, so neither is read beyond its end.
  const std::size_t image_size = std::min(old_image.size(), new_image.size());
  uint32_t changed = 0;
  for (ExceptionRegistration& registration : registrations) {
    // Cleared before the checks that skip a registration, so no mark of an earlier pass survives.
    registration.changed = 0;
    const PackedAddress address = registration.packedAddress;
    // Must come before the subtraction, which would wrap for an address below the block.
    if (address.Element() < scope.first_element) continue;
    const uint32_t k = address.Element() - scope.first_element;
    if (k >= scope.length) continue;
    const auto mode = static_cast<ModeKind>(registration.modeKind);
    bool point_changed = false;
    if (type == BlockTypeCode::Digital) {
      // Bits count from the lowest of each byte: k = 10 is bit 2 of byte 1.
      const uint32_t byte = k / 8;
      if (mode != ModeKind::Digital || byte >= image_size) continue;
      point_changed = ((old_image[byte] ^ new_image[byte]) >> (k % 8) & 1u) != 0;
    } else {
      // The whole element must fit: k = 2 needs 12 bytes.
      if ((static_cast<std::size_t>(k) + 1) * kElementBytes > image_size) continue;
      const uint32_t old_element = ElementAt(old_image, k);
      const uint32_t new_element = ElementAt(new_image, k);
      if (mode == ModeKind::Analog) {
        const Verdict verdict =
            AnalogVerdict(scope.data_type, old_element, new_element, scope.dead_band);
        if (verdict == Verdict::kKeepOld) {
          const std::size_t at = static_cast<std::size_t>(k) * kElementBytes;
          std::copy_n(old_image.subspan(at).begin(), kElementBytes, new_image.subspan(at).begin());
        }
        point_changed = verdict == Verdict::kChanged;
      } else if (mode == ModeKind::Digital) {
        point_changed =
            DigitalElementChanged(scope.data_type, old_element, new_element, address.Bit());
      }
    }
    if (point_changed) {
      registration.changed = 1;
      ++changed;
    }
  }
  return changed;
}

}  // namespace qlx::server
