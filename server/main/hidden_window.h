#pragma once
// The main window until the server's own window takes its place: it never shows anything, keeps
// whether a client asked it to be visible, and turns a close request into a call of `on_close`
// on the main loop (never inside the caller's stack).
#include <QObject>
#include <functional>

#include "server/automation/server_window.h"

class HiddenWindow final : public QObject, public IServerWindow {
 public:
  std::function<void()> on_close;

  bool PostClose() override;
  void Show(bool show) override { visible_ = show; }
  bool IsVisible() const override { return visible_; }

 private:
  bool visible_ = false;
};
