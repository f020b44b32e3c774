// Writes of a data block on the fake engine: the frames that records become, the refusals, the
// read that follows every write, gathered block writes and their combined write, the
// synchronous-write event, and the output thread's checks and backlog limits.
#include <gtest/gtest.h>

#include <bit>

#include "common/plc_float.h"
#include "platform/os/named_event.h"
#include "server/engine/output_thread.h"
#include "server/engine/tests/engine_fixture.h"

namespace qlx::server::testing {
namespace {

// Follows a write from its OutputRecord to the frame in the channel's write queue, and on to the
// link where sending matters. Records enter through QueueWrite, through QueueBlockWrite with a
// later SendBlockWrites and scan, or through the output thread's HandleRecord, which checks them
// first. Writes that need the current register contents wait in the block until a read is
// answered, so several tests depend on whether read_answer has run. The tests mostly empty the
// write queue themselves, which keeps one case's frames out of the next.
constexpr int16_t kI = 0;
constexpr int16_t kO = 1;
constexpr int16_t kF = 2;
constexpr int16_t kC = 3;
constexpr int16_t kR = 4;
constexpr int16_t kP = 6;
constexpr int16_t kK = 7;

using Bytes = std::vector<uint8_t>;

// Packs area, element and bit the way records carry them; the element is absolute, not counted
// from a block's start.
PackedAddress At(int16_t io_type, uint16_t element, uint32_t bit = 0) {
  return PackedAddress::Make(static_cast<uint32_t>(io_type), element, bit);
}

class DataBlockWrites : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    device_ = add_device_at("10.0.0.1");
  }
  // A data_type of -1 leaves the block's DataType as it was made.
  CDataBlock* block(int16_t io_type, uint32_t start, int32_t length, int16_t data_type = -1) {
    CDataBlock* made = add_enabled_block(*device_, io_type, start, length);
    if (data_type >= 0) {
      EXPECT_EQ(set(*made, "DataType", Variant(data_type)), QLX_S_ITEM_OK);
    }
    return made;
  }
  // The queued write messages' frames, taken out of the write queue (the messages deleted).
  std::vector<Bytes> take_writes() {
    std::vector<Bytes> frames;
    // Only the write queue is emptied. The reads that the writes forced stay in the read queue.
    while (CProtocolMsg* message = channel_->DequeueMessage(nullptr, CChannel::kWriteQueue)) {
      frames.emplace_back(message->Frame().begin(), message->Frame().end());
      delete message;
    }
    return frames;
  }
  // The one frame a record becomes.
  Bytes frame_of(CDataBlock& target, const OutputRecord& record) {
    // These checks let the helper go on after a failure; an empty frame then gives a shape of
    // length 0, which fails the caller's comparison instead of indexing nothing.
    EXPECT_EQ(target.QueueWrite(record), 1u);
    std::vector<Bytes> frames = take_writes();
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? Bytes() : frames[0];
  }
  // Answers the block's read with this payload.
  void read_answer(CDataBlock& target, std::span<const uint8_t> payload) {
    target.RequestPoll(false);
    send_queued();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(link(*device_)->answer_read(payload));
    parse();
  }

  CDevice* device_ = nullptr;
};

// Bytes 10 .. length-3 of an unsealed write frame (function code and body) and its length.
struct FrameShape {
  uint32_t length;
  Bytes body;
};
// Ten leading bytes, at least a function code and two closing bytes make 13 the shortest usable
// frame. The length comes from the frame's own first field, so it is checked apart from the body.
FrameShape Shape(const Bytes& frame) {
  if (frame.size() < 13) return {0, {}};
  return {GetU32(frame, 0), Bytes(frame.begin() + 10, frame.end() - 2)};
}

// The four bytes of a register value as RegisterElement32 lays them out, for expected bodies that
// hold several registers.
Bytes Be(uint32_t value) {
  const auto element = RegisterElement32(value);
  return Bytes(element.begin(), element.end());
}

