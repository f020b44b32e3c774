/*
 * Runs one non-blocking TCP connection and hands its frames, one per posted receive, to a
 * completion routine on the thread that posted. Received bytes go from the socket into the frame
 * assembler and from there into the caller's buffer; bytes the socket does not take at once wait
 * in a queue until it is writable. A pending connect advances only when connect_state() is called,
 * and sending needs the connected state. One mutex guards the state, and log and completion
 * callbacks run after it is released, so they may call back into the link.
 */
#include "platform/tcpip/tcp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os/win_error.h"

namespace qlx::tcpip {
namespace {

// The Winsock number of a socket error, as a completion reports it.
uint32_t completion_error(int error) {
  // Errors without a case of their own become WSAECONNABORTED, so a failed socket call is never
  // reported as ERROR_SUCCESS, which stands for an orderly close.
  switch (error) {
    case ECONNRESET:
      return WSAECONNRESET;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case ENETUNREACH:
      return WSAENETUNREACH;
    default:
      return WSAECONNABORTED;
  }
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

void set_int_option(int fd, int level, int name, uint32_t value) {
  const int v = static_cast<int>(value);
  // A refused option leaves the system default; the connection still works.
  (void)setsockopt(fd, level, name, &v, sizeof v);
}

void apply_options(int fd, const TcpIpOptions& options) {
  // Small frames go out at once instead of waiting for earlier data to be acknowledged.
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  // Zero means "keep the system's value" for the keepalive settings; Linux refuses 0 for them.
  if (options.keepalive_idle_s > 0) {
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, options.keepalive_idle_s);
  }
  if (options.keepalive_interval_s > 0) {
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, options.keepalive_interval_s);
  }
  if (options.keepalive_count > 0) {
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, options.keepalive_count);
  }
  // Set even when 0, which on Linux selects the system default.
  set_int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, options.user_timeout_ms);
  if (options.send_buffer_bytes > 0) {
    set_int_option(fd, SOL_SOCKET, SO_SNDBUF, options.send_buffer_bytes);
  }
}

}  // namespace

Link::Link(LinkCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

// A registered handler holds a shared_ptr to the link, so the destructor cannot run while one
// exists; closing the descriptor is enough.
Link::~Link() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<Link> Link::failed(LinkCallbacks callbacks) {
  std::shared_ptr<Link> link(new Link(std::move(callbacks)));
  link->state_ = State::kFailed;
  return link;
}

// Never returns null: a connect that fails at once still gives a link, in state kFailed, and the
// caller learns of it from connect_state(). No lock is taken while the fields are set because no
// other thread has the link yet. A clock given in options is not owned and must outlive the link.
std::shared_ptr<Link> Link::connect(const sockaddr_storage& address, socklen_t address_size,
                                    const TcpIpOptions& options, LinkCallbacks callbacks,
                                    std::string peer) {
  std::shared_ptr<Link> link(new Link(std::move(callbacks)));
  link->peer_ = std::move(peer);
  link->clock_ = options.clock != nullptr ? options.clock : &qlx::os::system_clock();
  link->connect_timeout_ms_ = options.connect_timeout_ms;
  link->connect_start_ = link->clock_->tick_ms();
  // The completion routine gets only the OVERLAPPED, so hEvent carries the caller's context to it.
  link->overlapped_.hEvent = link->callbacks_.context;

  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    link->state_ = State::kFailed;
    link->pending_logs_.push_back(link->callbacks_.log_prefix + "connection to " + link->peer_ +
                                  " failed: " + error_text(errno));
    link->log_pending();
    return link;
  }
  link->fd_ = fd;
  apply_options(fd, options);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), address_size);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    link->state_ = State::kConnected;
  } else if (errno == EINPROGRESS) {
    link->state_ = State::kConnecting;
  } else {
    // Saved first, because closing the socket may overwrite errno.
    const int error = errno;
    link->state_ = State::kFailed;
    link->close_socket_locked();
    link->pending_logs_.push_back(link->callbacks_.log_prefix + "connection to " + link->peer_ +
                                  " failed: " + error_text(error));
    link->log_pending();
  }
  return link;
}

