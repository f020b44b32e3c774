#pragma once
// CEventLogWriter: registers an event source (opens this platform's event-log sink), loads the
// message catalogue named by the setting ErrorDll, turns message identifiers and failure codes into
// texts and reports events. Used from several threads at once without a lock of its own.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "platform/os/event_log_sink.h"
#include "platform/os/message_catalogue.h"

class CEventLogWriter {
 public:
  static constexpr size_t kMaxStrings = 100;

  // Registers `source` (the driver acronym) with the process's event-log sink and loads the
  // catalogue named by ErrorDll under HKLM "Software\Kelvrad\Drivers\<source>" ("VevErr.dll" when
  // the value cannot be read; no catalogue when the key cannot be opened).
  explicit CEventLogWriter(const char* source);
  // The same with the given sink (null: no event source), for tests.
  CEventLogWriter(const char* source, std::unique_ptr<qlx::os::EventLogSink> sink);
  ~CEventLogWriter();
  CEventLogWriter(const CEventLogWriter&) = delete;
  CEventLogWriter& operator=(const CEventLogWriter&) = delete;

  // The text of message `id` without its inserts filled: from the catalogue, else the system's
  // texts; trailing CR/LF cut, copied to `buffer` cut to size - 1 bytes and terminated. 0, or the
  // error (ERROR_MR_MID_NOT_FOUND, ...) with `buffer` unchanged.
  uint32_t GetMessageText(uint32_t id, char* buffer, uint32_t size);

  // Reports an event of `type` with identifier `eventId`, category 0, the strings up to the first
  // null (at most 100) and `rawSize` bytes of `raw`. 0 on success or when there is no event
  // source; else the sink's error.
  uint32_t Report(uint32_t eventId, uint16_t type, uint32_t rawSize, const void* raw,
                  std::initializer_list<const char*> strings);
  uint32_t Report(uint32_t eventId, uint16_t type, uint32_t rawSize, const void* raw,
                  std::span<const char* const> strings);

  bool HasEventSource() const { return sink_ != nullptr; }
  bool HasMessageLibrary() const { return catalogue_ != nullptr; }

 private:
  void LoadMessageLibrary();

  std::string source_;
  std::unique_ptr<qlx::os::EventLogSink> sink_;
  std::unique_ptr<qlx::os::MessageCatalogue> catalogue_;
};
