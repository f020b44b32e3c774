#pragma once
// The main window as the program sees it from its start: the server object is handed the window
// when it is made, but the real window (which works on the server object and the document) is
// made later. Until then the slot shows nothing, keeps whether a client asked for the window to
// be visible, and turns a close request into a call of `on_close` on the main loop (never inside
// the caller's stack); once the window is set, every call goes to it.
#include <QObject>
#include <functional>

#include "server/automation/server_window.h"

class WindowSlot final : public QObject, public IServerWindow {
 public:
  std::function<void()> on_close;

  // The real window (not owned), or null again before it goes.
  void Set(IServerWindow* window);

  bool PostClose() override;
  void Show(bool show) override;
  bool IsVisible() const override;

 private:
  IServerWindow* window_ = nullptr;
  bool visible_ = false;
};
