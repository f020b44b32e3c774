// The UI-prompt seam: default buttons, the headless prompt, the scripted prompt.
#include "platform/os/ui_prompt.h"

#include <gtest/gtest.h>

namespace {

// Each row runs default_button once. MB_YESNO | MB_DEFBUTTON2, for example, selects the second
// entry of the Yes/No row and so expects IDNO. The flags are streamed in hex so that a failing row
// can be told apart.
TEST(MessageBoxDefaultButton, FollowsTheButtonsAndTheDefaultFlag) {
  struct Case {
    uint32_t flags;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // no second button: the first
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {0x0000000F, IDOK},  // unknown button set
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlx::os::default_button(c.flags), c.answer) << std::hex << c.flags;
  }
}

TEST(HeadlessUiPrompt, AnswersTheDefaultButtonWithoutWaiting) {
  qlx::os::HeadlessUiPrompt prompt;
  // Capture has to start before the call, because the headless prompt writes its line to stderr
  // while answering; fetching the text also ends the capture.
  testing::internal::CaptureStderr();
  int answer = prompt.message_box("Save changes?", "QLX", MB_YESNOCANCEL | MB_DEFBUTTON2);
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDNO);
  EXPECT_NE(logged.find("QLX: Save changes?"), std::string::npos) << logged;
}

TEST(ScriptedUiPrompt, RecordsPromptsAndAnswersFromTheScript) {
  qlx::os::ScriptedUiPrompt prompt;
  prompt.add_answer(IDNO);
  EXPECT_EQ(prompt.message_box("Continue?", "Caption", MB_YESNO), IDNO);
  // The single scripted answer is used up by now, so this call falls back to default_button, which
  // gives IDOK.
  EXPECT_EQ(prompt.message_box("Done", "Caption", MB_OK | MB_ICONINFORMATION), IDOK);
  auto prompts = prompt.prompts();
  // A fatal check, since the lines below index both entries.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].text, "Continue?");
  EXPECT_EQ(prompts[0].caption, "Caption");
  EXPECT_EQ(prompts[1].flags, MB_OK | MB_ICONINFORMATION);
}

TEST(UiPromptSeam, AnInstalledPromptServesTheProcessUntilRemoved) {
  qlx::os::ScriptedUiPrompt scripted;
  qlx::os::set_ui_prompt(&scripted);
  EXPECT_EQ(&qlx::os::ui_prompt(), &scripted);
  qlx::os::ui_prompt().message_box("text", "caption", MB_OK);
  EXPECT_EQ(scripted.prompts().size(), 1u);
  // Only a raw pointer is installed, so it must be cleared before the local scripted prompt is
  // destroyed.
  qlx::os::set_ui_prompt(nullptr);
  EXPECT_NE(dynamic_cast<qlx::os::HeadlessUiPrompt*>(&qlx::os::ui_prompt()), nullptr);
}

}  // namespace
