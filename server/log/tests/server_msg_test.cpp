/*
 * Drives the message log through its public calls and checks the three places a message can reach:
 * rows while a view is attached, reports in the event-log sink, and a message box. A level's flag
 * decides whether a message counts at all and the report argument whether it also goes to the
 * sink; the fatal level overrides both and adds the box. Further tests cover row limits, text
 * cutting, catalogue texts, dates and clearing. Each log brings its own empty sink, while the
 * prompt and the clock are shared by the logs of one test.
 */
#include "server/log/server_msg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/time_convert.h"
#include "server/log/tests/server_msg_fixture.h"

namespace {

using qlx::server::testing::RecordingView;
using qlx::server::testing::ServerMsgFixture;
using Setting = CServerMsg::Setting;

struct LevelExpectation {
  int level;
  Setting flag;  // ignored for the fatal level
  uint16_t event_type;
  uint32_t event_id;
};

// Levels don't follow the order of the settings: level 0 is guarded by LogInfo, the third setting,
// and levels 2 and 3 share LogErrors. The flag therefore has to be looked up here and can't be
// computed from the level.
const LevelExpectation kLevelTable[] = {
    {0, Setting::LogInfo, EVENTLOG_INFORMATION_TYPE, 0x41040000u},
    {1, Setting::LogWarnings, EVENTLOG_WARNING_TYPE, 0x81040001u},
    {2, Setting::LogErrors, EVENTLOG_ERROR_TYPE, 0xC1040002u},
    {3, Setting::LogErrors, EVENTLOG_ERROR_TYPE, 0xC1040003u},
    {4, Setting::LogDebug1, EVENTLOG_INFORMATION_TYPE, 0x41040004u},
    {5, Setting::LogDebug2, EVENTLOG_INFORMATION_TYPE, 0x41040005u},
    {6, Setting::LogDebug3, EVENTLOG_INFORMATION_TYPE, 0x41040006u},
};

class ServerMsg : public ServerMsgFixture {};

TEST_F(ServerMsg, LevelFlagAndReportDecideRowEventAndBox) {
  for (const LevelExpectation& e : kLevelTable) {
    for (bool flag : {false, true}) {
      for (bool report : {false, true}) {
        for (uint32_t event_id : {0u, 0x2Au}) {
          SCOPED_TRACE(::testing::Message() << "level " << e.level << " flag " << flag << " report "
                                            << report << " id " << event_id);
          // The prompt collects boxes across all combinations of the loops, so only the difference
          // counts; the sink is new with each log and can be counted directly.
          const size_t prompts_before = prompt_.prompts().size();
          auto log = make_log();
          RecordingView view;
          log->attach_view(&view);
          // Turns off the six level flags and leaves out the last setting, the row limit. With
          // only the tested flag set afterwards, a level that looked at the wrong flag would show
          // up.
          for (int i = 0; i < CServerMsg::kSettingCount - 1; ++i) {
            log->set_setting(static_cast<Setting>(i), 0);
          }
          log->set_setting(e.flag, flag ? 1u : 0u);
          log->Log(e.level, "row text", report, event_id, "event text");

          // For level 3 with flag and report both false this still gives one row and one report;
          // for level 2 the same input gives neither.
          const bool shown = e.level == CServerMsg::kFatal || flag;
          const bool reported = shown && (report || e.level == CServerMsg::kFatal);
          const auto rows = log->rows();
          ASSERT_EQ(rows.size(), shown ? 1u : 0u);
          EXPECT_EQ(view.changes.load(), shown ? 1 : 0);
          if (shown) {
            EXPECT_EQ(rows[0].text, "row text");
            EXPECT_EQ(rows[0].image, e.level);
          }
          const auto reports = sink_->reports();
          ASSERT_EQ(reports.size(), reported ? 1u : 0u);
          if (reported) {
            EXPECT_EQ(reports[0].source, "QLX");
            EXPECT_EQ(reports[0].type, e.event_type);
            // A nonzero id replaces the level's own id as a whole: level 1 reports 0x81040001 for
            // id 0, but plain 0x2A when that is passed.
            EXPECT_EQ(reports[0].event_id, event_id != 0 ? event_id : e.event_id);
            EXPECT_EQ(reports[0].category, 0);
            EXPECT_EQ(reports[0].strings, std::vector<std::string>{"event text"});
            EXPECT_TRUE(reports[0].raw.empty());
          }
          EXPECT_EQ(prompt_.prompts().size() - prompts_before,
                    e.level == CServerMsg::kFatal ? 1u : 0u);
          // The view is declared after the log and so is destroyed first; without this the log
          // would be left with a pointer to a dead view.
          log->detach_view();
        }
      }
    }
  }
}

TEST_F(ServerMsg, LevelOutsideTheTableIsNeitherShownNorReported) {
  auto log = make_viewed_log();
  // With every level flag on, only the level's range, 0 to 6, can be the reason that the messages
  // below are dropped.
  for (int i = 0; i < CServerMsg::kSettingCount - 1; ++i) {
    log->set_setting(static_cast<Setting>(i), 1);
  }
  log->Log(-1, "below", true, 0, "below");
  log->Log(7, "above", true, 0, "above");
  EXPECT_EQ(log->row_count(), 0u);
  EXPECT_TRUE(sink_->reports().empty());
}

TEST_F(ServerMsg, DefaultsHideInformationAndAlwaysShowReportAndBoxFatal) {
  auto log = make_viewed_log();
  log->Log(CServerMsg::kInformation, "info", true, 0, "info");
  EXPECT_EQ(log->row_count(), 0u);
  EXPECT_TRUE(sink_->reports().empty());

  // The report argument is false here, so the single report comes from the fatal level alone.
  log->Log(CServerMsg::kFatal, "Error initializing OLE libraries", false, 0,
           "Error initializing OLE libraries");
  ASSERT_EQ(log->row_count(), 1u);
  ASSERT_EQ(sink_->reports().size(), 1u);
  EXPECT_EQ(sink_->reports()[0].event_id, 0xC1040003u);
  const auto prompts = prompt_.prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text,
            "Error initializing OLE libraries\nPlease shutdown the server and use the Event "
            "Viewer to identify the problem.");
  EXPECT_EQ(prompts[0].caption, "QLXDrv");
  // The mask leaves only the button choice, so icon or modality bits in the flags don't matter to
  // this check.
  EXPECT_EQ(prompts[0].flags & MB_TYPEMASK, MB_OK);
}

