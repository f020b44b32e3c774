// Warnings about refused callers: one per caller and minute, a bounded memory of callers.
#include "server/log/access_warnings.h"

#include <gtest/gtest.h>

#include <string>

#include "server/log/tests/server_msg_fixture.h"

namespace qlx::server::testing {
namespace {

// Counts the warnings that arrive at the fixture's event sink, so the tests see what was reported
// and not the table inside AccessWarnings.
class AccessWarningsTest : public ServerMsgFixture {
 protected:
  size_t warnings() const {
    size_t n = 0;
    for (const auto& report : sink_->reports()) n += report.type == EVENTLOG_WARNING_TYPE;
    return n;
  }
};

TEST_F(AccessWarningsTest, EachCallerIsWarnedAboutOncePerMinute) {
  struct Step {
    uint32_t advance_ms;
    const char* caller;
    size_t warnings_after;
  };
  // On a running clock, "uid 1000" warns at 0 ms, is silent at 59999 and warns again at 60000;
  // "uid 1001" warns at 1000, is silent at 60999 and warns again at 61000. The tick starts 4096 ms
  // before its wrap, so the step of 58999 ms crosses it.
  const Step steps[] = {
      {0, "uid 1000", 1},    {0, "uid 1000", 1},
      {1000, "uid 1001", 2}, {58999, "uid 1000", 2},  // 59.999 s after its warning
      {1, "uid 1000", 3},                             // a minute after it
      {999, "uid 1001", 3},  {1, "uid 1001", 4},
  };
  // Starts just before the tick wraps, so that the minute is measured across the wrap.
  clock_.set_tick_ms(0xFFFFF000u);
  auto log = make_log();
  AccessWarnings access(log.get(), clock_);
  for (const Step& step : steps) {
    clock_.advance_ms(step.advance_ms);
    access.Refused(step.caller, std::string("Access denied to ") + step.caller);
    EXPECT_EQ(warnings(), step.warnings_after) << step.caller << " at " << clock_.tick_ms();
  }
  EXPECT_EQ(sink_->reports().front().strings,
            std::vector<std::string>{"Access denied to uid 1000"});
}

TEST_F(AccessWarningsTest, CallersBeyondTheTableShareOneWarningAMinute) {
  auto log = make_log();
  AccessWarnings access(log.get(), clock_);
  for (int i = 0; i < 1000; ++i) {
    access.Refused(":1." + std::to_string(i) + " on far", "Access denied");
  }
  // The first 64 callers get a warning each and the other 936 share one, which makes 65.
  EXPECT_EQ(warnings(), AccessWarnings::kMaxCallers + 1);
  clock_.advance_ms(AccessWarnings::kIntervalMs);
  access.Refused(":1.0 on far", "Access denied");
  access.Refused(":1.1000 on far", "Access denied");
  // After a full interval all 65 entries expire at the next call, so both callers, including one
  // never seen before, get entries of their own: 65 + 2 = 67.
  EXPECT_EQ(warnings(), AccessWarnings::kMaxCallers + 3);
}

TEST_F(AccessWarningsTest, DetachedWarningsLogNothing) {
  auto log = make_log();
  AccessWarnings access(log.get(), clock_);
  access.Detach();
  access.Refused("uid 1000", "Access denied");
  EXPECT_EQ(warnings(), 0u);
}

}  // namespace
}  // namespace qlx::server::testing
