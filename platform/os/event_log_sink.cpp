/*
 * Delivers event reports to a file, the systemd journal or syslog, or keeps them in memory. The
 * opening function picks one destination from the environment and the journal's socket, and
 * callers then use it through the common interface. Free functions turn a report into each
 * destination's text without touching shared state, so the sinks only have to send the result.
 * Failures come back as Win32 error numbers.
 */
#include "platform/os/event_log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/os/object_names.h"
#include "platform/os/win_error.h"

namespace qlx::os {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// Appends the text as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so the
// output is valid UTF-8 only if the input is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Unsigned, because with a signed char UTF-8 bytes would be negative and pass for control
    // characters below 0x20.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Audit failures rank with errors and successes with notices; information and unknown types fall
// to LOG_INFO.
int syslog_priority(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    default:
      return LOG_INFO;
  }
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string hex_id(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

// Owns the descriptor it is given and closes it on destruction.
class FileEventLogSink : public EventLogSink {
 public:
  explicit FileEventLogSink(int fd) : fd_(fd) {}
  ~FileEventLogSink() override { ::close(fd_); }
  FileEventLogSink(const FileEventLogSink&) = delete;
  FileEventLogSink& operator=(const FileEventLogSink&) = delete;

  uint32_t report(const EventReport& event) override {
    std::string line = event_report_json(event);
    line += '\n';
    // One write on an O_APPEND descriptor: lines of concurrent writers never interleave.
    ssize_t written;
    // A write interrupted before any byte was written is repeated whole, which cannot duplicate
    // part of a line.
    do {
      written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      return win32_error_from_errno(errno, ERROR_WRITE_FAULT);
    }
    // A short write is reported as a fault and not continued, since the rest would be a separate
    // append that another writer's line could precede.
    return static_cast<size_t>(written) == line.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
  }

 private:
  int fd_;
};

class JournalEventLogSink : public EventLogSink {
 public:
  uint32_t report(const EventReport& event) override {
    // Fields are passed as whole "NAME=value" items, never through a format.
    std::vector<std::string> fields = event_journal_fields(event);
    // The items point into the strings of fields, which must stay alive and unchanged until the
    // send returns.
    std::vector<iovec> items(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      items[i].iov_base = fields[i].data();
      items[i].iov_len = fields[i].size();
    }
    int result = sd_journal_sendv(items.data(), static_cast<int>(items.size()));
    // The journal call returns a negative errno value instead of setting errno, hence the
    // negation.
    return result < 0 ? win32_error_from_errno(-result, ERROR_WRITE_FAULT) : ERROR_SUCCESS;
  }
};

class SyslogEventLogSink : public EventLogSink {
 public:
  // The text goes through "%s", so percent signs in an event are not taken as conversions.
  // syslog() returns nothing, so success is reported in every case.
  uint32_t report(const EventReport& event) override {
    ::syslog(LOG_USER | syslog_priority(event.type), "%s", event_syslog_text(event).c_str());
    return ERROR_SUCCESS;
  }
};

bool journal_available() {
  struct stat info {};
  // The path must be a socket; a plain file left there does not count as a journal.
  return ::stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

std::string event_report_json(const EventReport& event) {
  std::string out = "{\"source\":";
  append_json_string(out, event.source);
  out += ",\"type\":" + std::to_string(event.type);
  out += ",\"id\":" + std::to_string(event.event_id);
  out += ",\"category\":" + std::to_string(event.category);
  out += ",\"strings\":[";
  for (size_t i = 0; i < event.strings.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    append_json_string(out, event.strings[i]);
  }
  // Without raw data the member stays, as an empty string, so each line has the same members.
  out += "],\"raw\":\"" + hex_bytes(event.raw) + "\"}";
  return out;
}

std::string event_display_text(const EventReport& event) {
  if (!event.message.empty()) {
    return event.message;
  }
  std::string text;
  for (size_t i = 0; i < event.strings.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += event.strings[i];
  }
  return text;
}

std::vector<std::string> event_journal_fields(const EventReport& event) {
  std::vector<std::string> fields;
  // Six fixed fields, the strings and an optional raw field fit without reallocation.
  fields.reserve(8 + event.strings.size());
  fields.push_back("MESSAGE=" + event_display_text(event));
  fields.push_back("PRIORITY=" + std::to_string(syslog_priority(event.type)));
  fields.push_back("SYSLOG_IDENTIFIER=" + event.source);
  fields.push_back("QLX_EVENT_ID=" + hex_id(event.event_id));
  fields.push_back("QLX_EVENT_TYPE=" + std::to_string(event.type));
  fields.push_back("QLX_EVENT_CATEGORY=" + std::to_string(event.category));
  for (const std::string& text : event.strings) {
    // The journal accepts a field name more than once, so each string keeps its own entry.
    fields.push_back("QLX_EVENT_STRING=" + text);
  }
  if (!event.raw.empty()) {
    fields.push_back("QLX_EVENT_RAW=" + hex_bytes(event.raw));
  }
  return fields;
}

std::string event_syslog_text(const EventReport& event) {
  return event.source + ": [" + hex_id(event.event_id) + "] " + event_display_text(event);
}

std::unique_ptr<EventLogSink> open_file_event_log_sink(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<FileEventLogSink>(fd);
}

std::unique_ptr<EventLogSink> open_event_log_sink() {
  const char* file = std::getenv("QLX_EVENTLOG");
  // An empty variable counts as unset. When a file is named but cannot be opened, the null result
  // is returned without falling back to the journal or syslog.
  if (file != nullptr && file[0] != '\0') {
    return open_file_event_log_sink(file);
  }
  if (journal_available()) {
    return std::make_unique<JournalEventLogSink>();
  }
  return std::make_unique<SyslogEventLogSink>();
}

uint32_t MemoryEventLogSink::report(const EventReport& event) {
  std::lock_guard lock(mutex_);
  // With an error set by set_result(), the report is refused and not stored, as with a sink that
  // failed to write.
  if (result_ == ERROR_SUCCESS) {
    reports_.push_back(event);
  }
  return result_;
}

std::vector<EventReport> MemoryEventLogSink::reports() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller can read it while other threads go on
  // reporting.
  return reports_;
}

void MemoryEventLogSink::set_result(uint32_t result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

}  // namespace qlx::os
