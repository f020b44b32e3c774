/*
 * Drives ChildProcess against real programs, mostly /bin/sh scripts, and checks line and bulk
 * transfer over its pipes, descriptor passing, a failed start and the ways a child ends. Shell
 * builds options with stdin and stdout piped, and a test adds what else it needs before the
 * options are moved into the child. A script that only reads blocks on the open stdin pipe, which
 * gives a child that stays alive until it is killed.
 */
#include "platform/os/tests/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace qlx::os::testing {
namespace {

ChildOptions Shell(const std::string& script) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  return options;
}

TEST(ChildProcess, ExchangesLinesAndGivesItsExitCode) {
  ChildOptions options = Shell("read a; echo \"got $a $QLX_CHILD_TEST\"; echo second; exit 3");
  options.env = {"QLX_CHILD_TEST=set"};
  ChildProcess child(std::move(options));
  ASSERT_TRUE(child.running()) << child.error();
  ASSERT_TRUE(child.write_line("one"));
  EXPECT_EQ(child.read_line(), "got one set");
  EXPECT_EQ(child.read_line(), "second");
  EXPECT_EQ(child.read_line(), std::nullopt);  // the end of its output
  EXPECT_EQ(child.wait(), 3);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, CollectsOutputAndErrorToTheirEnds) {
  ChildOptions options = Shell("cat; echo problem >&2; echo more");
  options.pipe_stderr = true;
  ChildProcess child(std::move(options));
  ASSERT_TRUE(child.write("text\n"));
  // cat copies until its input ends, so the rest of the script runs only after this close; reading
  // to the end first would wait forever.
  child.close_stdin();
  const auto output = child.read_to_end();
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "text\nmore\n");
  EXPECT_EQ(output->err, "problem\n");
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, PassesDescriptorsUnderTheirNumbers) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  ChildOptions options = Shell("echo ready >&5");
  // The pipe is close-on-exec, so the script has a descriptor 5 only through this pair of own
  // number and child's number.
  options.pass_fds = {{report[1], 5}};
  ChildProcess child(std::move(options));
  // With the parent's write end closed, a child that exits without writing gives end of file below
  // instead of a blocked read.
  close(report[1]);
  char text[6] = {};
  EXPECT_EQ(read(report[0], text, 6), 6);
  close(report[0]);
  EXPECT_EQ(std::string(text, 6), "ready\n");
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, SaysWhenTheProgramCannotRun) {
  ChildProcess child(std::vector<std::string>{"/nonexistent/qlx-program"});
  EXPECT_FALSE(child.running());
  EXPECT_NE(child.error().find("cannot run /nonexistent/qlx-program"), std::string::npos)
      << child.error();
}

TEST(ChildProcess, KillsAndReapsAChildThatDoesNotEnd) {
  pid_t pid = 0;
  {
    ChildProcess child(Shell("read a"));
    ASSERT_TRUE(child.running());
    pid = child.pid();
    EXPECT_EQ(child.wait(std::chrono::milliseconds(1)), std::nullopt);  // still reading
    const ChildProcess moved = std::move(child);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Reaped when the object went: no such child is left.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ChildProcess child(Shell("read a"));
  // Death by a signal is reported as 128 plus its number: 137 for SIGKILL (9) and 143 for SIGTERM
  // (15).
  EXPECT_EQ(child.kill_and_wait(), 128 + SIGKILL);
  ChildProcess terminated(Shell("read a"));
  EXPECT_EQ(terminated.terminate(), 128 + SIGTERM);
}

}  // namespace
}  // namespace qlx::os::testing