TEST_F(ServerMsg, RowsAreKeptOnlyWhileAViewIsAttached) {
  auto log = make_log();
  log->Log(CServerMsg::kError, "before the window", true, 0, "before the window");
  EXPECT_EQ(log->row_count(), 0u);
  EXPECT_EQ(sink_->reports().size(), 1u);  // still reported

  RecordingView view;
  log->attach_view(&view);
  log->Log(CServerMsg::kError, "first", false, 0, "first");
  log->Log(CServerMsg::kWarning, "second", false, 0, "second");
  auto rows = log->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "second");  // newest first
  EXPECT_EQ(rows[0].image, CServerMsg::kWarning);
  EXPECT_EQ(rows[1].text, "first");
  EXPECT_GT(rows[0].sequence, rows[1].sequence);

  log->detach_view();
  EXPECT_EQ(log->row_count(), 0u);
  log->Log(CServerMsg::kError, "after the window", false, 0, "after the window");
  EXPECT_EQ(log->row_count(), 0u);
  // One change for each of the two rows logged while attached; attaching, detaching and the
  // messages outside that span add none.
  EXPECT_EQ(view.changes.load(), 2);
}

TEST_F(ServerMsg, RowLimitDropsTheOldestRow) {
  auto log = make_viewed_log();
  // The bound is inclusive, which makes 201 messages against the default limit of 200, so exactly
  // message 0 is pushed out.
  for (int i = 0; i <= 200; ++i) {
    const std::string text = "message " + std::to_string(i);
    log->Log(CServerMsg::kError, text, false, 0, text);
  }
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front().text, "message 200");
  EXPECT_EQ(rows.back().text, "message 1");
}

