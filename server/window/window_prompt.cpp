#include "server/window/window_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <array>
#include <memory>
#include <utility>

namespace qlx::server::window {
namespace {

// The buttons of each MB_ box type, in order, with the answers they give.
struct ButtonSet {
  std::array<std::pair<QMessageBox::StandardButton, int>, 3> buttons;
  int count;
};

ButtonSet buttons_of(uint32_t flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{{{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}, {}}}, 2};
    case MB_ABORTRETRYIGNORE:
      return {{{{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}}},
              3};
    case MB_YESNOCANCEL:
      return {
          {{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}},
          3};
    case MB_YESNO:
      return {{{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {}}}, 2};
    case MB_RETRYCANCEL:
      return {{{{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}, {}}}, 2};
    default:
      return {{{{QMessageBox::Ok, IDOK}, {}, {}}}, 1};
  }
}

QMessageBox::Icon icon_of(uint32_t flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// A box with the buttons, icon and default button of `flags`.
QMessageBox* make_box(const QString& text, const QString& caption, uint32_t flags) {
  auto* box = new QMessageBox(icon_of(flags), caption, text);
  // The server's window is mostly hidden: closing the only box shown must not end the program.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  const ButtonSet set = buttons_of(flags);
  const int answer = qlx::os::default_button(flags);
  for (int i = 0; i < set.count; ++i) {
    box->addButton(set.buttons[static_cast<size_t>(i)].first);
    if (set.buttons[static_cast<size_t>(i)].second == answer) {
      box->setDefaultButton(set.buttons[static_cast<size_t>(i)].first);
    }
  }
  return box;
}

int answer_of(uint32_t flags, int clicked) {
  const ButtonSet set = buttons_of(flags);
  for (int i = 0; i < set.count; ++i) {
    if (set.buttons[static_cast<size_t>(i)].first == clicked) {
      return set.buttons[static_cast<size_t>(i)].second;
    }
  }
  // Closed without a button (Escape): Cancel where the box has one, else its default.
  for (int i = 0; i < set.count; ++i) {
    if (set.buttons[static_cast<size_t>(i)].second == IDCANCEL) return IDCANCEL;
  }
  return qlx::os::default_button(flags);
}

}  // namespace

int QtUiPrompt::message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!interactive_ || qobject_cast<QApplication*>(application) == nullptr) {
    return headless_.message_box(text, caption, flags);
  }
  const QString box_text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString box_caption =
      QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  if (QThread::currentThread() != application->thread()) {
    // Shown by the main thread when it gets to it; this thread goes on with the default answer.
    QMetaObject::invokeMethod(
        application,
        [box_text, box_caption, flags] {
          QMessageBox* box = make_box(box_text, box_caption, flags);
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->open();
        },
        Qt::QueuedConnection);
    return qlx::os::default_button(flags);
  }
  const std::unique_ptr<QMessageBox> box(make_box(box_text, box_caption, flags));
  return answer_of(flags, box->exec());
}

}  // namespace qlx::server::window