// Besides reporting the state, this finishes the connect: nothing else moves a link out of
// kConnecting except cancel(). Until a call here sees the connect succeed, send() and
// post_receive() answer TCPIP_ERROR_NOT_CONNECTED.
uint32_t Link::connect_state() {
  uint32_t state = TCPIP_NOT_CONNECTED;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (state_) {
      case State::kConnecting: {
        // A zero timeout only looks. The socket becomes ready when the connect ends either way, so
        // SO_ERROR must tell success from failure.
        pollfd item{fd_, POLLOUT, 0};
        if (::poll(&item, 1, 0) == 1) {
          int error = 0;
          socklen_t size = sizeof error;
          if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
          if (error == 0) {
            state_ = State::kConnected;
          } else {
            state_ = State::kFailed;
            close_socket_locked();
            pending_logs_.push_back(callbacks_.log_prefix + "connection to " + peer_ +
                                    " failed: " + error_text(error));
          }
        } else if (clock_->tick_ms() - connect_start_ >= connect_timeout_ms_) {
          state_ = State::kFailed;
          close_socket_locked();
          pending_logs_.push_back(callbacks_.log_prefix + "connection to " + peer_ + " timed out");
        }
        break;
      }
      default:
        break;
    }
    switch (state_) {
      case State::kConnecting:
        state = TCPIP_CONNECTING;
        break;
      case State::kConnected:
        state = TCPIP_CONNECTED;
        break;
      case State::kFailed:
        state = TCPIP_CONNECT_FAILED;
        break;
      case State::kLost:
      case State::kCancelled:
        state = TCPIP_NOT_CONNECTED;
        break;
    }
  }
  // Must follow the block above: log_pending() takes mutex_ itself, and the mutex is not
  // recursive.
  log_pending();
  return state;
}

// TCPIP_SUCCESS means sent or queued, not delivered. If the socket takes 600 of 1000 bytes, the
// other 400 go to outgoing_ and on_ready() sends them later.
uint32_t Link::send(const uint8_t* data, uint32_t length) {
  uint32_t result = TCPIP_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kConnected) return TCPIP_ERROR_NOT_CONNECTED;
    if (data == nullptr || length == 0) return TCPIP_ERROR_ARGUMENT;
    // A non-empty queue already has EPOLLOUT watched, so appending needs no new registration and
    // works from any thread. Exactly kMaxOutgoing bytes still fit; one more drops the connection.
    if (!outgoing_.empty()) {
      // Behind bytes still waiting for room: keep the order.
      if (outgoing_.size() + length > kMaxOutgoing) {
        lose_locked(WSAECONNABORTED, "send queue full");
        result = TCPIP_ERROR_SOCKET;
      } else {
        outgoing_.insert(outgoing_.end(), data, data + length);
      }
    } else {
      ssize_t sent;
      do {
        sent = ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        lose_locked(completion_error(errno), error_text(errno));
        result = TCPIP_ERROR_SOCKET;
      } else {
        const uint32_t done = sent < 0 ? 0 : static_cast<uint32_t>(sent);
        if (done < length) {
          outgoing_.assign(data + done, data + length);
          // Registering replaces the watched events, so a posted receive's read events must be
          // repeated or it would stop being served.
          const uint32_t events = EPOLLOUT | (posted_ ? EPOLLIN | EPOLLRDHUP : 0u);
          if (!watch_locked(events)) {
            // The rest cannot be sent from this thread: the stream would be cut mid-frame.
            lose_locked(WSAECONNABORTED, "send from a second thread");
            result = TCPIP_ERROR_WRONG_THREAD;
          }
        }
      }
    }
  }
  log_pending();
  return result;
}

