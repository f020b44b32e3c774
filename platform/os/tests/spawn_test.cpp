/*
 * Runs real programs through spawn, both waited for and detached, and checks the result code, the
 * exit code and what the child receives. The return value tells whether the program could be
 * started, while its own exit status comes back through the pointer, so /bin/false still yields
 * ERROR_SUCCESS.
 */
#include "platform/os/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/tests/named_object_env.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::spawn;

TEST(Spawn, WaitsAndReportsTheExitCode) {
  // Neither program exits with 99, so a code that was never written would show.
  uint32_t code = 99;
  EXPECT_EQ(spawn({"/bin/true"}, true, &code), ERROR_SUCCESS);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(spawn({"/bin/false"}, true, &code), ERROR_SUCCESS);
  EXPECT_EQ(code, 1u);
}

TEST(Spawn, ProgramEndedByASignalReports128PlusTheSignal) {
  if (!std::filesystem::exists("/usr/bin/perl")) GTEST_SKIP() << "no perl";
  uint32_t code = 0;
  // Perl expands $$ to its own process id and kills itself. SIGKILL is 9, so the code is 137.
  ASSERT_EQ(spawn({"/usr/bin/perl", "-e", "kill 'KILL', $$"}, true, &code), ERROR_SUCCESS);
  EXPECT_EQ(code, 128u + 9u);
}

TEST(Spawn, ArgumentsArriveVerbatim) {
  qlx::os::testing::NamedObjectEnv env;
  // A shell would split or expand these characters. One file with exactly this name proves that
  // none touched them.
  const std::string name = "a b  'c' \"d\" $HOME;x* `y`";
  uint32_t code = 99;
  ASSERT_EQ(spawn({"/usr/bin/touch", env.runtime_dir() + "/" + name}, true, &code), ERROR_SUCCESS);
  EXPECT_EQ(code, 0u);
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(env.runtime_dir())) {
    made.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(made, std::vector<std::string>{name});
}

TEST(Spawn, RefusesWhatIsNotAnAbsoluteProgramPath) {
  EXPECT_EQ(spawn({}, true), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(spawn({"true"}, true), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(spawn({"bin/true"}, true), ERROR_INVALID_PARAMETER);
  // The length 11 keeps the embedded zero byte and the x. Cut at the zero, the path would be the
  // valid /bin/true.
  EXPECT_EQ(spawn({std::string("/bin/true\0x", 11)}, true), ERROR_INVALID_PARAMETER);
}

TEST(Spawn, ReportsAProgramThatCannotBeRun) {
  qlx::os::testing::NamedObjectEnv env;
  EXPECT_EQ(spawn({env.runtime_dir() + "/missing"}, true), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(spawn({env.runtime_dir() + "/missing"}, false), ERROR_FILE_NOT_FOUND);
  const std::string plain_file = env.runtime_dir() + "/not-executable";
  // Mode 0644 has no execute bit.
  close(open(plain_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  EXPECT_EQ(spawn({plain_file}, true), ERROR_ACCESS_DENIED);
}

TEST(Spawn, ChildGetsNoInheritedDescriptors) {
  const int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers below 3 are the standard streams, which the child is expected to have, as the check of
  // descriptor 0 shows.
  ASSERT_GE(leaky, 3);
  uint32_t code = 99;
  const std::string fd_path = "/proc/self/fd/" + std::to_string(leaky);
  ASSERT_EQ(spawn({"/usr/bin/test", "-e", fd_path}, true, &code), ERROR_SUCCESS);
  EXPECT_EQ(code, 1u);
  ASSERT_EQ(spawn({"/usr/bin/test", "-e", "/proc/self/fd/0"}, true, &code), ERROR_SUCCESS);
  EXPECT_EQ(code, 0u);
  close(leaky);
}

TEST(Spawn, DetachedProgramRunsAndLeavesNoChildBehind) {
  qlx::os::testing::NamedObjectEnv env;
  const std::string marker = env.runtime_dir() + "/detached";
  ASSERT_EQ(spawn({"/usr/bin/touch", marker}, false), ERROR_SUCCESS);
  // A detached program gives no exit to wait for, so its marker file is polled for up to 30
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  // A child that had exited unreaped would make this return its id instead of -1.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours left to reap
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
