// Event-log sinks: the JSON-lines file that QLX_EVENTLOG names, and the memory sink.
#include "platform/os/event_log_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/tests/temp_folder.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::EventReport;

// Returns the lines without their newlines; a file that cannot be opened gives an empty list, so
// callers check the size first.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

class EventLogFile : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it is removed lest a later test open the file of
  // this one.
  void TearDown() override { ::unsetenv("QLX_EVENTLOG"); }

  // Must stay the first member, since the two paths below are initialised from it.
  qlx::os::testing::TempFolder folder_;
  const std::string dir_ = folder_.path();
  const std::string path_ = folder_.file("events.jsonl");
};

TEST(EventReportJson, CarriesEveryFieldWithEscapes) {
  EventReport event;
  event.source = "QLX";
  event.type = EVENTLOG_ERROR_TYPE;
  // Written as an unsigned number: 0xC1040002 is 3238264834, where a signed 32-bit value would
  // come out negative.
  event.event_id = 0xC1040002;
  event.category = 0;
  event.strings = {"say \"hi\"\\", "tab\tline\nend\x01"};
  // Each byte becomes two lowercase hex digits, the zero byte too, which gives 0aff00.
  event.raw = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(qlx::os::event_report_json(event),
            "{\"source\":\"QLX\",\"type\":1,\"id\":3238264834,\"category\":0,"
            "\"strings\":[\"say \\\"hi\\\"\\\\\",\"tab\\tline\\nend\\u0001\"],"
            "\"raw\":\"0aff00\"}");
}

TEST(EventDisplayText, UsesTheMessageElseTheStrings) {
  EventReport event;
  event.strings = {"first", "second"};
  EXPECT_EQ(qlx::os::event_display_text(event), "first\nsecond");
  // The strings are still set here, so this shows that a message takes their place and is not
  // added to them.
  event.message = "Error: first";
  EXPECT_EQ(qlx::os::event_display_text(event), "Error: first");
}

TEST_F(EventLogFile, AppendsOneLinePerEvent) {
  ::setenv("QLX_EVENTLOG", path_.c_str(), 1);
  // The path reaches the sink only through the variable, which therefore has to be set before this
  // call.
  auto sink = qlx::os::open_event_log_sink();
  ASSERT_NE(sink, nullptr);
  EventReport event;
  event.source = "QLX";
  event.type = EVENTLOG_WARNING_TYPE;
  event.event_id = 0x81040001;
  event.strings = {"Write Queue 75% Full"};
  EXPECT_EQ(sink->report(event), ERROR_SUCCESS);
  event.type = EVENTLOG_INFORMATION_TYPE;
  event.event_id = 0x41040000;
  event.strings = {};
  EXPECT_EQ(sink->report(event), ERROR_SUCCESS);
  // The sink is still open at this point, so each report must have reached the file by the time it
  // returned.
  std::vector<std::string> lines = read_lines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "{\"source\":\"QLX\",\"type\":2,\"id\":2164523009,\"category\":0,"
            "\"strings\":[\"Write Queue 75% Full\"],\"raw\":\"\"}");
  EXPECT_EQ(lines[1],
            "{\"source\":\"QLX\",\"type\":4,\"id\":1090781184,\"category\":0,"
            "\"strings\":[],\"raw\":\"\"}");
}

TEST_F(EventLogFile, KeepsWhatTheFileAlreadyHolds) {
  // The temporary stream is closed at the end of this statement, so the line is in the file before
  // the sink opens it.
  std::ofstream(path_) << "earlier\n";
  auto sink = qlx::os::open_file_event_log_sink(path_);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->report(EventReport{}), ERROR_SUCCESS);
  std::vector<std::string> lines = read_lines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

TEST_F(EventLogFile, AFileThatCannotBeOpenedGivesNoSink) {
  ::setenv("QLX_EVENTLOG", (dir_ + "/missing/events.jsonl").c_str(), 1);
  // The folder "missing" does not exist, so the failure shows at opening as a null sink and not
  // later in report().
  EXPECT_EQ(qlx::os::open_event_log_sink(), nullptr);
}

TEST(MemoryEventLogSink, KeepsReportsAndAnswersTheSetResult) {
  qlx::os::MemoryEventLogSink sink;
  EventReport event;
  event.event_id = 7;
  EXPECT_EQ(sink.report(event), ERROR_SUCCESS);
  sink.set_result(ERROR_WRITE_FAULT);
  EXPECT_EQ(sink.report(event), ERROR_WRITE_FAULT);
  // Two reports were made but one is kept: a report answered with the set error is not stored.
  ASSERT_EQ(sink.reports().size(), 1u);
  EXPECT_EQ(sink.reports()[0].event_id, 7u);
}

}  // namespace
