// The service's run state as the service manager is told it.
#include "server/program/service_dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/event_log_writer.h"
#include "platform/os/event_log_sink.h"

#include "platform/os/tests/temp_registry.h"
#include "server/log/server_msg.h"

namespace {

using Notifications = std::vector<std::string>;

// Attached so that log_ has a view while a test runs. The override does nothing because the tests
// read rows() directly instead of reacting to changes.
struct KeepRows : CServerMsg::ViewSink {
  void rows_changed() noexcept override {}
};

// Takes the sink over and hands it to the writer inside the options, so a test that wants to read
// the reports must keep a raw pointer from before this call.
CServerMsg::Options ReportingTo(std::unique_ptr<qlx::os::MemoryEventLogSink> events) {
  CServerMsg::Options options;
  options.event_log_writer = std::make_unique<CEventLogWriter>("QLX", std::move(events));
  return options;
}

class ServiceDispatcherTest : public ::testing::Test {
 protected:
  // view_ is declared after log_ and so is destroyed first; TearDown detaches it while both still
  // exist.
  void SetUp() override { log_.attach_view(&view_); }
  void TearDown() override { log_.detach_view(); }

  qlx::os::testing::TempLocalRegistry registry_;
  // The order of these three members matters, since members are initialized as declared: events_
  // copies the raw pointer before the initializer of log_ moves the sink away. Afterwards
  // owned_events_ is null, and events_ is valid as long as the log keeps its writer.
  std::unique_ptr<qlx::os::MemoryEventLogSink> owned_events_ =
      std::make_unique<qlx::os::MemoryEventLogSink>();
  qlx::os::MemoryEventLogSink* events_ = owned_events_.get();
  CServerMsg log_{ReportingTo(std::move(owned_events_))};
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
  // Six calls give four notifications: the repeated Stopping() and the repeated Stopped() add
  // none.
  EXPECT_EQ(notifier.notifications(),
            Notifications({"STATUS=Starting", "READY=1\nSTATUS=Running",
                           "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"}));
  EXPECT_TRUE(log_.rows().empty());
}

// Stopped() straight from the running state sends the STOPPING notification itself, so the
// sequence equals that of a stop with its own control.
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
  // Constructed with false, the notifier makes Start() return false, the case of a program run
  // outside the service manager.
  qlx::os::RecordingServiceNotifier notifier(false);
  CServiceDispatcher dispatcher(notifier, &log_);
  EXPECT_FALSE(dispatcher.Start());
  dispatcher.Running();
  dispatcher.Stopping();
  dispatcher.Stopped();
  // The three calls after the failed start leave the state at kNone and send nothing, so callers
  // need not check the result of Start() before making them.
  EXPECT_EQ(dispatcher.State(), ServiceState::kNone);
  EXPECT_TRUE(notifier.notifications().empty());
  const auto rows = log_.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Error starting Service Control Dispatcher");
  EXPECT_EQ(rows[0].image, CServerMsg::kError);
  // Also where it is seen when no window keeps the rows yet: the event log, once.
  const auto reports = events_->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(reports[0].strings,
            std::vector<std::string>{"Error starting Service Control Dispatcher"});
}

}  // namespace
