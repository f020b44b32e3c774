// What the engine spares itself on its busiest paths, seen on a fake clock and fake links: a
// device that waits for an answer is not asked about its link.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qlx::server::testing
