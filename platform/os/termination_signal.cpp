#include "platform/os/termination_signal.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace qlx::os {

TerminationSignal::TerminationSignal(bool hangup) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (hangup) sigaddset(&signals, SIGHUP);
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &signals, &previous) != 0) return;
  fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  // Without the descriptor nobody would read them: blocked, they would be ignored for good, so
  // the signals keep their default action (the process can still be ended).
  if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TerminationSignal::~TerminationSignal() {
  if (fd_ >= 0) ::close(fd_);
}

bool TerminationSignal::received() {
  if (received_ || fd_ < 0) return received_;
  signalfd_siginfo info{};
  if (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    received_ = true;
    signal_ = static_cast<int>(info.ssi_signo);
  }
  return received_;
}

}  // namespace qlx::os
