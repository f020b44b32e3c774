/*
 * Sends one text command at a time over a loopback socket and waits for one newline-terminated
 * reply. connect() has to succeed before command(), which returns nothing while fd_ is -1.
 * Received bytes collect in pending_, from which command() cuts the first line, so bytes after
 * that line stay for the next call. command_ok() builds on command() and keeps only replies that
 * begin with "ok".
 */
#include "tools/demo/sim_control.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace qlx::demo {
namespace {

constexpr int kReplyLimitMs = 5000;
constexpr size_t kMaxReplyBytes = size_t{64} * 1024;

}  // namespace

SimControl::~SimControl() {
  if (fd_ >= 0) ::close(fd_);
}

bool SimControl::connect(uint16_t port) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

std::optional<std::string> SimControl::command(const std::string& line) {
  if (fd_ < 0) return std::nullopt;
  const std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default ends
    // the process.
    const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return std::nullopt;
    sent += static_cast<size_t>(n);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyLimitMs);
  for (;;) {
    if (const size_t at = pending_.find('\n'); at != std::string::npos) {
      std::string reply = pending_.substr(0, at);
      pending_.erase(0, at + 1);
      if (!reply.empty() && reply.back() == '\r') reply.pop_back();
      return reply;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Checked before poll(), because a negative timeout there would wait without limit. Less than
    // one millisecond left truncates to 0 and counts as expired.
    if (left.count() <= 0 || pending_.size() > kMaxReplyBytes) return std::nullopt;
    pollfd item{fd_, POLLIN, 0};
    if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> SimControl::command_ok(const std::string& line) {
  std::optional<std::string> reply = command(line);
  if (!reply || reply->rfind("ok", 0) != 0) return std::nullopt;
  // "ok 5 7" gives "5 7"; a bare "ok" gives an empty string, which still counts as success.
  return reply->size() > 3 ? reply->substr(3) : std::string();
}

}  // namespace qlx::demo
