#include "tools/plcsim/plc_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tools/plcsim/serve_loop.h"

namespace qlx::plcsim {
namespace {

constexpr uint32_t kMaxThreads = 64;

// A non-blocking listening socket on 127.0.0.1:port; -1 with a reason on failure.
int Listen(uint16_t port, uint16_t* bound, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = "socket: " + std::generic_category().message(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::generic_category().message(errno);
    ::close(fd);
    return -1;
  }
  *bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

PlcSimulator::PlcSimulator(SimulatorOptions options) : options_(std::move(options)) {}

PlcSimulator::~PlcSimulator() {
  stop();
}

bool PlcSimulator::start(std::string* error) {
  std::string reason;
  if (!loops_.empty()) reason = "already started";
  if (reason.empty()) counters_.clear();
  const uint32_t threads = options_.threads;
  if (reason.empty() && (threads < 1 || threads > kMaxThreads)) {
    reason = "threads must be 1 to " + std::to_string(kMaxThreads);
  }
  std::vector<std::unique_ptr<ServeLoop>> loops;
  for (uint32_t i = 0; reason.empty() && i < threads; ++i) {
    loops.push_back(std::make_unique<ServeLoop>(*this));
    loops.back()->init(&reason);
  }
  std::vector<uint16_t> bound_ports;
  for (size_t i = 0; reason.empty() && i < options_.ports.size(); ++i) {
    uint16_t bound = 0;
    const int fd = Listen(options_.ports[i], &bound, &reason);
    if (fd < 0) break;
    auto& counters = counters_[bound];
    if (counters) {
      ::close(fd);
      reason = "port " + std::to_string(bound) + " given twice";
      break;
    }
    counters = std::make_unique<PortCounters>();
    loops[i % threads]->add_listener(fd, bound, counters.get());
    bound_ports.push_back(bound);
  }
  uint16_t control_port = 0;
  if (reason.empty() && options_.control) {
    const int fd = Listen(options_.control_port, &control_port, &reason);
    if (fd >= 0) loops[0]->add_control_listener(fd);
  }
  if (!reason.empty()) {
    if (error != nullptr) *error = reason;
    counters_.clear();
    return false;  // the loops close what they took
  }
  bound_ports_ = std::move(bound_ports);
  control_port_ = control_port;
  loops_ = std::move(loops);
  for (auto& loop : loops_) loop->start();
  return true;
}

void PlcSimulator::stop() {
  for (auto& loop : loops_) loop->stop();
  loops_.clear();
}

std::optional<PortStats> PlcSimulator::stats(uint16_t port) const {
  const auto found = counters_.find(port);
  if (found == counters_.end()) return std::nullopt;
  return PortStats{found->second->requests.load(), found->second->answers.load(),
                   found->second->connections.load(), found->second->writes.load()};
}

}  // namespace qlx::plcsim
