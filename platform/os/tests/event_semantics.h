#pragma once
// Checks shared by the event kinds (Event, FutexEvent, WakeEvent): anything with set(), reset(),
// wait(timeout_ms) and try_acquire().
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qlx::os::testing {

inline constexpr uint32_t kLongWait = 30000;  // a limit that only a fault reaches
inline constexpr uint32_t kShortWait = 20;    // for waits that must time out

// Polls a condition with a generous limit (never a fixed sleep as synchronisation).
template <typename Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

template <typename EventLike>
void expect_two_sets_then_second_wait_times_out(EventLike& auto_reset) {
  auto_reset.set();
  auto_reset.set();
  EXPECT_TRUE(auto_reset.wait(kLongWait));
  EXPECT_FALSE(auto_reset.wait(kShortWait));
}

// Four threads wait; each set must release one more of them, and none may be left over.
template <typename EventLike>
void expect_one_waiter_released_per_set(EventLike& auto_reset) {
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  waiters.reserve(4);
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (auto_reset.wait(kLongWait)) ++released;
    });
  }
  for (int set = 1; set <= 4; ++set) {
    auto_reset.set();
    EXPECT_TRUE(eventually([&] { return released.load() >= set; }));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_FALSE(auto_reset.try_acquire());  // had a set released two, one would be left over
}

// Two threads hand a turn back and forth through two auto-reset events, so that sets land both
// before a wait and while the waiter sleeps: a set lost on the way leaves both waiting until
// the limit.
template <typename EventLike>
void expect_no_set_lost_in_a_ping_pong(EventLike& ping, EventLike& pong) {
  constexpr int kRounds = 10000;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!ping.wait(kLongWait)) return;
      pong.set();
    }
  });
  int rounds = 0;
  for (; rounds < kRounds; ++rounds) {
    ping.set();
    if (!pong.wait(kLongWait)) break;
  }
  partner.join();
  EXPECT_EQ(rounds, kRounds);
  EXPECT_FALSE(ping.try_acquire());
  EXPECT_FALSE(pong.try_acquire());
}

template <typename EventLike>
void expect_manual_reset_releases_every_waiter_until_reset(EventLike& manual_reset) {
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  waiters.reserve(4);
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (manual_reset.wait(kLongWait)) ++released;
    });
  }
  manual_reset.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(manual_reset.wait(0));
  EXPECT_TRUE(manual_reset.wait(0));
  manual_reset.reset();
  EXPECT_FALSE(manual_reset.wait(kShortWait));
}

}  // namespace qlx::os::testing
