/*
 * Test support that finds its Recorder through the hEvent field of the OVERLAPPED, so a test must
 * point hEvent at one before it starts a transfer. The log callback receives only a text, so its
 * entries go to one process-wide list, guarded by LogMutex and kept from test to test until
 * ClearLog empties it.
 */
#pragma once
// Records what a CTcpIp hands to its completion routine and its log callback.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcpip/tcpip.h"

namespace qlx::tcpip::testing {

struct Completion {
  uint32_t error = 0;
  uint32_t bytes = 0;
  std::vector<uint8_t> data;
  std::thread::id thread;
};

struct Recorder {
  std::vector<Completion> completions;
  uint8_t buffer[1460] = {};
  CTcpIp* delete_on_completion = nullptr;  // deleted inside the routine when set
};

inline void RecordCompletion(uint32_t error, uint32_t bytes, OVERLAPPED* overlapped,
                             uint32_t /*flags*/) {
  auto* recorder = static_cast<Recorder*>(overlapped->hEvent);
  // A count above the buffer size keeps no data rather than a cut piece: 1460 copies it all, 1461
  // leaves data empty while bytes still reads 1461.
  const uint32_t kept = bytes <= sizeof recorder->buffer ? bytes : 0;
  recorder->completions.push_back(
      Completion{error, bytes, std::vector<uint8_t>(recorder->buffer, recorder->buffer + kept),
                 std::this_thread::get_id()});
  if (recorder->delete_on_completion != nullptr) {
    CTcpIp* transport = recorder->delete_on_completion;
    // Cleared before the delete, so a completion raised from the destructor does not delete the
    // object twice.
    recorder->delete_on_completion = nullptr;
    delete transport;
  }
}

inline std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::vector<std::string>& LogTexts() {
  static std::vector<std::string> texts;
  return texts;
}
inline void RecordLog(const char* text) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogTexts().emplace_back(text);
}
inline void ClearLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogTexts().clear();
}
// True when some logged text contains part.
inline bool LogContains(const std::string& part) {
  std::lock_guard<std::mutex> lock(LogMutex());
  for (const std::string& text : LogTexts()) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qlx::tcpip::testing