TEST_F(ServerMsg, RowLimitZeroKeepsOneRow) {
  auto log = make_viewed_log();
  log->set_setting(Setting::DriverMaximumMessages, 0);
  // The limit never removes the row just added: b pushes out a, then c pushes out b.
  for (const char* text : {"a", "b", "c"}) log->Log(CServerMsg::kError, text, false, 0, text);
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "c");
}

TEST_F(ServerMsg, LoweredRowLimitHoldsAtTheNextRow) {
  auto log = make_viewed_log();
  for (int i = 0; i < 5; ++i) log->Log(CServerMsg::kError, std::to_string(i), false, 0, "");
  log->set_setting(Setting::DriverMaximumMessages, 2);
  // Lowering the limit doesn't trim by itself. This sixth row brings the list to 5, 4, 3, 2, 1, 0,
  // and the trim then drops all but the first two.
  log->Log(CServerMsg::kError, "5", false, 0, "5");
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "5");
  EXPECT_EQ(rows[1].text, "4");
}

TEST_F(ServerMsg, PercentInATextIsNeverAFormat) {
  auto log = make_viewed_log();
  // Used as a format, this text would take arguments that aren't there, and its %% would shrink to
  // a single %; comparing the whole string catches both.
  const std::string text = "100% of %s %n %d %%";
  log->Log(CServerMsg::kError, text, true, 0, text);
  ASSERT_EQ(log->row_count(), 1u);
  EXPECT_EQ(log->rows()[0].text, text);
  EXPECT_EQ(sink_->reports().at(0).strings, std::vector<std::string>{text});
}

TEST_F(ServerMsg, EventTextIsCutTo255Characters) {
  auto log = make_log();
  const std::string text(300, 'x');
  log->Log(CServerMsg::kError, "short", true, 0, text);
  ASSERT_EQ(sink_->reports().size(), 1u);
  EXPECT_EQ(sink_->reports()[0].strings, std::vector<std::string>{std::string(255, 'x')});
}

TEST_F(ServerMsg, EventTextIsNotCutInsideACharacter) {
  auto log = make_log();
  // The two bytes of the character are the 255th and 256th. A plain cut at 255 would keep half of
  // it, so the text has to end at 254.
  const std::string text = std::string(254, 'x') + "\xC3\xA9" + "tail";  // é across the limit
  log->Log(CServerMsg::kError, "short", true, 0, text);
  ASSERT_EQ(sink_->reports().size(), 1u);
  EXPECT_EQ(sink_->reports()[0].strings, std::vector<std::string>{std::string(254, 'x')});
}

TEST_F(ServerMsg, EmptyTextTakesTheCatalogueTextForRowAndEvent) {
  auto log = make_viewed_log();
  char expected[CServerMsg::kMessageTextSize] = {};
  // The expected text is fetched from the same catalogue, so the test doesn't depend on its
  // wording; the check below makes sure that it isn't empty.
  ASSERT_EQ(
      log->event_log_writer()->GetMessageText(ERROR_FILE_NOT_FOUND, expected, sizeof expected), 0u);
  ASSERT_NE(expected[0], '\0');
  log->Log(CServerMsg::kError, "", true, ERROR_FILE_NOT_FOUND, "");
  ASSERT_EQ(log->row_count(), 1u);
  EXPECT_EQ(log->rows()[0].text, expected);
  ASSERT_EQ(sink_->reports().size(), 1u);
  EXPECT_EQ(sink_->reports()[0].event_id, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sink_->reports()[0].strings, std::vector<std::string>{expected});
}

