// The service's run state as the service manager is told it.
#include "server/program/service_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/tests/temp_registry.h"
#include "server/log/server_msg.h"

namespace {

using Notifications = std::vector<std::string>;

struct KeepRows : CServerMsg::ViewSink {
  void rows_changed() noexcept override {}
};

class ServiceDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.attach_view(&view_); }
  void TearDown() override { log_.detach_view(); }

  qlx::os::testing::TempLocalRegistry registry_;
  CServerMsg log_{CServerMsg::Options{}};
  KeepRows view_;
};

TEST_F(ServiceDispatcherTest, RunStatesFollowStartPendingRunningStopPendingStopped) {
  qlx::os::RecordingServiceNotifier notifier;
  CServiceDispatcher dispatcher(notifier, &log_);
  ASSERT_TRUE(dispatcher.Start());
  EXPECT_EQ(dispatcher.State(), ServiceState::kStartPending);
  dispatcher.Running();
  EXPECT_EQ(dispatcher.State(), ServiceState::kRunning);
  dispatcher.Stopping();
  dispatcher.Stopping();  // a second stop control changes nothing
  EXPECT_EQ(dispatcher.State(), ServiceState::kStopPending);
  dispatcher.Stopped();
  EXPECT_EQ(dispatcher.State(), ServiceState::kStopped);
  dispatcher.Stopped();
  EXPECT_EQ(notifier.notifications(),
            Notifications({"STATUS=Starting", "READY=1\nSTATUS=Running",
                           "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"}));
  EXPECT_TRUE(log_.rows().empty());
}

TEST_F(ServiceDispatcherTest, AShutdownWithoutAStopControlReportsStopPendingFirst) {
  qlx::os::RecordingServiceNotifier notifier;
  CServiceDispatcher dispatcher(notifier, &log_);
  ASSERT_TRUE(dispatcher.Start());
  dispatcher.Running();
  dispatcher.Stopped();
  EXPECT_EQ(notifier.notifications(),
            Notifications({"STATUS=Starting", "READY=1\nSTATUS=Running",
                           "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"}));
}

TEST_F(ServiceDispatcherTest, NotStartedByTheServiceManagerLogsAndReportsNothing) {
  qlx::os::RecordingServiceNotifier notifier(false);
  CServiceDispatcher dispatcher(notifier, &log_);
  EXPECT_FALSE(dispatcher.Start());
  dispatcher.Running();
  dispatcher.Stopping();
  dispatcher.Stopped();
  EXPECT_EQ(dispatcher.State(), ServiceState::kNone);
  EXPECT_TRUE(notifier.notifications().empty());
  const auto rows = log_.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Error starting Service Control Dispatcher");
  EXPECT_EQ(rows[0].image, CServerMsg::kError);
}

}  // namespace
