#pragma once
// The File menu's commands of the server window: New, Open, Save, Save As and the recent files.
// They run the document's steps (server/files/server_doc.h) after asking the user what the
// commands ask (whether to save a modified configuration, which file), through the prompt and
// dialog seams, so that nothing blocks where nobody can answer. Main thread only.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/os/ui_prompt.h"
#include "server/window/file_dialogs.h"

class CServerMsg;

namespace qlx::server {
class CServerDoc;
}

namespace qlx::server::window {

class RecentFileList;

struct FileCommandServices {
  CServerDoc* document = nullptr;       // required
  CServerMsg* log = nullptr;            // null logs nothing
  qlx::os::UiPrompt* prompt = nullptr;  // null: the process's prompt
  FileDialogs* dialogs = nullptr;       // required
  RecentFileList* recent = nullptr;     // null keeps no list
  std::string acronym = "QLX";
  std::string caption = "QLXDrv";  // of the question boxes
  // The folder of the default configuration file (DefaultConfigFilePath); null: none.
  std::function<std::string()> default_folder;
  // Shows (true) and ends (false) the wait cursor around a file step; null: nothing.
  std::function<void(bool)> busy;
};

class FileCommands {
 public:
  static constexpr const char* kSaveChangesQuestion =
      "The I/O Driver Configuration has been modified but not saved.\nSave changes?";

  explicit FileCommands(FileCommandServices services);

  // File New (57600): a new, empty configuration.
  void New();
  // File Open (57601): a configuration archive or a CSV file chosen in the open dialog.
  void Open();
  // File Save (57603): to the current path; a path whose file does not exist yet or cannot be
  // written asks for a name first (Save As).
  void Save();
  // File Save As (57604): the archive, the CSV report or the message-log report, by the chosen
  // name's extension. Answers whether a file was written.
  bool SaveAs();
  // A recent file (57616 + index): opened like File Open's choice; a file that cannot be
  // opened leaves the list.
  void OpenRecent(size_t index);

 private:
  // The question before a new or other configuration replaces a modified one; false when the
  // command is to end (Cancel, or the save asked for did not happen).
  bool SaveModifiedFirst();
  bool OpenPath(const std::string& path);
  void LogInvalidExtension(const char* command) const;
  std::string DefaultFolder() const;

  FileCommandServices services_;
};

}  // namespace qlx::server::window
