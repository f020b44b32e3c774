/*
 * Exercises named shared memory through several handles at once: creating, opening, replacing and
 * unlinking an object, and marking one handle as its owner. Handles opened under one name map the
 * same bytes, while a replaced or unlinked object lives on for those who already hold it. The
 * fixture gives each test its own NamedObjectEnv, whose instance goes into the system names.
 * Forked children show what a dropped copy or a killed process does to the name and the mark.
 */
#include "platform/os/shared_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/object_names.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::SharedMemory;

class SharedMemoryTest : public ::testing::Test {
 protected:
  qlx::os::testing::NamedObjectEnv env_;
};

TEST_F(SharedMemoryTest, OpenSeesTheCreatorsBytesAndRealSize) {
  auto made = SharedMemory::create("QLX", 8192, true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->created());
  EXPECT_EQ(made->size(), 8192u);
  // Six bytes take in the terminating zero that the string comparison below relies on.
  std::memcpy(made->data(), "hello", 6);
  auto opened = SharedMemory::open("QLX");
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->created());
  EXPECT_EQ(opened->size(), 8192u);
  EXPECT_STREQ(static_cast<const char*>(opened->data()), "hello");
}

TEST_F(SharedMemoryTest, OpenChecksTheRealSizeAgainstTheNeed) {
  auto made = SharedMemory::create("small", 100, true);
  ASSERT_TRUE(made);
  uint32_t error = 0;
  // Mappings come in whole pages, so byte 101 would be reachable. The refusal shows that the need
  // is compared with the object's size of 100, not with the mapped length.
  EXPECT_EQ(SharedMemory::open("small", 101, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_DATA);
  EXPECT_NE(SharedMemory::open("small", 100, &error), nullptr);
}

TEST_F(SharedMemoryTest, CreateWithoutReplaceOpensAnExistingObject) {
  int runs = 0;
  const auto count_runs = [&](void*, size_t) { ++runs; };
  auto first = SharedMemory::create("both", 4096, false, count_runs);
  uint32_t error = 0;
  // The 1024 bytes asked for fit in the existing 4096, so the object is opened at its full size.
  // Asking for 8192 further down does not fit and fails.
  auto second = SharedMemory::create("both", 1024, false, count_runs, &error);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(second->created());
  // The error is set although the call succeeded, so callers must judge by the returned pointer
  // and not by the error.
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(second->size(), 4096u);
  // The callback runs for the call that made the object and not for the one that found it.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(SharedMemory::create("both", 8192, false, {}, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_DATA);
}

TEST_F(SharedMemoryTest, ReplaceMakesAFreshObjectAndOldHandlesKeepTheirs) {
  auto old_run = SharedMemory::create("QLX", 4096, true);
  ASSERT_TRUE(old_run);
  static_cast<char*>(old_run->data())[0] = 'o';
  auto new_run = SharedMemory::create("QLX", 4096, true);
  ASSERT_TRUE(new_run);
  EXPECT_TRUE(new_run->created());
  EXPECT_EQ(static_cast<char*>(new_run->data())[0], '\0');
  EXPECT_EQ(static_cast<char*>(old_run->data())[0], 'o');
  static_cast<char*>(new_run->data())[0] = 'n';
  auto client = SharedMemory::open("QLX");
  ASSERT_TRUE(client);
  EXPECT_EQ(static_cast<char*>(client->data())[0], 'n');
  old_run.reset();  // the old object's last handle must not remove the new object's name
  EXPECT_NE(SharedMemory::open("QLX"), nullptr);
}

TEST_F(SharedMemoryTest, ObjectIsMachineWideWithMode0660) {
  auto made = SharedMemory::create("Global\\QLXPOL_TO_IOC", 64, true);
  ASSERT_TRUE(made);
  // The backslash, 0x5C, is written as %5C in the system name.
  EXPECT_EQ(made->system_name(), "/qlx." + env_.instance() + ".Global%5CQLXPOL_TO_IOC");
  struct stat info {};
  // Linux shows POSIX shared memory objects as files under /dev/shm, so stat can read the mode.
  ASSERT_EQ(stat(("/dev/shm" + made->system_name()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

TEST_F(SharedMemoryTest, AnObjectOthersMayUseIsNeitherOpenedNorTakenOver) {
  // Planted by someone else, open to every user.
  const std::string system_name = "/" + qlx::os::machine_object_name("planted");
  const int fd = shm_open(system_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The umask can strip bits from the mode given to shm_open but does not affect fchmod, so the
  // mode is exactly 0666.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  uint32_t error = 0;
  EXPECT_EQ(SharedMemory::create("planted", 64, false, {}, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  // The object was empty until now. With a real size, the refusal below cannot be put down to its
  // length.
  ASSERT_EQ(ftruncate(fd, 64), 0);
  close(fd);
  error = 0;
  EXPECT_EQ(SharedMemory::open("planted", 0, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(SharedMemoryTest, TheNameGoesWithTheLastHandle) {
  auto first = SharedMemory::create("last", 64, true);
  auto second = SharedMemory::open("last");
  ASSERT_TRUE(first && second);
  first.reset();
  EXPECT_EQ(env_.shm_objects().size(), 1u);
  second.reset();
  EXPECT_TRUE(env_.shm_objects().empty());
}

TEST_F(SharedMemoryTest, AForkedChildDroppingAnInheritedHandleLeavesTheObject) {
  auto made = SharedMemory::create("inherited", 64, true);
  ASSERT_TRUE(made);
  const pid_t child = qlx::os::testing::fork_child([&] {
    // This destroys the child's copy of the handle. The parent still holds its own, so the name
    // has to stay.
    made.reset();
    return 0;
  });
  EXPECT_EQ(qlx::os::testing::child_exit_code(child), 0);
  EXPECT_NE(SharedMemory::open("inherited"), nullptr);
}

TEST_F(SharedMemoryTest, TheOwnerMarkLastsAsLongAsItsHandle) {
  auto made = SharedMemory::create("marked", 64, true);
  auto client = SharedMemory::open("marked");
  ASSERT_TRUE(made && client);
  EXPECT_FALSE(client->owner_mark_held());
  ASSERT_TRUE(made->take_owner_mark());
  EXPECT_TRUE(made->owner_mark_held());
  EXPECT_TRUE(client->owner_mark_held());
  EXPECT_FALSE(client->take_owner_mark());  // one owner
  EXPECT_TRUE(client->owner_mark_held());

  // A forked child that drops its copy of the owner's handle leaves the mark to its parent.
  const pid_t child = qlx::os::testing::fork_child([&] {
    made.reset();
    return 0;
  });
  EXPECT_EQ(qlx::os::testing::child_exit_code(child), 0);
  EXPECT_TRUE(client->owner_mark_held());

  made.reset();
  EXPECT_FALSE(client->owner_mark_held());
}

TEST_F(SharedMemoryTest, TheOwnerMarkGoesWithAKilledOwner) {
  // The pipe lets the parent wait until the child holds the mark.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t owner = qlx::os::testing::fork_child([&] {
    close(ready[0]);
    auto made = SharedMemory::create("killed", 64, true);
    if (!made || !made->take_owner_mark()) return 1;
    const char byte = 'r';
    // Written after the mark is taken, so the parent cannot look too early.
    if (write(ready[1], &byte, 1) != 1) return 2;
    for (;;) pause();
  });
  ASSERT_GT(owner, 0);
  // With the parent's write end closed, a child that exits early makes the read return 0 instead
  // of blocking for good.
  close(ready[1]);
  char byte = 0;
  const bool started = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  auto client = started ? SharedMemory::open("killed") : nullptr;
  // Only recorded here and checked after the kill, because a failed ASSERT would return and leave
  // the child paused forever.
  const bool held_alive = client && client->owner_mark_held();
  kill(owner, SIGKILL);
  int status = 0;
  // Once the child is reaped, the kernel has closed its descriptors, so the mark can be tested
  // without a race. No destructor ran in the child.
  ASSERT_EQ(waitpid(owner, &status, 0), owner);
  ASSERT_TRUE(client);
  EXPECT_TRUE(held_alive);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(client->owner_mark_held());
}

TEST_F(SharedMemoryTest, UnlinkRemovesTheNameButNotTheMemory) {
  auto made = SharedMemory::create("gone", 64, true);
  ASSERT_TRUE(made);
  static_cast<char*>(made->data())[0] = 'k';
  EXPECT_TRUE(SharedMemory::unlink("gone"));
  uint32_t error = 0;
  EXPECT_EQ(SharedMemory::open("gone", 0, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // Memory already mapped outlives its name, as with an unlinked file.
  EXPECT_EQ(static_cast<char*>(made->data())[0], 'k');
}

TEST_F(SharedMemoryTest, RefusesASizeOfZero) {
  uint32_t error = 0;
  EXPECT_EQ(SharedMemory::create("zero", 0, true, {}, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

}  // namespace
