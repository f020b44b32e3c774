#pragma once
// One serving loop of the simulator: an epoll thread that accepts on its listening sockets,
// cuts requests out of each connection's byte stream, answers them (with the faults of their
// port), sends late answers when they are due, and runs control commands line by line. While a
// port's connections are refused (PlcSimulator::refuse) its listening socket is closed and its
// connections dropped; it is bound again when the refusal ends.
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcpip/frame_assembler.h"
#include "tools/plcsim/plc_simulator.h"

namespace qlx::plcsim {

// A non-blocking listening socket on 127.0.0.1:port (0: any free port), its port in *bound; -1
// with a reason on failure.
int ListenOnLoopback(uint16_t port, uint16_t* bound, std::string* error);

class ServeLoop {
 public:
  explicit ServeLoop(PlcSimulator& simulator);
  ~ServeLoop();
  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  bool init(std::string* error);
  // Before start(): the loop takes over the listening socket.
  void add_listener(int fd, uint16_t port, PlcSimulator::PortCounters* counters);
  void add_control_listener(int fd);
  void start();
  void stop();
  // Wakes the loop so that it looks at the ports' refusals (any thread).
  void wake();

 private:
  using Clock = std::chrono::steady_clock;
  struct Listener {
    int fd = -1;
    uint16_t port = 0;
    PlcSimulator::PortCounters* counters = nullptr;  // null for the control listener
  };
  struct Delayed {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  struct Connection {
    int fd = -1;
    uint16_t port = 0;
    PlcSimulator::PortCounters* counters = nullptr;  // null for a control connection
    qlx::tcpip::FrameAssembler frames;
    std::string line;
    std::vector<uint8_t> out;
    size_t out_sent = 0;
    std::deque<Delayed> delayed;
    bool writing = false;  // EPOLLOUT registered
  };

  void run();
  // Closes the listening sockets of refused ports with their connections, binds the others
  // again.
  void refresh_listeners();
  void accept_on(const Listener& listener);
  void on_readable(uint64_t id);
  void on_writable(uint64_t id);
  // False when the connection was closed.
  bool handle_request(uint64_t id, Connection& connection, std::span<const uint8_t> request);
  bool handle_line(Connection& connection, std::string_view line);
  void queue_bytes(Connection& connection, std::vector<uint8_t> bytes);
  bool flush(uint64_t id, Connection& connection);
  void send_due();
  int next_timeout_ms() const;
  void close_connection(uint64_t id);

  PlcSimulator& simulator_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<Listener> listeners_;
  std::map<uint64_t, Connection> connections_;
  std::set<uint64_t> delayed_ids_;
  uint64_t next_id_ = 1;
};

}  // namespace qlx::plcsim
