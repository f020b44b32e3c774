/*
 * Exercises one configuration tree from several threads at once: counters are raised while they
 * are summed, and blocks are visited by handle while the main thread removes them. The fixture
 * builds the tree before the threads start, an atomic flag ends the polling thread, and the exact
 * checks come after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

using ConfigTreeThreadedTest = ConfigTreeTest;

TEST_F(ConfigTreeThreadedTest, CountersIncrementedByWorkersRollUpExactly) {
  CDevice* device = add_device(*add_channel());
  std::vector<CDataBlock*> blocks;
  for (uint32_t i = 0; i < 4; ++i) blocks.push_back(add_block(*device, 4, i * 10, 5));
  constexpr int kIncrements = 20000;
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  workers.reserve(blocks.size());
  for (CDataBlock* block : blocks) {
    workers.emplace_back([block] {
      for (int i = 0; i < kIncrements; ++i) block->Counters().Increment(MessageCounter::kReceive);
    });
  }
  // Roll-ups and reads run on this thread meanwhile.
  std::thread reader([&] {
    while (!done.load()) {
      for (CDataBlock* block : blocks) (void)block->Name();
    }
  });
  for (int i = 0; i < 200; ++i) get_i4(*driver_, "MsgReceiveCount");
  // The workers are joined before the final read, so the total must be exact: 4 blocks times 20000
  // increments is 80000.
  for (std::thread& worker : workers) worker.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(get_i4(*driver_, "MsgReceiveCount"), 4 * kIncrements);
}

TEST_F(ConfigTreeThreadedTest, AVisitedBlockOutlivesItsRemoval) {
  CDevice* device = add_device(*add_channel());
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < 50; ++i) handles.push_back(add_block(*device, 4, i * 2, 1)->Handle());
  std::atomic<bool> done{false};
  std::atomic<int> visits{0};
  std::thread visitor([&] {
    while (!done.load()) {
      for (uint32_t handle : handles) {
        // The main thread may remove the block during this callback, so it must stay readable
        // until the callback returns.
        driver_->Handles().VisitDataBlock(handle, [&](CDataBlock* block) {
          if (!block->Name().empty() && block->Range().length == 1) ++visits;
        });
      }
    }
  });
  while (device->DataBlockCount() > 0) ASSERT_EQ(device->RemoveDataBlock(nullptr), S_OK);
  done.store(true);
  visitor.join();
  for (uint32_t handle : handles) EXPECT_EQ(driver_->Handles().FindDataBlock(handle), nullptr);
}

}  // namespace
}  // namespace qlx::server::testing
