/*
 * Serves the simulator's sockets from one thread: each turn of run() brings the listeners in line
 * with the refusals, waits in epoll, handles the events and sends late answers that are due. A
 * 64-bit tag on each event tells the wake-up descriptor, a listener index and a connection id
 * apart. Input is cut into frames or lines, answers are queued in the output buffer or the delayed
 * queue, and flush() hands them to the socket. init() comes first, then the listeners, then
 * start(); after that the thread owns the connection table until stop() has joined it.
 */
#include "tools/plcsim/serve_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "server/frames/plc_frames.h"
#include "tools/plcsim/plc_controller.h"

namespace qlx::plcsim {
namespace {

constexpr uint64_t kWakeTag = 0;
// Connection ids are the tags left over: next_id_ starts at 1 and counts up, so an id meets
// neither the wake tag 0 nor, in any practical run, bit 62. Listener 2 has the tag 2^62 + 2.
constexpr uint64_t kListenerTag = 1ull << 62;  // | index into listeners_
constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxLine = 4096;
// Pause before binding a port again when the last try failed.
constexpr int kRebindPauseMs = 20;

}  // namespace

// The caller owns the returned descriptor. Port 0 lets the kernel choose, and getsockname() then
// reads the choice back into address, so *bound holds the real port in either case.
int ListenOnLoopback(uint16_t port, uint16_t* bound, std::string* error) {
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

ServeLoop::ServeLoop(PlcSimulator& simulator) : simulator_(simulator) {}

ServeLoop::~ServeLoop() {
  // The thread has to be joined before the descriptors it uses are closed. stop() returns at once
  // when the loop was never started or was stopped already.
  stop();
  for (auto& [id, connection] : connections_) ::close(connection.fd);
  for (const Listener& listener : listeners_) {
    if (listener.fd >= 0) ::close(listener.fd);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool ServeLoop::init(std::string* error) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (epoll_fd_ < 0 || wake_fd_ < 0 || ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event)) {
    if (error != nullptr) *error = "cannot create the serving loop";
    return false;
  }
  return true;
}

void ServeLoop::add_listener(int fd, uint16_t port, PlcSimulator::PortCounters* counters) {
  listeners_.push_back(Listener{fd, port, counters});
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenerTag | (listeners_.size() - 1);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
}

void ServeLoop::add_control_listener(int fd) {
  add_listener(fd, 0, nullptr);
}

void ServeLoop::start() {
  thread_ = std::thread([this] { run(); });
}

void ServeLoop::stop() {
  if (!thread_.joinable()) return;
  // The flag is set before the wake-up, so the thread finds it when epoll_wait returns; the other
  // order could let it go back to sleep and leave join() waiting.
  stopping_ = true;
  wake();
  thread_.join();
}

void ServeLoop::wake() {
  // An eventfd adds up what is written to it, so several wake-ups can end in one turn, and a
  // wake-up sent while the loop is busy makes its next wait return at once.
  const uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

void ServeLoop::refresh_listeners() {
  for (size_t index = 0; index < listeners_.size(); ++index) {
    Listener& listener = listeners_[index];
    if (listener.counters == nullptr) continue;  // the control port is never refused
    const bool refused = simulator_.refused_until(listener.port).has_value();
    if (refused && listener.fd >= 0) {
      // The connections first: once a connection is refused, the old ones are gone.
      std::vector<uint64_t> dropped;
      // Ids are collected first, since close_connection() erases from the map being walked here.
      // Control connections have no counters and are passed over.
      for (const auto& [id, connection] : connections_) {
        if (connection.counters != nullptr && connection.port == listener.port) {
          dropped.push_back(id);
        }
      }
      for (const uint64_t id : dropped) close_connection(id);
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listener.fd, nullptr);
      ::close(listener.fd);
      listener.fd = -1;
    } else if (!refused && listener.fd < 0) {
      uint16_t bound = 0;
      std::string error;
      const int fd = ListenOnLoopback(listener.port, &bound, &error);
      if (fd < 0) continue;  // tried again after kRebindPauseMs
      listener.fd = fd;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = kListenerTag | index;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
  }
}

void ServeLoop::run() {
  epoll_event events[64];
  while (!stopping_) {
    refresh_listeners();
    const int n = ::epoll_wait(epoll_fd_, events, 64, next_timeout_ms());
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        uint64_t count = 0;
        (void)::read(wake_fd_, &count, sizeof count);
        continue;
      }
      if ((tag & kListenerTag) != 0) {
        accept_on(listeners_[tag & ~kListenerTag]);
        continue;
      }
      // on_writable() may close the connection. on_readable() looks the id up again, so it then
      // finds nothing and returns.
      if ((events[i].events & EPOLLOUT) != 0) on_writable(tag);
      if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        on_readable(tag);
      }
    }
    send_due();
  }
}

