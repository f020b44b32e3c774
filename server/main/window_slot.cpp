#include "server/main/window_slot.h"

#include <QMetaObject>

void WindowSlot::Set(IServerWindow* window) {
  window_ = window;
  // A client that asked for the window before it existed sees it now.
  if (window_ != nullptr && visible_) window_->Show(true);
}

bool WindowSlot::PostClose() {
  if (window_ != nullptr) return window_->PostClose();
  // Queued on the main loop, from any thread; dropped when the slot is gone first.
  return QMetaObject::invokeMethod(
      this,
      [this] {
        if (on_close) on_close();
      },
      Qt::QueuedConnection);
}

void WindowSlot::Show(bool show) {
  if (window_ != nullptr) {
    window_->Show(show);
  } else {
    visible_ = show;
  }
}

bool WindowSlot::IsVisible() const {
  return window_ != nullptr ? window_->IsVisible() : visible_;
}
