// Warnings about refused callers from several threads at once: one warning per caller.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/log/access_warnings.h"
#include "server/log/tests/server_msg_fixture.h"

namespace qlx::server::testing {
namespace {

using AccessWarningsThreads = ServerMsgFixture;

TEST_F(AccessWarningsThreads, ConcurrentRefusalsGiveOneWarningPerCaller) {
  auto log = make_log();
  AccessWarnings access(log.get(), clock_);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&access] {
      for (int i = 0; i < 200; ++i) {
        access.Refused("uid " + std::to_string(1000 + i % 2), "Access denied");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sink_->reports().size(), 2u);
}

}  // namespace
}  // namespace qlx::server::testing
