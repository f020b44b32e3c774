#include "server/main/hidden_window.h"

#include <QMetaObject>

bool HiddenWindow::PostClose() {
  // Queued on the main loop, from any thread; dropped when the window is gone first.
  return QMetaObject::invokeMethod(
      this,
      [this] {
        if (on_close) on_close();
      },
      Qt::QueuedConnection);
}
