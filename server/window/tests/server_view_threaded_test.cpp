// The log view follows rows logged from worker threads: the workers never wait for the window
// (they finish while the main thread is not serving its events), and once the main thread runs
// the posted refresh the view shows exactly the log's rows, newest first.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/files/tests/files_fixture.h"
#include "server/window/server_view.h"
#include "server/window/tests/qt_application.h"

namespace qlx::server::window {
namespace {

class ServerViewThreadedTest : public qlx::server::testing::FilesTest {
 protected:
  void SetUp() override {
    testing::OffscreenApplication();
    FilesTest::SetUp();
  }
};

TEST_F(ServerViewThreadedTest, FollowsWorkersWithoutMakingThemWait) {
  constexpr int kWorkers = 4;
  constexpr int kRowsEach = 100;
  log_->set_setting(CServerMsg::Setting::DriverMaximumMessages, 150);
  CServerView view(*log_);
  // The workers run to their end while the main thread serves no events.
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([this, w] {
      for (int i = 0; i < kRowsEach; ++i) {
        log_->Log(CServerMsg::kWarning, "worker " + std::to_string(w) + " row " + std::to_string(i),
                  false, 0, "");
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(view.Rows().rowCount(), 0);

  QCoreApplication::processEvents();
  const std::vector<CServerMsg::Row> logged = log_->rows();
  ASSERT_EQ(logged.size(), 150u);
  ASSERT_EQ(view.Rows().rowCount(), 150);
  for (size_t row = 0; row < logged.size(); ++row) {
    EXPECT_EQ(view.Rows().Rows()[row].sequence, logged[row].sequence);
  }
  // Newest first.
  EXPECT_GT(view.Rows().Rows().front().sequence, view.Rows().Rows().back().sequence);

  // More rows after the refresh come in at the top; the oldest leave at the bottom.
  log_->Log(CServerMsg::kError, "after", false, 0, "");
  QCoreApplication::processEvents();
  EXPECT_EQ(view.Rows().rowCount(), 150);
  EXPECT_EQ(view.Rows().index(0, 0).data().toString(), "after");
  EXPECT_EQ(view.Rows().Rows().back().sequence, logged[logged.size() - 2].sequence);
}

}  // namespace
}  // namespace qlx::server::window
