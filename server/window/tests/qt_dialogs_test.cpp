// The Qt side of the seams: the save dialog's type list changes the file-name field's
// extension, and the message boxes answer without blocking where nobody can answer (headless,
// or asked on a worker thread).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "server/window/qt_file_dialogs.h"
#include "server/window/tests/qt_application.h"
#include "server/window/window_prompt.h"

namespace qlx::server::window {
namespace {

TEST(QtFileDialog, ChoosingATypeChangesTheFileNamesExtension) {
  testing::OffscreenApplication();
  FileDialogRequest request;
  request.save = true;
  request.types = {{"Config. Files", "QLX"}, {"Text Files", "CSV"}, {"Log Files", "LOG"}};
  request.file_name = "plant.v2.qlx";
  const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(request, "QLX", nullptr);
  EXPECT_EQ(dialog->nameFilters().front(), "Config. Files (*.qlx *.QLX)");
  auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(types, nullptr);
  ASSERT_NE(field, nullptr);
  // As when the user picks a type: the combo box tells both its signals.
  const auto pick = [types](int type) {
    types->setCurrentIndex(type);
    emit types->activated(type);
    emit types->textActivated(types->itemText(type));
  };
  field->setText(QStringLiteral("plant.v2.qlx"));
  for (const auto& [type, expected] :
       {std::pair{1, "plant.v2.csv"}, std::pair{2, "plant.v2.log"}, std::pair{0, "plant.v2.qlx"}}) {
    pick(type);
    EXPECT_EQ(field->text().toStdString(), expected) << type;
  }
  field->setText(QStringLiteral("plant"));
  pick(1);
  EXPECT_EQ(field->text().toStdString(), "plant.csv");
}

TEST(QtUiPrompt, AnswersWithoutBlockingWhereNobodyCanAnswer) {
  testing::OffscreenApplication();
  // Headless: the default button, no box.
  QtUiPrompt headless(false);
  EXPECT_EQ(headless.message_box("text", "caption", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  EXPECT_EQ(QApplication::topLevelWidgets().count(), 0);

  // A worker's box: the default answer at once; the main thread shows the box later.
  QtUiPrompt prompt(true);
  int answer = 0;
  std::thread worker([&] { answer = prompt.message_box("fatal", "QLXDrv", MB_OK); });
  worker.join();
  EXPECT_EQ(answer, IDOK);
  QCoreApplication::processEvents();
  QMessageBox* shown = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
      shown = box;
    }
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), "fatal");
  shown->close();
}

// Counts the requests to quit the application (QCoreApplication::quit sends one).
class QuitRequests final : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Quit) ++count;
    return QObject::eventFilter(watched, event);
  }
};

TEST(QtUiPrompt, ClosingABoxWhileNoWindowShowsNeverEndsTheProgram) {
  QApplication& application = testing::OffscreenApplication();
  QuitRequests quits;
  application.installEventFilter(&quits);
  QtUiPrompt prompt(true);
  // In the running loop, with no other window shown (the server's window starts hidden): a
  // worker's box and a main-thread box, each answered.
  QTimer::singleShot(0, [&] {
    std::thread worker([&] { prompt.message_box("fatal", "QLXDrv", MB_OK); });
    worker.join();
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
          box->button(QMessageBox::Ok)->click();
        }
      }
      QTimer::singleShot(0, [] {
        qobject_cast<QMessageBox*>(QApplication::activeModalWidget())
            ->button(QMessageBox::Ok)
            ->click();
      });
      prompt.message_box("About", "QLXDrv", MB_OK);
      // After whatever the closes posted.
      QMetaObject::invokeMethod(
          &application, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
    });
  });
  QApplication::exec();
  application.removeEventFilter(&quits);
  EXPECT_EQ(quits.count, 0);
}

TEST(QtUiPrompt, AMainThreadBoxAnswersTheButtonClicked) {
  testing::OffscreenApplication();
  QtUiPrompt prompt(true);
  const std::pair<QMessageBox::StandardButton, int> clicks[] = {
      {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
  for (const auto& [button, expected] : clicks) {
    QTimer::singleShot(0, [button = button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
      box->button(button)->click();
    });
    EXPECT_EQ(prompt.message_box("Shut down?", "QLXDrv", MB_YESNOCANCEL | MB_ICONQUESTION),
              expected);
  }
}

}  // namespace
}  // namespace qlx::server::window