TEST_F(DataBlockWrites, RecordsBecomeTheirFrames) {
  struct Case {
    const char* what;
    int16_t io_type;
    uint32_t start;
    int32_t length;
    int16_t data_type;
    OutputRecord record;
    FrameShape expected;
  };
  const uint32_t plc_one_and_half = IeeeToPlcFloat(1.5f);
  // 32 registers of 4 bytes are 128 bytes, each different from its neighbours so that a shift or
  // swap would show. The body's second byte is the data length plus one, hence 129.
  Bytes block_data(128);
  for (size_t i = 0; i < block_data.size(); ++i) block_data[i] = static_cast<uint8_t>(i);
  Bytes combined32 = {14, 129, 0, 0};
  combined32.insert(combined32.end(), block_data.begin(), block_data.end());
  // The expected length is the whole frame: 10 bytes, the body and 2 closing bytes. One register
  // gives 10 + 8 + 2 = 20, the 32 registers 10 + 132 + 2 = 144, and text of 6 bytes, padded to 8,
  // gives 10 + 12 + 2 = 24.
  const Case cases[] = {
      {"O bit (any non-zero is 1)",
       kO,
       0,
       32,
       -1,
       [] {
         // The value byte is overwritten with 7 after the record is made; the frame must still
         // carry 1.
         OutputRecord r = OutputRecord::Digital(At(kO, 20), 0, true);
         r.data[0] = 7;
         return r;
       }(),
       {18, {13, 3, 0, 20, 0, 1}}},
      {"F bit 0",
       kF,
       0,
       32,
       -1,
       OutputRecord::Digital(At(kF, 3), 0, false),
       {18, {11, 3, 0, 3, 0, 0}}},
      {"R code 2",
       kR,
       100,
       10,
       -1,
       OutputRecord::Analog16(At(kR, 101), 0, 0xBEEF),
       {20, {14, 5, 0, 101, 0, 0, 0xBE, 0xEF}}},
      {"R code 18",
       kR,
       100,
       10,
       -1,
       OutputRecord::Analog16(At(kR, 109), 0, 0x1234, ValueCode::UI2),
       {20, {14, 5, 0, 109, 0, 0, 0x12, 0x34}}},
      {"R code 3",
       kR,
       100,
       10,
       -1,
       OutputRecord::Analog32(At(kR, 100), 0, 0x01020304),
       {20, {14, 5, 0, 100, 1, 2, 3, 4}}},
      {"R code 19",
       kR,
       100,
       10,
       -1,
       OutputRecord::Analog32(At(kR, 100), 0, 0xA0B0C0D0, ValueCode::UI4),
       {20, {14, 5, 0, 100, 0xA0, 0xB0, 0xC0, 0xD0}}},
      {"R code 4 IEEE32",
       kR,
       100,
       10,
       8,
       OutputRecord::AnalogSingle(At(kR, 102), 0, 1.5f),
       {20, {14, 5, 0, 102, 0x3F, 0xC0, 0, 0}}},
      {"R code 4 PlcFloat",
       kR,
       100,
       10,
       3,
       OutputRecord::AnalogSingle(At(kR, 102), 0, 1.5f),
       {20,
        [&] {
          // The same 1.5 as in the case before, but DataType 3 calls for the PLC's float pattern,
          // so the expected bytes come from IeeeToPlcFloat.
          Bytes b = {14, 5, 0, 102};
          const Bytes v = Be(plc_one_and_half);
          b.insert(b.end(), v.begin(), v.end());
          return b;
        }()}},
      {"32-register combined write",
       kR,
       0,
       32,
       -1,
       *OutputRecord::BlockWrite(At(kR, 0), 0, block_data),
       {144, combined32}},
      {"one-element combined write",
       kR,
       5,
       1,
       -1,
       *OutputRecord::BlockWrite(At(kR, 5), 0, Bytes{1, 2, 3, 4}),
       {20, {14, 5, 0, 5, 1, 2, 3, 4}}},
      {"6-byte text padded to two registers",
       kR,
       0,
       4,
       -1,
       OutputRecord::Text(At(kR, 1), 0, "ABCDEF"),
       {24, {14, 9, 0, 1, 'A', 'B', 'C', 'D', 'E', 'F', 0, 0}}},
      {"2-byte text in one register",
       kR,
       0,
       4,
       -1,
       OutputRecord::Text(At(kR, 3), 0, "OK"),
       {20, {14, 5, 0, 3, 'O', 'K', 0, 0}}},
      {"K clock, filled when sent",
       kK,
       0,
       1,
       -1,
       OutputRecord::Digital(At(kK, 0), 0, true),
       {21, {12, 0, 0, 0, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDataBlock* target = block(c.io_type, c.start, c.length, c.data_type);
    OutputRecord record = c.record;
    // The cases are built before their blocks exist, so the owner handle can only be filled in
    // here.
    record.owner = target->Handle();
    const FrameShape shape = Shape(frame_of(*target, record));
    EXPECT_EQ(shape.length, c.expected.length);
    EXPECT_EQ(shape.body, c.expected.body);
    // Removing the block leaves the device without blocks for the next case, many of which use the
    // same range.
    ASSERT_EQ(device_->RemoveDataBlock(target), S_OK);
  }
}

TEST_F(DataBlockWrites, AClockWriteCarriesTheClockWhenSent) {
  CDataBlock* clock_block = block(kK, 0, 1);
  ASSERT_EQ(clock_block->QueueWrite(OutputRecord::Digital(At(kK, 0), clock_block->Handle(), 1)),
            1u);
  // The forced read goes first, then the write.
  send_queued();
  ASSERT_TRUE(link(*device_)->answer_read(Bytes(8, 0)));
  parse();
  // The write goes out in one of the next passes, recognised by its 21 bytes. The limit of three
  // makes a missing write fail the size check below instead of looping forever.
  for (int i = 0; i < 3 && link(*device_)->last_sent().size() != 21; ++i) process();
  const Bytes& frame = link(*device_)->last_sent();
  ASSERT_EQ(frame.size(), 21u);
  EXPECT_EQ(frame[kFrameFunctionOffset], 12);
  // The eight bytes after the function code were zero while the frame was queued, as the table
  // above shows; they must be filled by now.
  EXPECT_NE(Bytes(frame.begin() + 11, frame.begin() + 19), Bytes(8, 0));
  EXPECT_EQ(CheckAnswer(frame, false, kK, 1), kAnswerAccepted);
}

TEST_F(DataBlockWrites, ARegisterBitWriteBuildsOnTheLastReadRegister) {
  CDataBlock* registers = block(kR, 10, 1);
  read_answer(*registers, RegisterPayload({1}));
  // The register was read as 1, and setting bit 3 gives 1 + 8 = 9. The frame is taken from the
  // queue and never sent, so the next write can build on 9 only if the block's copy changes when
  // the write is queued.
  EXPECT_EQ(Shape(frame_of(*registers, OutputRecord::Digital(At(kR, 10, 3), 0, true))).body,
            (Bytes{14, 5, 0, 10, 0, 0, 0, 9}));
  // A second bit write before the next read builds on the first.
  EXPECT_EQ(Shape(frame_of(*registers, OutputRecord::Digital(At(kR, 10, 31), 0, true))).body,
            (Bytes{14, 5, 0, 10, 0x80, 0, 0, 9}));
  // Clearing works on the same copy: 0x80000009 without bit 0 is 0x80000008.
  EXPECT_EQ(Shape(frame_of(*registers, OutputRecord::Digital(At(kR, 10, 0), 0, false))).body,
            (Bytes{14, 5, 0, 10, 0x80, 0, 0, 8}));
}

// A combined write or a bit write sends whole registers, so it needs contents that match the
// block's present range. Building on older contents would write stale values, such as the 7s used
// here, back to the PLC. The block therefore holds such writes until a fitting answer arrives.
TEST_F(DataBlockWrites, WritesBuiltOnTheRegisterCopyWaitForAnAnswerOfTheCurrentRange) {
  struct Case {
    const char* what;
    std::function<void(CDataBlock&)> before;  // what the block of 3 went through to 4
  };
  const Case cases[] = {
      {"never read",
       [this](CDataBlock& b) { ASSERT_EQ(set(b, "Length", Variant(int32_t{4})), QLX_S_ITEM_OK); }},
      {"read, then its range changed",
       [this](CDataBlock& b) {
         read_answer(b, RegisterPayload({7, 7, 7}));
         ASSERT_EQ(set(b, "Length", Variant(int32_t{4})), QLX_S_ITEM_OK);
       }},
      {"read, then its IOType changed",
       [this](CDataBlock& b) {
         read_answer(b, RegisterPayload({7, 7, 7}));
         // The area ends up the same as before, yet the contents read earlier must not count any
         // more.
         ASSERT_EQ(set(b, "IOType", Variant(kC)), QLX_S_ITEM_OK);
         ASSERT_EQ(set(b, "IOType", Variant(kR)), QLX_S_ITEM_OK);
         ASSERT_EQ(set(b, "Length", Variant(int32_t{4})), QLX_S_ITEM_OK);
         // A disabled block answers QueueWrite with 0, so the block is enabled before the writes
         // are queued.
         ASSERT_EQ(b.Enable(false), S_OK);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDataBlock* registers = block(kR, 0, 3);
    c.before(*registers);
    ASSERT_EQ(set(*registers, "BlockWritesEnabled", Variant(int16_t{1})), 0);
    // Register 1 is gathered here, and the scan after SendBlockWrites turns it into the combined
    // write that comes first in the waiting list.
    ASSERT_EQ(registers->QueueBlockWrite(OutputRecord::Analog16(At(kR, 1), 0, 5)), 1u);
    ASSERT_EQ(set(*registers, "SendBlockWrites", Variant(int32_t{1})), 0);
    scan();
    // A bit write and a plain write queued after the combined one wait behind it.
    ASSERT_EQ(registers->QueueWrite(OutputRecord::Digital(At(kR, 2, 4), 0, true)), 1u);
    // This write needs no register contents, but it must not overtake the two queued before it.
    ASSERT_EQ(registers->QueueWrite(OutputRecord::Analog16(At(kR, 3), 0, 6)), 1u);
    EXPECT_TRUE(take_writes().empty());
    EXPECT_EQ(registers->WaitingWriteCount(), 3u);
    // A read was forced; its answer builds the writes, in their order.
    read_answer(*registers, RegisterPayload({1, 2, 3, 4}));
    const std::vector<Bytes> frames = take_writes();
    ASSERT_EQ(frames.size(), 3u);
    // Four registers are 16 bytes, so the second byte is 17. The answer 1, 2, 3, 4 with register 1
    // replaced by 5 gives 1, 5, 3, 4.
    Bytes combined = {14, 17, 0, 0};
    for (uint32_t value : {1u, 5u, 3u, 4u}) {
      const Bytes element = Be(value);
      combined.insert(combined.end(), element.begin(), element.end());
    }
    EXPECT_EQ(Shape(frames[0]).body, combined);
    // Bit 4 set on the answered value 3 gives 0x13.
    EXPECT_EQ(Shape(frames[1]).body, (Bytes{14, 5, 0, 2, 0, 0, 0, 0x13}));
    EXPECT_EQ(Shape(frames[2]).body, (Bytes{14, 5, 0, 3, 0, 0, 0, 6}));
    EXPECT_EQ(registers->WaitingWriteCount(), 0u);
    ASSERT_EQ(device_->RemoveDataBlock(registers), S_OK);
  }
  // Waiting writes go where the queued writes go when the user disables.
  for (const auto& disable : std::vector<std::function<void(CDataBlock&)>>{
           [](CDataBlock& b) { b.Disable(false, false); },
           [this](CDataBlock&) { device_->Disable(false, false); },
           [this](CDataBlock&) { channel_->Disable(false, false); }}) {
    // A new block has never been read, so its bit write is sure to wait.
    CDataBlock* registers = block(kR, 0, 1);
    ASSERT_EQ(registers->QueueWrite(OutputRecord::Digital(At(kR, 0, 1), 0, true)), 1u);
    EXPECT_EQ(registers->WaitingWriteCount(), 1u);
    disable(*registers);
    EXPECT_EQ(registers->WaitingWriteCount(), 0u);
    ASSERT_EQ(device_->RemoveDataBlock(registers), S_OK);
    // Channel and device are both enabled again whichever level was disabled, so that the next
    // round can queue its write.
    ASSERT_EQ(channel_->Enable(false), S_OK);
    ASSERT_EQ(device_->Enable(false), S_OK);
  }
}

// The expected number is what QueueWrite returns. Most refusals return 0, but a block with
// OutputDisabled and a text that runs past the end return 1 although nothing is sent, so the
// return value alone does not tell whether a frame was queued.
TEST_F(DataBlockWrites, RefusedRecordsSendNothing) {
  struct Case {
    const char* what;
    int16_t io_type;
    OutputRecord record;
    std::function<void(CDataBlock&)> prepare;
    uint32_t expected;
  };
  const auto nothing = [](CDataBlock&) {};
  const Case cases[] = {
      {"I block", kI, OutputRecord::Digital(At(kI, 0), 0, true), nothing, 0},
      {"P block", kP, OutputRecord::Analog32(At(kP, 0), 0, 1), nothing, 0},
      {"O block, analog record", kO, OutputRecord::Analog16(At(kO, 0), 0, 1), nothing, 0},
      {"disabled block", kR, OutputRecord::Analog16(At(kR, 0), 0, 1),
       [](CDataBlock& b) { b.Disable(false, false); }, 0},
      {"disabled device", kR, OutputRecord::Analog16(At(kR, 0), 0, 1),
       [this](CDataBlock&) { device_->Disable(false, false); }, 0},
      {"stopping device", kR, OutputRecord::Analog16(At(kR, 0), 0, 1),
       [this](CDataBlock&) { device_->Stop(false); }, 0},
      {"disabled channel", kR, OutputRecord::Analog16(At(kR, 0), 0, 1),
       [this](CDataBlock&) { channel_->Disable(false, false); }, 0},
      {"OutputDisabled answers 1", kR, OutputRecord::Analog16(At(kR, 0), 0, 1),
       [this](CDataBlock& b) { EXPECT_EQ(set(b, "OutputDisabled", Variant(int16_t{1})), 0); }, 1},
      {"text past EndAddress is dropped", kR, OutputRecord::Text(At(kR, 2), 0, "ABCDEFGHI"),
       nothing, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Elements 0 to 3 exist in the blocks of length 4. Nine characters need three registers, so
    // the text at element 2 would reach element 4.
    CDataBlock* target = block(c.io_type, 0, c.io_type == kP ? 1 : 4);
    c.prepare(*target);
    const uint32_t transmitted = counter(*target, MessageCounter::kTransmit);
    EXPECT_EQ(target->QueueWrite(c.record), c.expected);
    EXPECT_TRUE(take_writes().empty());
    EXPECT_EQ(counter(*target, MessageCounter::kTransmit), transmitted);
    // Undoes whatever the case did to block, device or channel; the Start at the end is for the
    // case that stopped the device.
    ASSERT_EQ(device_->RemoveDataBlock(target), S_OK);
    ASSERT_EQ(device_->Enable(false), S_OK);
    ASSERT_EQ(channel_->Enable(false), S_OK);
    device_->Start();
  }
}

// The read is queued together with the write, not after it, and is sent first. The transmit
// counter shows the order: 1 after send_queued for the read, 2 once its answer has been processed
// and the write has gone out.
TEST_F(DataBlockWrites, EveryWriteIsFollowedByOneForcedRead) {
  CDataBlock* registers = block(kR, 0, 4);
  ASSERT_EQ(registers->QueueWrite(OutputRecord::Analog16(At(kR, 1), 0, 5)), 1u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 1u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
  EXPECT_TRUE(registers->ReadOutstanding());
  // Frames count as transmitted when they are sent: the read, then the write.
  EXPECT_EQ(counter(*registers, MessageCounter::kTransmit), 0u);
  send_queued();
  EXPECT_EQ(counter(*registers, MessageCounter::kTransmit), 1u);
  ASSERT_TRUE(link(*device_)->answer_read(RegisterPayload({0, 0, 0, 0})));
  process();
  EXPECT_EQ(counter(*registers, MessageCounter::kTransmit), 2u);
}

TEST_F(DataBlockWrites, TheSyncWriteAddressGivesItsWriteTheEvent) {
  CDataBlock* registers = block(kR, 0, 4);
  auto event = qlx::os::NamedEvent::open_or_create(
      CProtocolMsg::SyncEventName("QLX", "OPCSYNCWRITE"), false, false);
  ASSERT_NE(event, nullptr);
  const PackedAddress address = At(kR, 2);
  // The property takes the packed address as a plain number. It serves one write only: the first
  // write to that address carries the event, and an identical second one does not.
  ASSERT_EQ(set(*registers, "SyncIOWrite", Variant(static_cast<int32_t>(address.value))), 0);
  const OutputRecord record = OutputRecord::Analog16(address, 0, 9);
  for (bool expected : {true, false}) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(registers->QueueWrite(record), 1u);
    CProtocolMsg* message = channel_->DequeueMessage(nullptr, CChannel::kWriteQueue);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->HasSyncWriteEvent(), expected);
    // Queuing or dequeuing must not signal yet. In the second round this wait also shows that the
    // event did not stay set after the wait that saw it.
    EXPECT_FALSE(event->wait(0));
    delete message;  // destroying the message reports the write
    EXPECT_EQ(event->wait(0), expected);
  }
}

TEST_F(DataBlockWrites, GatheredWritesGoOutAsOneCombinedWrite) {
  CDataBlock* registers = block(kR, 0, 10);
  ASSERT_EQ(set(*registers, "BlockWritesEnabled", Variant(int16_t{1})), 0);
  read_answer(*registers, RegisterPayload({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The image moves only by the dead band; the combined write starts from the read answer.
  EXPECT_EQ(registers->QueueBlockWrite(OutputRecord::Analog16(At(kR, 1), 0, 0x0101)), 1u);
  EXPECT_EQ(registers->QueueBlockWrite(OutputRecord::Analog32(At(kR, 5), 0, 0x05050505)), 1u);
  EXPECT_EQ(registers->QueueBlockWrite(OutputRecord::Digital(At(kR, 9, 4), 0, true)), 1u);
  EXPECT_EQ(registers->QueuedBlockWriteCount(), 3u);
  // A scan alone sends nothing; gathered writes stay until SendBlockWrites is set.
  scan();
  EXPECT_TRUE(take_writes().empty());

  ASSERT_EQ(set(*registers, "SendBlockWrites", Variant(int32_t{1})), 0);
  scan();
  const std::vector<Bytes> frames = take_writes();
  ASSERT_EQ(frames.size(), 1u);
  // All ten registers go out although three changed: 10 * 4 + 1 = 41 in the second byte, and 10 +
  // 44 + 2 = 56 bytes for the frame.
  Bytes expected = {14, 41, 0, 0};
  for (uint32_t value : {0u, 0x0101u, 2u, 3u, 4u, 0x05050505u, 6u, 7u, 8u, 9u | 0x10u}) {
    const Bytes element = Be(value);
    expected.insert(expected.end(), element.begin(), element.end());
  }
  EXPECT_EQ(Shape(frames[0]).length, 56u);
  EXPECT_EQ(Shape(frames[0]).body, expected);
  EXPECT_EQ(registers->QueuedBlockWriteCount(), 0u);
}

// Gathered records are discarded, not sent, both when gathering is switched off and when the block
// moves to another area, where their addresses would no longer fit.
TEST_F(DataBlockWrites, GatheredWritesAreDroppedWhenBlockWritesEnd) {
  CDataBlock* registers = block(kR, 0, 2);
  ASSERT_EQ(set(*registers, "BlockWritesEnabled", Variant(int16_t{1})), 0);
  registers->QueueBlockWrite(OutputRecord::Analog16(At(kR, 0), 0, 1));
  ASSERT_EQ(set(*registers, "BlockWritesEnabled", Variant(int16_t{0})), 0);
  EXPECT_EQ(registers->QueuedBlockWriteCount(), 0u);
  ASSERT_EQ(set(*registers, "BlockWritesEnabled", Variant(int16_t{1})), 0);
  registers->QueueBlockWrite(OutputRecord::Analog16(At(kR, 0), 0, 1));
  ASSERT_EQ(set(*registers, "IOType", Variant(int16_t{3})), 0);
  EXPECT_EQ(registers->QueuedBlockWriteCount(), 0u);
}

// ---- The output thread's part ----------------------------------------------------------------

class OutputRecords : public DataBlockWrites {
 protected:
  void SetUp() override {
    DataBlockWrites::SetUp();
    ASSERT_EQ(driver_->Start(), S_OK);
    // The output thread is asked for after Start and must not be null, since the tests call it
    // directly.
    outputs_ = driver_->Outputs();
    ASSERT_NE(outputs_, nullptr);
  }
  // Owned by the driver and not deleted here. Tests go on using this pointer after they stop and
  // start the driver again.
  qlx::server::OutputThread* outputs_ = nullptr;
};

TEST_F(OutputRecords, OnlyRecordsThatFitALiveBlockAreHandedOver) {
  CDataBlock* registers = block(kR, 10, 4);
  CDataBlock* bits = block(kO, 0, 8);
  const uint32_t owner = registers->Handle();
  // Changes a copy of a well-formed record, to reach field values that the record factories are
  // not asked for.
  auto with = [](OutputRecord record, auto change) {
    change(record);
    return record;
  };
  struct Case {
    const char* what;
    OutputRecord record;
    bool handed;
  };
  // The block covers elements 10 to 13. Sixteen characters fill its four registers exactly, while
  // nine characters from element 12 need 12, 13 and 14. The last case fits its block by address,
  // but the block refuses an analog record, and that refusal counts as a drop too.
  const Case cases[] = {
      {"fits", OutputRecord::Analog16(At(kR, 13), owner, 1), true},
      {"text filling the block", OutputRecord::Text(At(kR, 10), owner, std::string(16, 'x')), true},
      {"not a block's handle", OutputRecord::Analog16(At(kR, 10), channel_->Handle(), 1), false},
      {"unknown handle", OutputRecord::Analog16(At(kR, 10), owner + 1000, 1), false},
      {"element below the block", OutputRecord::Analog16(At(kR, 9), owner, 1), false},
      {"element above the block", OutputRecord::Analog16(At(kR, 14), owner, 1), false},
      {"text past the block", OutputRecord::Text(At(kR, 12), owner, "ABCDEFGHI"), false},
      {"another area", OutputRecord::Analog16(At(kC, 10), owner, 1), false},
      {"mode 4",
       with(OutputRecord::Analog16(At(kR, 10), owner, 1),
            [](OutputRecord& r) { r.modeKind = static_cast<ModeKind>(4); }),
       false},
      {"value code 5",
       with(OutputRecord::Analog16(At(kR, 10), owner, 1),
            [](OutputRecord& r) { r.valueCode = static_cast<ValueCode>(5); }),
       false},
      {"length 257",
       with(OutputRecord::Analog16(At(kR, 10), owner, 1),
            [](OutputRecord& r) { r.dataLength = 257; }),
       false},
      {"code 3 with length 0",
       with(OutputRecord::Analog32(At(kR, 10), owner, 1),
            [](OutputRecord& r) { r.dataLength = 0; }),
       false},
      {"code 2 with length 1",
       with(OutputRecord::Analog16(At(kR, 10), owner, 1),
            [](OutputRecord& r) { r.dataLength = 1; }),
       false},
      {"code 4 with length 3",
       with(OutputRecord::AnalogSingle(At(kR, 10), owner, 1.0f),
            [](OutputRecord& r) { r.dataLength = 3; }),
       false},
      {"text of length 0", OutputRecord::Text(At(kR, 10), owner, ""), false},
      {"address bits 24-31",
       with(OutputRecord::Analog16(At(kR, 10), owner, 1),
            [](OutputRecord& r) { r.packedAddress.value |= 1u << 24; }),
       false},
      {"analog record for O (refused)", OutputRecord::Analog16(At(kO, 1), bits->Handle(), 1),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts run on over all cases, so each case is judged by the difference.
    const auto before = outputs_->Counts();
    outputs_->HandleRecord(c.record);
    const auto after = outputs_->Counts();
    EXPECT_EQ(after.handed - before.handed, c.handed ? 1u : 0u);
    EXPECT_EQ(after.dropped - before.dropped, c.handed ? 0u : 1u);
    // Taking the writes out also empties the queue for the next case.
    EXPECT_EQ(take_writes().size(), c.handed ? 1u : 0u);
  }
}

// A record added while the driver is stopped must not reach the PLC after a later Start, when its
// value may be long out of date.
TEST_F(OutputRecords, RecordsQueuedWhileStoppedAreGoneAfterStart) {
  CDataBlock* registers = block(kR, 0, 4);
  ASSERT_EQ(driver_->Stop(), S_OK);
  // With the device enabled, a disabled device is not what keeps the record from being sent.
  ASSERT_EQ(device_->Enable(false), S_OK);
  const OutputRecord record = OutputRecord::Analog16(At(kR, 0), registers->Handle(), 1);
  ASSERT_EQ(memory().AddOutput(&record), 0u);
  outputs_->DrainOnce();
  ASSERT_EQ(driver_->Start(), S_OK);
  outputs_->DrainOnce();
  // One drop over both drains means that the record was taken out once and handed over by neither.
  EXPECT_EQ(outputs_->Counts().dropped, 1u);
  EXPECT_TRUE(take_writes().empty());
}

TEST_F(OutputRecords, TheBacklogIsWarnedOnceDiscardedOnceAndRearmedAtHalf) {
  // The limit is written before the driver is restarted, and the check after Start confirms that
  // the new value is in use.
  write_template("DriverDefaults", "WriteQueueMaxSize", 8u);
  ASSERT_EQ(driver_->Stop(), S_OK);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_EQ(driver_->WriteQueueMaxSize(), 8u);
  ASSERT_EQ(device_->Enable(false), S_OK);
  CDataBlock* registers = block(kR, 0, 4);
  const OutputRecord record = OutputRecord::Analog16(At(kR, 0), registers->Handle(), 1);
  auto hand = [&](int records) {
    for (int i = 0; i < records; ++i) outputs_->HandleRecord(record);
  };
  // Stands in for sending: messages leave the queue without a link, and each one taken out must be
  // deleted here.
  auto shorten_queue_to = [&](uint32_t length) {
    while (channel_->QueueCount(CChannel::kWriteQueue) > length) {
      delete channel_->DequeueMessage(nullptr, CChannel::kWriteQueue);
    }
  };
  // The steps build on one another, and the expected numbers are totals since the start of the
  // test, not changes made by the step.
  struct Step {
    const char* what;
    std::function<void()> act;
    uint32_t queue;
    uint64_t dropped;
    size_t warnings;
    size_t fulls;
  };
  // With a limit of 8, the warning comes at 6, the full error at 8 and the rearming at 4, each
  // judged by the queue length a record finds before it is added. Six records find 0 to 5 and pass
  // silently; the seventh finds 6 and is warned about but queued; the ninth finds 8 and is
  // dropped.
  const Step steps[] = {
      {"below three quarters", [&] { hand(6); }, 6, 0, 0, 0},
      {"at three quarters: warned, queued", [&] { hand(1); }, 7, 0, 1, 0},
      {"up to the limit, no second warning", [&] { hand(1); }, 8, 0, 1, 0},
      {"at the limit: error once, dropped", [&] { hand(1); }, 8, 1, 1, 1},
      {"dropped without log", [&] { hand(3); }, 8, 4, 1, 1},
      {"above half: still armed off",
       [&] {
         // The three records find 5, 6 and 7. Since the queue never fell to 4, passing 6 again
         // logs nothing.
         shorten_queue_to(5);
         hand(3);
       },
       8, 4, 1, 1},
      {"at half: armed again",
       [&] {
         // The record finds 4, which is half of 8, so both messages can be logged again in the
         // next two steps.
         shorten_queue_to(4);
         hand(1);
       },
       5, 4, 1, 1},
      {"warned again", [&] { hand(2); }, 7, 4, 2, 1},
      {"full again", [&] { hand(2); }, 8, 5, 2, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), step.queue);
    EXPECT_EQ(outputs_->Counts().dropped, step.dropped);
    EXPECT_EQ(count_log(qlx::server::OutputThread::kQueueWarningText), step.warnings);
    EXPECT_EQ(count_log(qlx::server::OutputThread::kQueueFullText), step.fulls);
  }

  // A block that gathers block writes counts its own backlog.
  CDataBlock* gathering = block(kR, 10, 2);
  ASSERT_EQ(set(*gathering, "BlockWritesEnabled", Variant(int16_t{1})), 0);
  const uint64_t dropped = outputs_->Counts().dropped;
  // The channel's write queue is still full with 8 messages, yet eight of these nine records are
  // accepted, because they are measured against the block's own gathered writes. The ninth finds 8
  // there and is dropped.
  for (int i = 0; i < 9; ++i) {
    outputs_->HandleRecord(OutputRecord::Analog16(At(kR, 11), gathering->Handle(), 1));
  }
  EXPECT_EQ(gathering->QueuedBlockWriteCount(), 8u);
  EXPECT_EQ(outputs_->Counts().dropped, dropped + 1);
}

}  // namespace
}  // namespace qlx::server::testing
