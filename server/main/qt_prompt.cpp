/*
 * Answers message box requests with a modal QMessageBox. The type bits of the flags pick a list of
 * button and answer pairs, and that one list builds the box, finds the default button and turns
 * the click back into an answer. A call that can't show a box passes unchanged to the headless
 * prompt.
 */
#include "server/main/qt_prompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <array>
#include <utility>
#include <vector>

namespace {

using Button = std::pair<QMessageBox::StandardButton, int>;

std::vector<Button> Buttons(uint32_t flags) {
  // The mask drops the icon and default-button bits, so MB_YESNO with a question icon still
  // matches MB_YESNO. A type without a case gets a lone OK.
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT},
              {QMessageBox::Retry, IDRETRY},
              {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon Icon(uint32_t flags) {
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

}  // namespace

int QtUiPrompt::message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  const QCoreApplication* app = QCoreApplication::instance();
  // Qt widgets may be used only on the application's own thread, and without an application object
  // there is none to use.
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    return headless_.message_box(text, caption, flags);
  }
  const std::vector<Button> buttons = Buttons(flags);
  QMessageBox::StandardButtons shown;
  for (const auto& [button, answer] : buttons) shown |= button;
  QMessageBox box(Icon(flags),
                  QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), shown);
  // The default comes as an answer such as IDNO, so it is looked up in the pairs to find its Qt
  // button.
  const int preset = qlx::os::default_button(flags);
  for (const auto& [button, answer] : buttons) {
    if (answer == preset) box.setDefaultButton(button);
  }
  // exec() blocks in its own event loop, so other events of this thread can run before the answer
  // is back.
  const auto chosen = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const auto& [button, answer] : buttons) {
    if (button == chosen) return answer;
  }
  // Closed without a button: the box's escape answer.
  return (flags & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}
