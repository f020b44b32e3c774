#pragma once
// Stand-ins for the window's seams: file dialogs answering from a script, and a server whose
// run state, flag and shut-down answer the test sets.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "server/window/file_dialogs.h"
#include "server/window/server_control.h"

namespace qlx::server::window::testing {

// Answers each dialog with the next scripted path (nothing: Cancel) and records the requests.
class ScriptedDialogs final : public FileDialogs {
 public:
  std::optional<std::string> Ask(const FileDialogRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<std::string>> answers;
  std::vector<FileDialogRequest> requests;
};

class FakeServer final : public ServerControl {
 public:
  bool CanShutdown() const override { return may_shut_down; }
  bool Running() const override { return running; }
  void Start() override {
    ++starts;
    running = true;
  }
  void Stop() override {
    ++stops;
    running = false;
  }
  bool SaveOnHmxExit() const override { return save_on_exit; }
  void SetSaveOnHmxExit(bool save) override { save_on_exit = save; }
  std::string DefaultConfigFilePath() const override { return folder; }

  bool may_shut_down = true;
  bool running = false;
  bool save_on_exit = true;
  int starts = 0;
  int stops = 0;
  std::string folder = "/var/lib/qlx/config/";
};

}  // namespace qlx::server::window::testing
