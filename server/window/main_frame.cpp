/*
 * Builds the main window and ties its commands to the document, the log and the server. AddCommand
 * registers each action by id in actions_; the toolbar and the refresh look it up there. A
 * triggered action runs its command and then UpdateCommandStates, which reads the current state
 * from the services again instead of keeping a copy. Exit, the close button and PostClose all end
 * in RequestClose, the one place that asks the program to quit. The show and hide events start and
 * stop the timer that repeats the refresh.
 */
#include "server/window/main_frame.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "platform/os/version.h"
#include "server/files/server_doc.h"
#include "server/program/close_rules.h"
#include "server/window/command_ids.h"
#include "server/window/help_opener.h"
#include "server/window/qt_file_dialogs.h"
#include "server/window/recent_files.h"
#include "server/window/server_control.h"

namespace qlx::server::window {
namespace {

constexpr int kStateIntervalMs = 500;

// One row ties a View command to a log setting; BuildMenus, ToggleLevel and UpdateCommandStates
// all walk the table. The id of a new row must also join the checkable list in BuildMenus, or its
// check mark does not show.
struct LevelCommand {
  int id;
  const char* text;
  const char* prompt;
  CServerMsg::Setting setting;
};

constexpr LevelCommand kLevelCommands[] = {
    {ID_LOG_ERRORS, "&Errors", "Log error messages to server window",
     CServerMsg::Setting::LogErrors},
    {ID_LOG_WARNINGS, "&Warnings", "Log warning messages to server window",
     CServerMsg::Setting::LogWarnings},
    {ID_LOG_INFORMATION, "&Information", "Log information messages to server window",
     CServerMsg::Setting::LogInfo},
    {ID_LOG_DEBUG1, "Debug&1", "Log level one debug messages to server window",
     CServerMsg::Setting::LogDebug1},
    {ID_LOG_DEBUG2, "Debug&2", "Log level two debug messages to server window",
     CServerMsg::Setting::LogDebug2},
    {ID_LOG_DEBUG3, "Debug&3", "Log level three debug messages to server window",
     CServerMsg::Setting::LogDebug3},
};

// A recent file's menu text: "&1 /path", with the path's "&" shown as such.
QString recent_text(size_t index, const std::string& path) {
  QString text = QString::fromStdString(path);
  // Qt takes a single "&" in a menu text as the mark of the shortcut letter. For index 0, "/a&b"
  // becomes "&1 /a&&b".
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  // The number is filled in before the path is added, so a "%1" within a path stays as it is.
  return QStringLiteral("&%1 ").arg(index + 1) + text;
}

}  // namespace

// The view is made from *services_.log in the initializer list, so the log must not be null, and
// services_ must stay declared before view_.
CMainFrame::CMainFrame(MainFrameServices services)
    : services_(std::move(services)), view_(new CServerView(*services_.log, this)) {
  setCentralWidget(view_);
  // The window's own dialogs are written back into services_, so the code below need not know
  // whose they are. own_dialogs_ is declared before files_ and is therefore destroyed after it.
  if (services_.dialogs == nullptr) {
    own_dialogs_ = std::make_unique<QtFileDialogs>(services_.acronym, this);
    services_.dialogs = own_dialogs_.get();
  }
  FileCommandServices files;
  files.document = services_.document;
  files.log = services_.log;
  files.prompt = services_.prompt;
  files.dialogs = services_.dialogs;
  files.recent = services_.recent;
  files.acronym = services_.acronym;
  files.caption = services_.caption;
  ServerControl* server = services_.server;
  files.default_folder = [server] {
    return server != nullptr ? server->DefaultConfigFilePath() : std::string();
  };
  // Qt stacks override cursors: each call with true needs one with false, or the wait cursor
  // stays.
  files.busy = [](bool busy) {
    if (busy) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QGuiApplication::restoreOverrideCursor();
    }
  };
  files_ = std::make_unique<FileCommands>(std::move(files));

  // The order matters: BuildToolBar takes its actions from actions_, which BuildMenus fills, and
  // UpdateCommandStates needs both the actions and the toolbar.
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  PlaceAtStart();
  state_timer_.setInterval(kStateIntervalMs);
  connect(&state_timer_, &QTimer::timeout, this, [this] { UpdateCommandStates(); });
  UpdateCommandStates();
}

CMainFrame::~CMainFrame() = default;