TEST_F(ServerMsg, IdentifierWithoutTextDropsTheMessage) {
  auto log = make_viewed_log();
  // The fatal level would otherwise give a row, a report and a box, so their absence shows that
  // the missing text is decided first.
  log->Log(CServerMsg::kFatal, "", true, 0x0BADF00Du, "");
  EXPECT_EQ(log->row_count(), 0u);
  EXPECT_TRUE(sink_->reports().empty());
  EXPECT_TRUE(prompt_.prompts().empty());
}

TEST_F(ServerMsg, RowDateAndTimeAreTheLocalTimeInLocaleForm) {
  // The time zone belongs to the whole process and must be put back. The value is copied because
  // setenv may invalidate the pointer, which later serves only to tell whether TZ was set.
  const char* saved_tz = getenv("TZ");
  const std::string saved = saved_tz != nullptr ? saved_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // The third field is the day of the week, which the conversion ignores. This is 5 March 2024,
  // 14:07:09.250, shown as 03/05/24 and 02:07:09 PM without the milliseconds.
  SYSTEMTIME when{2024, 3, 0, 5, 14, 7, 9, 250};
  FILETIME utc{};
  ASSERT_TRUE(SystemTimeToFileTime(&when, &utc));
  clock_.set_now_utc(utc);
  auto log = make_viewed_log();
  log->Log(CServerMsg::kError, "timed", false, 0, "timed");

  // A time beyond what an automation date holds shows as invalid.
  SYSTEMTIME far{20000, 1, 0, 1, 0, 0, 0, 0};
  FILETIME far_utc{};
  ASSERT_TRUE(SystemTimeToFileTime(&far, &far_utc));
  clock_.set_now_utc(far_utc);
  log->Log(CServerMsg::kError, "far", false, 0, "far");
  // With its top bit set this value can't be turned into a calendar date at all, unlike the year
  // 20000 above, which converts but lies past the last automation date, in the year 9999.
  clock_.set_now_utc(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu});
  log->Log(CServerMsg::kError, "unconvertible", false, 0, "unconvertible");

  if (saved_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].date, "03/05/24");
  EXPECT_EQ(rows[2].time, "02:07:09 PM");
  EXPECT_EQ(rows[1].date, "Invalid");
  EXPECT_EQ(rows[1].time, "DateTime");
  EXPECT_EQ(rows[0].date, "Invalid");
  EXPECT_EQ(rows[0].time, "DateTime");
}

TEST_F(ServerMsg, ClearLogRemovesRowsThenLogsAtInformationLevel) {
  auto log = make_viewed_log();
  log->Log(CServerMsg::kError, "old", false, 0, "old");
  log->ClearLog();
  EXPECT_EQ(log->row_count(), 0u);  // information messages are off by default

  // With information on, the notice is logged after the rows are removed, so it is the one row
  // left. It goes to the view only, not to the event log.
  log->set_setting(Setting::LogInfo, 1);
  log->Log(CServerMsg::kError, "old", false, 0, "old");
  log->ClearLog();
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Message log cleared");
  EXPECT_EQ(rows[0].image, CServerMsg::kInformation);
  EXPECT_TRUE(sink_->reports().empty());
}

TEST_F(ServerMsg, ToggledFlagTakesEffectForTheNextMessage) {
  auto log = make_viewed_log();
  log->toggle_setting(Setting::LogErrors);
  EXPECT_EQ(log->setting(Setting::LogErrors), 0u);
  log->Log(CServerMsg::kError, "hidden", false, 0, "hidden");
  log->toggle_setting(Setting::LogErrors);
  EXPECT_EQ(log->setting(Setting::LogErrors), 1u);
  log->Log(CServerMsg::kError, "shown", false, 0, "shown");
  ASSERT_EQ(log->row_count(), 1u);
  EXPECT_EQ(log->rows()[0].text, "shown");
}

}  // namespace
