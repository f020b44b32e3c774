// A termination signal sent to the process is read from the descriptor by the thread that
// watches it, instead of ending the process.
#include "platform/os/termination_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qlx::os {
namespace {

TEST(TerminationSignal, SignalsAreReadFromTheDescriptor) {
  for (const int signal : {SIGTERM, SIGINT}) {
    TerminationSignal termination;
    ASSERT_TRUE(termination.ok());
    EXPECT_FALSE(termination.received());
    ASSERT_EQ(kill(getpid(), signal), 0);
    pollfd item{termination.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&item, 1, 60000), 1);
    EXPECT_TRUE(termination.received());
    EXPECT_TRUE(termination.received());
  }
}

TEST(TerminationSignal, HangupIsTakenWhenAskedForAndTheSignalIsTold) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    TerminationSignal termination(true);
    ASSERT_TRUE(termination.ok());
    EXPECT_EQ(termination.signal_number(), 0);
    ASSERT_EQ(kill(getpid(), signal), 0);
    pollfd item{termination.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&item, 1, 60000), 1);
    EXPECT_TRUE(termination.received());
    EXPECT_EQ(termination.signal_number(), signal);
  }
}

TEST(TerminationSignal, WithoutADescriptorTheSignalsStayUnblocked) {
  // Earlier objects of this process left them blocked (and read).
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &ends, nullptr), 0);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit none = limit;
  none.rlim_cur = 0;  // no descriptor can be opened
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  bool ok = true;
  {
    TerminationSignal termination;
    ok = termination.ok();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_FALSE(ok);
  sigset_t blocked;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
  EXPECT_EQ(sigismember(&blocked, SIGTERM), 0);
  EXPECT_EQ(sigismember(&blocked, SIGINT), 0);
}

}  // namespace
}  // namespace qlx::os
