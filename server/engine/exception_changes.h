#pragma once
// Change detection of a block's exception registrations when a read answer replaces its image.
// For each registration (in list order) the element at (its address - the block's first
// element) is compared between the old and the new image by the block's DataType:
//   SInt, UInt (low 16 bits of the element): analog points report |new - old| >= DeadBand (so
//     DeadBand 0 reports every read); digital points report a change of their bit.
//   Float (PlcFloat), analog only: one of the two values valid and the other not reports; both
//     invalid keeps; both valid: DeadBand 0 reports any difference, else |new - old| >= DeadBand.
//   Digital (bit areas), digital points only: the element's bit.
//   Long, SLong (32 bits, unsigned / signed): analog as Float's valid case, the difference in
//     single precision; digital points report a change of their bit.
//   IEEE32, analog only: as Float's valid case.
//   Ascii, Time: never.
// An analog change below the dead band puts the old element bytes back into the new image, so
// the image moves only when a change is reported. A registration whose element lies outside
// the block is skipped.
#include <cstdint>
#include <span>

#include "platform/memory30/common_memory_records.h"

namespace qlx::server {

struct ChangeScope {
  int32_t data_type = 2;       // BlockTypeCode value
  uint32_t first_element = 0;  // the block's StartAddress
  uint32_t length = 0;         // elements (bits for bit areas)
  float dead_band = 1.0f;
};

// Sets `changed` to 1 on every registration that changed (0 on the others) and answers their
// number. old_image and new_image hold the bytes in use; new_image may be changed.
uint32_t MarkChangedPoints(const ChangeScope& scope, std::span<const uint8_t> old_image,
                           std::span<uint8_t> new_image,
                           std::span<ExceptionRegistration> registrations);

}  // namespace qlx::server
