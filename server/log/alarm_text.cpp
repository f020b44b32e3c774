/*
 * Builds alarm messages and hands them to the host's alarm library, whose handle, entry point and
 * node name sit in one object behind one mutex. Nothing is sent until load_library(true) has
 * succeeded. A send then fetches the node name if it is still empty, resolves the entry point if
 * it is still null, and makes the call; both results are kept for later sends.
 */
#include "server/log/alarm_text.h"

#include <cstring>

#include "platform/os/time_convert.h"

namespace qlx::server {

std::string alarm_message(const char* text, const char* prefix) {
  std::string message = prefix != nullptr ? prefix : "";
  message += " - ";
  if (text != nullptr) message.append(text, strnlen(text, kAlarmTextLength));
  // A prefix of 200 characters with the text "text" gives 207; the cut to 135 leaves room for the
  // terminator in the buffer that send copies into.
  if (message.size() > kAlarmMessageSize - 1) message.resize(kAlarmMessageSize - 1);
  return message;
}

void AlarmTextSender::load_library(bool load) {
  std::lock_guard lock(mutex_);
  if (load) {
    if (alarm_library_ == nullptr) alarm_library_ = os::Library::open(kAlarmLibrarySetting);
  } else {
    // The entry point lies inside the library, so it is forgotten before the library is freed; the
    // first send after a reload resolves it again.
    send_text_ = nullptr;
    alarm_library_.reset();
  }
}

bool AlarmTextSender::library_loaded() const {
  std::lock_guard lock(mutex_);
  return alarm_library_ != nullptr;
}

// A true answer may leave node_name_ empty, and then the next send asks again.
bool AlarmTextSender::fetch_node_name() {
  // The node-name library is loaded only for the call and freed on every path.
  const std::unique_ptr<os::Library> node_library = os::Library::open(kNodeLibrarySetting);
  if (node_library == nullptr) return false;
  const auto get_name =
      reinterpret_cast<NohGetMynameFunction>(node_library->symbol(kNohGetMynameName));
  if (get_name == nullptr) return true;  // go on with an empty node name
  char name[kHostNodeNameSize] = {};
  int16_t status = 0;
  get_name(&status, name);
  if (status != 0) return false;
  node_name_.assign(name, strnlen(name, sizeof name));
  return true;
}

void AlarmTextSender::send(const char* text, const char* prefix) {
  std::lock_guard lock(mutex_);
  if (alarm_library_ == nullptr) return;

  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Hundredths of a second come first: 987 ms gives 98.
  const uint16_t time_record[kHostTimeRecordWords] = {static_cast<uint16_t>(now.wMilliseconds / 10),
                                                      now.wSecond,
                                                      now.wMinute,
                                                      now.wHour,
                                                      now.wDay,
                                                      now.wMonth,
                                                      now.wYear,
                                                      now.wDayOfWeek};

  char message[kAlarmMessageSize] = {};
  const std::string built = alarm_message(text, prefix);
  std::memcpy(message, built.c_str(), built.size() + 1);

  if (node_name_.empty() && !fetch_node_name()) return;

  if (send_text_ == nullptr) {
    send_text_ = reinterpret_cast<AlmSendTextFunction>(alarm_library_->symbol(kAlmSendTextName));
    if (send_text_ == nullptr) return;
  }
  send_text_(message, 1, node_name_.c_str(), time_record, 1, 0, 0);
}

AlarmTextSender& alarm_text_sender() {
  static AlarmTextSender sender;
  return sender;
}

}  // namespace qlx::server

void SendAlarmText(const char* text, const char* prefix) {
  qlx::server::alarm_text_sender().send(text, prefix);
}

void LoadAlarmLibrary(bool load) {
  qlx::server::alarm_text_sender().load_library(load);
}
