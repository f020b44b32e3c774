#pragma once
// The poll stub's work: it starts and stops the I/O server on the commands the SCADA host
// writes into the shared record, and reports the server's state there, until the host writes
// the end command. The stub changes the command word only by compare-and-swap, so a command
// that the host writes meanwhile is kept.
#include <functional>

#include "platform/host/ioc_shared_state.h"
#include "pollstub/poll_server.h"

namespace qlx::pollstub {

// Pause between looks at the command word, and before a restart is considered (ms).
inline constexpr int kCommandStepMs = 500;
inline constexpr int kRestartPauseMs = 100;

class PollStub {
 public:
  // `wait` pauses for the given milliseconds (tests make it act instead).
  PollStub(host::IocRecord record, PollServer& server, std::function<void(int)> wait)
      : record_(record), server_(server), wait_(std::move(wait)) {}

  // Runs until the command word is the end command; then detaches from the server and writes
  // the ended state. `server` must be attached.
  void run();

 private:
  bool server_running();
  HRESULT call(HRESULT (PollServer::*method)());
  void start_server();
  void stop_server();
  void running_phase();

  host::IocRecord record_;
  PollServer& server_;
  std::function<void(int)> wait_;
};

}  // namespace qlx::pollstub
