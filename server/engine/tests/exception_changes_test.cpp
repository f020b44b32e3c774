/*
 * Checks how MarkChangedPoints compares a block's last image with a newly read one and marks the
 * registrations whose points changed. A table runs one-element blocks through several data types,
 * modes and dead bands. Further tests carry the image from one read to the next, find points in a
 * bit area and place registrations around a block's ends. Three results matter: the returned
 * count, the changed field of a registration, and the new image, which the call may alter.
 */
#include "server/engine/exception_changes.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "server/frames/plc_frames.h"

namespace qlx::server {
namespace {

// Not zero, so an element's place in the image has to come from its distance to the block's start.
constexpr uint32_t kFirst = 100;

ExceptionRegistration Registration(uint16_t element, ModeKind mode, uint32_t bit = 0,
                                   uint16_t tag = 1) {
  ExceptionRegistration registration{};
  registration.packedAddress = PackedAddress::Make(4, element, bit);
  registration.modeKind = static_cast<uint8_t>(mode);
  registration.tagWord = tag;
  return registration;
}

// Keeps the bit pattern, where a plain conversion would give the number: 1.0f becomes 0x3F800000,
// not 1.
uint32_t Bits(float value) {
  return std::bit_cast<uint32_t>(value);
}

// One read of a one-element block with one registration. The elements are raw 32-bit words, also
// for the 16-bit types.
struct ElementCase {
  BlockTypeCode type;
  ModeKind mode;
  uint32_t bit;
  float dead_band;
  uint32_t old_element;
  uint32_t new_element;
  bool changed;
  uint32_t image_after;  // the element the new image holds afterwards
};

TEST(ExceptionChanges, OneElementByDataTypeModeAndDeadBand) {
  using enum BlockTypeCode;
  const ModeKind A = ModeKind::Analog;
  const ModeKind D = ModeKind::Digital;
  // A held analog change puts the old element back into the image, while an unreported digital or
  // text change leaves the new one: UInt bit 3 ignores 0 to 0x10, which sets bit 4, and the image
  // holds 0x10. Signedness decides the distance: 0xFFFFFFFB to 5 is 10 as SLong, inside the dead
  // band of 20, but 4294967286 as Long.
  const ElementCase cases[] = {
      // 16-bit integers: |new - old| >= DeadBand, so DeadBand 0 reports every read.
      {UInt, A, 0, 1.0f, 100, 101, true, 101},
      {UInt, A, 0, 1.0f, 100, 100, false, 100},
      {UInt, A, 0, 0.0f, 100, 100, true, 100},
      {UInt, A, 0, 5.0f, 100, 103, false, 100},
      {UInt, A, 0, 5.0f, 100, 105, true, 105},
      {UInt, A, 0, 3.0f, 0xFFFF, 0x0001, true, 0x0001},               // 65535 -> 1
      {SInt, A, 0, 3.0f, 0xFFFF, 0x0001, false, 0xFFFF},              // -1 -> 1
      {UInt, A, 0, 1.0f, 0x00010064, 0x00020064, false, 0x00010064},  // high half ignored
      {UInt, D, 3, 1.0f, 0x0000, 0x0008, true, 0x0008},
      {UInt, D, 3, 1.0f, 0x0000, 0x0010, false, 0x0010},
      {UInt, D, 16, 1.0f, 0x00000, 0x10000, false, 0x10000},
      // 32-bit integers: DeadBand 0 reports only real changes.
      {Long, A, 0, 0.0f, 5, 5, false, 5},
      {Long, A, 0, 0.0f, 5, 6, true, 6},
      {Long, A, 0, 10.0f, 5, 14, false, 5},
      {Long, A, 0, 10.0f, 5, 15, true, 15},
      {SLong, A, 0, 20.0f, 0xFFFFFFFBu, 5, false, 0xFFFFFFFBu},  // -5 -> 5
      {Long, A, 0, 20.0f, 0xFFFFFFFBu, 5, true, 5},
      {Long, D, 16, 1.0f, 0x00000, 0x10000, true, 0x10000},
      {SLong, D, 31, 1.0f, 0, 0x80000000u, true, 0x80000000u},
      // PlcFloat: 1.0 = 80 00 00 41, 2.0 = 80 00 00 42, 4.0 = 80 00 00 43.
      {Float, A, 0, 0.0f, 0x80000041u, 0x80000041u, false, 0x80000041u},
      {Float, A, 0, 0.0f, 0x80000041u, 0x80000042u, true, 0x80000042u},
      {Float, A, 0, 1.5f, 0x80000041u, 0x80000042u, false, 0x80000041u},
      {Float, A, 0, 1.5f, 0x80000041u, 0x80000043u, true, 0x80000043u},
      {Float, D, 0, 0.0f, 0x80000041u, 0x80000042u, false, 0x80000042u},
      // IEEE single.
      {IEEE32, A, 0, 0.0f, Bits(1.0f), Bits(1.0f), false, Bits(1.0f)},
      {IEEE32, A, 0, 0.0f, Bits(1.0f), Bits(1.5f), true, Bits(1.5f)},
      {IEEE32, A, 0, 1.0f, Bits(1.0f), Bits(1.5f), false, Bits(1.0f)},
      {IEEE32, A, 0, 1.0f, Bits(1.0f), Bits(2.0f), true, Bits(2.0f)},
      // Text and clock blocks never report.
      {Ascii, A, 0, 0.0f, 1, 2, false, 2},
      {Time, A, 0, 0.0f, 1, 2, false, 2},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(c.type) << " mode "
                                      << static_cast<int>(c.mode) << " dead band " << c.dead_band
                                      << " " << c.old_element << " -> " << c.new_element);
    const auto old_bytes = RegisterElement32(c.old_element);
    // Not const, since the call writes the old element back here when it holds a change.
    auto new_bytes = RegisterElement32(c.new_element);
    ExceptionRegistration registrations[] = {Registration(kFirst, c.mode, c.bit)};
    const ChangeScope scope{static_cast<int32_t>(c.type), kFirst, 1, c.dead_band};
    const uint32_t changed = MarkChangedPoints(scope, old_bytes, new_bytes, registrations);
    EXPECT_EQ(changed, c.changed ? 1u : 0u);
    EXPECT_EQ(registrations[0].changed, c.changed ? 1u : 0u);
    EXPECT_EQ(GetU32(new_bytes, 0), c.image_after);
  }
}

// Small steps must add up. If the image took over 103, the step to 105 would measure 2 against a
// dead band of 5, and a slow drift would go unreported.
TEST(ExceptionChanges, DeadBandHoldsTheImageUntilTheChangeReachesIt) {
  const ChangeScope scope{static_cast<int32_t>(BlockTypeCode::UInt), kFirst, 1, 5.0f};
  ExceptionRegistration registrations[] = {Registration(kFirst, ModeKind::Analog)};
  auto image = RegisterElement32(100);
  // 100 -> 103: held, the image keeps 100.
  auto answer = RegisterElement32(103);
  EXPECT_EQ(MarkChangedPoints(scope, image, answer, registrations), 0u);
  image = answer;
  EXPECT_EQ(GetU32(image, 0), 100u);
  // 103 -> 105 arrives; measured from the held 100 it reaches the dead band.
  answer = RegisterElement32(105);
  EXPECT_EQ(MarkChangedPoints(scope, image, answer, registrations), 1u);
  EXPECT_EQ(GetU32(answer, 0), 105u);
}

// Elements are packed eight to a byte, lowest bit first: 109 is offset 9, so byte 1, mask 0x02.
// The registrations' own bit number stays 0; the element address picks the bit.
TEST(ExceptionChanges, BitAreaPointsUseTheirBit) {
  const ChangeScope scope{static_cast<int32_t>(BlockTypeCode::Digital), kFirst, 16, 1.0f};
  const uint8_t old_image[] = {0x00, 0x00};
  uint8_t new_image[] = {0x00, 0x02};  // element 109 set
  ExceptionRegistration registrations[] = {
      Registration(108, ModeKind::Digital, 0, 1), Registration(109, ModeKind::Digital, 0, 2),
      Registration(109, ModeKind::Analog, 0, 3),  // bit areas report digital points only
  };
  EXPECT_EQ(MarkChangedPoints(scope, old_image, new_image, registrations), 1u);
  EXPECT_EQ(registrations[0].changed, 0u);
  EXPECT_EQ(registrations[1].changed, 1u);
  EXPECT_EQ(registrations[2].changed, 0u);
}

// The block covers 100 and 101. With a dead band of 0 an unchanged 16-bit element is reported too,
// so 99 or 102 would raise the count if they were not skipped.
TEST(ExceptionChanges, RegistrationsOutsideTheBlockAreSkipped) {
  const ChangeScope scope{static_cast<int32_t>(BlockTypeCode::UInt), kFirst, 2, 0.0f};
  std::vector<uint8_t> old_image(8, 0);
  std::vector<uint8_t> new_image(8, 0);
  ExceptionRegistration registrations[] = {
      Registration(kFirst - 1, ModeKind::Analog, 0, 1),
      Registration(kFirst + 1, ModeKind::Analog, 0, 2),
      Registration(kFirst + 2, ModeKind::Analog, 0, 3),
  };
  EXPECT_EQ(MarkChangedPoints(scope, old_image, new_image, registrations), 1u);
  EXPECT_EQ(registrations[1].changed, 1u);
}

}  // namespace
}  // namespace qlx::server
