#pragma once
// Alarm texts for the SCADA host's alarm system. They go out only while the host's alarm
// library is loaded, which the automation object arranges while the host's poll stub is
// attached. Missing host libraries make alarm texts silently absent.
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/host_alarm_api.h"
#include "platform/os/library.h"

namespace qlx::server {

// Longest part of an alarm text sent after the prefix and " - ".
inline constexpr size_t kAlarmTextLength = 80;
// Size of the message buffer handed to the host, terminator included.
inline constexpr size_t kAlarmMessageSize = 136;

// The alarm library, its entry point and the node name, one set per process. One lock covers
// loading and unloading the libraries and every call into them.
class AlarmTextSender {
 public:
  AlarmTextSender() = default;
  AlarmTextSender(const AlarmTextSender&) = delete;
  AlarmTextSender& operator=(const AlarmTextSender&) = delete;

  // true loads "hmxalm.dll" (a library already loaded stays as it is); false frees it and
  // forgets its entry point.
  void load_library(bool load);
  bool library_loaded() const;

  // Sends prefix + " - " + the first 80 characters of text, with the local time and this
  // node's name. Does nothing without the alarm library, without the node-name library while
  // the node name is still unknown, when the node name cannot be read, or when the alarm
  // library lacks alm_send_text.
  void send(const char* text, const char* prefix);

 private:
  bool fetch_node_name();  // with mutex_ held

  mutable std::mutex mutex_;
  std::unique_ptr<os::Library> alarm_library_;
  AlmSendTextFunction send_text_ = nullptr;
  std::string node_name_;
};

// The message handed to the host: prefix, " - ", at most kAlarmTextLength characters of text,
// all within kAlarmMessageSize - 1 characters.
std::string alarm_message(const char* text, const char* prefix);

// The process's sender, which SendAlarmText and LoadAlarmLibrary use.
AlarmTextSender& alarm_text_sender();

}  // namespace qlx::server

void SendAlarmText(const char* text, const char* prefix);
void LoadAlarmLibrary(bool load);
