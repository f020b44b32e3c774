// What the engine spares itself on its busiest paths, seen on a fake clock and fake links: a
// device that waits for an answer is not asked about its link.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/tests/engine_fixture.h"

namespace qlx::server::testing {
namespace {

using EngineHotPath = EngineTest;

constexpr int16_t kR = 4;

TEST_F(EngineHotPath, ADeviceWaitingForItsAnswerIsNotAskedForItsLinkState) {
  CDevice* busy = add_device_at("10.0.0.1", "Busy");
  CDevice* other = add_device_at("10.0.0.2", "Other");
  add_device_at("10.0.0.3", "Idle");  // leaves room in the active queue
  for (uint32_t i = 0; i < 3; ++i) add_enabled_block(*busy, kR, i * 10, 1);
  add_enabled_block(*other, kR, 0, 1);
  scan();
  send_queued();
  ASSERT_EQ(link(*busy)->sent.size(), 1u);
  ASSERT_TRUE(busy->AwaitingAnswer());
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 2u);
  const uint32_t queries = link(*busy)->state_queries;
  for (int pass = 0; pass < 5; ++pass) process();
  EXPECT_EQ(link(*busy)->state_queries, queries);
  EXPECT_EQ(link(*busy)->sent.size(), 1u);

  // Its answer makes it ready: the next read goes out at once.
  ASSERT_TRUE(link(*busy)->answer_read(RegisterPayload({0})));
  EXPECT_FALSE(busy->AwaitingAnswer());
  process();
  EXPECT_EQ(link(*busy)->sent.size(), 2u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
}

// A block the scan passes over as not due is polled as soon as a change makes it due: a new
// poll time, a host access outside the access window, a stop of the device and its start.
TEST_F(EngineHotPath, ChangesReachABlockThatTheScanPassesOver) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  EXPECT_EQ(set(*block, "AccessTime", Variant("00:00:01")), QLX_S_ITEM_OK);
  const auto answer = [&] {
    send_queued();
    ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({0})));
    parse();
  };
  const auto queued = [&] {
    scan();
    return channel_->QueueCount(CChannel::kReadQueue);
  };
  ASSERT_EQ(queued(), 1u);
  answer();
  clock_.advance_ms(100);
  EXPECT_EQ(queued(), 0u);  // not due for another 900 ms

  EXPECT_EQ(set(*block, "PrimaryPollTime", Variant("00:00:05")), QLX_S_ITEM_OK);
  EXPECT_EQ(queued(), 1u);  // a new poll time polls at once
  answer();
  clock_.advance_ms(1500);
  EXPECT_EQ(queued(), 0u);
  ASSERT_EQ(memory().SetNIOAccess(block->BlockNumber(), 1), 0u);
  EXPECT_EQ(queued(), 1u);  // accessed outside its window
  answer();

  device->Stop(false);
  device->Start();
  EXPECT_EQ(queued(), 1u);  // timers restarted: the first offer polls
}

// A device whose blocks are all not due is passed over whole by the scan until the earliest of
// them is due; each kind of schedule change ends that at once, so no block is polled later
// than its scheduler would poll it. Each case primes the pass-over, makes the change and counts
// the milliseconds (in scan rhythm) until the block's read is queued.
TEST_F(EngineHotPath, ADevicePassedOverWholeStillPollsEveryBlockWhenItIsDue) {
  enum class Change {
    kNone,
    kPollTime,
    kBlockRestart,
    kDeviceRestart,
    kFailure,
    kNewBlock,
    kAccess
  };
  struct Case {
    Change change;
    uint32_t expected_ms;  // from the change to the block's next read
  };
  const Case cases[] = {
      {Change::kNone, 9900},       {Change::kPollTime, 0},   {Change::kBlockRestart, 0},
      {Change::kDeviceRestart, 0}, {Change::kFailure, 2000}, {Change::kNewBlock, 0},
      {Change::kAccess, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    CDevice* device = add_device_at("10.0.1." + std::to_string(++index));
    EXPECT_EQ(set(*device, "PrimaryDelay", Variant("00:00:02")), QLX_S_ITEM_OK);
    CDataBlock* quiet = add_enabled_block(*device, kR, 0, 1);
    CDataBlock* target = add_enabled_block(*device, kR, 10, 1);
    EXPECT_EQ(set(*quiet, "PrimaryPollTime", Variant("00:01:00")), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*target, "PrimaryPollTime", Variant("00:00:10")), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*target, "AccessTime", Variant("00:00:05")), QLX_S_ITEM_OK);
    poll_and_answer(*device, RegisterPayload({1}));
    poll_and_answer(*device, RegisterPayload({2}));
    ASSERT_FALSE(quiet->ReadOutstanding());
    ASSERT_FALSE(target->ReadOutstanding());
    clock_.advance_ms(100);
    scan();  // nothing is due: the device is passed over from now on
    ASSERT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);

    CDataBlock* watched = target;
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kPollTime:
        EXPECT_EQ(set(*target, "PrimaryPollTime", Variant("00:00:05")), QLX_S_ITEM_OK);
        break;
      case Change::kBlockRestart:
        EXPECT_EQ(target->Disable(false, false), S_OK);
        EXPECT_EQ(target->Enable(false), S_OK);
        break;
      case Change::kDeviceRestart:
        device->Stop(false);
        device->Start();
        break;
      case Change::kFailure:
        // A poll command's read is lost with the link: the block fails and is due after the
        // device's delay, long before its poll time.
        target->RequestPoll(false);
        send_queued();
        ASSERT_TRUE(target->ReadOutstanding());
        ASSERT_TRUE(link(*device)->lose());
        process();
        ASSERT_FALSE(target->ReadOutstanding());
        break;
      case Change::kNewBlock:
        watched = add_enabled_block(*device, kR, 20, 1);
        break;
      case Change::kAccess:
        // Past its access window, a host access makes the block due at once.
        clock_.advance_ms(5000);
        ASSERT_EQ(memory().SetNIOAccess(target->BlockNumber(), 1), 0u);
        break;
    }
    uint32_t waited = 0;
    for (scan(); !watched->ReadOutstanding() && waited < 20000; scan()) {
      clock_.advance_ms(10);
      waited += 10;
    }
    EXPECT_EQ(waited, c.expected_ms);
    device->Stop(false);
    channel_->PurgeMessages(nullptr, device);
  }
}

}  // namespace
}  // namespace qlx::server::testing
