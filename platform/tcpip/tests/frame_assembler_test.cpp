/*
 * Checks how a byte stream is cut back into frames by the 4-byte big-endian length field that
 * starts each one. The tests append bytes in chosen pieces, take out the finished frames with
 * Drain, and look at the state of the head and of the stream. Lengths from 11 to 1460 are
 * accepted; any other breaks the stream until clear is called.
 */
#include "platform/tcpip/frame_assembler.h"
#include "platform/os/big_endian.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlx::tcpip {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame of the given length whose bytes after the length field count up from fill.
Bytes MakeFrame(uint32_t length, uint8_t fill = 0) {
  // The length must be at least 4 to hold its own field. Fill bytes wrap at 256: with fill 2, byte
  // 254 is 0.
  Bytes frame(length);
  qlx::os::write_be32(frame, length);
  for (uint32_t i = 4; i < length; ++i) frame[i] = static_cast<uint8_t>(fill + i);
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Bytes> Drain(FrameAssembler& assembler) {
  std::vector<Bytes> frames;
  while (assembler.head() == FrameAssembler::Head::kFrame) {
    const auto front = assembler.front();
    // The bytes are copied out before pop, because front refers to the assembler's own data.
    frames.emplace_back(front.begin(), front.end());
    assembler.pop();
  }
  return frames;
}

TEST(FrameAssembler, WholeFramesFromAnySplitOfTheStream) {
  const Bytes a = MakeFrame(11, 1), b = MakeFrame(1460, 2), c = MakeFrame(16, 3);
  const Bytes stream = Join({a, b, c});
  // The stream is 11 + 1460 + 16 = 1487 bytes. Pieces of 1 to 3 split the length field itself, 11
  // ends exactly on the first frame, and 700 gives pieces of 700, 700 and 87.
  for (size_t piece :
       {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{11}, size_t{700}, stream.size()}) {
    FrameAssembler assembler;
    std::vector<Bytes> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      ASSERT_TRUE(assembler.append(std::span<const uint8_t>(stream).subspan(at, n)));
      for (Bytes& frame : Drain(assembler)) frames.push_back(std::move(frame));
    }
    EXPECT_EQ(frames, (std::vector<Bytes>{a, b, c})) << "pieces of " << piece;
    EXPECT_EQ(assembler.buffered(), 0u);
    EXPECT_EQ(assembler.head(), FrameAssembler::Head::kNeedMore);
  }
}

TEST(FrameAssembler, LengthFieldsOutOfRangeBreakTheStream) {
  // 10 and 1461 lie just outside the accepted range; the largest value would show up a length
  // handled as a signed number.
  for (uint32_t length : {0u, 1u, 10u, 1461u, 0x10000u, 0xFFFFFFFFu}) {
    FrameAssembler assembler;
    Bytes field = MakeFrame(11);
    qlx::os::write_be32(field, length);
    EXPECT_FALSE(assembler.append(field)) << length;
    EXPECT_EQ(assembler.head(), FrameAssembler::Head::kInvalid);
    EXPECT_FALSE(assembler.stream_valid());
    EXPECT_EQ(assembler.invalid_length(), length);
    EXPECT_TRUE(assembler.front().empty());
    EXPECT_FALSE(assembler.append(MakeFrame(11)));  // nothing more is taken
  }
}

TEST(FrameAssembler, FramesBeforeABadFieldStillComeOut) {
  FrameAssembler assembler;
  const Bytes good = MakeFrame(13, 7);
  Bytes bad = {0, 0, 0, 5, 1, 2};
  // append reports the bad field (5) at once, although the 13-byte frame before it is still
  // waiting to be taken.
  EXPECT_FALSE(assembler.append(Join({good, bad})));
  EXPECT_EQ(assembler.head(), FrameAssembler::Head::kFrame);
  EXPECT_EQ(Drain(assembler), std::vector<Bytes>{good});
  EXPECT_EQ(assembler.head(), FrameAssembler::Head::kInvalid);
}

TEST(FrameAssembler, BadFieldSeenAsSoonAsItsFourBytesArrive) {
  FrameAssembler assembler;
  const Bytes good = MakeFrame(12);
  ASSERT_TRUE(assembler.append(good));
  // Three bytes of the field decide nothing yet, so the stream still counts as valid.
  ASSERT_TRUE(assembler.append(Bytes{0x00, 0x00, 0x05}));
  EXPECT_TRUE(assembler.stream_valid());
  EXPECT_FALSE(assembler.append(Bytes{0xB5}));  // 0x5B5 = 1461
  EXPECT_EQ(assembler.invalid_length(), 1461u);
}

TEST(FrameAssembler, ClearStartsAfresh) {
  FrameAssembler assembler;
  // These four bytes read as the length 0x09090909, far above 1460.
  EXPECT_FALSE(assembler.append(Bytes{9, 9, 9, 9}));
  assembler.clear();
  EXPECT_TRUE(assembler.stream_valid());
  EXPECT_TRUE(assembler.append(MakeFrame(20)));
  EXPECT_EQ(Drain(assembler).size(), 1u);
}

}  // namespace
}  // namespace qlx::tcpip
