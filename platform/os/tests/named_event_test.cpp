/*
 * Checks that events opened by name act as one object across processes: who creates and who opens,
 * how automatic and manual reset release waiters, and when the object disappears. Forked children
 * play the other processes and report through their exit codes, where 0 means success and the
 * other numbers tell which step failed. The tests order the processes with pipes, exit codes or
 * the events themselves, not with sleeps.
 */
#include "platform/os/named_event.h"

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/os/event.h"
#include "platform/os/object_names.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::NamedEvent;
using qlx::os::testing::child_exit_code;
using qlx::os::testing::fork_child;

// Limits for wait(): kLong bounds waits that should succeed, so a slow machine does not fail them,
// and kShort is for waits expected to run out, which spend it in full.
constexpr uint32_t kLong = 30000;
constexpr uint32_t kShort = 20;

class NamedEventTest : public ::testing::Test {
 protected:
  // Gives the test an instance name of its own. Children inherit it through the environment, so
  // the same event name leads them to the same object.
  qlx::os::testing::NamedObjectEnv env_;
};

// Both events exist before the fork, so the child can use open(), which does not create, and must
// find created() false.
TEST_F(NamedEventTest, ParentAndForkedChildMeetOnAName) {
  auto ping = NamedEvent::open_or_create("Global\\QLXOPCSYNCREAD", false, false);
  auto pong = NamedEvent::open_or_create("Global\\QLXOPCSYNCWRITE", false, false);
  ASSERT_TRUE(ping && pong);
  const pid_t child = fork_child([] {
    auto child_ping = NamedEvent::open("Global\\QLXOPCSYNCREAD");
    auto child_pong = NamedEvent::open("Global\\QLXOPCSYNCWRITE");
    if (!child_ping || !child_pong || child_ping->created()) return 2;
    if (!child_ping->wait(kLong)) return 3;
    child_pong->set();
    return 0;
  });
  // It does not matter whether the child is waiting yet: the event stays set until a wait takes
  // it.
  ping->set();
  EXPECT_TRUE(pong->wait(kLong));
  EXPECT_EQ(child_exit_code(child), 0);
}

// An automatic-reset event holds one signal and does not count, so two sets with no wait between
// them release a single wait. The child has ended before the parent waits, so both sets have been
// made by then.
TEST_F(NamedEventTest, AutoResetTwoSetsInAnotherProcessThenTwoWaits) {
  auto event = NamedEvent::open_or_create("QLX_OutputEvent", false, false);
  ASSERT_TRUE(event);
  const pid_t child = fork_child([] {
    auto same = NamedEvent::open("QLX_OutputEvent");
    if (!same) return 2;
    same->set();
    same->set();
    return 0;
  });
  ASSERT_EQ(child_exit_code(child), 0);
  EXPECT_TRUE(event->wait(kLong));
  EXPECT_FALSE(event->wait(kShort));
}

TEST_F(NamedEventTest, AutoResetReleasesOneWaitingProcessPerSet) {
  auto event = NamedEvent::open_or_create("one-per-set", false, false);
  ASSERT_TRUE(event);
  int reports[2];
  ASSERT_EQ(pipe(reports), 0);
  std::vector<pid_t> children;
  children.reserve(2);
  for (int i = 0; i < 2; ++i) {
    // Each child writes one byte once its wait has succeeded, which lets the parent see a release
    // without knowing which child got it.
    children.push_back(fork_child([&] {
      auto same = NamedEvent::open("one-per-set");
      if (!same || !same->wait(kLong)) return 2;
      return write(reports[1], "r", 1) == 1 ? 0 : 3;
    }));
  }
  char report = 0;
  event->set();
  // The second set must wait for this byte. Made earlier, it could fall on an event that is still
  // set, and one child would stay waiting.
  ASSERT_EQ(read(reports[0], &report, 1), 1);
  event->set();
  ASSERT_EQ(read(reports[0], &report, 1), 1);
  for (const pid_t child : children) EXPECT_EQ(child_exit_code(child), 0);
  EXPECT_FALSE(event->wait(0));  // had one set released both, the second would be left over
  close(reports[0]);
  close(reports[1]);
}

TEST_F(NamedEventTest, ManualResetReleasesEveryWaitingProcessUntilReset) {
  auto event = NamedEvent::open_or_create("manual", true, false);
  ASSERT_TRUE(event);
  // Builds the body of a child that opens the event and waits up to the given limit. It exits with
  // 0 if released, 1 if the wait ran out, and 2 if the event is missing or of the wrong kind.
  const auto waiter = [](uint32_t timeout) {
    return [timeout] {
      auto same = NamedEvent::open("manual");
      if (!same || !same->manual_reset()) return 2;
      return same->wait(timeout) ? 0 : 1;
    };
  };
  std::vector<pid_t> children;
  children.reserve(3);
  for (int i = 0; i < 3; ++i) children.push_back(fork_child(waiter(kLong)));
  event->set();
  for (const pid_t child : children) EXPECT_EQ(child_exit_code(child), 0);
  EXPECT_EQ(child_exit_code(fork_child(waiter(0))), 0);  // still set
  event->reset();
  // Exit code 1 is wanted here: the event was found but the wait ran out. A plain check for
  // failure would also accept 2.
  EXPECT_EQ(child_exit_code(fork_child(waiter(kShort))), 1);
}

TEST_F(NamedEventTest, OpeningAnExistingEventKeepsItsKindAndState) {
  auto first = NamedEvent::open_or_create("kind", true, true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created());
  // Asks for the opposite kind and state. Both arguments count just on creation, so the event
  // stays manual-reset and set.
  auto second = NamedEvent::open_or_create("kind", false, false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created());
  EXPECT_TRUE(second->manual_reset());
  EXPECT_TRUE(second->wait(0));
}

