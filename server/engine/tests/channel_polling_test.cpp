// Polling through a channel on a fake clock: the timeline of a block, its status and alarm
// edges, retries and failures, the answer check, read/write alternation, one outstanding
// message per device, and what disabling and removing do to queued messages.
#include <gtest/gtest.h>

#include "platform/os/time_convert.h"
#include "server/engine/tests/engine_fixture.h"

namespace qlx::server::testing {
namespace {

using ChannelPolling = EngineTest;

constexpr int16_t kR = 4;

// A write message for the block, as the write path builds it.
CProtocolMsg* NewRegisterWrite(CDataBlock& block, CDevice& device, uint32_t element,
                               uint32_t value) {
  // The message is allocated on the heap and handed to QueueMessage; no test deletes it
  // afterwards. Block and device are plain pointers and must outlive the time it spends in a
  // queue.
  auto* message = new CProtocolMsg("QLX");
  message->block = &block;
  message->device = &device;
  message->kind = MessageKind::kWrite;
  message->frame_length =
      BuildRegisterWrite(message->frame, kR, element, RegisterElement32(value), 0);
  message->timeout_ms = 1000;
  return message;
}

TEST_F(ChannelPolling, FirstPollAtTheFirstOfferThenEveryPrimaryPeriod) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 100, 2);
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
  EXPECT_EQ(counter(*block, MessageCounter::kTransmit), 0u);  // counted when sent
  send_queued();
  EXPECT_EQ(counter(*block, MessageCounter::kTransmit), 1u);
  // The read of 2 registers at 100, station 0, numbered 1 and sealed with its check word.
  std::vector<uint8_t> expected(16);
  BuildReadRequest(expected, kR, 100, 2, 0);
  SetFrameSequenceNumber(expected, 1);
  SetFrameCheckWord(expected, 16);
  EXPECT_EQ(link(*device)->last_sent(), expected);

  // Moving the clock between sending and answering makes the two times differ, so the time stamp
  // check below proves that the image is stamped on arrival and not when the poll was queued.
  clock_.advance_ms(250);
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({0x01020304, 7})));
  parse();
  EXPECT_EQ(store_status(*block), kBlockStatusGood);
  // Two elements of 32 bits each make up the 8 bytes compared here.
  EXPECT_EQ(image(*block, 8), RegisterPayload({0x01020304, 7}));
  FILETIME stamp{};
  memory().GetDataBlock(block->BlockNumber(), sizeof stamp, &stamp, kImageTimeStampOffset, 1);
  EXPECT_EQ(qlx::os::filetime_to_u64(stamp), qlx::os::filetime_to_u64(clock_.now_utc()));
  EXPECT_EQ(counter(*block, MessageCounter::kReceive), 1u);
  EXPECT_TRUE(alarms().empty());  // from 0x00 to good is no recovery

  // The period counts from the poll, not from the answer. The poll was at 0 and the answer at 250,
  // so 250 + 749 = 999 is still too early, and one more millisecond makes the block due.
  clock_.advance_ms(749);
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
  clock_.advance_ms(1);
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
}

