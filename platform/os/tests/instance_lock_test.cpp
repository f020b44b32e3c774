/*
 * Checks that InstanceLock admits one holder per name, both within a process and between
 * processes, and that the name comes free when the holder lets go or is killed. The fixture
 * supplies the runtime directory in which the lock files lie. Other processes are made with
 * fork_child, and their exit codes carry the outcome back to the test.
 */
#include "platform/os/instance_lock.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::InstanceLock;
using qlx::os::testing::child_exit_code;
using qlx::os::testing::fork_child;

class InstanceLockTest : public ::testing::Test {
 protected:
  qlx::os::testing::NamedObjectEnv env_;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  auto first = InstanceLock::try_acquire("QLXDriver");
  ASSERT_TRUE(first);
  EXPECT_EQ(std::filesystem::path(first->path()).parent_path(), env_.runtime_dir());
  uint32_t error = 0;
  EXPECT_EQ(InstanceLock::try_acquire("QLXDriver", &error), nullptr);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_NE(InstanceLock::try_acquire("OtherDriver"), nullptr);
  // Copied, because the lock that gives the path is destroyed on the next line.
  const std::string path = first->path();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(InstanceLock::try_acquire("QLXDriver"), nullptr);
}

TEST_F(InstanceLockTest, SecondProcessIsRefused) {
  auto held = InstanceLock::try_acquire("QLXDriver");
  ASSERT_TRUE(held);
  const pid_t child = fork_child([] {
    uint32_t error = 0;
    auto second = InstanceLock::try_acquire("QLXDriver", &error);
    // The child answers through its exit code, since an expectation that fails there would not be
    // counted in the parent.
    return !second && error == ERROR_ALREADY_EXISTS ? 0 : 1;
  });
  EXPECT_EQ(child_exit_code(child), 0);
}

TEST_F(InstanceLockTest, AForkedChildDroppingAnInheritedLockLeavesItHeld) {
  auto held = InstanceLock::try_acquire("QLXDriver");
  ASSERT_TRUE(held);
  const pid_t child = fork_child([&] {
    // The fork gave the child its own copy of the lock object. Dropping that copy must neither
    // delete the file nor free the name for others.
    held.reset();
    return 0;
  });
  EXPECT_EQ(child_exit_code(child), 0);
  EXPECT_TRUE(std::filesystem::exists(held->path()));
  EXPECT_EQ(InstanceLock::try_acquire("QLXDriver"), nullptr);
}

TEST_F(InstanceLockTest, AfterTheHolderIsKilledANewOneAcquires) {
  int ready[2];
  int never[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(never), 0);
  const pid_t holder = fork_child([&] {
    auto lock = InstanceLock::try_acquire("QLXDriver");
    // The byte is sent only once the lock is held, so the parent's read below marks the moment
    // from which it must be refused.
    if (!lock || write(ready[1], "h", 1) != 1) return 2;
    char c;
    // Nothing is written to this pipe and the child itself holds a write end, so the read blocks
    // until the kill.
    while (read(never[0], &c, 1) != 0) {
    }
    return 0;
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(InstanceLock::try_acquire("QLXDriver"), nullptr);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  // A child ended by a signal has no exit code and gives -1. Waiting for it also makes sure it is
  // gone before the next attempt.
  EXPECT_EQ(child_exit_code(holder), -1);
  EXPECT_NE(InstanceLock::try_acquire("QLXDriver"), nullptr);
  for (int fd : {ready[0], ready[1], never[0], never[1]}) close(fd);
}

TEST_F(InstanceLockTest, MissingRuntimeDirectoryIsReported) {
  setenv("QLX_RUNTIME_DIR", (env_.runtime_dir() + "/no/such/dir").c_str(), 1);
  uint32_t error = 0;
  EXPECT_EQ(InstanceLock::try_acquire("QLXDriver", &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