qlx::os::UiPrompt& CMainFrame::Prompt() const {
  return services_.prompt != nullptr ? *services_.prompt : qlx::os::ui_prompt();
}

// Makes the action as a child of the window, which then owns it, and files it under its id; a
// second action with the same id would take its place in actions_. With a null menu the action is
// only registered, and the caller must attach it somewhere.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const char* text, const char* prompt,
                                const std::function<void()>& run) {
  auto* action = new QAction(QString::fromUtf8(text), this);
  action->setData(id);
  action->setStatusTip(QString::fromUtf8(prompt));
  // The tool tip is the menu text without its mnemonic and ellipsis.
  QString tip = action->text();
  // "&Open..." becomes "Open" and "Sta&rt" becomes "Start".
  tip.remove(QLatin1Char('&')).remove(QStringLiteral("..."));
  action->setToolTip(tip);
  connect(action, &QAction::triggered, this, [this, run] { RunAndUpdate(run); });
  if (menu != nullptr) menu->addAction(action);
  actions_[id] = action;
  return action;
}

// The refresh also repairs check marks. Qt flips a checkable action before it reports the trigger,
// so choosing Start while the driver runs clears the mark although the command does nothing; the
// refresh sets it again.
void CMainFrame::RunAndUpdate(const std::function<void()>& run) {
  run();
  UpdateCommandStates();
}

void CMainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  AddCommand(file, ID_FILE_NEW, "&New", "Create a new document", [this] {
    files_->New();
  })->setShortcut(QKeySequence::New);
  AddCommand(file, ID_FILE_OPEN, "&Open...", "Open an existing document", [this] {
    files_->Open();
  })->setShortcut(QKeySequence::Open);
  AddCommand(file, ID_FILE_SAVE, "&Save", "Save the active document", [this] {
    files_->Save();
  })->setShortcut(QKeySequence::Save);
  AddCommand(file, ID_FILE_SAVE_AS, "Save &As...", "Save the active document with a new name",
             [this] { files_->SaveAs(); });
  file->addSeparator();
  // All slots are made once, with consecutive ids from ID_FILE_MRU_FILE1. UpdateCommandStates
  // later gives them their texts and hides the unused ones.
  for (size_t i = 0; i < RecentFileList::kMaxEntries; ++i) {
    AddCommand(file, ID_FILE_MRU_FILE1 + static_cast<int>(i), "Recent File", "Open this document",
               [this, i] { files_->OpenRecent(i); });
  }
  file->addSeparator();
  AddCommand(file, ID_APP_EXIT, "E&xit", "Quit the application", [this] { RequestClose(); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  AddCommand(view, ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar",
             [this] { tool_bar_->setVisible(!tool_bar_->isVisible()); });
  AddCommand(view, ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar",
             [this] { statusBar()->setVisible(!statusBar()->isVisible()); });
  view->addSeparator();
  for (const LevelCommand& level : kLevelCommands) {
    AddCommand(view, level.id, level.text, level.prompt,
               [this, id = level.id] { ToggleLevel(id); });
  }

  QMenu* server = menuBar()->addMenu(QStringLiteral("&Server"));
  AddCommand(server, ID_DRIVER_START, "Sta&rt", "Start driver", [this] {
    // Start stays enabled while the driver runs, so this test is what keeps a second click from
    // starting it again.
    if (services_.server != nullptr && !services_.server->Running()) services_.server->Start();
  });
  AddCommand(server, ID_DRIVER_STOP, "Sto&p", "Stop driver", [this] {
    if (services_.server != nullptr && services_.server->Running()) services_.server->Stop();
  });
  AddCommand(server, ID_CLEAR_LOG, "&Clear Log", "Clear message log",
             [this] { services_.log->ClearLog(); });
  AddCommand(server, ID_SAVE_ON_HMX_EXIT, "SaveOn&HMXExit", "Save configuration file on HMX exit",
             [this] {
               if (services_.server != nullptr) {
                 services_.server->SetSaveOnHmxExit(!services_.server->SaveOnHmxExit());
               }
             });

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  AddCommand(help, ID_HELP_FINDER, "&Help Topics", "List Help topics", [this] {
    OpenHelpDocument();
  })->setShortcut(QKeySequence::HelpContents);
  help->addSeparator();
  AddCommand(help, ID_APP_ABOUT, "&About Server...",
             "Display program information, version number and copyright", [this] { ShowAbout(); });
  AddCommand(nullptr, ID_CONTEXT_HELP, "Help",
             "Display help for clicked on buttons, menus and windows",
             [this] { OpenHelpDocument(); })
      ->setShortcut(QKeySequence::WhatsThis);
  addAction(actions_[ID_CONTEXT_HELP]);  // its shortcut works without a menu

  for (const int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_LOG_ERRORS, ID_LOG_WARNINGS,
                       ID_LOG_INFORMATION, ID_LOG_DEBUG1, ID_LOG_DEBUG2, ID_LOG_DEBUG3,
                       ID_DRIVER_START, ID_DRIVER_STOP, ID_SAVE_ON_HMX_EXIT}) {
    actions_[id]->setCheckable(true);
  }
  for (QMenu* menu : {file, view, server, help}) {
    // The signal comes before the menu is drawn, so the menu opens with fresh states.
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
  }
}

