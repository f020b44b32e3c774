// A termination signal sent to the process is read from the descriptor by the thread that
// watches it, instead of ending the process.
#include "platform/os/termination_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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

}  // namespace
}  // namespace qlx::os
