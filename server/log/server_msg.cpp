/*
 * Takes messages from any thread, filters them by level and passes them on to up to three places:
 * the rows of an attached view, the event log and, for fatal ones, a message box. Log is the one
 * way in; ClearLog, LogNumbered and a failed save_settings go through it too. The level flags and
 * the row limit are atomics, read without a lock, while the rows, the view pointer and the
 * sequence counter share the row mutex. Settings are loaded on construction and saved on
 * destruction.
 */
#include "server/log/server_msg.h"

#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/os/locale_format.h"
#include "platform/os/time_convert.h"
#include "platform/os/version.h"

namespace {

constexpr const char* kSettingNames[CServerMsg::kSettingCount] = {
    "LogErrors", "LogWarnings",          "LogInfo", "LogDebug1", "LogDebug2",
    "LogDebug3", "DriverMaximumMessages"};

// Same order as kSettingNames and the Setting enum, since one index serves all three.
constexpr uint32_t kSettingDefaults[CServerMsg::kSettingCount] = {
    1, 1, 0, 0, 0, 0, CServerMsg::kDefaultMaximumMessages};

constexpr const char* kWriteErrorText = "Error writing to system registry:  ServerMsg";
constexpr const char* kClearedText = "Message log cleared";
constexpr const char* kInvalidDateTime = "Invalid DateTime";

// The first `limit` bytes of text, not splitting a UTF-8 sequence.
std::string cut_text(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte dropped; while it is a continuation byte, the cut moves back. With
  // a limit of 255 and a two-byte character at offsets 254 and 255, end becomes 254 and the whole
  // character goes.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

CServerMsg::Options default_options() {
  CServerMsg::Options options;
  options.event_log_writer = std::make_unique<CEventLogWriter>(qlx::os::kInternalName);
  return options;
}

}  // namespace

// The entries must stay in the order of the level constants, because report_event indexes the
// table by level.
const std::array<CServerMsg::LevelInfo, CServerMsg::kLevelCount> CServerMsg::kLevels = {{
    {"information", EVENTLOG_INFORMATION_TYPE, 0x41040000u, 139},
    {"warning", EVENTLOG_WARNING_TYPE, 0x81040001u, 140},
    {"error", EVENTLOG_ERROR_TYPE, 0xC1040002u, 138},
    {"fatal", EVENTLOG_ERROR_TYPE, 0xC1040003u, 144},
    {"debug 1", EVENTLOG_INFORMATION_TYPE, 0x41040004u, 143},
    {"debug 2", EVENTLOG_INFORMATION_TYPE, 0x41040005u, 142},
    {"debug 3", EVENTLOG_INFORMATION_TYPE, 0x41040006u, 141},
}};

const char* CServerMsg::setting_name(Setting setting) {
  return kSettingNames[static_cast<int>(setting)];
}

CServerMsg::CServerMsg() : CServerMsg(default_options()) {}

CServerMsg::CServerMsg(Options options)
    : writer_(std::move(options.event_log_writer)),
      prompt_(options.prompt),
      clock_(options.clock != nullptr ? *options.clock : qlx::os::system_clock()),
      caption_(std::move(options.caption)) {
  // Defaults go in first because load_settings may stop early and leaves the settings it did not
  // reach untouched.
  for (int i = 0; i < kSettingCount; ++i) settings_[i].store(kSettingDefaults[i]);
  load_settings();
}

CServerMsg::~CServerMsg() {
  // A failed save logs an error, which needs the writer, the clock and the rows; in the
  // destructor's body the members still exist.
  save_settings();
}

bool CServerMsg::level_enabled(int level) const {
  switch (level) {
    case kInformation:
      return setting(Setting::LogInfo) != 0;
    case kWarning:
      return setting(Setting::LogWarnings) != 0;
    case kError:
      return setting(Setting::LogErrors) != 0;
    case kFatal:
      return true;
    case kDebug1:
      return setting(Setting::LogDebug1) != 0;
    case kDebug2:
      return setting(Setting::LogDebug2) != 0;
    case kDebug3:
      return setting(Setting::LogDebug3) != 0;
    // Refusing unknown levels here also keeps report_event's index into kLevels in range, as Log
    // checks the level first.
    default:
      return false;
  }
}

uint32_t CServerMsg::setting(Setting which) const {
  return settings_[static_cast<int>(which)].load();
}

void CServerMsg::set_setting(Setting which, uint32_t value) {
  settings_[static_cast<int>(which)].store(value);
}

void CServerMsg::toggle_setting(Setting which) {
  std::atomic<uint32_t>& flag = settings_[static_cast<int>(which)];
  uint32_t value = flag.load();
  // A failed exchange reloads value, so the new flag is worked out again from what another thread
  // stored, and no toggle is lost.
  while (!flag.compare_exchange_weak(value, value != 0 ? 0u : 1u)) {
  }
}

void CServerMsg::Log(int level, std::string_view text, bool reportToEventLog, uint32_t eventId,
                     std::string_view eventText) {
  std::string catalogue_text;
  if (text.empty() && eventId != 0) {
    char buffer[kMessageTextSize] = {};
    if (writer_ == nullptr || writer_->GetMessageText(eventId, buffer, sizeof buffer) != 0) {
      return;  // an identifier without a text drops the message
    }
    // Both views now point into catalogue_text, which is declared at function scope so that it
    // outlives their last use below.
    catalogue_text = buffer;
    text = catalogue_text;
    eventText = catalogue_text;
  }
  if (!level_enabled(level)) return;

  add_row(level, text);
  if (reportToEventLog || level == kFatal) report_event(level, eventId, eventText);
  // add_row has released the row lock by now, so an open message box does not hold up other
  // threads that log.
  if (level == kFatal) {
    qlx::os::UiPrompt& prompt = prompt_ != nullptr ? *prompt_ : qlx::os::ui_prompt();
    prompt.message_box(std::string(text) + "\n" + kFatalAdvice, caption_, MB_OK);
  }
}

void CServerMsg::LogNumbered(int level, uint32_t eventId, std::string_view lead,
                             std::string_view insert) {
  std::string text(lead);
  text += insert;
  Log(level, text, true, eventId, insert);
}

void CServerMsg::date_time_texts(std::string* date, std::string* time) const {
  // The local time as an automation date, shown as the locale's date-time text split at its
  // first blank.
  const SYSTEMTIME local = qlx::os::local_time_now(clock_);
  DATE when = 0;
  SYSTEMTIME shown{};
  std::string text = kInvalidDateTime;
  if (SystemTimeToVariantTime(&local, &when) && VariantTimeToSystemTime(when, &shown)) {
    text = qlx::os::format_date_time_text(shown);
  }
  // Without a blank the whole text becomes the date and the time stays empty. The fallback text is
  // split as well, into "Invalid" and "DateTime".
  const size_t blank = text.find(' ');
  *date = text.substr(0, blank);
  *time = blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

void CServerMsg::add_row(int level, std::string_view text) {
  std::lock_guard lock(rows_mutex_);
  if (view_ == nullptr) return;  // no window yet: rows are not kept
  // The time is taken under the row lock, so rows are in time order and the C library's
  // time-zone state is never read by two loggers at once.
  std::string date;
  std::string time;
  date_time_texts(&date, &time);
  // At the limit the oldest rows go; with a limit of 0 one row remains.
  const uint32_t limit = setting(Setting::DriverMaximumMessages);
  while (!rows_.empty() && rows_.size() >= limit) rows_.pop_back();
  // With a limit of 200 and 200 rows held, the loop has removed one row before this one goes in.
  // If the limit was lowered meanwhile, the same loop removes the surplus here, not when the
  // setting changes.
  rows_.push_front(Row{next_sequence_++, std::string(text), level, date, time});
  view_->rows_changed();
}

void CServerMsg::report_event(int level, uint32_t eventId, std::string_view eventText) {
  if (writer_ == nullptr) return;
  const LevelInfo& info = kLevels[static_cast<size_t>(level)];
  const std::string text = cut_text(eventText, kMaxEventText);
  writer_->Report(eventId != 0 ? eventId : info.event_id, info.event_type, 0, nullptr,
                  {text.c_str()});
}

void CServerMsg::load_settings() {
  CRegistry registry;
  if (registry.OpenKey(kDriverDefaultsKey, "", KEY_READ) != ERROR_SUCCESS) return;
  for (int i = 0; i < kSettingCount; ++i) {
    uint32_t value = 0;
    // If the third value, LogInfo, cannot be read, the first two are already stored and the other
    // five keep what they had.
    if (registry.ReadValue(kSettingNames[i], &value) != ERROR_SUCCESS) break;
    settings_[i].store(value);
  }
}

bool CServerMsg::save_settings() {
  CRegistry registry;
  uint32_t result = registry.OpenKey(kDriverDefaultsKey, "", KEY_WRITE);
  for (int i = 0; i < kSettingCount && result == ERROR_SUCCESS; ++i) {
    result = registry.WriteValue(kSettingNames[i], settings_[i].load());
  }
  if (result == ERROR_SUCCESS) return true;
  // This goes through Log, so with LogErrors at 0 the failure is neither shown nor reported; only
  // the answer tells of it.
  Log(kError, kWriteErrorText, true, 0, kWriteErrorText);
  return false;
}

void CServerMsg::attach_view(ViewSink* view) {
  std::lock_guard lock(rows_mutex_);
  view_ = view;
  // Clearing under the same lock as the pointer change means a new view never finds rows of an
  // earlier one. The sequence counter is not reset.
  rows_.clear();
}

void CServerMsg::detach_view() {
  attach_view(nullptr);
}

std::vector<CServerMsg::Row> CServerMsg::rows() const {
  std::lock_guard lock(rows_mutex_);
  return std::vector<Row>(rows_.begin(), rows_.end());
}

size_t CServerMsg::row_count() const {
  std::lock_guard lock(rows_mutex_);
  return rows_.size();
}

void CServerMsg::ClearLog() {
  {
    // The lock must end with this block: Log below reaches add_row, which takes the same
    // non-recursive mutex and would deadlock.
    std::lock_guard lock(rows_mutex_);
    rows_.clear();
    if (view_ != nullptr) view_->rows_changed();
  }
  Log(kInformation, kClearedText, false, 0, kClearedText);
}
