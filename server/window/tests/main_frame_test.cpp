// The main window on Qt's offscreen platform: the log view (newest first, image = level), the
// commands with their ids, texts and check marks, Clear Log, the close rules, the File commands
// through the menu, and a screenshot with a few rows (server_window.png in the working folder).
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/ui_prompt.h"
#include "server/files/tests/files_fixture.h"
#include "server/window/command_ids.h"
#include "server/window/main_frame.h"
#include "server/window/recent_files.h"
#include "server/window/tests/qt_application.h"
#include "server/window/tests/window_fakes.h"

namespace qlx::server::window {
namespace {

// Builds a CMainFrame over fakes and drives it as a user would, by triggering its command actions,
// closing it and logging rows. The fixture owns the fake server, the scripted prompt and dialogs
// and the two counters, and lends the frame plain pointers to them and to the log and document of
// FilesTest. The window posts some of its work to itself, so a test acts, lets settle() run the
// event queue, and then compares the view, the actions and what the fakes recorded.
class MainFrameTest : public qlx::server::testing::FilesTest {
 protected:
  void SetUp() override {
    // Qt needs a QApplication before the first widget is made. The helper creates it once and
    // hands out the same one to every later test in the program.
    testing::OffscreenApplication();
    FilesTest::SetUp();
    // Information rows start switched off, so a test that expects one has to turn them on itself.
    log_->set_setting(CServerMsg::Setting::LogInfo, 0);
    MainFrameServices services;
    // These are borrowed pointers. The fixture stays the owner, so what they point to must outlive
    // frame_.
    services.log = log_.get();
    services.document = doc_.get();
    services.server = &server_;
    services.prompt = &prompt_;
    services.dialogs = &dialogs_;
    services.recent = &recent_;
    services.display = true;
    // Help and quit only count their calls, so a test can exercise Exit without ending the test
    // program.
    services.help = [this] { ++helps_; };
    services.quit = [this] { ++quits_; };
    // The trailing slash matters: the Open dialog's request is later compared with this exact
    // string.
    server_.folder = folder_.path() + "/";
    frame_ = std::make_unique<CMainFrame>(std::move(services));
  }
  void TearDown() override {
    // The frame goes first, while the log and document it points to still exist; the base
    // tear-down comes after it.
    frame_.reset();
    FilesTest::TearDown();
  }
  // Runs what the window posted to itself.
  static void settle() { QCoreApplication::processEvents(); }
  // Looks the action up by command id, fires it and runs the events it posted, so callers can
  // check results at once. The ASSERT leaves only this helper: on an unknown id the failure is
  // recorded and the calling test continues.
  void trigger(int id) {
    QAction* action = frame_->CommandAction(id);
    ASSERT_NE(action, nullptr) << id;
    action->trigger();
    settle();
  }
  // Reads the message column from top to bottom, so front() is the row at the top of the view.
  std::vector<std::string> shown_texts() const {
    std::vector<std::string> texts;
    const LogRowModel& rows = frame_->View().Rows();
    for (int row = 0; row < rows.rowCount(); ++row) {
      texts.push_back(rows.index(row, 0).data().toString().toStdString());
    }
    return texts;
  }

