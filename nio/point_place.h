#pragma once
// Where a data point of a host address record lies in its block (inline: every point read places
// its point during its look at the block).
#include <cstdint>

#include "nio/nio_records.h"
#include "platform/memory30/common_memory_records.h"
#include "platform/memory30/packed_address.h"

namespace qlx::nio {

inline constexpr uint32_t kPointBitAreaLimit = 128;      // elements of a bit-area block
inline constexpr uint32_t kPointRegisterAreaLimit = 32;  // elements of a register block

// Where a data point lies in its block.
struct PointPlace {
  uint32_t area = 0;        // IOTypeCode
  uint32_t element = 0;     // with the offset applied
  uint32_t bit = 0;         // register bit
  uint32_t internal = 0;    // the block's internal address
  uint32_t k = 0;           // element - the block's first element
  uint32_t byte = 0;        // byte position of the element in the image
  uint32_t area_bytes = 0;  // image bytes the area may use at most
};

// The point of the record in the block: 0, or 514 when it lies outside the block's area
// (below its first element or at its area's limit) or names another area.
inline uint16_t PlacePoint(const NioDriverPart& driver, bool digital, uint32_t internal,
                           PointPlace* place) {
  place->internal = internal;
  const PackedAddress packed{driver.packedAddress};
  const PackedAddress block{place->internal};
  place->area = packed.IOType();
  if (!packed.IsWellFormed() || place->area != block.IOType()) return kNioAddressRefused;
  int64_t element = packed.Element();
  int64_t bit = 0;
  const int64_t offset = driver.offset;
  const auto area = static_cast<IOTypeCode>(place->area);
  if (area == IOTypeCode::K) {
    bit = packed.Bit();  // the clock's text form
  } else if (digital && (IsRegisterArea(place->area) || area == IOTypeCode::P)) {
    // The offset counts bits; a carry beyond bit 31 moves to the next element.
    const int64_t bits = static_cast<int64_t>(packed.Bit()) + offset;
    const int64_t carry = bits >= 0 ? bits / 32 : -((-bits + 31) / 32);
    element += carry;
    bit = bits - carry * 32;
  } else {
    element += offset;
  }
  const int64_t k = element - static_cast<int64_t>(block.Element());
  uint32_t limit = 1;
  if (IsBitArea(place->area)) {
    limit = kPointBitAreaLimit;
    place->area_bytes = kMaxBitAreaBytesInUse;
  } else if (IsRegisterArea(place->area)) {
    limit = kPointRegisterAreaLimit;
    place->area_bytes = kMaxRegisterBytesInUse;
  } else {
    place->area_bytes = area == IOTypeCode::P ? 4 : 8;
  }
  if (k < 0 || k >= limit) return kNioAddressRefused;
  place->element = static_cast<uint32_t>(element);
  place->bit = static_cast<uint32_t>(bit);
  place->k = static_cast<uint32_t>(k);
  if (IsBitArea(place->area)) {
    place->byte = place->k / 8;
  } else if (IsRegisterArea(place->area)) {
    place->byte = 4 * place->k;
  } else {
    place->byte = 0;
  }
  return kNioOk;
}

}  // namespace qlx::nio