void CMainFrame::BuildToolBar() {
  tool_bar_ = addToolBar(QStringLiteral("Toolbar"));
  tool_bar_->setObjectName(QStringLiteral("Toolbar"));
  tool_bar_->setIconSize(QSize(16, 16));
  const QStyle* look = style();
  // Puts the menu's own action on the toolbar, so both share text, check mark and enabled state.
  // The id must already be registered: actions_[id] would otherwise insert a null pointer, which
  // is then used.
  const auto button = [&](int id, QStyle::StandardPixmap image) {
    actions_[id]->setIcon(look->standardIcon(image));
    tool_bar_->addAction(actions_[id]);
  };
  button(ID_FILE_NEW, QStyle::SP_FileIcon);
  button(ID_FILE_OPEN, QStyle::SP_DialogOpenButton);
  button(ID_FILE_SAVE, QStyle::SP_DialogSaveButton);
  tool_bar_->addSeparator();
  button(ID_DRIVER_START, QStyle::SP_MediaPlay);
  button(ID_DRIVER_STOP, QStyle::SP_MediaStop);
  tool_bar_->addSeparator();
  button(ID_CLEAR_LOG, QStyle::SP_DialogResetButton);
  tool_bar_->addSeparator();
  button(ID_APP_ABOUT, QStyle::SP_MessageBoxInformation);
  button(ID_CONTEXT_HELP, QStyle::SP_TitleBarContextHelpButton);
}

void CMainFrame::BuildStatusBar() {
  // The message pane: "Ready", covered by a command's prompt while the pointer is on it.
  statusBar()->addWidget(new QLabel(QStringLiteral("Ready"), this), 1);
}

// Centres the window across the screen, with its middle a third of the way down. On a 1920 x 1080
// screen at the origin, x is 960 - 235 = 725 and y is 360 - 125 = 235. Without a screen only the
// size is set.
void CMainFrame::PlaceAtStart() {
  resize(kWidth, kHeight);
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  move(area.x() + area.width() / 2 - kWidth / 2, area.y() + area.height() / 3 - kHeight / 2);
}

// An id that is not in the table changes nothing.
void CMainFrame::ToggleLevel(int id) {
  for (const LevelCommand& level : kLevelCommands) {
    if (level.id == id) services_.log->toggle_setting(level.setting);
  }
}

