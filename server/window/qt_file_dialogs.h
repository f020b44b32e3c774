#pragma once
// The File commands' dialogs as Qt file dialogs (Qt's own, not the desktop's, so that choosing
// a file type can change the file-name field's extension: ApplyTypeExtension).
#include <QFileDialog>
#include <memory>

#include "server/window/file_dialogs.h"

namespace qlx::server::window {

// A dialog set up for `request`, the type list's hook connected; not yet shown.
std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request,
                                            const std::string& acronym, QWidget* parent);

class QtFileDialogs final : public FileDialogs {
 public:
  QtFileDialogs(std::string acronym, QWidget* parent)
      : acronym_(std::move(acronym)), parent_(parent) {}
  // Shows the dialog modally.
  std::optional<std::string> Ask(const FileDialogRequest& request) override;

 private:
  std::string acronym_;
  QWidget* parent_;
};

}  // namespace qlx::server::window
