#pragma once
// Fakes of the main window and the configuration document that the server object talks to:
// they record what they were asked and answer as the test sets them up.
#include <cstdint>
#include <string>
#include <vector>

#include "server/automation/server_document.h"
#include "server/automation/server_window.h"

namespace qlx::server::testing {

class FakeWindow final : public IServerWindow {
 public:
  bool PostClose() override {
    ++close_requests;
    return post_succeeds;
  }
  void Show(bool show) override { visible = show; }
  bool IsVisible() const override { return visible; }

  bool post_succeeds = true;
  int close_requests = 0;
  bool visible = false;
};

// Every command is recorded as "new", "save <path>" or "open <path>"; a failing command sets
// the last error to `failure`. A successful save or open clears the modified flag.
class FakeDocument final : public IServerDocument {
 public:
  bool IsModified() const override { return modified; }
  void SetModified(bool value) override { modified = value; }
  bool New() override { return run("new"); }
  bool Save(const std::string& path) override { return run("save " + path); }
  bool Open(const std::string& path) override { return run("open " + path); }
  uint32_t LastError() const override { return last_error; }

  bool modified = false;
  uint32_t failure = 0;
  uint32_t last_error = 0;
  std::vector<std::string> commands;

 private:
  bool run(std::string command) {
    commands.push_back(std::move(command));
    if (failure != 0) {
      last_error = failure;
      return false;
    }
    modified = false;
    return true;
  }
};

}  // namespace qlx::server::testing
