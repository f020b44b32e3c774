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

}  // namespace
}  // namespace qlx::server::testing
