#pragma once
// SIGTERM and SIGINT (and, when asked for, SIGHUP: the end of the session) as a descriptor, for a
// server that stops serving and shuts down in order when asked to end: made on the main thread
// before any other thread starts (they inherit the blocked signals), it blocks them and opens a
// signalfd for them, which the main thread watches beside
// its other descriptors and reads with received(). No work happens in a signal handler; the
// signals stay blocked after the object goes (one arriving late is left pending, not fatal).
#include <csignal>

namespace qlx::os {

class TerminationSignal {
 public:
  // `hangup`: SIGHUP ends the server in order too.
  explicit TerminationSignal(bool hangup = false);
  ~TerminationSignal();
  TerminationSignal(const TerminationSignal&) = delete;
  TerminationSignal& operator=(const TerminationSignal&) = delete;

  // Whether the descriptor could be opened. When it could not, the signals are not blocked.
  bool ok() const { return fd_ >= 0; }
  // Readable once a termination signal is pending.
  int fd() const { return fd_; }
  // Whether a termination signal has arrived (now or at an earlier call); does not block.
  bool received();
  // The signal that arrived first (0 while none has).
  int signal_number() const { return signal_; }

 private:
  int fd_ = -1;
  bool received_ = false;
  int signal_ = 0;
};

}  // namespace qlx::os