TEST_F(ChannelPolling, TimeOutsFailTheBlockOnceAndAnAnswerRecoversIt) {
  CDevice* device = add_device_at("10.0.0.1");
  // Without retries each time-out is a final failure, and the 5 s delay is chosen to differ from
  // the 1 s primary period so that the two waits can be told apart.
  EXPECT_EQ(set(*device, "PrimaryRetries", Variant(int32_t{0})), QLX_S_ITEM_OK);
  EXPECT_EQ(set(*device, "PrimaryDelay", Variant("5")), QLX_S_ITEM_OK);
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1, "Tank");
  poll_and_answer(*device, RegisterPayload({1}));
  ASSERT_EQ(store_status(*block), kBlockStatusGood);

  for (int failure = 0; failure < 2; ++failure) {
    // The first round starts from a good block, which is due after its primary period of 1000 ms.
    // The second starts from a failed one, which must sit out the 5000 ms delay.
    clock_.advance_ms(failure == 0 ? 1000 : 5000);
    scan();
    send_queued();
    ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
    // At exactly 1000 ms the message is still active; the time-out needs one millisecond more, so
    // the boundary itself counts as in time.
    clock_.advance_ms(1000);
    process();
    EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u) << "not yet timed out";
    clock_.advance_ms(1);
    process();
    EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 0u);
    EXPECT_EQ(store_status(*block), kBlockStatusCommFailure);
    EXPECT_EQ(block->LastError(), 4u);
  }
  // The alarm marks the change into failure. The second time-out finds the block already failed
  // and raises none, while the time-out and error counters go up both times.
  EXPECT_EQ(alarms(), std::vector<std::string>{"QLX - Tank Communications failed"});
  EXPECT_EQ(counter(*block, MessageCounter::kTimeout), 2u);
  EXPECT_EQ(counter(*block, MessageCounter::kError), 2u);

  // The failed block waits the delay (5 s) before it polls again.
  clock_.advance_ms(4999);
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
  clock_.advance_ms(1);
  // The delay ends at 4999 + 1 = 5000 ms after the failure. One good answer brings the status back
  // and raises the recovery alarm, once.
  poll_and_answer(*device, RegisterPayload({2}));
  EXPECT_EQ(store_status(*block), kBlockStatusGood);
  EXPECT_EQ(alarms(), (std::vector<std::string>{"QLX - Tank Communications failed",
                                                "QLX - Tank Communications Recovered"}));
}

TEST_F(ChannelPolling, ExpiredMessagesAreSentAgainUntilTheRetriesAreUsedUp) {
  CDevice* device = add_device_at("10.0.0.1");
  EXPECT_EQ(set(*device, "PrimaryRetries", Variant(int32_t{2})), QLX_S_ITEM_OK);
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  CDataBlock* sibling = add_enabled_block(*device, kR, 10, 1);
  // Two blocks are waiting and the device handles one message at a time, so it takes two rounds to
  // bring both blocks to a good status.
  poll_and_answer(*device, RegisterPayload({1}));
  poll_and_answer(*device, RegisterPayload({1}));
  clock_.advance_ms(1000);
  // Both reads are queued, but only one can be in flight; the other waits behind it while the
  // retries run.
  scan();
  send_queued();
  auto fake = link(*device);
  const std::vector<uint8_t> first = fake->last_sent();
  const size_t sent = fake->sent.size();
  // With 2 retries the frame goes out three times. It expires after 1001 and 2002 ms and is sent
  // again each time; the third expiry, after the loop, ends it.
  for (uint32_t retry = 1; retry <= 2; ++retry) {
    clock_.advance_ms(1001);
    process();
    ASSERT_EQ(fake->sent.size(), sent + retry);
    EXPECT_EQ(fake->last_sent(), first);  // the same frame, same sequence number
  }
  clock_.advance_ms(1001);
  process();
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 0u);
  // The test does not depend on which of the two reads was in flight, so it adds up the counters
  // of both blocks: three expiries and two repeats in total.
  const uint32_t timeouts =
      counter(*block, MessageCounter::kTimeout) + counter(*sibling, MessageCounter::kTimeout);
  const uint32_t retries =
      counter(*block, MessageCounter::kRetry) + counter(*sibling, MessageCounter::kRetry);
  EXPECT_EQ(timeouts, 3u);
  EXPECT_EQ(retries, 2u);
  // Both blocks failed: the owner by its parse error, the sibling with the device.
  EXPECT_EQ(store_status(*block), kBlockStatusCommFailure);
  EXPECT_EQ(store_status(*sibling), kBlockStatusCommFailure);
  // Using up the retries fails the whole device: its link is torn down, and this is why the
  // sibling fails without a time-out of its own.
  EXPECT_TRUE(fake->destroyed);
}