  testing::FakeServer server_;
  qlx::os::ScriptedUiPrompt prompt_;
  testing::ScriptedDialogs dialogs_;
  RecentFileList recent_;
  int helps_ = 0;
  int quits_ = 0;
  // Declared last and so destroyed first, which keeps the fakes alive for as long as the frame
  // holds their addresses.
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MainFrameTest, StartsHiddenAtItsSizeAndShowsOnlyWhereADisplayExists) {
  EXPECT_FALSE(frame_->IsVisible());
  EXPECT_EQ(frame_->size(), QSize(CMainFrame::kWidth, CMainFrame::kHeight));
  frame_->Show(true);
  EXPECT_TRUE(frame_->IsVisible());
  frame_->Show(false);
  EXPECT_FALSE(frame_->IsVisible());

  // Only the log, the document and the display flag are set here. The frame has to be
  // constructible without the other services, and Show(true) must then leave it hidden.
  MainFrameServices headless;
  headless.log = log_.get();
  headless.document = doc_.get();
  headless.display = false;
  // Without this reset the assignment would build the second frame while the first still existed,
  // with both working on the same log.
  frame_.reset();
  frame_ = std::make_unique<CMainFrame>(std::move(headless));
  frame_->Show(true);
  EXPECT_FALSE(frame_->IsVisible());
}

TEST_F(MainFrameTest, TheViewShowsRowsNewestFirstWithTheLevelAsImage) {
  const LogRowModel& rows = frame_->View().Rows();
  ASSERT_EQ(rows.columnCount(), 3);
  EXPECT_EQ(rows.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Message");
  EXPECT_EQ(rows.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");
  EXPECT_EQ(rows.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Time");
  for (int level = 0; level < CServerMsg::kLevelCount; ++level) {
    log_->set_setting(CServerMsg::Setting::LogInfo, 1);
    log_->set_setting(CServerMsg::Setting::LogDebug1, 1);
    log_->set_setting(CServerMsg::Setting::LogDebug2, 1);
    log_->set_setting(CServerMsg::Setting::LogDebug3, 1);
    if (level == CServerMsg::kFatal) continue;  // its box is another test's
    log_->Log(level, "level " + std::to_string(level), false, 0, "");
  }
  settle();
  // Seven levels are tried and the fatal one is skipped, which leaves six rows. Level 6 was logged
  // last and so stands on top.
  ASSERT_EQ(rows.rowCount(), 6);
  EXPECT_EQ(shown_texts().front(), "level 6");
  // The log hands out its rows newest first as well, so the same index names the same row in the
  // log and in the view.
  const std::vector<CServerMsg::Row> logged_rows = log_->rows();
  for (int row = 0; row < rows.rowCount(); ++row) {
    const int level = rows.index(row, 0).data(LogRowModel::kImageRole).toInt();
    EXPECT_EQ(rows.index(row, 0).data().toString(), QString("level %1").arg(level));
    // QIcon has no equality operator. Copies of one icon share a cache key, so equal keys show
    // that the row carries the icon of its level.
    EXPECT_EQ(rows.index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              rows.LevelIcon(level).cacheKey());
    const CServerMsg::Row& logged = logged_rows[static_cast<size_t>(row)];
    EXPECT_EQ(rows.index(row, 1).data().toString().toStdString(), logged.date);
    EXPECT_EQ(rows.index(row, 2).data().toString().toStdString(), logged.time);
  }
  // The seven level images differ from each other.
  for (int a = 0; a < CServerMsg::kLevelCount; ++a) {
    // Starting at a + 1 compares each pair of levels once, 21 pairs for seven levels, and never an
    // icon with itself.
    for (int b = a + 1; b < CServerMsg::kLevelCount; ++b) {
      // The rendered pixels are compared, because separate icons have different cache keys even
      // when they look the same.
      EXPECT_NE(rows.LevelIcon(a).pixmap(16, 16).toImage(),
                rows.LevelIcon(b).pixmap(16, 16).toImage());
    }
  }

  // At the row limit the oldest rows leave the bottom as new ones come at the top.
  log_->set_setting(CServerMsg::Setting::DriverMaximumMessages, 3);
  for (const char* text : {"a", "b"}) log_->Log(CServerMsg::kError, text, false, 0, "");
  settle();
  // Six rows were present when the limit became 3. After "a" and "b" only one older row still
  // fits, and that is the newest of them, "level 6".
  EXPECT_EQ(shown_texts(), (std::vector<std::string>{"b", "a", "level 6"}));
}

TEST_F(MainFrameTest, ClearLogEmptiesTheViewAndLogsThatWhenInformationIsShown) {
  // Both passes use the same log. With information off the cleared view stays empty; with it on,
  // the notice is the only row, which holds only if the clearing comes before the logging.
  for (const uint32_t info : {0u, 1u}) {
    log_->set_setting(CServerMsg::Setting::LogInfo, info);
    // An error row does not depend on the information flag, so both passes have something to
    // clear.
    log_->Log(CServerMsg::kError, "before", false, 0, "");
    settle();
    ASSERT_FALSE(shown_texts().empty());
    trigger(ID_CLEAR_LOG);
    EXPECT_EQ(shown_texts(), info != 0 ? std::vector<std::string>{"Message log cleared"}
                                       : std::vector<std::string>{});
  }
}

TEST_F(MainFrameTest, MenusHoldTheCommandsWithTheirTexts) {
  struct Entry {
    const char* menu;
    int id;
    const char* text;
    const char* prompt;
  };
  const Entry entries[] = {
      {"&File", ID_FILE_NEW, "&New", "Create a new document"},
      {"&File", ID_FILE_OPEN, "&Open...", "Open an existing document"},
      {"&File", ID_FILE_SAVE, "&Save", "Save the active document"},
      {"&File", ID_FILE_SAVE_AS, "Save &As...", "Save the active document with a new name"},
      {"&File", ID_APP_EXIT, "E&xit", "Quit the application"},
      {"&View", ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar"},
      {"&View", ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar"},
      {"&View", ID_LOG_ERRORS, "&Errors", "Log error messages to server window"},
      {"&View", ID_LOG_WARNINGS, "&Warnings", "Log warning messages to server window"},
      {"&View", ID_LOG_INFORMATION, "&Information", "Log information messages to server window"},
      {"&View", ID_LOG_DEBUG1, "Debug&1", "Log level one debug messages to server window"},
      {"&View", ID_LOG_DEBUG2, "Debug&2", "Log level two debug messages to server window"},
      {"&View", ID_LOG_DEBUG3, "Debug&3", "Log level three debug messages to server window"},
      {"&Server", ID_DRIVER_START, "Sta&rt", "Start driver"},
      {"&Server", ID_DRIVER_STOP, "Sto&p", "Stop driver"},
      {"&Server", ID_CLEAR_LOG, "&Clear Log", "Clear message log"},
      {"&Server", ID_SAVE_ON_HMX_EXIT, "SaveOn&HMXExit", "Save configuration file on HMX exit"},
      {"&Help", ID_HELP_FINDER, "&Help Topics", "List Help topics"},
      {"&Help", ID_APP_ABOUT, "&About Server...",
       "Display program information, version number and copyright"},
  };
  // Keyed by the menu title with its ampersand, exactly as the table above spells it.
  std::map<std::string, QMenu*> menus;
  for (QAction* item : frame_->menuBar()->actions()) {
    menus[item->text().toStdString()] = item->menu();
  }
  for (const Entry& e : entries) {
    QAction* action = frame_->CommandAction(e.id);
    ASSERT_NE(action, nullptr) << e.id;
    // Each action carries its command id as its data; the toolbar check below relies on this to
    // identify the buttons.
    EXPECT_EQ(action->data().toInt(), e.id);
    EXPECT_EQ(action->text().toStdString(), e.text);
    EXPECT_EQ(action->statusTip().toStdString(), e.prompt);
    // Looking up an unknown title inserts a null pointer, so a missing menu fails here instead of
    // being dereferenced on the next line.
    ASSERT_NE(menus[e.menu], nullptr) << e.menu;
    // The menu must hold the very action that CommandAction returns, so that one check mark or
    // enabled state serves both.
    EXPECT_TRUE(menus[e.menu]->actions().contains(action)) << e.text;
  }
  // The toolbar: New, Open, Save | Start, Stop | Clear Log | About, context help.
  std::vector<int> buttons;
  for (QAction* action : frame_->ToolBar().actions()) {
    // Separators become 0, so the comparison covers the grouping as well as the order of the
    // buttons.
    buttons.push_back(action->isSeparator() ? 0 : action->data().toInt());
  }
  EXPECT_EQ(buttons,
            (std::vector<int>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_DRIVER_START,
                              ID_DRIVER_STOP, 0, ID_CLEAR_LOG, 0, ID_APP_ABOUT, ID_CONTEXT_HELP}));
}

TEST_F(MainFrameTest, LevelCommandsToggleTheirFlagsAndCheckMarks) {
  const std::pair<int, CServerMsg::Setting> levels[] = {
      {ID_LOG_ERRORS, CServerMsg::Setting::LogErrors},
      {ID_LOG_WARNINGS, CServerMsg::Setting::LogWarnings},
      {ID_LOG_INFORMATION, CServerMsg::Setting::LogInfo},
      {ID_LOG_DEBUG1, CServerMsg::Setting::LogDebug1},
      {ID_LOG_DEBUG2, CServerMsg::Setting::LogDebug2},
      {ID_LOG_DEBUG3, CServerMsg::Setting::LogDebug3},
  };
  // Each command runs twice, which brings its check mark back to where it began. Information, for
  // example, starts off from SetUp, goes on with the first trigger and off with the second.
  for (const auto& [id, setting] : levels) {
    const bool before = log_->setting(setting) != 0;
    EXPECT_EQ(frame_->CommandAction(id)->isChecked(), before) << id;
    trigger(id);
    EXPECT_EQ(log_->setting(setting) != 0, !before) << id;
    EXPECT_EQ(frame_->CommandAction(id)->isChecked(), !before) << id;
    trigger(id);
    EXPECT_EQ(frame_->CommandAction(id)->isChecked(), before) << id;
  }
}

TEST_F(MainFrameTest, ServerCommandsFollowTheDriverAndTheFlag) {
  QAction* start = frame_->CommandAction(ID_DRIVER_START);
  QAction* stop = frame_->CommandAction(ID_DRIVER_STOP);
  EXPECT_FALSE(start->isChecked());
  EXPECT_TRUE(stop->isChecked());
  trigger(ID_DRIVER_STOP);  // already stopped: nothing
  trigger(ID_DRIVER_START);
  trigger(ID_DRIVER_START);  // already running: nothing
  // Three commands have reached the server as a single Start. The fake counts every call it gets,
  // so it is the window that holds back the redundant ones.
  EXPECT_EQ(server_.starts, 1);
  EXPECT_EQ(server_.stops, 0);
  EXPECT_TRUE(start->isChecked());
  EXPECT_FALSE(stop->isChecked());
  trigger(ID_DRIVER_STOP);
  EXPECT_EQ(server_.stops, 1);
  EXPECT_TRUE(stop->isChecked());

  // A change made elsewhere (a client started the driver) shows when the states are updated.
  server_.running = true;
  frame_->UpdateCommandStates();
  EXPECT_TRUE(start->isChecked());

  QAction* save = frame_->CommandAction(ID_SAVE_ON_HMX_EXIT);
  // The fake starts with save_on_exit true, so one trigger must clear both the flag and the check
  // mark.
  EXPECT_TRUE(save->isChecked());
  trigger(ID_SAVE_ON_HMX_EXIT);
  EXPECT_FALSE(server_.save_on_exit);
  EXPECT_FALSE(save->isChecked());

  // Exit is offered only while the server may shut down.
  EXPECT_TRUE(frame_->CommandAction(ID_APP_EXIT)->isEnabled());
  server_.may_shut_down = false;
  frame_->UpdateCommandStates();
  EXPECT_FALSE(frame_->CommandAction(ID_APP_EXIT)->isEnabled());

  // The bars' commands show and hide them, checked while shown.
  frame_->Show(true);
  for (const int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
    EXPECT_TRUE(frame_->CommandAction(id)->isChecked()) << id;
    trigger(id);
    EXPECT_FALSE(frame_->CommandAction(id)->isChecked()) << id;
  }
  // isHidden() tells the bar's own state, while isVisible() would also be false if merely the
  // window around it were hidden.
  EXPECT_TRUE(frame_->ToolBar().isHidden());
  EXPECT_TRUE(frame_->statusBar()->isHidden());
}

// Each case posts a close and checks four results: quit, visibility, question and log. If the
// server may shut down, the close quits without asking. If not, a hidden window logs a denial,
// while a visible one asks: Yes quits, No just hides the window, and Cancel keeps it open and logs
// the denial.
TEST_F(MainFrameTest, CloseRules) {
  struct Case {
    bool may_shut_down;
    bool visible;
    int answer;  // 0: not asked
    bool quits;
    bool visible_after;
    bool denied_logged;
  };
  const Case cases[] = {
      {true, false, 0, true, false, false},     {true, true, 0, true, false, false},
      {false, false, 0, false, false, true},    {false, true, IDYES, true, false, false},
      {false, true, IDNO, false, false, false}, {false, true, IDCANCEL, false, true, true},
  };
  log_->set_setting(CServerMsg::Setting::LogInfo, 1);
  for (const Case& c : cases) {
    server_.may_shut_down = c.may_shut_down;
    frame_->Show(c.visible);
    // The prompt record and the quit counter keep growing over the cases, so each case compares
    // differences from its own starting values.
    const size_t prompts = prompt_.prompts().size();
    // An answer is queued only where a question is expected, so none is left over for a later
    // case.
    if (c.answer != 0) prompt_.add_answer(c.answer);
    const int quits = quits_;
    const uint64_t mark = log_mark();
    ASSERT_TRUE(frame_->PostClose());
    // PostClose only queues the close. Nothing may have quit before settle() runs the events.
    EXPECT_EQ(quits_, quits) << "posted, not run yet";
    settle();
    // Names the failing case from its inputs; the first one reads "10 answer 0".
    const std::string trace = std::to_string(c.may_shut_down) + std::to_string(c.visible) +
                              " answer " + std::to_string(c.answer);
    EXPECT_EQ(quits_ - quits, c.quits ? 1 : 0) << trace;
    EXPECT_EQ(frame_->IsVisible(), c.visible_after) << trace;
    EXPECT_EQ(prompt_.prompts().size() - prompts, c.answer != 0 ? 1u : 0u) << trace;
    if (c.answer != 0) {
      EXPECT_EQ(prompt_.prompts().back().text, CMainFrame::kShutdownQuestion);
      EXPECT_EQ(prompt_.prompts().back().flags, MB_YESNOCANCEL | MB_ICONQUESTION);
    }
    EXPECT_EQ(logged_since(mark), c.denied_logged ? "Shutdown request denied" : "") << trace;
  }
  // The window's own close button and Exit follow the same rules.
  server_.may_shut_down = true;
  frame_->Show(true);
  EXPECT_FALSE(frame_->close());  // the program, not Qt, ends the window
  // The last case left may_shut_down false, and a disabled action ignores trigger(), so the states
  // are refreshed before Exit is used.
  frame_->UpdateCommandStates();
  trigger(ID_APP_EXIT);
  // Three of the cases quit (the first, second and fourth), and the close button and Exit add one
  // each.
  EXPECT_EQ(quits_, 5);
}

TEST_F(MainFrameTest, FileCommandsRunFromTheMenuAndListRecentFiles) {
  frame_->Show(true);
  const std::string path = file("plant.qlx");
  // Each dialog takes one answer off the queue, so a script needs one entry for every dialog that
  // is to return a path.
  dialogs_.answers = {path};
  trigger(ID_FILE_SAVE_AS);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(frame_->windowTitle().toStdString(), path + " - QLXDrv");
  QAction* first = frame_->CommandAction(ID_FILE_MRU_FILE1);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->text().toStdString(), "&1 " + path);
  // The recent-file commands have consecutive ids. With a single file in the list, the second slot
  // stays hidden.
  EXPECT_FALSE(frame_->CommandAction(ID_FILE_MRU_FILE1 + 1)->isVisible());

  // New moves the document away from the saved path, so the recent-file command below has a
  // visible effect.
  trigger(ID_FILE_NEW);
  EXPECT_EQ(doc_->Title(), "Untitled.qlx");
  trigger(ID_FILE_MRU_FILE1);
  EXPECT_EQ(doc_->PathName(), path);

  // An empty optional stands for Cancel; only the folder that the dialog was asked to start in
  // matters here.
  dialogs_.answers = {std::nullopt};
  trigger(ID_FILE_OPEN);
  EXPECT_EQ(dialogs_.requests.back().folder, server_.folder);

  trigger(ID_HELP_FINDER);
  trigger(ID_CONTEXT_HELP);
  // Both help commands end in the same callback.
  EXPECT_EQ(helps_, 2);
  trigger(ID_APP_ABOUT);
  ASSERT_FALSE(prompt_.prompts().empty());
  EXPECT_EQ(prompt_.prompts().back().caption, "About QLXDrv I/O Server");
  EXPECT_EQ(prompt_.prompts().back().text, "QLXDrv I/O Server\nVersion 7.20.3");
}

TEST_F(MainFrameTest, ScreenshotWithAFewRows) {
  // SetUp switched information off, and two of the four rows below need it.
  log_->set_setting(CServerMsg::Setting::LogInfo, 1);
  log_->Log(CServerMsg::kInformation, "Server initialized", false, 0, "");
  log_->Log(CServerMsg::kInformation, "Configuration file /var/lib/qlx/config/plant.qlx loaded",
            false, 0, "");
  log_->Log(CServerMsg::kWarning, "Device Press: no answer, switching to the backup", false, 0, "");
  log_->Log(CServerMsg::kError, "Communications failed", false, 0, "");
  // This sets the path for the title alone; the test neither loads nor creates that file.
  doc_->SetPathName("/var/lib/qlx/config/plant.qlx");
  frame_->Show(true);
  // The rows reach the view through posted events, so these have to run before the picture is
  // taken.
  settle();
  const QPixmap shot = frame_->grab();
  // A pixmap counts device pixels, so the sizes agree at a device pixel ratio of 1.
  ASSERT_EQ(shot.size(), frame_->size());
  // Kept in the test's working folder (the build folder) for people to look at.
  const std::string name = std::filesystem::current_path() / "server_window.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(name), "PNG"));
  EXPECT_GT(std::filesystem::file_size(name), 0u);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "/var/lib/qlx/config/plant.qlx - QLXDrv");
}

}  // namespace
}  // namespace qlx::server::window
