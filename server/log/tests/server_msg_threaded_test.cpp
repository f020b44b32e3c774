#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/log/server_msg.h"
#include "server/log/tests/server_msg_fixture.h"

namespace {

using qlx::server::testing::ServerMsgFixture;
using Setting = CServerMsg::Setting;

class ServerMsgThreads : public ServerMsgFixture {};

TEST_F(ServerMsgThreads, EightThreadsLoggingAtOnceKeepRowsAndReportsWhole) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  auto log = make_viewed_log();
  log->set_setting(Setting::LogDebug1, 1);

  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i);
        // Errors are always shown here; every other one is reported.
        log->Log(CServerMsg::kError, text, i % 2 == 0, 0, text);
        // Warnings are toggled by the main thread meanwhile.
        log->Log(CServerMsg::kWarning, text, false, 0, text);
      }
      ++finished;
    });
  }
  go = true;
  // The main thread reads the rows and toggles a level flag while the workers log.
  size_t largest = 0;
  while (finished.load() < kThreads) {
    const auto rows = log->rows();
    largest = std::max(largest, rows.size());
    for (size_t i = 1; i < rows.size(); ++i) ASSERT_GT(rows[i - 1].sequence, rows[i].sequence);
    log->toggle_setting(Setting::LogWarnings);
  }
  for (auto& thread : threads) thread.join();

  EXPECT_LE(largest, CServerMsg::kDefaultMaximumMessages);
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), CServerMsg::kDefaultMaximumMessages);
  // The rows are the newest ones, consecutive, each a whole message.
  const uint64_t newest = rows.front().sequence;
  EXPECT_EQ(static_cast<uint64_t>(view_.changes.load()), newest);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].sequence, newest - i);
    EXPECT_EQ(rows[i].text.rfind("thread ", 0), 0u) << rows[i].text;
  }
  const auto reports = sink_->reports();
  ASSERT_EQ(reports.size(), static_cast<size_t>(kThreads * kPerThread / 2));
  std::set<std::string> distinct;
  for (const auto& report : reports) {
    ASSERT_EQ(report.strings.size(), 1u);
    distinct.insert(report.strings[0]);
  }
  EXPECT_EQ(distinct.size(), reports.size());
}

}  // namespace
