#pragma once
// A blocking loopback client for the simulator's tests: frames to a device port, lines to the
// control port, each read bounded by a generous limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/big_endian.h"

namespace qlx::plcsim::testing {

inline constexpr int kPatienceMs = 10000;

class PlcClient {
 public:
  explicit PlcClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PlcClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlcClient(const PlcClient&) = delete;
  PlcClient& operator=(const PlcClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool send_line(const std::string& line) {
    const std::string text = line + "\n";
    return send(std::vector<uint8_t>(text.begin(), text.end()));
  }

  // Exactly n bytes, or nothing on end of stream or time-out.
  std::optional<std::vector<uint8_t>> read_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    size_t done = 0;
    while (done < n) {
      pollfd item{fd_, POLLIN, 0};
      if (::poll(&item, 1, kPatienceMs) != 1) return std::nullopt;
      const ssize_t got = ::recv(fd_, bytes.data() + done, n - done, 0);
      if (got <= 0) return std::nullopt;
      done += static_cast<size_t>(got);
    }
    return bytes;
  }

  // One frame by its length field (at least the 4 bytes of the field).
  std::optional<std::vector<uint8_t>> read_frame() {
    auto field = read_bytes(4);
    if (!field) return std::nullopt;
    const uint32_t length = qlx::os::read_be32(*field);
    if (length < 4 || length > 1460) return field;
    auto rest = read_bytes(length - 4);
    if (!rest) return std::nullopt;
    field->insert(field->end(), rest->begin(), rest->end());
    return field;
  }

  std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
      auto byte = read_bytes(1);
      if (!byte) return std::nullopt;
      if ((*byte)[0] == '\n') return line;
      line.push_back(static_cast<char>((*byte)[0]));
    }
  }

  // A request/answer round trip.
  std::optional<std::vector<uint8_t>> ask(const std::vector<uint8_t>& request) {
    if (!send(request)) return std::nullopt;
    return read_frame();
  }
  std::optional<std::string> command(const std::string& line) {
    if (!send_line(line)) return std::nullopt;
    return read_line();
  }

  // True when the simulator closed the connection.
  bool sees_end_of_stream() {
    pollfd item{fd_, POLLIN, 0};
    if (::poll(&item, 1, kPatienceMs) != 1) return false;
    uint8_t byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace qlx::plcsim::testing
