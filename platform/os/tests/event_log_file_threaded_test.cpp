// Several threads reporting to one event-log file: every line arrives whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/event_log_sink.h"
#include "platform/os/tests/temp_folder.h"
#include "platform/os/win_error.h"

namespace {

// Eight threads share two sinks and report 200 events each; the file is then read back and each
// line checked for its frame and an unbroken payload.
TEST(EventLogFileThreaded, LinesOfConcurrentWritersNeverInterleave) {
  qlx::os::testing::TempFolder folder;
  std::string path = folder.file("events.jsonl");
  constexpr int kThreads = 8;
  constexpr int kReports = 200;
  {
    // Two sinks on the same file, as two processes would have.
    auto first = qlx::os::open_file_event_log_sink(path);
    auto second = qlx::os::open_file_event_log_sink(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        qlx::os::EventLogSink& sink = (t % 2 == 0) ? *first : *second;
        qlx::os::EventReport event;
        event.source = "QLX";
        event.event_id = static_cast<uint32_t>(t);
        // Thread 0 writes 1000 times 'a' and thread 7 writes 'h', so a line mixed from two writers
        // has no full run of one letter.
        event.strings = {std::string(1000, static_cast<char>('a' + t))};
        for (int i = 0; i < kReports; ++i) {
          EXPECT_EQ(sink.report(event), ERROR_SUCCESS);
        }
      });
    }
    // The threads use the sinks by reference, so they must end before the block destroys the
    // sinks.
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_TRUE(line.starts_with("{\"source\":\"QLX\"") && line.ends_with("}")) << line;
    // The searched text is 12 characters long, so this index is the first payload character, which
    // tells the writing thread.
    int t = line[line.find("\"strings\":[\"") + 12] - 'a';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_NE(line.find(std::string(1000, static_cast<char>('a' + t))), std::string::npos);
  }
  EXPECT_EQ(count, kThreads * kReports);
}

}  // namespace