TEST_F(NamedEventTest, OpeningAMissingEventFails) {
  uint32_t error = 0;
  EXPECT_EQ(NamedEvent::open("absent", &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedEventTest, TheObjectGoesWithItsLastHandle) {
  // Created set and never waited on, so if the old object outlived its handles, the wait on the
  // fresh event below would succeed.
  auto first = NamedEvent::open_or_create("transient", false, true);
  auto second = NamedEvent::open("transient");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(env_.shm_objects().size(), 1u);
  first.reset();
  EXPECT_EQ(env_.shm_objects().size(), 1u);
  second.reset();
  EXPECT_TRUE(env_.shm_objects().empty());
  auto fresh = NamedEvent::open_or_create("transient", false, false);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->created());
  EXPECT_FALSE(fresh->wait(0));  // not the old, set event
}

TEST_F(NamedEventTest, AnEventLeftByAProcessThatDiedIsMadeAfresh) {
  // The return type is spelled out because the body ends in _exit and has no return statement to
  // deduce an int from.
  const pid_t crashed = fork_child([]() -> int {
    auto event = NamedEvent::open_or_create("left", false, true);
    _exit(event ? 0 : 1);  // no destructors: as if it crashed holding a set event
  });
  ASSERT_EQ(child_exit_code(crashed), 0);
  // The object outlived its process, so the next call finds the name taken. Asking for the other
  // kind and state then shows whether the remains were replaced or reused.
  ASSERT_EQ(env_.shm_objects().size(), 1u);
  auto fresh = NamedEvent::open_or_create("left", true, false);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->created());
  EXPECT_TRUE(fresh->manual_reset());
  EXPECT_FALSE(fresh->wait(0));
  auto second = NamedEvent::open_or_create("left", false, true);  // held now: opened as it is
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created());
  EXPECT_TRUE(second->manual_reset());
  EXPECT_FALSE(second->wait(0));
}

TEST_F(NamedEventTest, AForeignObjectIsNotTakenForAnEvent) {
  // Builds the system name that an event called "foreign" would have, so that NamedEvent comes
  // upon this object when it looks for its own.
  const std::string system_name = "/" + qlx::os::machine_object_name("foreign") + ".event";
  auto foreign = qlx::os::SharedMemory::create_system(
      system_name, 64, false, [](void* data, size_t size) { memset(data, 0x5A, size); }, nullptr);
  ASSERT_TRUE(foreign);
  uint32_t error = 0;
  EXPECT_EQ(NamedEvent::open("foreign", &error), nullptr);
  EXPECT_EQ(error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  // Creating is refused as well: a live object that is not an event is not taken over.
  EXPECT_EQ(NamedEvent::open_or_create("foreign", false, false, &error), nullptr);
}

// The product's users share named objects: an event made by one user's process is opened, with
// its state, by another user's process of the same group. Only root can act as two users here.
TEST_F(NamedEventTest, ProcessesOfTwoUsersOfTheGroupMeet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two users";
  const group* qlx = getgrnam("qlx");
  // Without a qlx group on the machine, both users share group 0 instead.
  const gid_t shared_group = qlx != nullptr ? qlx->gr_gid : 0;
  // The user must change last, since after setuid to an ordinary user the process may no longer
  // change its groups.
  const auto become = [shared_group](uid_t user) {
    return setgroups(0, nullptr) == 0 && setgid(shared_group) == 0 && setuid(user) == 0;
  };
  int made[2];
  int done[2];
  ASSERT_EQ(pipe(made), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t creator = fork_child([&] {
    // The creator drops its own copy of the write end. While it held one, its read below could
    // never see the end of the pipe.
    close(done[1]);
    if (!become(1)) return 2;
    auto event = NamedEvent::open_or_create("two-users", true, true);
    char byte = 1;
    if (!event || write(made[1], &byte, 1) != 1) return 3;
    return read(done[0], &byte, 1) == 0 ? 0 : 4;  // holds the event until the parent is done
  });
  // With this copy closed, a creator that fails early ends the pipe, and the read below returns 0
  // instead of blocking.
  close(made[1]);
  close(done[0]);
  char byte = 0;
  const bool ready = read(made[0], &byte, 1) == 1;
  const pid_t opener = fork_child([&] {
    if (!become(65534)) return 2;
    // Asks for an unset automatic-reset event, so a wait(0) that succeeds proves that the
    // creator's set event was opened.
    auto event = NamedEvent::open_or_create("two-users", false, false);
    return event && !event->created() && event->wait(0) ? 0 : 1;
  });
  EXPECT_TRUE(ready);
  // The opener inherited done[1] too, so it must have ended before closing the parent's copy can
  // end the pipe.
  EXPECT_EQ(child_exit_code(opener), 0);
  // Closing the last write end is the creator's signal: its read returns 0 and it lets go of the
  // event.
  close(done[1]);
  close(made[0]);
  EXPECT_EQ(child_exit_code(creator), 0);
}

TEST_F(NamedEventTest, DifferentInstancesNeverMeet) {
  auto mine = NamedEvent::open_or_create("shared-name", false, false);
  ASSERT_TRUE(mine);
  // The instance is looked up when an event is opened, so changing the variable moves later calls
  // to other names while the event already held stays as it is.
  setenv("QLX_INSTANCE", (env_.instance() + "-other").c_str(), 1);
  EXPECT_EQ(NamedEvent::open("shared-name"), nullptr);
  setenv("QLX_INSTANCE", env_.instance().c_str(), 1);
  EXPECT_NE(NamedEvent::open("shared-name"), nullptr);
}

}  // namespace
