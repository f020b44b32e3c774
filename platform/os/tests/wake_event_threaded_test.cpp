/*
 * Checks WakeEvent as an auto-reset event. The first three tests pass fresh events to expectations
 * shared through event_semantics.h; the last two check reset, zero-time waits and release across
 * threads directly.
 */
#include "platform/os/wake_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/os/event.h"
#include "platform/os/tests/event_semantics.h"

namespace {

using qlx::os::WakeEvent;
using namespace qlx::os::testing;

TEST(WakeEvent, TwoSetsThenTwoWaitsSecondTimesOut) {
  WakeEvent event;
  expect_two_sets_then_second_wait_times_out(event);
}

TEST(WakeEvent, ReleasesOneWaiterPerSet) {
  WakeEvent event;
  expect_one_waiter_released_per_set(event);
}

TEST(WakeEvent, LosesNoSetInAPingPong) {
  WakeEvent ping;
  WakeEvent pong;
  expect_no_set_lost_in_a_ping_pong(ping, pong);
}

TEST(WakeEvent, ResetClearsAndZeroWaitDoesNotBlock) {
  WakeEvent event;
  EXPECT_FALSE(event.wait(0));
  event.set();
  event.reset();
  EXPECT_FALSE(event.try_acquire());
  event.set();
  EXPECT_TRUE(event.try_acquire());
  // The successful acquire above consumed the set, so a second one finds nothing.
  EXPECT_FALSE(event.try_acquire());
}

// A waiter with no time limit is released by a set from another thread.
TEST(WakeEvent, InfiniteWaitIsReleasedBySetFromAnotherThread) {
  WakeEvent event;
  bool released = false;
  std::thread waiter([&] { released = event.wait(qlx::os::kInfinite); });
  // This may run before the waiter starts waiting; the set must then be kept for it.
  event.set();
  waiter.join();
  // Reading the plain bool is race-free only after join.
  EXPECT_TRUE(released);
  EXPECT_FALSE(event.try_acquire());
}

}  // namespace
