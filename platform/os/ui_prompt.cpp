/*
 * Decides how message boxes are answered when nobody can click. default_button works out the
 * answer from the flags; the headless prompt logs it and returns it, while the scripted prompt
 * records each call and uses queued answers first. Callers reach the current prompt through
 * ui_prompt(), which reads a process-wide atomic pointer and falls back to a headless instance.
 */
#include "platform/os/ui_prompt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qlx::os {
namespace {

std::atomic<UiPrompt*> installed_prompt{nullptr};

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

const char* button_name(int answer) {
  switch (answer) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    default:
      return "?";
  }
}

}  // namespace

int default_button(uint32_t flags) {
  static constexpr int kButtons[][3] = {
      {IDOK, 0, 0},                  // MB_OK
      {IDOK, IDCANCEL, 0},           // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
      {IDYES, IDNO, 0},              // MB_YESNO
      {IDRETRY, IDCANCEL, 0},        // MB_RETRYCANCEL
  };
  uint32_t type = flags & MB_TYPEMASK;
  // The type is used as a row index, so unknown types must be replaced before the lookup.
  if (type >= std::size(kButtons)) {
    type = MB_OK;
  }
  uint32_t index = (flags & MB_DEFMASK) >> 8;
  // Zero marks a missing button. The index test comes first, so a request for a fourth button
  // never reads past the row.
  if (index >= 3 || kButtons[type][index] == 0) {
    index = 0;
  }
  return kButtons[type][index];
}

bool interactive_display_available() {
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
    return false;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && std::string(platform) == "offscreen") {
    return false;
  }
  // systemd sets INVOCATION_ID for every unit it runs.
  return !env_set("INVOCATION_ID");
}

int HeadlessUiPrompt::message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  int answer = default_button(flags);
  std::string line;
  line.append(caption).append(": ").append(text).append(" [").append(button_name(answer));
  line += "]\n";
  // The whole line goes out in one call, so output from other threads using stderr cannot split
  // it. A typical line is "QLX: Save changes? [No]".
  std::fwrite(line.data(), 1, line.size(), stderr);
  return answer;
}

int ScriptedUiPrompt::message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  std::lock_guard lock(mutex_);
  // The views are copied into strings because the record outlives the call. Recording comes first,
  // so calls answered by default are listed too.
  prompts_.push_back({std::string(text), std::string(caption), flags});
  if (answers_.empty()) {
    return default_button(flags);
  }
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedUiPrompt::add_answer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<ScriptedUiPrompt::Prompt> ScriptedUiPrompt::prompts() const {
  // Returns a copy made under the lock, so callers can read it while other threads keep prompting.
  std::lock_guard lock(mutex_);
  return prompts_;
}

UiPrompt& ui_prompt() {
  static HeadlessUiPrompt headless;
  UiPrompt* prompt = installed_prompt.load(std::memory_order_acquire);
  return prompt != nullptr ? *prompt : headless;
}

// Ownership stays with the caller, who must keep the prompt alive while it is installed or a
// reference from ui_prompt() is in use. Null restores the headless prompt.
void set_ui_prompt(UiPrompt* prompt) {
  installed_prompt.store(prompt, std::memory_order_release);
}

}  // namespace qlx::os
