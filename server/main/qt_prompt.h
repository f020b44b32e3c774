#pragma once
// Message boxes shown with Qt, for a server that runs where a person can answer. A box asked for
// on another thread than the main one is not shown (it answers the default button), so that no
// worker ever waits for a person.
#include "platform/os/ui_prompt.h"

class QtUiPrompt final : public qlx::os::UiPrompt {
 public:
  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override;

 private:
  qlx::os::HeadlessUiPrompt headless_;
};
