#pragma once
// CMainFrame: the server's main window. It frames the message-log view (CServerView) with the
// menus File, View, Server and Help, a toolbar and a status bar; each command has its fixed id
// (command_ids.h), and the commands' check marks and enabled states follow the server
// (UpdateCommandStates, run whenever a menu opens, after every command and twice a second while
// the window shows).
//
// The window starts hidden; Show(true) shows it only where a display exists. A close request
// (the window's close button, Exit, PostClose) follows the close rules: when the server may shut
// down the window hides and `quit` ends the program; otherwise a visible window asks whether to
// shut down anyway (Yes), hide the window (No) or do nothing (Cancel, logged as "Shutdown
// request denied"), and a hidden one only logs that. Qt never destroys the window on a close:
// its owner (the program) does, after the view's log and the document.
//
// Main thread only.
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/os/ui_prompt.h"
#include "server/automation/server_window.h"
#include "server/program/close_rules.h"
#include "server/window/file_commands.h"
#include "server/window/server_view.h"

class QAction;
class QMenu;
class QToolBar;

namespace qlx::server {
class CServerDoc;
}

namespace qlx::server::window {

class RecentFileList;
class ServerControl;

struct MainFrameServices {
  CServerMsg* log = nullptr;                    // required; outlives the window
  qlx::server::CServerDoc* document = nullptr;  // required; outlives the window
  // The server behind the window; null: the driver commands do nothing and the server may always
  // shut down.
  ServerControl* server = nullptr;
  qlx::os::UiPrompt* prompt = nullptr;  // null: the process's prompt
  FileDialogs* dialogs = nullptr;       // null: Qt's file dialogs
  RecentFileList* recent = nullptr;     // null: the File menu lists no recent files
  std::string acronym = "QLX";
  std::string caption = "QLXDrv";  // the application's title
  bool display = false;            // a display exists to show the window on
  bool service = false;            // the server runs as a service
  std::string help_document;       // absolute path (help_opener.h)
  // Help Topics, F1 and context help; null: OpenHelp with the document, the display and service
  // flags and whether the process runs as root.
  std::function<void()> help;
  // The close rules allowed the server to close; null: QCoreApplication::quit.
  std::function<void()> quit;
};

class CMainFrame final : public QMainWindow, public IServerWindow {
 public:
  static constexpr const char* kShutdownQuestion = ::kShutdownQuestion;
  static constexpr int kWidth = 470;
  static constexpr int kHeight = 250;

  explicit CMainFrame(MainFrameServices services);
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // IServerWindow.
  bool PostClose() override;
  void Show(bool show) override;
  bool IsVisible() const override;

  // Applies the close rules now; true when the server closes.
  bool RequestClose();
  // Sets the check marks, the enabled states, the recent files and the title.
  void UpdateCommandStates();

  // The action of a command id (menu and toolbar share it); null for an unknown id.
  QAction* CommandAction(int id) const;
  CServerView& View() { return *view_; }
  QToolBar& ToolBar() { return *tool_bar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QAction* AddCommand(QMenu* menu, int id, const char* text, const char* prompt,
                      const std::function<void()>& run);
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  void PlaceAtStart();
  void RunAndUpdate(const std::function<void()>& run);
  void ToggleLevel(int id);
  void OpenHelpDocument();
  void ShowAbout();
  qlx::os::UiPrompt& Prompt() const;

  MainFrameServices services_;
  CServerView* view_;
  QToolBar* tool_bar_ = nullptr;
  std::unique_ptr<FileDialogs> own_dialogs_;
  std::unique_ptr<FileCommands> files_;
  std::map<int, QAction*> actions_;
  QTimer state_timer_;
};

}  // namespace qlx::server::window
