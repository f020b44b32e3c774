// The waits of a worker thread allocate nothing once the wait set is built: neither a plain
// wait, nor an alertable wait that runs queued routines or a ready socket's handler.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/os/alertable_wait.h"
#include "platform/os/event.h"

namespace {

// Allocations made by the calling thread while it counts.
thread_local bool t_counting = false;
// Per thread, so allocations of other threads don't disturb a count. The value stays readable
// after counting stops and is zeroed by the next Counted.
thread_local int t_allocations = 0;

// A request for 0 bytes asks malloc for 1, because malloc(0) may return null, which would be taken
// here for exhausted memory and throw.
void* Allocate(std::size_t size) {
  if (t_counting) ++t_allocations;
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// Counts this thread's allocations for one scope. Scopes must not nest: an inner one would zero
// the outer count and stop it on leaving.
class Counted {
 public:
  Counted() {
    t_allocations = 0;
    t_counting = true;
  }
  ~Counted() { t_counting = false; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  int allocations() const { return t_allocations; }
};

}  // namespace

// Replaces the global operators for the whole program, so allocations made inside the wait code
// are counted too. Memory comes from malloc, so each delete form below must release it with free.
void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using qlx::os::Event;
using qlx::os::WaitSet;
using qlx::os::WaitStatus;

constexpr int kRounds = 50;

TEST(AlertableWaitAllocation, WaitAnyOnEventsAllocatesNothing) {
  Event first(false, false);
  Event second(false, false);
  WaitSet set;
  set.add_event(first);
  set.add_event(second);
  // Already signalled, so the uncounted first wait returns at once despite its zero timeout.
  second.set();
  ASSERT_EQ(set.wait_any(0, true).status, WaitStatus::Signaled);  // arms the context
  Counted counted;
  for (int i = 0; i < kRounds; ++i) {
    (i % 2 == 0 ? first : second).set();
    ASSERT_EQ(set.wait_any(1000, true).status, WaitStatus::Signaled);
    // The previous wait must have consumed the signal, so this plain, non-alertable wait finds
    // nothing and covers the timeout path.
    ASSERT_EQ(set.wait_any(0, false).status, WaitStatus::Timeout);
  }
  EXPECT_EQ(counted.allocations(), 0);
}

TEST(AlertableWaitAllocation, DispatchOfQueuedRoutinesAllocatesNothing) {
  Event stop(false, false);
  WaitSet set;
  set.add_event(stop);
  const qlx::os::ThreadToken self = qlx::os::current_thread_token();
  int ran = 0;
  int* counter = &ran;
  ASSERT_TRUE(qlx::os::queue_completion(self, [counter] { ++*counter; }));
  ASSERT_EQ(set.wait_any(0, true).status, WaitStatus::Completion);
  for (int i = 0; i < kRounds; ++i) {
    // Queuing is not the wait's cost; only the waits count.
    ASSERT_TRUE(qlx::os::queue_completion(self, [counter] { ++*counter; }));
    // Two routines are pending for a single wait, which must run both.
    ASSERT_TRUE(qlx::os::queue_completion(self, [counter] { ++*counter; }));
    Counted counted;
    ASSERT_EQ(set.wait_any(1000, true).status, WaitStatus::Completion);
    EXPECT_EQ(counted.allocations(), 0) << "round " << i;
  }
  // One routine from the uncounted first wait plus two in each of 50 rounds: 101.
  EXPECT_EQ(ran, 1 + 2 * kRounds);
}

TEST(AlertableWaitAllocation, ReadySocketHandlerRunsWithoutAllocation) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int handled = 0;
  int* counter = &handled;
  const int reader = pair[0];
  ASSERT_TRUE(qlx::os::watch_socket(reader, EPOLLIN, [counter, reader](uint32_t) {
    char byte = 0;
    // Takes the one byte written in the round, so the socket is no longer ready when the next
    // round begins.
    if (::read(reader, &byte, 1) == 1) ++*counter;
  }));
  WaitSet set;
  Event stop(false, false);
  set.add_event(stop);
  {
    // No warm-up wait comes before this count, so the set's very first wait is counted as well.
    Counted counted;
    for (int i = 0; i < kRounds; ++i) {
      const char byte = 'x';
      ASSERT_EQ(::write(pair[1], &byte, 1), 1);
      ASSERT_EQ(set.wait_any(1000, true).status, WaitStatus::Completion);
    }
    EXPECT_EQ(counted.allocations(), 0);
  }
  EXPECT_EQ(handled, kRounds);
  // Comes before the close, after which the descriptor number may be reused for something else.
  qlx::os::unwatch_socket(reader);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
