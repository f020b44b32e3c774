/*
 * Tests Event alone, WaitSet over events and sockets, and the alertable waits that also run work
 * queued to a thread. The plain Event tests mostly hand over to the shared checks in
 * event_semantics.h, while the others build small sets and compare the status and index of each
 * wait. Several alertable tests wait on a Worker thread, whose token is the target for
 * queue_completion. What such a thread finds goes into captured locals, which the test reads after
 * joining it.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/alertable_wait.h"
#include "platform/os/event.h"
#include "platform/os/tests/event_semantics.h"

namespace {

using qlx::os::current_thread_token;
using qlx::os::Event;
using qlx::os::kInfinite;
using qlx::os::queue_completion;
using qlx::os::ThreadToken;
using qlx::os::WaitResult;
using qlx::os::WaitSet;
using qlx::os::WaitStatus;

constexpr uint32_t kLong = qlx::os::testing::kLongWait;
constexpr uint32_t kShort = qlx::os::testing::kShortWait;

TEST(Event, AutoResetTwoSetsThenTwoWaitsSecondTimesOut) {
  // The first argument chooses manual reset, the second the initial state.
  Event event(false, false);
  ASSERT_TRUE(event.valid());
  qlx::os::testing::expect_two_sets_then_second_wait_times_out(event);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event event(false, false);
  qlx::os::testing::expect_one_waiter_released_per_set(event);
}

TEST(Event, AutoResetLosesNoSetInAPingPong) {
  Event ping(false, false);
  Event pong(false, false);
  qlx::os::testing::expect_no_set_lost_in_a_ping_pong(ping, pong);
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  Event event(true, false);
  qlx::os::testing::expect_manual_reset_releases_every_waiter_until_reset(event);
}

TEST(Event, InitiallySetEventIsSet) {
  Event manual(true, true);
  Event automatic(false, true);
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(automatic.wait(0));
  // The wait before this one took the only set of the auto-reset event, so even a zero limit finds
  // nothing.
  EXPECT_FALSE(automatic.wait(0));
}

TEST(WaitSet, WaitAnyPicksTheLowestReadyIndexAndConsumesAutoReset) {
  Event first(false, false);
  Event second(true, false);
  WaitSet set;
  // The index given here is what wait_any later reports, so the order of adding fixes the
  // priority.
  ASSERT_EQ(set.add_event(first), 0u);
  ASSERT_EQ(set.add_event(second), 1u);
  EXPECT_EQ(set.wait_any(kShort).status, WaitStatus::Timeout);
  second.set();
  first.set();
  // The second event was set first, yet index 0 wins: the place in the set decides, not the order
  // of the sets. This wait uses up the auto-reset event, which leaves only index 1 for the next
  // one.
  WaitResult result = set.wait_any(kLong);
  EXPECT_EQ(result.status, WaitStatus::Signaled);
  EXPECT_EQ(result.index, 0u);
  result = set.wait_any(kLong);
  EXPECT_EQ(result.status, WaitStatus::Signaled);
  EXPECT_EQ(result.index, 1u);
  EXPECT_EQ(set.wait_any(0).index, 1u);  // manual-reset stays set
}

TEST(WaitSet, WaitAnyIsReleasedBySetFromAnotherThread) {
  Event stop(true, false);
  Event work(false, false);
  WaitSet set;
  set.add_event(stop);
  set.add_event(work);
  // The set may land before or during the wait, and both must end it. The event at index 0 is
  // never set, so index 1 names the right source.
  std::thread setter([&] { work.set(); });
  const WaitResult result = set.wait_any(kLong);
  setter.join();
  EXPECT_EQ(result.status, WaitStatus::Signaled);
  EXPECT_EQ(result.index, 1u);
}

TEST(WaitSet, SocketReadinessIsReportedWithItsEvents) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Event stop(true, false);
  WaitSet set;
  set.add_event(stop);
  ASSERT_EQ(set.add_socket(fds[0], EPOLLIN), 1u);
  EXPECT_EQ(set.wait_any(kShort).status, WaitStatus::Timeout);
  // The two sockets are connected, so a byte written to one end makes the other readable and ends
  // the wait.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  const WaitResult result = set.wait_any(kLong);
  EXPECT_EQ(result.status, WaitStatus::Signaled);
  EXPECT_EQ(result.index, 1u);
  // Tests one bit, as the reported mask may carry others beside it.
  EXPECT_NE(result.socket_events & EPOLLIN, 0u);
  close(fds[0]);
  close(fds[1]);
}

TEST(WaitSet, WaitAllNeedsEveryEventAndTakesThemTogether) {
  Event automatic(false, false);
  Event manual(true, false);
  WaitSet set;
  set.add_event(automatic);
  set.add_event(manual);
  automatic.set();
  EXPECT_EQ(set.wait_all(kShort).status, WaitStatus::Timeout);
  EXPECT_TRUE(automatic.try_acquire());  // not consumed by the failed wait
  // The try_acquire above took the set, so the event needs another one for the wait that succeeds.
  automatic.set();
  std::thread setter([&] { manual.set(); });
  EXPECT_EQ(set.wait_all(kLong).status, WaitStatus::Signaled);
  setter.join();
  // A successful wait_all uses up the auto-reset event and leaves the manual one set.
  EXPECT_FALSE(automatic.try_acquire());
  EXPECT_TRUE(manual.try_acquire());
}

TEST(WaitSet, WaitAllRefusesSockets) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Event event(true, true);
  WaitSet set;
  set.add_event(event);
  set.add_socket(fds[0], EPOLLIN);
  // The event is already set, so Failed can only come from the socket; an event not yet set would
  // give Timeout.
  EXPECT_EQ(set.wait_all(0).status, WaitStatus::Failed);
  close(fds[0]);
  close(fds[1]);
}

TEST(WaitSet, SameEventTwiceIsRefused) {
  Event event(false, false);
  WaitSet set;
  EXPECT_EQ(set.add_event(event), 0u);
  // UINT32_MAX marks the refusal; the index 0 given before is not handed out again.
  EXPECT_EQ(set.add_event(event), UINT32_MAX);
}

// Alertable waits of two sets on one thread, with an alertable sleep between them: each set
// reports its own events only, and no event is consumed by a wait that is not its set's.
TEST(WaitSet, AlertableWaitsOfTwoSetsOnOneThreadKeepTheirEventsApart) {
  Event a(false, false);
  Event b(false, false);
  WaitSet first;
  WaitSet second;
  ASSERT_EQ(first.add_event(a), 0u);
  ASSERT_EQ(second.add_event(b), 0u);
  b.set();
  // b is set but is not in this set, so the wait must time out and leave b for the wait below.
  EXPECT_EQ(first.wait_any(0, true).status, WaitStatus::Timeout);
  EXPECT_EQ(second.wait_any(kLong, true).status, WaitStatus::Signaled);
  a.set();
  EXPECT_EQ(second.wait_any(0, true).status, WaitStatus::Timeout);
  // a is still set here, and the sleep must neither report it nor use it up, since the next wait
  // needs it.
  EXPECT_EQ(qlx::os::alertable_sleep(0), WaitStatus::Timeout);
  EXPECT_EQ(first.wait_any(kLong, true).status, WaitStatus::Signaled);
  EXPECT_EQ(first.wait_any(0, true).status, WaitStatus::Timeout);
}

// A set made after another was closed (whose descriptor number it may get) is waited on afresh.
TEST(WaitSet, AlertableWaitOfANewSetAfterAnotherWasClosed) {
  // The event and the set are destroyed at the end of each round, so rounds two and three use a
  // set made after another was closed.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Event event(false, false);
    WaitSet set;
    ASSERT_EQ(set.add_event(event), 0u);
    // Nothing is set yet, so a signal here would be left over from the round before.
    EXPECT_EQ(set.wait_any(0, true).status, WaitStatus::Timeout);
    event.set();
    EXPECT_EQ(set.wait_any(kLong, true).status, WaitStatus::Signaled);
  }
}

// A thread that publishes its token, then runs the given body.
class Worker {
 public:
  // The body is copied into the thread, but what it captures by reference must outlive the thread,
  // so tests declare those locals before the Worker.
  template <typename Body>
  explicit Worker(Body body) {
    thread_ = std::thread([this, body] {
      token_ = current_thread_token();
      id_ = std::this_thread::get_id();
      // Set only after the token and the id are written, so once the constructor's wait is
      // satisfied both can be read without a lock.
      ready_.set();
      body();
    });
    ready_.wait(kLong);
  }
  ~Worker() { join(); }
  void join() {
    // The check lets a test join early to read its results and the destructor call this again.
    if (thread_.joinable()) thread_.join();
  }
  const ThreadToken& token() const { return token_; }
  std::thread::id id() const { return id_; }

 private:
  Event ready_{true, false};
  ThreadToken token_;
  std::thread::id id_;
  std::thread thread_;
};

TEST(AlertableWait, QueuedRoutinesRunOnTheWaitingThreadOnlyWhenAlertable) {
  Event queued(true, false);
  Event stop(true, false);
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  WaitStatus plain = WaitStatus::Failed;
  WaitStatus alertable = WaitStatus::Failed;
  Worker worker([&] {
    WaitSet set;
    set.add_event(stop);
    // Holds the worker until the routine is queued; otherwise the plain wait could time out simply
    // because there was nothing to run.
    queued.wait(kLong);
    plain = set.wait_any(kShort, false).status;  // a plain wait does not run routines
    // The routine is still queued after the plain wait. The stop event is never set, so only the
    // routine can end this one before its limit.
    alertable = set.wait_any(kLong, true).status;
  });
  ASSERT_TRUE(queue_completion(worker.token(), [&] {
    // A plain variable is enough, as the test reads it after the join.
    ran_on = std::this_thread::get_id();
    ran = true;
  }));
  queued.set();
  worker.join();
  EXPECT_EQ(plain, WaitStatus::Timeout);
  EXPECT_EQ(alertable, WaitStatus::Completion);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, worker.id());
}

TEST(AlertableWait, RoutinesRunInQueueOrderAndWakeABlockedWait) {
  std::vector<int> order;
  Event go(true, false);
  WaitStatus status = WaitStatus::Failed;
  Worker worker([&] {
    go.wait(kLong);
    // The body sleeps once and all three routines are expected, so a single alertable sleep has to
    // run everything already queued.
    status = qlx::os::alertable_sleep(kInfinite);
  });
  for (int i = 0; i < 3; ++i) {
    // The number is captured by value, because the routine runs after the loop has moved on.
    ASSERT_TRUE(queue_completion(worker.token(), [&order, i] { order.push_back(i); }));
  }
  go.set();
  worker.join();
  EXPECT_EQ(status, WaitStatus::Completion);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AlertableWait, RoutineQueuedFromAnotherThreadWakesAnInfiniteWait) {
  Event stop(true, false);
  std::atomic<int> runs{0};
  WaitStatus status = WaitStatus::Failed;
  Worker worker([&] {
    WaitSet set;
    set.add_event(stop);
    status = set.wait_any(kInfinite, true).status;
  });
  // The routine may be queued before or after the worker blocks, and the wait must end either way;
  // a lost wake-up would show as a test that hangs in join().
  std::thread poster([&] { queue_completion(worker.token(), [&] { ++runs; }); });
  poster.join();
  worker.join();
  EXPECT_EQ(status, WaitStatus::Completion);
  EXPECT_EQ(runs.load(), 1);
}

TEST(AlertableWait, QueueingToAnEndedThreadFails) {
  ThreadToken token;
  // The join comes before the token is used, so the thread has surely ended, while the token lives
  // on in the test.
  std::thread([&] { token = current_thread_token(); }).join();
  EXPECT_FALSE(token.alive());
  EXPECT_FALSE(queue_completion(token, [] {}));
}

TEST(AlertableWait, WatchedSocketHandlerRunsOnTheWatchingThread) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Event watching(true, false);
  char received = 0;
  std::thread::id handled_on;
  WaitStatus status = WaitStatus::Failed;
  Worker worker([&] {
    // Called on the worker itself, because the handler is expected to run on the thread that
    // registered the socket.
    qlx::os::watch_socket(fds[0], EPOLLIN, [&](uint32_t events) {
      if ((events & EPOLLIN) != 0 && read(fds[0], &received, 1) == 1) {
        handled_on = std::this_thread::get_id();
      }
      // The handler removes its own registration while it runs, so the removal must work from
      // inside the call.
      qlx::os::unwatch_socket(fds[0]);
    });
    // Announced after the registration, so the test writes its byte only once the socket is
    // watched.
    watching.set();
    status = qlx::os::alertable_sleep(kLong);
  });
  watching.wait(kLong);
  ASSERT_EQ(write(fds[1], "z", 1), 1);
  worker.join();
  EXPECT_EQ(status, WaitStatus::Completion);
  EXPECT_EQ(received, 'z');
  EXPECT_EQ(handled_on, worker.id());
  close(fds[0]);
  close(fds[1]);
}

// An alertable wait that finds an event set and work for the thread at once runs the work and
// reports Completion; the event stays set for the next wait. Both kinds of work: a queued
// routine and a watched socket with data.
TEST(AlertableWait, WorkForTheThreadIsServedBeforeASetEvent) {
  for (const bool socket_work : {false, true}) {
    SCOPED_TRACE(socket_work ? "ready socket" : "queued routine");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Event stop(true, false);
    Event event(false, false);
    std::vector<WaitResult> results;
    int served = 0;
    Worker worker([&] {
      WaitSet set;
      set.add_event(stop);
      set.add_event(event);
      if (socket_work) {
        qlx::os::watch_socket(fds[0], EPOLLIN, [&](uint32_t) {
          char byte = 0;
          if (read(fds[0], &byte, 1) == 1) ++served;
          qlx::os::unwatch_socket(fds[0]);
        });
        ASSERT_EQ(write(fds[1], "z", 1), 1);
      } else {
        queue_completion(current_thread_token(), [&] { ++served; });
      }
      // The routine or the socket byte is already there, so the first wait finds the work and the
      // event ready together.
      event.set();
      results.push_back(set.wait_any(kLong, true));
      results.push_back(set.wait_any(kLong, true));
      // Nothing is left by now: the work ran in the first wait and the second used up the
      // auto-reset event.
      results.push_back(set.wait_any(0, true));
    });
    worker.join();
    // A failed assertion in the worker leaves only its lambda, so the count is checked before the
    // results are indexed.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].status, WaitStatus::Completion);
    EXPECT_EQ(results[1].status, WaitStatus::Signaled);
    EXPECT_EQ(results[1].index, 1u);
    EXPECT_EQ(results[2].status, WaitStatus::Timeout);
    EXPECT_EQ(served, 1);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(AlertableWait, SleepWithNothingQueuedTimesOut) {
  EXPECT_EQ(qlx::os::alertable_sleep(kShort), WaitStatus::Timeout);
}

}  // namespace
