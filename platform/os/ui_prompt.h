#pragma once
// Message boxes and yes/no questions behind a seam. The default prompt never blocks: it writes the
// caption and text to stderr and answers the box's default button (this platform's programs run
// as services and in tests without anyone to answer; the windowed programs install a prompt of
// their own). Tests install a ScriptedUiPrompt that records the prompts and answers from a script.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Buttons (low 4 bits of the flags).
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_RETRYCANCEL = 0x00000005;
inline constexpr uint32_t MB_TYPEMASK = 0x0000000F;
// Icons.
inline constexpr uint32_t MB_ICONHAND = 0x00000010;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONASTERISK = 0x00000040;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr uint32_t MB_ICONMASK = 0x000000F0;
// Default button.
inline constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
inline constexpr uint32_t MB_DEFMASK = 0x00000F00;
// Modality and placement (no effect without a window system).
inline constexpr uint32_t MB_APPLMODAL = 0x00000000;
inline constexpr uint32_t MB_SYSTEMMODAL = 0x00001000;
inline constexpr uint32_t MB_TASKMODAL = 0x00002000;
inline constexpr uint32_t MB_SETFOREGROUND = 0x00010000;
inline constexpr uint32_t MB_TOPMOST = 0x00040000;
inline constexpr uint32_t MB_SERVICE_NOTIFICATION = 0x00200000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace qlx::os {

class UiPrompt {
 public:
  virtual ~UiPrompt() = default;
  // Shows `text` with `caption` and the buttons and icon of `flags`; answers IDOK, IDYES, ...
  virtual int message_box(std::string_view text, std::string_view caption, uint32_t flags) = 0;
};

// The button a box with `flags` answers by default (MB_DEFBUTTONn of its buttons; the first
// button when n is beyond them).
int default_button(uint32_t flags);

// True when a person may be there to answer: a display is named (DISPLAY or WAYLAND_DISPLAY), Qt
// is not told to run offscreen, and the process is not a systemd service.
bool interactive_display_available();

// Writes the prompt to stderr and answers default_button(flags); never blocks.
class HeadlessUiPrompt : public UiPrompt {
 public:
  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override;
};

// Records every prompt and answers from a script; with the script used up, the default button.
class ScriptedUiPrompt : public UiPrompt {
 public:
  struct Prompt {
    std::string text;
    std::string caption;
    uint32_t flags;
  };

  int message_box(std::string_view text, std::string_view caption, uint32_t flags) override;
  void add_answer(int answer);
  std::vector<Prompt> prompts() const;

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Prompt> prompts_;
};

// The process's prompt: the one installed by set_ui_prompt, else a HeadlessUiPrompt.
UiPrompt& ui_prompt();
// Installs `prompt` (not owned; it must outlive its use); null restores the default.
void set_ui_prompt(UiPrompt* prompt);

}  // namespace qlx::os