TEST_F(ChannelPolling, RejectedAnswersGiveTheirErrorNumber) {
  struct Case {
    const char* what;
    // A function rather than fixed bytes, because the answer has to carry the sequence number of
    // the request just sent, which is known only inside the loop.
    std::vector<uint8_t> (*make)(uint16_t sequence);
    uint32_t last_error;
  };
  const Case cases[] = {
      {"bad check word",
       [](uint16_t sequence) {
         // The buffer starts at the largest frame size and is cut to the length the builder
         // returns, so that deliver() gets a frame of its true size.
         std::vector<uint8_t> frame(kMaxFrameLength);
         frame.resize(BuildReadAnswer(frame, sequence, RegisterPayload({1})));
         // Inverting the last byte spoils the check word and leaves the rest of the frame as
         // built.
         frame.back() ^= 0xFF;
         return frame;
       },
       kAnswerCheckWordError},
      {"controller error",
       [](uint16_t sequence) {
         std::vector<uint8_t> frame(kMaxFrameLength);
         frame.resize(BuildErrorAnswer(frame, sequence, 0x0102));
         return frame;
       },
       kAnswerControllerError},
      {"wrong length",
       [](uint16_t sequence) {
         std::vector<uint8_t> frame(kMaxFrameLength);
         // The frame is well formed but carries two elements, while the block asked for one.
         frame.resize(BuildReadAnswer(frame, sequence, RegisterPayload({1, 2})));
         return frame;
       },
       kAnswerLengthError},
      {"lying length field",
       [](uint16_t sequence) {
         std::vector<uint8_t> frame(kMaxFrameLength);
         frame.resize(BuildReadAnswer(frame, sequence, RegisterPayload({1})));
         // Only the length field at offset 0 is changed: it claims 200 while the frame itself
         // keeps its real, shorter size.
         PutU32(frame, 0, 200);
         return frame;
       },
       kAnswerLengthError},
  };
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1, "Pump");
  // A delay of zero keeps failed blocks from waiting longer than the second that each round
  // advances, so each case gets its own poll.
  EXPECT_EQ(set(*device, "PrimaryDelay", Variant("0")), QLX_S_ITEM_OK);
  poll_and_answer(*device, RegisterPayload({5}));
  uint32_t errors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock_.advance_ms(1000);
    scan();
    send_queued();
    ASSERT_TRUE(link(*device)->deliver(c.make(link(*device)->last_sequence())));
    parse();
    EXPECT_EQ(block->LastError(), c.last_error);
    EXPECT_EQ(store_status(*block), kBlockStatusCommFailure);
    // The expected count grows by one per case, which shows that no rejected answer is counted
    // twice or passed over.
    EXPECT_EQ(counter(*block, MessageCounter::kError), ++errors);
    // A rejected answer leaves the image alone: it still holds the 5 of the last good read.
    EXPECT_EQ(image(*block, 4), RegisterPayload({5}));
  }
  // The block never recovers between the four cases, so only the first one raises the alarm.
  EXPECT_EQ(count_alarms("Pump Communications failed"), 1u);
}

TEST_F(ChannelPolling, ReadsAndWritesOfADeviceTakeTurns) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* first = add_enabled_block(*device, kR, 0, 1);
  add_enabled_block(*device, kR, 10, 1);
  bool failed = false;
  // The connection is made beforehand so that the first process() call can already send; the loop
  // relies on one frame going out per round.
  device->FnCTS(MessageKind::kRead, 0, &failed);  // connects
  scan();                                         // two reads
  channel_->QueueMessage(NewRegisterWrite(*first, *device, 0, 11), CChannel::kWriteQueue);
  channel_->QueueMessage(NewRegisterWrite(*first, *device, 0, 12), CChannel::kWriteQueue);
  EXPECT_EQ(device->QueuedReads(), 2u);
  EXPECT_EQ(device->QueuedWrites(), 2u);
  std::vector<uint8_t> functions;
  // Each round sends one message and answers it before the next. Both reads were queued ahead of
  // the writes, yet the frames go out as read, write, read, write: the device alternates the kinds
  // instead of following queue order.
  for (int i = 0; i < 4; ++i) {
    process();
    auto fake = link(*device);
    ASSERT_EQ(fake->sent.size(), static_cast<size_t>(i + 1));
    functions.push_back(fake->last_sent()[kFrameFunctionOffset]);
    // The fake has to answer in the form of the request, so the function code of the last frame
    // decides between a read and a write answer.
    if (fake->last_sent()[kFrameFunctionOffset] == ReadFunctionCode(kR)) {
      ASSERT_TRUE(fake->answer_read(RegisterPayload({0})));
    } else {
      ASSERT_TRUE(fake->answer_write());
    }
    parse();
  }
  const uint8_t read = static_cast<uint8_t>(ReadFunctionCode(kR));
  const uint8_t write = static_cast<uint8_t>(WriteFunctionCode(kR));
  EXPECT_EQ(functions, (std::vector<uint8_t>{read, write, read, write}));
  EXPECT_EQ(device->QueuedReads(), 0u);
  EXPECT_EQ(device->QueuedWrites(), 0u);
}

