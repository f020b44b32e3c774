#include "pollstub/poll_stub.h"

#include "platform/com/server_gone.h"

namespace qlx::pollstub {

using namespace qlx::host;
using qlx::com::is_server_gone;

bool PollStub::server_running() {
  int16_t running = 0;
  HRESULT hr = server_.get_running(&running);
  if (is_server_gone(hr) && SUCCEEDED(server_.attach())) hr = server_.get_running(&running);
  return SUCCEEDED(hr) && running != 0;
}

HRESULT PollStub::call(HRESULT (PollServer::*method)()) {
  const HRESULT hr = (server_.*method)();
  if (is_server_gone(hr) && SUCCEEDED(server_.attach())) return (server_.*method)();
  return hr;
}

void PollStub::start_server() {
  record_.set_state(SUCCEEDED(call(&PollServer::start)) ? kIocStateStarted : kIocStateStopped);
}

void PollStub::stop_server() {
  record_.set_state(SUCCEEDED(call(&PollServer::stop)) ? kIocStateStopped : kIocStateStarted);
}

void PollStub::running_phase() {
  if (record_.command() == kIocCommandStop) {
    stop_server();
    return;
  }
  for (;;) {
    uint16_t seen = record_.command();
    if (seen == kIocCommandStop || seen == kIocCommandEnd) break;
    wait_(kCommandStepMs);
    seen = record_.command();
    if (seen == kIocCommandStop || seen == kIocCommandEnd) break;
    if (!server_running()) {
      // Stopped by itself (or from elsewhere): reported without a Stop call. A command the
      // host wrote meanwhile stays.
      record_.replace_command(seen, kIocCommandStop);
      record_.set_state(kIocStateStopped);
      return;
    }
  }
  stop_server();
}

void PollStub::run() {
  for (;;) {
    // One look decides both the end and what a report may replace: a command read twice could
    // be the end the second time and then be overwritten.
    const uint16_t seen = record_.command();
    if (seen == kIocCommandEnd) break;
    bool start = true;
    if (server_running()) {
      record_.replace_command(seen, kIocCommandStart);
      record_.set_state(kIocStateStarted);
      start = false;
    } else if (seen != kIocCommandStart) {
      wait_(kCommandStepMs);
      continue;
    }
    for (;;) {
      if (start) start_server();
      running_phase();
      wait_(kRestartPauseMs);
      if (record_.command() != kIocCommandStart) break;
      start = true;
    }
    wait_(kCommandStepMs);
  }
  server_.detach();
  record_.set_state(kIocStateEnded);
}

}  // namespace qlx::pollstub
