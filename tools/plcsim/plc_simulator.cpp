/*
 * Owns the serving loops and the state they share: memory, faults, per-port counters and refusals.
 * start() creates the loops, binds the ports, hands each listening socket to a loop, and runs the
 * threads only once everything has succeeded. Loops hold a reference to the simulator and raw
 * pointers to counters, so they must end before either goes away. Refusals are stored under their
 * own lock, and the loops are woken to act on them.
 */
#include "tools/plcsim/plc_simulator.h"

#include <unistd.h>

#include "tools/plcsim/serve_loop.h"

namespace qlx::plcsim {
namespace {

constexpr uint32_t kMaxThreads = 64;

}  // namespace

PlcSimulator::PlcSimulator(SimulatorOptions options) : options_(std::move(options)) {}

PlcSimulator::~PlcSimulator() {
  // The loops use the other members, so they have to be stopped before any of those are destroyed.
  stop();
}

bool PlcSimulator::start(std::string* error) {
  std::string reason;
  if (!loops_.empty()) reason = "already started";
  if (reason.empty()) counters_.clear();
  const uint32_t threads = options_.threads;
  // Refusing 0 also keeps the modulo that shares out the ports from dividing by zero.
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
    const int fd = ListenOnLoopback(options_.ports[i], &bound, &reason);
    if (fd < 0) break;
    auto& counters = counters_[bound];
    // A filled slot means the port was already bound in this start. The new socket belongs to no
    // loop yet, so it is closed here.
    if (counters) {
      ::close(fd);
      reason = "port " + std::to_string(bound) + " given twice";
      break;
    }
    counters = std::make_unique<PortCounters>();
    // Ports go round the loops: with 5 ports and 2 threads, loop 0 gets the first, third and
    // fifth. The counter pointer stays valid as the map grows, since the map holds it by
    // unique_ptr.
    loops[i % threads]->add_listener(fd, bound, counters.get());
    bound_ports.push_back(bound);
  }
  uint16_t control_port = 0;
  if (reason.empty() && options_.control) {
    const int fd = ListenOnLoopback(options_.control_port, &control_port, &reason);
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
  // Threads start after loops_ is complete, because refuse() walks that vector.
  for (auto& loop : loops_) loop->start();
  return true;
}

void PlcSimulator::stop() {
  // Every loop is stopped before the first is destroyed. The counters remain, so stats() still
  // answers afterwards.
  for (auto& loop : loops_) loop->stop();
  loops_.clear();
}

void PlcSimulator::refuse(uint16_t port, SteadyClock::time_point until) {
  {
    std::lock_guard<std::mutex> lock(refuse_lock_);
    if (until <= SteadyClock::now()) {
      refused_.erase(port);
    } else {
      refused_[port] = until;
    }
  }
  // Woken after the lock is released, so a loop calling refused_until() does not wait on this
  // thread.
  for (auto& loop : loops_) loop->wake();
}

std::optional<PlcSimulator::SteadyClock::time_point> PlcSimulator::refused_until(
    uint16_t port) const {
  std::lock_guard<std::mutex> lock(refuse_lock_);
  const auto found = refused_.find(port);
  // An expired entry may still be in the map, so the time is compared as well.
  if (found == refused_.end() || found->second <= SteadyClock::now()) return std::nullopt;
  return found->second;
}

const WriteRecord* PlcSimulator::applied_writes(uint16_t port) const {
  const auto found = counters_.find(port);
  // The pointer is good until the counters are cleared by start() or the simulator is destroyed.
  return found == counters_.end() ? nullptr : &found->second->applied;
}

std::optional<PortStats> PlcSimulator::stats(uint16_t port) const {
  const auto found = counters_.find(port);
  if (found == counters_.end()) return std::nullopt;
  // The four values are loaded one after another, so under traffic they may not belong to the same
  // instant.
  return PortStats{found->second->requests.load(), found->second->answers.load(),
                   found->second->connections.load(), found->second->writes.load()};
}

}  // namespace qlx::plcsim