TEST_F(ChannelPolling, EachDeviceHasAtMostOneMessageOutstanding) {
  CDevice* first = add_device_at("10.0.0.1", "First");
  CDevice* second = add_device_at("10.0.0.2", "Second");
  for (uint32_t i = 0; i < 3; ++i) {
    add_enabled_block(*first, kR, i * 10, 1);
    add_enabled_block(*second, kR, i * 10, 1);
  }
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 6u);
  // Six reads go out in three rounds of two. In each round both devices get one message on the
  // wire, and neither gets a second before its answer is parsed.
  for (int round = 0; round < 3; ++round) {
    process();
    process();
    EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 2u);
    EXPECT_EQ(link(*first)->sent.size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(link(*second)->sent.size(), static_cast<size_t>(round + 1));
    ASSERT_TRUE(link(*first)->answer_read(RegisterPayload({0})));
    ASSERT_TRUE(link(*second)->answer_read(RegisterPayload({0})));
    parse();
  }
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
}

TEST_F(ChannelPolling, ADuePollWhileTheReadIsOutstandingCountsAnOverrun) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  scan();
  // The read was queued but never sent, and that already counts as outstanding. When the next
  // period ends, the block adds to its overrun counter instead of queueing a second read.
  clock_.advance_ms(1000);
  scan();
  EXPECT_EQ(counter(*block, MessageCounter::kPollOverrun), 1u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
  // A primary period of 0 polls at every offer and never counts.
  EXPECT_EQ(set(*block, "PrimaryPollTime", Variant("0")), QLX_S_ITEM_OK);
  clock_.advance_ms(10);
  scan();
  scan();
  EXPECT_EQ(counter(*block, MessageCounter::kPollOverrun), 1u);
}

TEST_F(ChannelPolling, PollingGoesOnAcrossTheTickWrap) {
  // The 32-bit tick starts 1500 ms before its highest value. Polls come at 0, 1000, 2000 and 3000
  // ms, so the third sees tick 499, smaller than the one before. Elapsed time must therefore be
  // taken as an unsigned difference, which still gives 1000.
  clock_.set_tick_ms(0xFFFFFFFFu - 1500);
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  for (uint32_t value = 1; value <= 4; ++value) {
    poll_and_answer(*device, RegisterPayload({value}));
    EXPECT_EQ(image(*block, 4), RegisterPayload({value}));
    clock_.advance_ms(1000);
  }
  EXPECT_EQ(counter(*block, MessageCounter::kReceive), 4u);
}

TEST_F(ChannelPolling, AnAnswerToAnEarlierRangeIsCountedButNotStored) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  scan();
  send_queued();
  // The range changes while a read for one element is in flight, so the answer that follows fits
  // the request but no longer fits the block.
  EXPECT_EQ(set(*block, "Length", Variant(int32_t{2})), QLX_S_ITEM_OK);
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({9})));
  parse();
  // The answer is valid for its request and counts as received, not as an error. Its data is
  // dropped, though: the status stays bad and the image of the new size is all zero.
  EXPECT_EQ(counter(*block, MessageCounter::kReceive), 1u);
  EXPECT_EQ(counter(*block, MessageCounter::kError), 0u);
  EXPECT_EQ(store_status(*block), kBlockStatusBad);
  EXPECT_EQ(image(*block, 8), std::vector<uint8_t>(8, 0));
  // The next poll reads the new range.
  scan();
  // The clock has not moved since the first poll: changing the range makes the block due at once
  // instead of after a full period.
  send_queued();
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({3, 4})));
  parse();
  EXPECT_EQ(store_status(*block), kBlockStatusGood);
  EXPECT_EQ(image(*block, 8), RegisterPayload({3, 4}));
}

