/*
 * Races alarm sends on four threads against the main thread, which keeps loading and freeing the
 * library on the same sender, then checks that each recorded send kept its eight fields and its
 * node name. The workers wait on a shared flag so that they start together, and a counter tells
 * the main thread when to stop. The recorded calls are read only after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/log/alarm_text.h"
#include "server/log/tests/alarm_text_fixture.h"

namespace {

using qlx::server::AlarmTextSender;

class AlarmTextThreads : public qlx::server::testing::AlarmTextFixture {};

TEST_F(AlarmTextThreads, SendsWhileTheLibraryIsLoadedAndFreedElsewhere) {
  provide_both();
  constexpr int kSenders = 4;
  constexpr int kTexts = 150;
  AlarmTextSender sender;
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(kSenders);
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kTexts; ++i) {
        const std::string text = "sender " + std::to_string(t) + " text " + std::to_string(i);
        sender.send(text.c_str(), "QLX");
      }
      ++finished;
    });
  }
  go = true;
  while (finished.load() < kSenders) {
    sender.load_library(true);
    sender.load_library(false);
  }
  for (auto& thread : threads) thread.join();
  // The loop's last step frees the library, so it is loaded again for the send expected at the end
  // of the record.
  sender.load_library(true);
  sender.send("final", "QLX");

  const auto sent = sends();
  ASSERT_FALSE(sent.empty());
  for (const auto& call : sent) {
    ASSERT_EQ(call.size(), 8u);
    EXPECT_EQ(call[3], "NODE7");
  }
  EXPECT_EQ(sent.back()[1], "QLX - final");
  int node_calls = 0;
  for (const auto& call : calls()) node_calls += call[0] == "noh_get_myname" ? 1 : 0;
  EXPECT_EQ(node_calls, 1);  // fetched once, under the lock
}

}  // namespace
