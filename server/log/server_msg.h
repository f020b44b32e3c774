#pragma once
// CServerMsg: the I/O server's one message log. Every part of the server writes its
// information, warnings, errors, fatal errors and debug traces through Log. Messages of the
// enabled levels become rows of the log (newest first, limited to DriverMaximumMessages rows,
// kept while a view is attached), chosen messages and all fatal ones are reported to the event
// log, and fatal ones are shown in a message box. Log may be called from any thread: it takes
// only the row lock, and the view is told of changes through a callback that never blocks.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_log_writer.h"
#include "platform/os/clock.h"
#include "platform/os/ui_prompt.h"

class CServerMsg {
 public:
  // Message levels; a row's image index is its level.
  static constexpr int kInformation = 0;
  static constexpr int kWarning = 1;
  static constexpr int kError = 2;
  static constexpr int kFatal = 3;
  static constexpr int kDebug1 = 4;
  static constexpr int kDebug2 = 5;
  static constexpr int kDebug3 = 6;
  static constexpr int kLevelCount = 7;

  struct LevelInfo {
    const char* name;
    uint16_t event_type;
    uint32_t event_id;  // reported when the caller gives none
    uint32_t icon;      // icon resource of the level's image
  };
  // The level table, indexed by level.
  static const std::array<LevelInfo, kLevelCount> kLevels;

  // The settings kept under DriverDefaults, in the order they are read and written.
  enum class Setting : int {
    LogErrors,
    LogWarnings,
    LogInfo,
    LogDebug1,
    LogDebug2,
    LogDebug3,
    DriverMaximumMessages,
  };
  static constexpr int kSettingCount = 7;
  static const char* setting_name(Setting setting);

  static constexpr uint32_t kDefaultMaximumMessages = 200;
  // Longest event text reported, in bytes.
  static constexpr size_t kMaxEventText = 255;
  // Size of the buffer for a message-table text.
  static constexpr uint32_t kMessageTextSize = 128;
  static constexpr const char* kFatalAdvice =
      "Please shutdown the server and use the Event Viewer to identify the problem.";

  // One row of the log. `sequence` grows by one with every row added, so a view can tell new
  // rows from those it already shows.
  struct Row {
    uint64_t sequence = 0;
    std::string text;
    int image = 0;  // the message level
    std::string date;
    std::string time;
  };

  // Told whenever the rows change. Called with the row lock held, from the logging thread:
  // it must not block and must not call back into the log (a window view posts a message to
  // its own thread and reads rows() there).
  class ViewSink {
   public:
    virtual ~ViewSink() = default;
    virtual void rows_changed() noexcept = 0;
  };

  struct Options {
    // Null: the log owns none and reports nothing.
    std::unique_ptr<CEventLogWriter> event_log_writer;
    // Null: the process's prompt (qlx::os::ui_prompt()).
    qlx::os::UiPrompt* prompt = nullptr;
    // Null: the system clock.
    const qlx::os::Clock* clock = nullptr;
    // Caption of the fatal message box.
    std::string caption = "QLXDrv";
  };

  // Reads the settings from the registry; the event-log writer is registered under the
  // driver acronym "QLX".
  CServerMsg();
  explicit CServerMsg(Options options);
  // Writes the settings back (save_settings) and deletes the event-log writer.
  ~CServerMsg();
  CServerMsg(const CServerMsg&) = delete;
  CServerMsg& operator=(const CServerMsg&) = delete;

  // `text` goes to the rows, `eventText` to the event log; `eventId` 0 means the level's
  // identifier. An empty text with an identifier takes the identifier's message-table text for
  // both; without such a text the message is dropped. Texts are never formats.
  void Log(int level, std::string_view text, bool reportToEventLog, uint32_t eventId,
           std::string_view eventText);

  // Logs the catalogue message `eventId` whose text ends in its one insert (%1), and reports it:
  // the row shows `lead` + `insert`; the event's one string is `insert`, so that a sink showing
  // the catalogue text puts it in place of the %1.
  void LogNumbered(int level, uint32_t eventId, std::string_view lead, std::string_view insert);

  // True when messages of `level` are shown (fatal ones always; other levels never).
  bool level_enabled(int level) const;

  uint32_t setting(Setting which) const;
  void set_setting(Setting which, uint32_t value);
  // Flips a level flag (nonzero becomes 0, 0 becomes 1); the menu's level commands.
  void toggle_setting(Setting which);

  // Reads the settings in order from HKLM DriverDefaults, stopping at the first value that
  // cannot be read. The constructor calls it.
  void load_settings();
  // Writes the settings in order; at the first failure stops and logs (and reports) the error.
  // Answers whether every value was written.
  bool save_settings();

  // Rows are kept only while a view is attached; attaching starts with none, detaching drops
  // them. The view must stay valid until detach_view returns.
  void attach_view(ViewSink* view);
  void detach_view();

  std::vector<Row> rows() const;  // newest first
  size_t row_count() const;

  // Removes every row, then logs "Message log cleared" at information level.
  void ClearLog();

  CEventLogWriter* event_log_writer() const { return writer_.get(); }
  // The clock the log takes its times from.
  const qlx::os::Clock& clock() const { return clock_; }

 private:
  void add_row(int level, std::string_view text);
  void report_event(int level, uint32_t eventId, std::string_view eventText);
  void date_time_texts(std::string* date, std::string* time) const;

  std::unique_ptr<CEventLogWriter> writer_;
  qlx::os::UiPrompt* prompt_;
  const qlx::os::Clock& clock_;
  std::string caption_;
  std::array<std::atomic<uint32_t>, kSettingCount> settings_;

  mutable std::mutex rows_mutex_;
  ViewSink* view_ = nullptr;
  std::deque<Row> rows_;
  uint64_t next_sequence_ = 1;
};