TEST_F(ChannelPolling, DisablingTheChannelHandsTheActiveReadBack) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  poll_and_answer(*device, RegisterPayload({1}));
  clock_.advance_ms(1000);
  scan();
  send_queued();
  // The write has to wait behind the active read, so disabling meets one message in flight and one
  // in a queue and must clear both.
  channel_->QueueMessage(NewRegisterWrite(*block, *device, 0, 5), CChannel::kWriteQueue);
  ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
  auto fake = link(*device);
  EXPECT_EQ(channel_->Disable(false, true), S_OK);
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 0u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
  // The flag must be dropped with the message, since a block whose read is outstanding gets no new
  // one queued.
  EXPECT_FALSE(block->ReadOutstanding());
  EXPECT_EQ(store_status(*block), kBlockStatusBad);
  EXPECT_TRUE(fake->destroyed);
  EXPECT_TRUE(device->Stopping());
}

TEST_F(ChannelPolling, RemovingABlockOrDeviceTakesItsMessagesOutOfTheQueues) {
  CDevice* device = add_device_at("10.0.0.1");
  add_enabled_block(*device, kR, 0, 1);
  CDataBlock* queued = add_enabled_block(*device, kR, 10, 1);
  scan();
  send_queued();
  ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
  ASSERT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
  channel_->QueueMessage(NewRegisterWrite(*queued, *device, 10, 1), CChannel::kWriteQueue);
  EXPECT_EQ(device->RemoveDataBlock(queued), S_OK);
  // Whichever of the two reads was in flight, the device may send again.
  process();
  // If the removed block's read was in flight, process() has now sent the remaining one; if not,
  // that one was active all along. Either way exactly one read is left and it is active.
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
  EXPECT_EQ(
      channel_->QueueCount(CChannel::kReadQueue) + channel_->QueueCount(CChannel::kActiveQueue),
      1u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
  // The device keeps its own counts of queued messages. They must shrink together with the
  // channel's queues when messages are pulled out, or the two would disagree here.
  EXPECT_EQ(device->QueuedReads(), channel_->QueueCount(CChannel::kReadQueue));
  EXPECT_EQ(device->QueuedWrites(), 0u);
  EXPECT_EQ(channel_->RemoveDevice(device), S_OK);
  // The queue kinds run from 0 to 3, so this covers the read, write, active and parse queues.
  for (uint32_t kind = 0; kind < 4; ++kind) EXPECT_EQ(channel_->QueueCount(kind), 0u) << kind;
}

TEST_F(ChannelPolling, AClockWriteCarriesTheLocalTimeWhenItIsSent) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* clock_block = add_enabled_block(*device, 7, 0, 1);
  bool failed = false;
  device->FnCTS(MessageKind::kRead, 0, &failed);  // connects
  auto* message = new CProtocolMsg("QLX");
  message->block = clock_block;
  message->device = device;
  message->kind = MessageKind::kWrite;
  message->frame_length = BuildClockWrite(message->frame, 0);
  message->timeout_ms = 1000;
  channel_->QueueMessage(message, CChannel::kWriteQueue);
  // The clock bytes are filled in at this point, when the message leaves the queue, and not when
  // BuildClockWrite made the frame.
  process();
  auto fake = link(*device);
  ASSERT_EQ(fake->sent.size(), 1u);
  // The fake clock stands still after the send, so converting its time again gives the same local
  // time the frame must carry.
  const FILETIME utc = clock_.now_utc();
  FILETIME local{};
  SYSTEMTIME time{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &time));
  const auto expected = ClockBytes(time);
  ASSERT_TRUE(expected.has_value());
  const std::vector<uint8_t>& frame = fake->last_sent();
  // The eight clock bytes sit at offsets 11 to 18 of the frame.
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 11, frame.begin() + 19),
            std::vector<uint8_t>(expected->begin(), expected->end()));
  EXPECT_EQ(CheckAnswer(frame, false, 7, 1), kAnswerAccepted);  // sealed after the clock bytes
  ASSERT_TRUE(fake->answer_write());
  parse();
  EXPECT_EQ(counter(*clock_block, MessageCounter::kReceive), 1u);
}

