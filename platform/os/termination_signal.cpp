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
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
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
