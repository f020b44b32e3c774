/*
 * Carries out the file commands of the main window on the document, with dialogs, prompt, log and
 * recent files reached through the services given at construction. New, Open and OpenRecent first
 * settle unsaved changes and stop if the user cancels. Open and OpenRecent then meet in OpenPath,
 * while Save falls back to SaveAs when the current path cannot be written. The extension of a path
 * is checked before the document is touched, and a path enters the recent files only if the
 * document has taken it as its own.
 */
#include "server/window/file_commands.h"

#include <unistd.h>

#include "platform/os/ascii_case.h"
#include "server/files/server_doc.h"
#include "server/log/server_msg.h"
#include "server/window/file_type_extension.h"
#include "server/window/recent_files.h"

namespace qlx::server::window {
namespace {

constexpr uint32_t kInvalidExtensionEvent = 40027;

// Ignores ASCII case, so "csv" and "CSV" are the same extension.
bool same_letters(std::string_view a, std::string_view b) {
  return qlx::os::ascii_compare_no_case(a, b) == 0;
}

// Shows the wait cursor for as long as it lives.
class BusyScope {
 public:
  explicit BusyScope(const std::function<void(bool)>& busy) : busy_(busy) {
    if (busy_) busy_(true);
  }
  ~BusyScope() {
    if (busy_) busy_(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  // A reference, so the function passed in must outlive the scope; here it is a member of
  // services_. An empty function means no cursor change.
  const std::function<void(bool)>& busy_;
};

}  // namespace

FileCommands::FileCommands(FileCommandServices services) : services_(std::move(services)) {}

std::string FileCommands::DefaultFolder() const {
  return services_.default_folder ? services_.default_folder() : std::string();
}

// The command name completes the message, so the log tells which command refused the file.
void FileCommands::LogInvalidExtension(const char* command) const {
  if (services_.log != nullptr) {
    services_.log->LogNumbered(CServerMsg::kError, kInvalidExtensionEvent,
                               "Invalid file extension:  ", command);
  }
}

// True means the caller may replace the document: it was unmodified, was saved, or the user gave
// up the changes.
bool FileCommands::SaveModifiedFirst() {
  if (!services_.document->IsModified()) return true;
  qlx::os::UiPrompt& prompt =
      services_.prompt != nullptr ? *services_.prompt : qlx::os::ui_prompt();
  switch (prompt.message_box(kSaveChangesQuestion, services_.caption,
                             MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      // The configuration is replaced only when it was saved as asked (a log report is no
      // save of it).
      return SaveAs() && !services_.document->IsModified();
    case IDNO:
      return true;
    // Cancel and other answers keep the document, so an unexpected result loses no changes.
    default:
      return false;
  }
}

void FileCommands::New() {
  if (!SaveModifiedFirst()) return;
  // Starts after the question, so the wait cursor is not shown while the user has to answer.
  BusyScope busy(services_.busy);
  services_.document->New();
}

// Does not ask about unsaved changes; Open and OpenRecent do that before they call it. False means
// a refused extension or a failed open.
bool FileCommands::OpenPath(const std::string& path) {
  BusyScope busy(services_.busy);
  const std::string_view extension = PathExtension(path);
  if (!same_letters(extension, services_.acronym) && !same_letters(extension, "CSV")) {
    LogInvalidExtension("File Open");
    return false;
  }
  CServerDoc& document = *services_.document;
  const bool opened = document.Open(path);
  // A configuration file that became the document's path is a recent file.
  if (opened && services_.recent != nullptr && document.PathName() == path) {
    services_.recent->Add(path);
  }
  return opened;
}

void FileCommands::Open() {
  if (!SaveModifiedFirst()) return;
  FileDialogRequest request;
  request.title = "Open";
  request.types = {{"Config. Files", services_.acronym}, {"Text Files", "CSV"}};
  // The suffix is given in lower case, which the extension check accepts because it ignores case.
  request.default_suffix = qlx::os::ascii_lower(services_.acronym);
  request.folder = DefaultFolder();
  const std::optional<std::string> path = services_.dialogs->Ask(request);
  if (path) OpenPath(*path);
}

void FileCommands::Save() {
  CServerDoc& document = *services_.document;
  const std::string path = document.PathName();
  // Like a new configuration's path, a file that does not exist or may not be written needs a
  // name first.
  if (path.empty() || ::access(path.c_str(), W_OK) != 0) {
    SaveAs();
    return;
  }
  BusyScope busy(services_.busy);
  // The save can succeed without the path becoming the document's own, so both are tested before
  // the path is listed.
  if (document.Save(path) && services_.recent != nullptr && document.PathName() == path) {
    services_.recent->Add(path);
  }
}

// Returns true for a written log report too, which is why SaveModifiedFirst also looks at
// IsModified(). A cancelled dialog and a refused extension give false.
bool FileCommands::SaveAs() {
  CServerDoc& document = *services_.document;
  FileDialogRequest request;
  request.save = true;
  request.title = "Save As";
  request.types = {
      {"Config. Files", services_.acronym}, {"Text Files", "CSV"}, {"Log Files", "LOG"}};
  request.default_suffix = qlx::os::ascii_lower(services_.acronym);
  request.folder = DefaultFolder();
  request.file_name = document.Title();
  const std::optional<std::string> path = services_.dialogs->Ask(request);
  if (!path) return false;

  BusyScope busy(services_.busy);
  const std::string_view extension = PathExtension(*path);
  if (!same_letters(extension, services_.acronym) && !same_letters(extension, "CSV") &&
      !same_letters(extension, "LOG")) {
    LogInvalidExtension("File SaveAs");
    return false;
  }
  const bool saved = document.Save(*path);
  if (saved && services_.recent != nullptr && document.PathName() == *path) {
    services_.recent->Add(*path);
  }
  return saved;
}

void FileCommands::OpenRecent(size_t index) {
  if (services_.recent == nullptr || index >= services_.recent->Entries().size()) return;
  // A copy, taken before the question: saving there can add a recent file, which may move the
  // entries or invalidate a reference to one.
  const std::string path = services_.recent->Entries()[index];
  if (!SaveModifiedFirst()) return;
  // An entry that cannot be opened is taken off the list; a cancelled question returns earlier and
  // leaves it there.
  if (!OpenPath(path)) services_.recent->Remove(path);
}

}  // namespace qlx::server::window
