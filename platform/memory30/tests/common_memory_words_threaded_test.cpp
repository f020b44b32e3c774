// A block's status word and access flag are read and written without the store's lock, by the
// server and its clients alike; what is written before a status is seen with it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/memory30/common_memory.h"
#include "platform/memory30/store_layout.h"
#include "platform/memory30/tests/store_test_environment.h"
#include "platform/os/shared_memory.h"
#include "platform/os/win_error.h"

namespace {

using qlx::memory30::testing::kAcronym;

constexpr auto kLimit = std::chrono::seconds(30);

class CommonMemoryWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.CreateStore(), ERROR_SUCCESS);
    ASSERT_EQ(server_.CreateDataBlock(&block_, 260, 0x77), ERROR_SUCCESS);
  }

  qlx::memory30::testing::StoreTestEnvironment environment_;
  CCommonMemory server_{15, kAcronym};
  CCommonMemory client_{15, kAcronym};
  uint16_t block_ = 0;
};

TEST_F(CommonMemoryWords, StatusAndAccessFlagDoNotWaitForTheStoreLock) {
  auto mapping = qlx::os::SharedMemory::open(kAcronym);
  ASSERT_NE(mapping, nullptr);
  pthread_mutex_t* store_mutex = &qlx::memory30::view_store(mapping->data()).header->mutex;
  ASSERT_EQ(pthread_mutex_lock(store_mutex), 0);
  // Another holder of the store lock (a client in the middle of a queue operation).
  auto calls = std::async(std::launch::async, [&] {
    bool ok = true;
    for (CCommonMemory* memory : {&server_, &client_}) {
      ok = ok && memory->SetNIOAccess(block_, 1) == ERROR_SUCCESS;
      int32_t access = 0;
      ok = ok && memory->GetNIOAccess(block_, &access, 0) == ERROR_SUCCESS && access == 1;
      ok = ok && memory->SetDataBlockStatus(block_, kBlockStatusGood) == ERROR_SUCCESS;
      BlockStatusWord status = 0;
      uint32_t owner = 0;
      ok = ok && memory->GetDataBlockStatus(block_, &status, &owner) == ERROR_SUCCESS &&
           status == kBlockStatusGood && owner == 0x77u;
      ok = ok && memory->GetNIOAccess(0, &access, 0) == ERROR_INVALID_HANDLE;
    }
    return ok;
  });
  const bool finished = calls.wait_for(kLimit) == std::future_status::ready;
  pthread_mutex_unlock(store_mutex);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(calls.get());
}

TEST_F(CommonMemoryWords, AnImageStoredBeforeItsStatusIsSeenWithIt) {
  // The server numbers each image and then stores the number as the status word; a client that
  // sees a number never reads an older image.
  constexpr uint16_t kRounds = 3000;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> older{0};
  std::thread reader([&] {
    while (!stop.load()) {
      BlockStatusWord seen = 0;
      if (client_.GetDataBlockStatus(block_, &seen, nullptr) != ERROR_SUCCESS) continue;
      uint32_t image = 0;
      if (client_.GetDataBlock(block_, sizeof image, &image, 0, 1) != ERROR_SUCCESS) continue;
      if (image < seen) older.fetch_add(1);
    }
  });
  for (uint32_t round = 1; round <= kRounds; ++round) {
    ASSERT_EQ(server_.SetDataBlock(block_, sizeof round, &round, 0), ERROR_SUCCESS);
    ASSERT_EQ(server_.SetDataBlockStatus(block_, static_cast<BlockStatusWord>(round)),
              ERROR_SUCCESS);
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(older.load(), 0u);
}

TEST_F(CommonMemoryWords, AnOperationUnderTheLockRecoversTheMutexOfADeadHolder) {
  auto mapping = qlx::os::SharedMemory::open(kAcronym);
  ASSERT_NE(mapping, nullptr);
  pthread_mutex_t* store_mutex = &qlx::memory30::view_store(mapping->data()).header->mutex;
  const pid_t holder = qlx::memory30::testing::fork_child(
      [&] { return pthread_mutex_lock(store_mutex) == 0 ? 0 : 1; });  // exits holding it
  ASSERT_EQ(qlx::memory30::testing::wait_child(holder), 0);
  const uint32_t value = 0x01020304;
  EXPECT_EQ(client_.SetDataBlock(block_, sizeof value, &value, 0), ERROR_SUCCESS);
  uint32_t read = 0;
  EXPECT_EQ(server_.GetDataBlock(block_, sizeof read, &read, 0, 1), ERROR_SUCCESS);
  EXPECT_EQ(read, value);
}

}  // namespace