// On TCPIP_PENDING the buffer belongs to the link until the completion runs, since only its
// address is kept. The completion never runs inside this call: data already buffered is queued to
// the calling thread. One receive may be posted at a time.
uint32_t Link::post_receive(uint8_t* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer == nullptr || size == 0) return TCPIP_ERROR_ARGUMENT;
  if (posted_) return TCPIP_ERROR_BUSY;
  // A lost link still accepts receives while frames, a bad length field or the unreported loss
  // remain, so the caller gets everything that arrived before the error.
  const bool has_frame = assembler_.head() != FrameAssembler::Head::kNeedMore;
  if (state_ != State::kConnected && !has_frame && !(state_ == State::kLost && !loss_delivered_)) {
    return TCPIP_ERROR_NOT_CONNECTED;
  }
  // The socket is registered with one thread at a time, and only that thread can change the
  // registration.
  if (watching_ && watch_thread_ != std::this_thread::get_id()) return TCPIP_ERROR_WRONG_THREAD;
  posted_ = true;
  buffer_ = buffer;
  size_ = size;
  owner_ = qlx::os::current_thread_token();
  if (deliverable_locked()) {
    queue_delivery();
  } else if (!watch_locked(EPOLLIN | EPOLLRDHUP | (outgoing_.empty() ? 0u : EPOLLOUT))) {
    // Taken back, or the next attempt would be answered TCPIP_ERROR_BUSY.
    posted_ = false;
    return TCPIP_ERROR_SOCKET;
  }
  return TCPIP_PENDING;
}

// Unlike a loss, this also discards log texts not yet written. If another thread watches the
// socket, the descriptor is closed later by that thread's on_ready().
void Link::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kCancelled;
  posted_ = false;
  pending_logs_.clear();
  close_socket_locked();
}

void Link::queue_delivery() {
  // A weak pointer, so a queued delivery does not keep an abandoned link and its socket alive; if
  // the link is gone, nothing runs.
  std::weak_ptr<Link> weak = weak_from_this();
  qlx::os::queue_completion(owner_, [weak] {
    if (const std::shared_ptr<Link> self = weak.lock()) self->deliver_if_ready();
  });
}

// Whole frames come before the loss, and the loss is reported once. After a valid 20-byte frame
// followed by a length field of 5, the first receive gets the 20 bytes and the second
// ERROR_INVALID_DATA.
bool Link::deliverable_locked() const {
  if (!posted_ || state_ == State::kCancelled) return false;
  if (assembler_.head() != FrameAssembler::Head::kNeedMore) return true;
  return state_ == State::kLost && !loss_delivered_;
}

void Link::on_ready(uint32_t events) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kCancelled || state_ == State::kLost) {
      // Closed or lost by another thread: finish here, where the socket is watched.
      close_socket_locked();
    } else {
      if ((events & EPOLLOUT) != 0) flush_locked();
      // Reads only when a receive is posted and no frame is buffered; otherwise data stays in the
      // kernel, which slows the sender down.
      if (posted_ && state_ == State::kConnected &&
          assembler_.head() == FrameAssembler::Head::kNeedMore) {
        read_locked();
      }
      if (fd_ >= 0 && watching_) {
        if (!posted_ && outgoing_.empty()) {
          // An idle socket is nearly always writable, so watching EPOLLOUT with nothing to send
          // would wake the thread for no work.
          unwatch_locked();
        } else if (outgoing_.empty() && (watch_events_ & EPOLLOUT) != 0) {
          watch_locked(EPOLLIN | EPOLLRDHUP);
        }
      }
    }
  }
  log_pending();
  deliver_if_ready();
}

void Link::deliver_if_ready() {
  uint32_t error = 0;
  uint32_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because the receive may have been served or cancelled since this call was
    // queued.
    if (!deliverable_locked()) return;
    if (assembler_.head() == FrameAssembler::Head::kFrame) {
      const std::span<const uint8_t> frame = assembler_.front();
      if (frame.size() > size_) {
        lose_locked(ERROR_INSUFFICIENT_BUFFER, "frame of " + std::to_string(frame.size()) +
                                                   " bytes does not fit the " +
                                                   std::to_string(size_) + "-byte receive buffer");
        // The remaining frames are dropped too, making this the last completion. lose_locked()
        // does nothing on a link already lost, so the error and flag are set here as well.
        assembler_.clear();
        error = ERROR_INSUFFICIENT_BUFFER;
        loss_delivered_ = true;
      } else {
        std::copy(frame.begin(), frame.end(), buffer_);
        bytes = static_cast<uint32_t>(frame.size());
        assembler_.pop();
      }
    } else {
      // An out-of-range length field at the head, or the connection lost.
      error = lost_error_;
      loss_delivered_ = true;
      assembler_.clear();
    }
    // Cleared before the callback so that the completion routine can post the next receive.
    posted_ = false;
  }
  log_pending();
  callbacks_.completion(error, bytes, &overlapped_, 0);
  // Keep watching only while a receive is posted again or bytes wait to be sent.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!posted_ && outgoing_.empty() && watching_ && watch_thread_ == std::this_thread::get_id()) {
    unwatch_locked();
  }
}