TEST_F(ChannelPolling, AClockWriteWithoutAWeekNumberIsNotSent) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* clock_block = add_enabled_block(*device, 7, 0, 1);
  bool failed = false;
  device->FnCTS(MessageKind::kRead, 0, &failed);
  clock_.set_now_utc(qlx::os::u64_to_filetime(0x3000000000000000ull));  // beyond year 9999
  auto* message = new CProtocolMsg("QLX");
  message->block = clock_block;
  message->device = device;
  message->kind = MessageKind::kWrite;
  message->frame_length = BuildClockWrite(message->frame, 0);
  channel_->QueueMessage(message, CChannel::kWriteQueue);
  process();
  // The message is dropped rather than kept for another try: nothing goes out, the write queue is
  // empty, and the block records an error with number 4. Its status remains bad instead of turning
  // into a communication failure.
  EXPECT_TRUE(link(*device)->sent.empty());
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
  EXPECT_EQ(counter(*clock_block, MessageCounter::kError), 1u);
  EXPECT_EQ(clock_block->LastError(), 4u);
  EXPECT_EQ(store_status(*clock_block), kBlockStatusBad);
}

// Frames copied to the traffic monitor.
class RecordingScope : public ScopeFrameSink {
 public:
  // Copies the bytes into its own vector, because the pointer is only an argument of this call
  // while the test compares the frames later.
  void PostScopeFrame(const uint8_t* bytes, uint16_t length, int direction) override {
    frames.emplace_back(direction, std::vector<uint8_t>(bytes, bytes + length));
  }
  std::vector<std::pair<int, std::vector<uint8_t>>> frames;
};

TEST_F(ChannelPolling, FramesOfAScopedBlockGoToTheTrafficMonitor) {
  RecordingScope scope;
  // The sink is a local object of this test and the driver belongs to the fixture, so the pointer
  // has to be cleared again before the test returns.
  driver_->SetScopeFrameSink(&scope);
  CDevice* device = add_device_at("10.0.0.1");
  add_enabled_block(*device, kR, 0, 1);
  CDataBlock* scoped = add_enabled_block(*device, kR, 10, 1);
  EXPECT_EQ(set(*scoped, "DataScopeOn", Variant(int16_t{1})), QLX_S_ITEM_OK);
  scan();
  // Two blocks were queued and one read goes out per pass, in an order the test leaves open; the
  // request's address tells which block was served.
  for (int i = 0; i < 2; ++i) {
    send_queued();
    auto fake = link(*device);
    const std::vector<uint8_t> request = fake->last_sent();
    ASSERT_TRUE(fake->answer_read(RegisterPayload({4})));
    // Builds the expected answer a second time with the request's sequence number, to compare with
    // what the monitor received.
    std::vector<uint8_t> answer(kMaxFrameLength);
    answer.resize(BuildReadAnswer(answer, FrameSequenceNumber(request), RegisterPayload({4})));
    parse();
    if (GetU16(request, kFrameAddressOffset) == 10) {
      ASSERT_EQ(scope.frames.size(), 2u);
      EXPECT_EQ(scope.frames[0], std::make_pair(kScopeSent, request));
      EXPECT_EQ(scope.frames[1], std::make_pair(kScopeReceived, answer));
    }
  }
  // Still two frames after both reads: the block without the scope property contributed none,
  // whether it was served first or last.
  EXPECT_EQ(scope.frames.size(), 2u);
  driver_->SetScopeFrameSink(nullptr);
}

TEST_F(ChannelPolling, ABadQueueKindIsRefused) {
  // A local object works here only because a refused message is not taken over by the channel.
  CProtocolMsg message;
  add_device_at("10.0.0.1");
  EXPECT_EQ(channel_->QueueMessage(&message, 4), CChannel::kBadQueueKind);
  // The read queue is a valid kind, but this message names neither a block nor a device, so it is
  // refused with the same code and the queue stays empty.
  EXPECT_EQ(channel_->QueueMessage(&message, CChannel::kReadQueue), CChannel::kBadQueueKind);
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
  EXPECT_EQ(channel_->DequeueMessage(nullptr, 4), nullptr);
  EXPECT_EQ(channel_->QueueCount(9), 0u);
}

}  // namespace
}  // namespace qlx::server::testing
