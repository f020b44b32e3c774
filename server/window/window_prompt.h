#pragma once
// The windowed server's message boxes (the platform's UiPrompt seam). Where a person can answer
// (`interactive`: a display exists and the server is no service) a box asked on the main thread
// is a modal Qt message box; a box asked on any other thread (a fatal message of a worker) is
// shown without waiting, and the caller gets the box's default answer at once, so that no
// worker waits for the window. Where nobody can answer, the headless prompt answers (stderr and
// the default button). Install it with qlx::os::set_ui_prompt once a QApplication exists.
#include "platform/os/ui_prompt.h"

namespace qlx::server::window {

class QtUiPrompt final : public qlx::os::UiPrompt {
 public:
  explicit QtUiPrompt(bool interactive) : interactive_(interactive) {}
  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override;

 private:
  bool interactive_;
  qlx::os::HeadlessUiPrompt headless_;
};

}  // namespace qlx::server::window
