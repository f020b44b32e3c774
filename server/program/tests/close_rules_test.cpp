// The main window's close rules: may the server shut down × is the window visible × the answer
// to the question.
#include "server/program/close_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/tests/temp_registry.h"
#include "server/log/server_msg.h"

namespace {

struct KeepRows : CServerMsg::ViewSink {
  void rows_changed() noexcept override {}
};

struct Case {
  bool may_shut_down;
  bool visible;
  int answer;  // 0: no question expected
  CloseAction expected;
};

// Only a visible window that may not shut down asks: yes closes, no hides, cancel denies. A hidden
// one is denied without a question, and a server that may shut down closes either way.
TEST(CloseRules, MayShutDownTimesVisibleTimesAnswer) {
  const Case cases[] = {
      {true, false, 0, CloseAction::kClose},   {true, true, 0, CloseAction::kClose},
      {false, false, 0, CloseAction::kDenied}, {false, true, IDYES, CloseAction::kClose},
      {false, true, IDNO, CloseAction::kHide}, {false, true, IDCANCEL, CloseAction::kDenied},
  };
  qlx::os::testing::TempLocalRegistry registry;
  for (const Case& c : cases) {
    // The flags print as digits, so the first case is named "10 answer 0".
    const std::string name = std::to_string(c.may_shut_down) + std::to_string(c.visible) +
                             " answer " + std::to_string(c.answer);
    // A new log for each case, so the row counts below cover that case alone.
    CServerMsg log(CServerMsg::Options{});
    log.set_setting(CServerMsg::Setting::LogInfo, 1);
    KeepRows view;
    log.attach_view(&view);
    qlx::os::ScriptedUiPrompt prompt;
    if (c.answer != 0) prompt.add_answer(c.answer);

    EXPECT_EQ(DecideClose(c.may_shut_down, c.visible, prompt, &log), c.expected) << name;

    const auto prompts = prompt.prompts();
    if (c.answer == 0) {
      EXPECT_TRUE(prompts.empty()) << name;
    } else {
      // Stops the test here on a mismatch, because prompts[0] is read next.
      ASSERT_EQ(prompts.size(), 1u) << name;
      EXPECT_EQ(prompts[0].text, kShutdownQuestion);
      EXPECT_EQ(prompts[0].flags, static_cast<uint32_t>(MB_YESNOCANCEL | MB_ICONQUESTION));
    }
    const auto rows = log.rows();
    // Both ways to be denied leave one row; closing and hiding leave none.
    if (c.expected == CloseAction::kDenied) {
      ASSERT_EQ(rows.size(), 1u) << name;
      EXPECT_EQ(rows[0].text, "Shutdown request denied");
      EXPECT_EQ(rows[0].image, CServerMsg::kInformation);
    } else {
      EXPECT_TRUE(rows.empty()) << name;
    }
    // The view is declared after the log and destroyed before it, so it is detached while both
    // still exist.
    log.detach_view();
  }
}

}  // namespace
