/*
 * Builds a QFileDialog from a FileDialogRequest and runs it for one answer. MakeFileDialog also
 * hooks the type list, so that picking a filter rewrites the extension in the name field. Ask
 * shows the dialog and returns the first selected path, or nothing on cancel. A filter's position
 * in the list is the type number handed to ApplyTypeExtension, so the order of request.types
 * matters.
 */
#include "server/window/qt_file_dialogs.h"

#include <QLineEdit>
#include <QStringList>

#include "platform/os/ascii_case.h"
#include "server/window/file_type_extension.h"

namespace qlx::server::window {
namespace {

// "Config. Files (*.qlx *.QLX)": the extension in both cases, as names on this platform carry
// either.
QString filter_of(const FileDialogRequest::Type& type) {
  const QString lower = QString::fromStdString(qlx::os::ascii_lower(type.extension));
  const QString upper = QString::fromStdString(qlx::os::ascii_upper(type.extension));
  return QString::fromStdString(type.label) + " (*." + lower + " *." + upper + ")";
}

}  // namespace

std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request,
                                            const std::string& acronym, QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, QString::fromStdString(request.title),
                                              QString::fromStdString(request.folder));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList filters;
  for (const FileDialogRequest::Type& type : request.types) filters << filter_of(type);
  dialog->setNameFilters(filters);
  dialog->setDefaultSuffix(QString::fromStdString(request.default_suffix));
  if (!request.file_name.empty()) dialog->selectFile(QString::fromStdString(request.file_name));

  QFileDialog* raw = dialog.get();
  // The lambda outlives this call, so it holds its own copies of the filters and the acronym. With
  // raw as context object the connection ends with the dialog.
  QObject::connect(
      raw, &QFileDialog::filterSelected, raw, [raw, filters, acronym](const QString& filter) {
        auto* field = raw->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (field == nullptr) return;
        // With types QLX, CSV and LOG, choosing the second gives index 1 and turns "plant.qlx"
        // into "plant.csv". A filter not in the list gives -1.
        field->setText(QString::fromStdString(ApplyTypeExtension(
            field->text().toStdString(), static_cast<int>(filters.indexOf(filter)), acronym)));
      });
  return dialog;
}

std::optional<std::string> QtFileDialogs::Ask(const FileDialogRequest& request) {
  const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(request, acronym_, parent_);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog->selectedFiles().front().toStdString();
}

}  // namespace qlx::server::window
