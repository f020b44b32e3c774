#pragma once
// SIGTERM and SIGINT as a descriptor, for a server that stops serving and shuts down in order when
// asked to end: made on the main thread before any other thread starts (they inherit the blocked
// signals), it blocks both and opens a signalfd for them, which the main thread watches beside
// its other descriptors and reads with received(). No work happens in a signal handler; the
// signals stay blocked after the object goes (one arriving late is left pending, not fatal).
#include <csignal>

namespace qlx::os {

class TerminationSignal {
 public:
  TerminationSignal();
  ~TerminationSignal();
  TerminationSignal(const TerminationSignal&) = delete;
  TerminationSignal& operator=(const TerminationSignal&) = delete;

  // Whether the descriptor could be opened.
  bool ok() const { return fd_ >= 0; }
  // Readable once a termination signal is pending.
  int fd() const { return fd_; }
  // Whether a termination signal has arrived (now or at an earlier call); does not block.
  bool received();

 private:
  int fd_ = -1;
  bool received_ = false;
};

}  // namespace qlx::os
