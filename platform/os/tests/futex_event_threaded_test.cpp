/*
 * Runs the shared event checks on FutexEvent, whose state is a 32-bit word owned by the caller.
 * The flag after the word chooses manual reset. Each word is declared before its event and so
 * outlives it.
 */
#include "platform/os/futex_event.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/os/tests/event_semantics.h"

namespace {

using qlx::os::FutexEvent;
using namespace qlx::os::testing;

TEST(FutexEvent, AutoResetTwoSetsThenTwoWaitsSecondTimesOut) {
  std::atomic<uint32_t> word{0};
  FutexEvent event(&word, false);
  expect_two_sets_then_second_wait_times_out(event);
  // The two sets counted as one, the first wait cleared it, and the wait that timed out left the
  // word at zero.
  EXPECT_EQ(word.load(), 0u);
}

TEST(FutexEvent, AutoResetReleasesOneWaiterPerSet) {
  std::atomic<uint32_t> word{0};
  FutexEvent event(&word, false);
  expect_one_waiter_released_per_set(event);
}

TEST(FutexEvent, AutoResetLosesNoSetInAPingPong) {
  std::atomic<uint32_t> ping_word{0};
  std::atomic<uint32_t> pong_word{0};
  FutexEvent ping(&ping_word, false);
  FutexEvent pong(&pong_word, false);
  expect_no_set_lost_in_a_ping_pong(ping, pong);
}

TEST(FutexEvent, ManualResetReleasesEveryWaiterUntilReset) {
  std::atomic<uint32_t> word{0};
  FutexEvent event(&word, true);
  expect_manual_reset_releases_every_waiter_until_reset(event);
}

TEST(FutexEvent, AnyNonZeroWordCountsAsSet) {
  std::atomic<uint32_t> word{0xDEADBEEF};  // scribbled on by another process
  FutexEvent event(&word, false);
  // One wait takes the whole value as a single set and clears it, rather than counting it down, so
  // the second finds nothing.
  EXPECT_TRUE(event.wait(0));
  EXPECT_FALSE(event.wait(0));
}

}  // namespace
