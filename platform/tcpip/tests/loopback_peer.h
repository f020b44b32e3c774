#pragma once
// The controller's end of a loopback connection for transport tests: a listener on
// 127.0.0.1 with an ephemeral port, and blocking reads and writes with generous limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/os/alertable_wait.h"
#include "platform/os/big_endian.h"
#include "platform/os/event.h"

namespace qlx::tcpip::testing {

inline constexpr int kPatienceMs = 10000;

// Waits alertably (completions run) until done() holds or the patience runs out.
inline bool WaitAlertably(const std::function<bool()>& done, uint32_t patience_ms = kPatienceMs) {
  const qlx::os::WaitDeadline deadline(patience_ms);
  while (!done()) {
    if (deadline.remaining_ms() == 0) return false;
    qlx::os::alertable_sleep(5);
  }
  return true;
}

class LoopbackPeer {
 public:
  explicit LoopbackPeer(int backlog = 8) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // A listener that cannot be made leaves port 0, which every test's connect then fails on.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, backlog) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~LoopbackPeer() {
    close_connection();
    if (listener_ >= 0) ::close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  int listener() const { return listener_; }

  // Accepts one connection, waiting alertably meanwhile.
  bool accept_connection() {
    const bool ready = WaitAlertably([this] {
      pollfd item{listener_, POLLIN, 0};
      return ::poll(&item, 1, 0) == 1;
    });
    if (!ready) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  int connection() const { return connection_; }
  void close_connection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }

  bool write_bytes(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads exactly n bytes (empty on end of stream or time-out).
  std::vector<uint8_t> read_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    size_t done = 0;
    while (done < n) {
      pollfd item{connection_, POLLIN, 0};
      if (::poll(&item, 1, kPatienceMs) != 1) return {};
      const ssize_t got = ::recv(connection_, bytes.data() + done, n - done, 0);
      if (got <= 0) return {};
      done += static_cast<size_t>(got);
    }
    return bytes;
  }

  // True when the other end closed: end of stream (or reset) within the patience.
  bool sees_end_of_stream(uint32_t patience_ms = kPatienceMs) {
    pollfd item{connection_, POLLIN, 0};
    if (::poll(&item, 1, static_cast<int>(patience_ms)) != 1) return false;
    uint8_t byte;
    return ::recv(connection_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
};

// A frame of the given length, sequence number and fill bytes, for the transport only (the
// check word is not computed; the transport does not look at it).
inline std::vector<uint8_t> TestFrame(uint32_t length, uint16_t sequence = 1, uint8_t fill = 0) {
  std::vector<uint8_t> frame(length, fill);
  qlx::os::write_be32(frame, length);
  qlx::os::write_be16(std::span(frame).subspan(6), sequence);
  return frame;
}

}  // namespace qlx::tcpip::testing