// Can be run at any time after construction without setting off a command: setChecked does not
// emit triggered, the only action signal AddCommand connects.
void CMainFrame::UpdateCommandStates() {
  for (const LevelCommand& level : kLevelCommands) {
    actions_[level.id]->setChecked(services_.log->setting(level.setting) != 0);
  }
  ServerControl* server = services_.server;
  const bool running = server != nullptr && server->Running();
  actions_[ID_DRIVER_START]->setChecked(running);
  // Stop is marked whenever the driver is not running, and so also when there is no server.
  actions_[ID_DRIVER_STOP]->setChecked(!running);
  actions_[ID_SAVE_ON_HMX_EXIT]->setChecked(server != nullptr && server->SaveOnHmxExit());
  actions_[ID_APP_EXIT]->setEnabled(server == nullptr || server->CanShutdown());
  // isHidden tells whether the bar itself was hidden. isVisible would be false for both bars while
  // the whole window is hidden, and the marks would be lost.
  actions_[ID_VIEW_TOOLBAR]->setChecked(!tool_bar_->isHidden());
  actions_[ID_VIEW_STATUS_BAR]->setChecked(!statusBar()->isHidden());

  // The recent files; without any, one disabled placeholder.
  const std::vector<std::string> none;
  const std::vector<std::string>& recent =
      services_.recent != nullptr ? services_.recent->Entries() : none;
  // With two entries the first two slots show and the rest are hidden; entries beyond kMaxEntries
  // are not shown.
  for (size_t i = 0; i < RecentFileList::kMaxEntries; ++i) {
    QAction* action = actions_[ID_FILE_MRU_FILE1 + static_cast<int>(i)];
    if (i < recent.size()) {
      action->setText(recent_text(i, recent[i]));
      action->setEnabled(true);
      action->setVisible(true);
    } else {
      action->setText(QStringLiteral("Recent File"));
      action->setEnabled(false);
      action->setVisible(i == 0 && recent.empty());
    }
  }

  // The title is "/cfg/plant.qlx - QLXDrv" for a document with a path and "QLXDrv" alone for one
  // without.
  const std::string& path = services_.document->PathName();
  setWindowTitle(
      QString::fromStdString(path.empty() ? services_.caption : path + " - " + services_.caption));
}

QAction* CMainFrame::CommandAction(int id) const {
  // find is used because looking up an unknown id with [] would add an empty entry.
  const auto found = actions_.find(id);
  return found == actions_.end() ? nullptr : found->second;
}

// Only queues the request, which the event loop runs later on the window's thread. The answer
// tells whether it was queued, not whether the server will close.
bool CMainFrame::PostClose() {
  return QMetaObject::invokeMethod(
      this, [this] { RequestClose(); }, Qt::QueuedConnection);
}

// Hiding works even without a display. Showing also restores a minimized window and brings one
// that is already open to the front.
void CMainFrame::Show(bool show) {
  if (!show) {
    hide();
    return;
  }
  if (!services_.display) return;  // nowhere to show it, and nobody to answer its questions
  showNormal();
  raise();
  activateWindow();
}

bool CMainFrame::IsVisible() const {
  return isVisible();
}

// DecideClose does the asking and the logging; this method carries out its answer. Hiding the
// window counts as false, because the server goes on running.
bool CMainFrame::RequestClose() {
  ServerControl* server = services_.server;
  switch (DecideClose(server == nullptr || server->CanShutdown(), isVisible(), Prompt(),
                      services_.log)) {
    case CloseAction::kHide:
      Show(false);
      return false;
    case CloseAction::kDenied:
      return false;
    case CloseAction::kClose:
      break;
  }
  // Hiding stops the state timer through hideEvent before the program is told to quit.
  hide();
  // After Exit, RunAndUpdate still refreshes the states once this call has returned, so `quit`
  // must not destroy the window, the document or the log on the spot.
  if (services_.quit) {
    services_.quit();
  } else {
    QCoreApplication::quit();
  }
  return true;
}

// An accepted event would let Qt hide the window even when the close rules deny the request.
void CMainFrame::closeEvent(QCloseEvent* event) {
  // The program owns the window: a close only runs the close rules.
  event->ignore();
  RequestClose();
}

// Refreshes at once, since the timer's first tick comes only after a full interval and the states
// may have changed while the window was hidden.
void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  UpdateCommandStates();
  state_timer_.start();
}

void CMainFrame::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  state_timer_.stop();
}

// A `help` function replaces the whole step, including OpenHelp's checks of display, service and
// root. Otherwise the outcome can be dropped here, because OpenHelp has already logged a refusal.
void CMainFrame::OpenHelpDocument() {
  if (services_.help) {
    services_.help();
    return;
  }
  HelpContext context;
  context.document = services_.help_document;
  context.display = services_.display;
  context.service = services_.service;
  // The effective user counts, so a program started by another user but running with root's rights
  // is refused too.
  context.root = ::geteuid() == 0;
  OpenHelp(context, services_.log);
}

void CMainFrame::ShowAbout() {
  const std::string text =
      std::string(qlx::os::kProductName) + "\nVersion " + qlx::os::kProductVersion;
  // Goes through the same prompt as the close question, so a prompt given in the services receives
  // this box too.
  Prompt().message_box(text, std::string("About ") + qlx::os::kProductName,
                       MB_OK | MB_ICONINFORMATION);
}

}  // namespace qlx::server::window