void ServeLoop::accept_on(const Listener& listener) {
  if (listener.fd < 0) return;
  for (;;) {
    const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a connection that went away before it was taken
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Ids are not reused, unlike descriptors, so an event still in the batch for a closed
    // connection cannot reach one accepted later in the same batch.
    const uint64_t id = next_id_++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      continue;
    }
    Connection& connection = connections_[id];
    connection.fd = fd;
    connection.port = listener.port;
    connection.counters = listener.counters;
    if (listener.counters != nullptr) ++listener.counters->connections;
  }
}

void ServeLoop::on_readable(uint64_t id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    // End of stream or a real error. Answers still queued or delayed go away with the connection.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      close_connection(id);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // drained
    }
    const std::span<const uint8_t> bytes(chunk, static_cast<size_t>(n));
    if (connection.counters == nullptr) {
      connection.line.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      size_t end;
      while ((end = connection.line.find('\n')) != std::string::npos) {
        const std::string line = connection.line.substr(0, end);
        connection.line.erase(0, end + 1);
        if (!handle_line(connection, line)) break;
      }
      // Whole lines are gone by now, so the limit applies to an unfinished one: 4096 bytes may
      // wait for their newline, 4097 end the connection.
      if (connection.line.size() > kMaxLine) {
        close_connection(id);
        return;
      }
    } else {
      // A byte stream that is not made of frames ends the connection, as a controller would.
      const bool valid = connection.frames.append(bytes);
      while (connection.frames.head() == qlx::tcpip::FrameAssembler::Head::kFrame) {
        const std::vector<uint8_t> request(connection.frames.front().begin(),
                                           connection.frames.front().end());
        connection.frames.pop();
        if (!handle_request(id, connection, request)) return;
      }
      if (!valid) {
        close_connection(id);
        return;
      }
    }
    if (!flush(id, connection)) return;
  }
}

bool ServeLoop::handle_request(uint64_t id, Connection& connection,
                               std::span<const uint8_t> request) {
  ++connection.counters->requests;
  // One fault is taken for each request, before the request is looked at. With kClose the request
  // is counted but not carried out, so the memory stays as it was.
  const Fault fault = simulator_.faults().take(connection.port);
  if (fault.kind == FaultKind::kClose) {
    close_connection(id);
    return false;
  }
  std::vector<AppliedWrite> applied;
  // The memory changes now, whatever the fault does to the answer: with kNoAnswer or kLate a write
  // has taken effect although the client has not heard of it.
  std::vector<uint8_t> answer = AnswerRequest(simulator_.memory(), request, &applied);
  connection.counters->applied.add(applied);
  // The length is tested before the function byte is read, as a short frame may not have one.
  // Writes answered with an error are not counted.
  if (request.size() > qlx::server::kFrameFunctionOffset && !qlx::server::IsErrorAnswer(answer)) {
    const auto target = qlx::server::FunctionCodeTarget(request[qlx::server::kFrameFunctionOffset]);
    if (target && target->write) ++connection.counters->writes;
  }
  if (fault.kind == FaultKind::kNoAnswer) return true;
  answer = ApplyFault(fault, std::move(answer));
  // Counted when the answer is made, so a late one is included before it is sent, while kNoAnswer
  // leaves requests ahead of answers.
  ++connection.counters->answers;
  const bool late = fault.kind == FaultKind::kLate && fault.argument > 0;
  if (!late && connection.delayed.empty()) {
    queue_bytes(connection, std::move(answer));
    return true;
  }
  // Late, or behind a late answer: answers leave in the order of their requests.
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(late ? fault.argument : 0);
  // With one answer due at 100 ms, a plain request at 10 ms gets max(10, 100) = 100 and leaves
  // behind it. Due times therefore never fall along the queue, and send_due() can stop at the
  // first that lies ahead.
  if (!connection.delayed.empty()) due = std::max(due, connection.delayed.back().due);
  connection.delayed.push_back(Delayed{due, std::move(answer)});
  delayed_ids_.insert(id);
  return true;
}

