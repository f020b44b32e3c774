#include "server/engine/poll_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlx::server {
namespace {

TEST(TickIntervals, PlainAndWrapped) {
  struct Case {
    uint32_t now, first, last;
    bool closed, half_open;
  };
  const Case cases[] = {
      {10, 10, 20, true, true},
      {20, 10, 20, true, false},
      {21, 10, 20, false, false},
      {9, 10, 20, false, false},
      {0xFFFFFFF0u, 0xFFFFFF00u, 0x100, true, true},  // wrapped
      {0x50, 0xFFFFFF00u, 0x100, true, true},
      {0x100, 0xFFFFFF00u, 0x100, true, false},
      {0x101, 0xFFFFFF00u, 0x100, false, false},
      {5, 5, 5, true, false},  // an empty half-open interval: due at once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickInClosedInterval(c.now, c.first, c.last), c.closed) << c.now;
    EXPECT_EQ(TickInHalfOpenInterval(c.now, c.first, c.last), c.half_open) << c.now;
  }
}

// The scheduler of one block offered a poll every 10 ms, as the device scan does.
class Scheduler {
 public:
  Scheduler(const PollSettings& settings, uint32_t enabled_at) : settings_(settings) {
    // What enabling the block sets.
    timers_.window_start = enabled_at;
    timers_.window_end = enabled_at + settings.access;
    now_ = enabled_at;
  }
  void run_until(uint32_t end, uint32_t step = 10) {
    while (now_ != end) {
      now_ += step;
      offer(false);
    }
  }
  void offer(bool accessed) {
    if (!PollDue(timers_, settings_, now_, accessed)) return;
    polls_.push_back(now_);
    if (SetNextDue(timers_, settings_, now_, accessed) == NextPoll::kStopped)
      stops_.push_back(now_);
  }
  uint32_t now() const { return now_; }
  const std::vector<uint32_t>& polls() const { return polls_; }
  const std::vector<uint32_t>& stops() const { return stops_; }
  const PollTimers& timers() const { return timers_; }

 private:
  PollSettings settings_;
  PollTimers timers_;
  uint32_t now_ = 0;
  std::vector<uint32_t> polls_;
  std::vector<uint32_t> stops_;
};

TEST(PollSchedule, DefaultsPollEverySecondAndStopAfterTheAccessTime) {
  Scheduler block(PollSettings{}, 5000);
  block.run_until(5000 + 5000);
  // First poll at the first offer, then every second.
  const std::vector<uint32_t> first = {5010, 6010, 7010, 8010, 9010};
  EXPECT_EQ(block.polls(), first);

  block.run_until(5010 + 300000 + 2000);
  // The last poll inside the window is at 305010 (the window ends at 305010); the next due
  // poll finds the window over and stops polling.
  ASSERT_EQ(block.stops().size(), 1u);
  EXPECT_EQ(block.stops()[0], 306010u);
  EXPECT_EQ(block.timers().last, kNoTime);
  const size_t polls = block.polls().size();
  block.run_until(block.now() + 60000);
  EXPECT_EQ(block.polls().size(), polls);

  // A host read polls at once and restarts the window.
  block.offer(true);
  ASSERT_EQ(block.polls().size(), polls + 1);
  EXPECT_EQ(block.polls().back(), block.now());
  block.run_until(block.now() + 3000);
  EXPECT_EQ(block.polls().size(), polls + 4);
}

TEST(PollSchedule, SecondaryRateOutsideTheWindow) {
  PollSettings settings;
  settings.secondary = 10000;
  settings.access = 20000;
  Scheduler block(settings, 0);
  block.run_until(20000);
  EXPECT_EQ(block.polls().size(), 20u);  // 10, 1010, ... 19010: inside the window
  block.run_until(60000);
  // After the window, every 10 s.
  const std::vector<uint32_t> tail(block.polls().begin() + 20, block.polls().end());
  // 20010 is the end of the window (inclusive), so one more primary period follows it.
  const std::vector<uint32_t> expected = {20010, 21010, 31010, 41010, 51010};
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(block.stops().empty());
}

TEST(PollSchedule, PhaseDelaysTheFirstPoll) {
  PollSettings settings;
  settings.phase = 2500;
  Scheduler block(settings, 1000);
  block.run_until(1000 + 5000);
  const std::vector<uint32_t> expected = {3510, 4510, 5510};
  EXPECT_EQ(block.polls(), expected);
}

TEST(PollSchedule, HostAccessOutsideTheWindowPollsAtOnce) {
  PollSettings settings;
  settings.primary = 10000;
  settings.secondary = 60000;
  settings.access = 5000;
  Scheduler block(settings, 0);
  block.run_until(30000);  // polls at 10, 10010, then secondary
  const size_t polls = block.polls().size();
  block.offer(true);
  EXPECT_EQ(block.polls().size(), polls + 1);
  EXPECT_EQ(block.polls().back(), 30000u);
}

TEST(PollSchedule, TickWrapKeepsTheRate) {
  PollSettings settings;
  settings.access = kNoTime;
  const uint32_t start = 0xFFFFFFFFu - 2505;
  Scheduler block(settings, start);
  block.run_until(start + 10000);  // wraps after 2.5 s
  ASSERT_EQ(block.polls().size(), 10u);
  for (size_t i = 1; i < block.polls().size(); ++i) {
    EXPECT_EQ(block.polls()[i] - block.polls()[i - 1], 1000u) << i;
  }
}

TEST(PollSchedule, NoPrimaryTimeNeverPolls) {
  PollSettings settings;
  settings.primary = kNoTime;
  Scheduler block(settings, 0);
  block.run_until(10000);
  EXPECT_TRUE(block.polls().empty());
}

TEST(PollSchedule, OverrunsCountOnlyWithBothPeriodsAtLeast100) {
  struct Case {
    uint32_t primary, secondary;
    bool counts;
  };
  const Case cases[] = {
      {1000, kNoTime, true}, {100, 100, true},  {1000, 99, false},
      {0, kNoTime, false},   {99, 1000, false},
  };
  for (const Case& c : cases) {
    PollSettings settings;
    settings.primary = c.primary;
    settings.secondary = c.secondary;
    EXPECT_EQ(CountsPollOverrun(settings), c.counts) << c.primary << " " << c.secondary;
  }
}

}  // namespace
}  // namespace qlx::server
