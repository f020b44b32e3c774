#pragma once
// The file dialogs of the File commands, behind a seam: the window asks through Qt's file dialog
// (qt_file_dialogs.h), tests answer from a script without showing anything.
#include <optional>
#include <string>
#include <vector>

namespace qlx::server::window {

struct FileDialogRequest {
  struct Type {
    std::string label;      // "Config. Files"
    std::string extension;  // "QLX"
  };
  bool save = false;  // a save dialog (asks before overwriting), else an open dialog
  std::string title;
  // The file types in the order of the type list; choosing one changes the file-name field's
  // extension to the type's (ApplyTypeExtension, file_type_extension.h).
  std::vector<Type> types;
  std::string default_suffix;  // appended to a name given without an extension
  std::string folder;          // where the dialog starts
  std::string file_name;       // the file-name field at the start
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen file's full path; nothing when the user cancelled.
  virtual std::optional<std::string> Ask(const FileDialogRequest& request) = 0;
};

}  // namespace qlx::server::window
