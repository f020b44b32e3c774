#pragma once
// Event-log sinks: where the product's event reports go on this platform.
//   QLX_EVENTLOG=<file>: one JSON line per event appended to the file (tests, diagnostics):
//     {"source":"QLX","type":1,"id":3238264834,"category":0,"strings":["text"],"raw":"0a1b"}
//     (id in decimal, raw data as lower-case hex; each line written with one append).
//   else the systemd journal when its socket exists: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER=<source>,
//     QLX_EVENT_ID (0x%08X), QLX_EVENT_TYPE, QLX_EVENT_CATEGORY, one QLX_EVENT_STRING per string
//     and QLX_EVENT_RAW (hex) when there is raw data;
//   else syslog.
// Every sink may be used from several threads at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr uint16_t EVENTLOG_SUCCESS = 0x0000;
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr uint16_t EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr uint16_t EVENTLOG_AUDIT_FAILURE = 0x0010;

namespace qlx::os {

struct EventReport {
  std::string source;
  uint16_t type = EVENTLOG_INFORMATION_TYPE;
  uint32_t event_id = 0;
  uint16_t category = 0;
  std::vector<std::string> strings;
  std::vector<uint8_t> raw;
  // Readable text of the event (the catalogue text of event_id with the strings inserted);
  // when empty, sinks that show a message use the strings joined by line feeds.
  std::string message;
};

class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  // 0, or a Win32 error number when the event could not be written.
  virtual uint32_t report(const EventReport& event) = 0;
};

// The sink of this process: QLX_EVENTLOG file, journal or syslog (see above). Null when the
// QLX_EVENTLOG file cannot be opened for appending.
std::unique_ptr<EventLogSink> open_event_log_sink();

// A sink appending JSON lines to `path` (created with mode 0640 when missing); null when the file
// cannot be opened.
std::unique_ptr<EventLogSink> open_file_event_log_sink(const std::string& path);

// One JSON line (without the line feed) for an event, as the file sink writes it.
std::string event_report_json(const EventReport& event);

// The text a message-showing sink uses: `message`, or the strings joined by line feeds.
std::string event_display_text(const EventReport& event);

// The "NAME=value" fields the journal sink sends for an event.
std::vector<std::string> event_journal_fields(const EventReport& event);

// The line the syslog sink writes for an event: "<source>: [<id 0x%08X>] <display text>".
std::string event_syslog_text(const EventReport& event);

// Keeps every report in memory, for tests.
class MemoryEventLogSink : public EventLogSink {
 public:
  uint32_t report(const EventReport& event) override;
  std::vector<EventReport> reports() const;
  void set_result(uint32_t result);  // what report() answers from now on (0 by default)

 private:
  mutable std::mutex mutex_;
  std::vector<EventReport> reports_;
  uint32_t result_ = 0;
};

}  // namespace qlx::os