bool ServeLoop::handle_line(Connection& connection, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string reply = simulator_.execute(line) + "\n";
  queue_bytes(connection, std::vector<uint8_t>(reply.begin(), reply.end()));
  return true;
}

void ServeLoop::queue_bytes(Connection& connection, std::vector<uint8_t> bytes) {
  // With nothing unsent the buffer is replaced, which also drops the bytes already sent; otherwise
  // the new bytes go behind the rest. The socket is not touched before flush().
  if (connection.out_sent == connection.out.size()) {
    connection.out = std::move(bytes);
    connection.out_sent = 0;
  } else {
    connection.out.insert(connection.out.end(), bytes.begin(), bytes.end());
  }
}

bool ServeLoop::flush(uint64_t id, Connection& connection) {
  while (connection.out_sent < connection.out.size()) {
    const ssize_t n =
        ::send(connection.fd, connection.out.data() + connection.out_sent,
               connection.out.size() - connection.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection.out_sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close_connection(id);
    return false;
  }
  const bool pending = connection.out_sent < connection.out.size();
  if (!pending) {
    connection.out.clear();
    connection.out_sent = 0;
  }
  // EPOLLOUT is asked for just while bytes are left. Epoll is level-triggered here, so on an idle
  // socket with free space it would fire in each turn. Comparing with writing saves the call when
  // nothing changed.
  if (pending != connection.writing) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (pending ? EPOLLOUT : 0u);
    event.data.u64 = id;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, connection.fd, &event);
    connection.writing = pending;
  }
  return true;
}

void ServeLoop::on_writable(uint64_t id) {
  auto found = connections_.find(id);
  if (found != connections_.end()) flush(id, found->second);
}

void ServeLoop::send_due() {
  if (delayed_ids_.empty()) return;
  const Clock::time_point now = Clock::now();
  for (auto it = delayed_ids_.begin(); it != delayed_ids_.end();) {
    const uint64_t id = *it;
    auto found = connections_.find(id);
    if (found == connections_.end()) {
      it = delayed_ids_.erase(it);
      continue;
    }
    Connection& connection = found->second;
    while (!connection.delayed.empty() && connection.delayed.front().due <= now) {
      queue_bytes(connection, std::move(connection.delayed.front().bytes));
      connection.delayed.pop_front();
    }
    const bool done = connection.delayed.empty();
    if (!flush(id, connection)) {
      it = delayed_ids_.erase(it);
      continue;
    }
    it = done ? delayed_ids_.erase(it) : std::next(it);
  }
}

int ServeLoop::next_timeout_ms() const {
  Clock::time_point first = Clock::time_point::max();
  // A closed listener is bound again when its refusal ends (or, when binding failed, soon).
  for (const Listener& listener : listeners_) {
    if (listener.counters == nullptr || listener.fd >= 0) continue;
    const auto until = simulator_.refused_until(listener.port);
    first =
        std::min(first, until ? *until : Clock::now() + std::chrono::milliseconds(kRebindPauseMs));
  }
  for (const uint64_t id : delayed_ids_) {
    const auto found = connections_.find(id);
    if (found != connections_.end() && !found->second.delayed.empty()) {
      first = std::min(first, found->second.delayed.front().due);
    }
  }
  if (first == Clock::time_point::max()) return delayed_ids_.empty() ? -1 : 0;
  // Rounded up, since a wait cut from 1.2 ms to 1 would end too early and make the loop turn with
  // nothing due; it becomes 2.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  // A moment already past gives 0. Longer waits are cut to a minute, after which the loop works
  // out the rest again.
  return static_cast<int>(std::clamp<int64_t>(wait, 0, 60000));
}

// An unknown id is ignored. Erasing the entry ends the life of the Connection, so callers holding
// a reference must stop using it; flush() and handle_request() return false to tell them.
void ServeLoop::close_connection(uint64_t id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
  ::close(found->second.fd);
  connections_.erase(found);
  delayed_ids_.erase(id);
}

}  // namespace qlx::plcsim
