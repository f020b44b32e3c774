#include "platform/os/futex_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using qlx::os::FutexEvent;

constexpr uint32_t kLong = 30000;
constexpr uint32_t kShort = 20;

template <typename Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(FutexEvent, AutoResetTwoSetsThenTwoWaitsSecondTimesOut) {
  std::atomic<uint32_t> word{0};
  FutexEvent event(&word, false);
  event.set();
  event.set();
  EXPECT_TRUE(event.wait(kLong));
  EXPECT_FALSE(event.wait(kShort));
  EXPECT_EQ(word.load(), 0u);
}

TEST(FutexEvent, AutoResetReleasesOneWaiterPerSet) {
  std::atomic<uint32_t> word{0};
  FutexEvent event(&word, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.wait(kLong)) ++released;
    });
  }
  for (int set = 1; set <= 4; ++set) {
    event.set();
    ASSERT_TRUE(eventually([&] { return released.load() >= set; }));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_FALSE(event.try_acquire());
}

TEST(FutexEvent, ManualResetReleasesEveryWaiterUntilReset) {
  std::atomic<uint32_t> word{0};
  FutexEvent event(&word, true);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.wait(kLong)) ++released;
    });
  }
  event.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(event.wait(0));
  event.reset();
  EXPECT_FALSE(event.wait(kShort));
}

TEST(FutexEvent, AnyNonZeroWordCountsAsSet) {
  std::atomic<uint32_t> word{0xDEADBEEF};  // scribbled on by another process
  FutexEvent event(&word, false);
  EXPECT_TRUE(event.wait(0));
  EXPECT_FALSE(event.wait(0));
}

}  // namespace
