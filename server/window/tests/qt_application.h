#pragma once
// The one QApplication of a window test program, on Qt's offscreen platform (no display needed).
#include <QApplication>
#include <cstdlib>

namespace qlx::server::window::testing {

inline QApplication& OffscreenApplication() {
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *application;
}

}  // namespace qlx::server::window::testing