// Adds or changes the registration for the calling thread. False when the socket is closed,
// another thread watches it or registering fails; callers treat that as an error of the operation.
bool Link::watch_locked(uint32_t events) {
  if (fd_ < 0) return false;
  const std::thread::id me = std::this_thread::get_id();
  if (watching_) {
    if (watch_thread_ != me) return false;
    if (watch_events_ == events) return true;
  }
  // The handler keeps the link alive while it is registered, so that the socket is closed by
  // the watching thread (or with its context) and never while epoll still holds it.
  std::shared_ptr<Link> self = shared_from_this();
  if (!qlx::os::watch_socket(fd_, events, [self](uint32_t ready) { self->on_ready(ready); })) {
    return false;
  }
  watching_ = true;
  watch_events_ = events;
  watch_thread_ = me;
  return true;
}

void Link::unwatch_locked() {
  if (!watching_) return;
  watching_ = false;
  watch_events_ = 0;
  // Dropping the handler may drop the last other owner; the caller still holds one.
  qlx::os::unwatch_socket(fd_);
}

void Link::close_socket_locked() {
  if (fd_ < 0) return;
  if (watching_ && watch_thread_ != std::this_thread::get_id()) {
    // Registered on another thread: wake it, and let it unregister and close the socket.
    ::shutdown(fd_, SHUT_RDWR);
    return;
  }
  // Unregister before closing: the kernel may reuse the descriptor number at once, and a stale
  // registration would then refer to another socket.
  unwatch_locked();
  ::close(fd_);
  fd_ = -1;
}

// Only the first loss counts: later errors keep the first lost_error_, and a cancelled link stays
// cancelled. Unsent bytes are dropped, but received frames stay in assembler_ for later receives.
void Link::lose_locked(uint32_t error, const std::string& text) {
  if (state_ != State::kConnected) return;
  state_ = State::kLost;
  lost_error_ = error;
  outgoing_.clear();
  pending_logs_.push_back(callbacks_.log_prefix + "connection to " + peer_ + " lost: " + text);
  close_socket_locked();
}

void Link::read_locked() {
  uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (!assembler_.append(std::span<const uint8_t>(chunk, static_cast<size_t>(n)))) {
        lose_locked(ERROR_INVALID_DATA, "frame length " +
                                            std::to_string(assembler_.invalid_length()) +
                                            " out of range, connection dropped");
        return;
      }
      // One whole frame is enough for the posted receive. Others from the same chunk stay buffered
      // and are delivered without reading the socket.
      if (assembler_.head() == FrameAssembler::Head::kFrame) return;
      continue;
    }
    if (n == 0) {
      lose_locked(ERROR_SUCCESS, "closed by the peer");
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    lose_locked(completion_error(errno), error_text(errno));
    return;
  }
}

void Link::flush_locked() {
  while (!outgoing_.empty()) {
    const ssize_t sent =
        ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      outgoing_.erase(outgoing_.begin(), outgoing_.begin() + sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // The rest stays queued with EPOLLOUT still watched, so on_ready() continues from here.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    lose_locked(completion_error(errno), error_text(errno));
    return;
  }
}

// Call without mutex_. The texts are swapped out under the lock, so each is logged once, and the
// callback may use the link. Without a log callback they are discarded.
void Link::log_pending() {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    texts.swap(pending_logs_);
  }
  if (callbacks_.log == nullptr) return;
  for (const std::string& text : texts) callbacks_.log(text.c_str());
}

}  // namespace qlx::tcpip
