#include "platform/os/alertable_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace qlx::os {

// A thread's queue of completion routines and its watched sockets, behind one epoll descriptor
// that is readable whenever something is due.
class CompletionContext {
 public:
  CompletionContext() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    queue_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || queue_fd_ < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = queue_fd_;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, queue_fd_, &ev) == 0) valid_ = true;
  }
  ~CompletionContext() {
    if (queue_fd_ >= 0) close(queue_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
  }
  CompletionContext(const CompletionContext&) = delete;
  CompletionContext& operator=(const CompletionContext&) = delete;

  bool valid() const { return valid_; }
  int fd() const { return epoll_fd_; }

  // Any thread.
  bool post(std::function<void()> routine) {
    if (!valid_ || !routine) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(routine));
    }
    const uint64_t one = 1;
    return write(queue_fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  }

  // Owning thread only.
  bool watch(int fd, uint32_t events, std::function<void(uint32_t)> handler) {
    if (!valid_ || fd < 0 || fd == queue_fd_ || !handler) return false;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    const bool known = watches_.count(fd) != 0;
    if (epoll_ctl(epoll_fd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    watches_[fd] = std::make_shared<std::function<void(uint32_t)>>(std::move(handler));
    return true;
  }

  bool unwatch(int fd) {
    auto found = watches_.find(fd);
    if (found == watches_.end()) return false;
    watches_.erase(found);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly when fd was closed
    return true;
  }

  // Owning thread only: runs the routines queued so far, then the handlers of ready sockets.
  // True when anything ran. One epoll_wait finds both the queue's signal and the ready sockets,
  // so a wake-up by a socket costs no read of the queue's descriptor.
  bool dispatch() {
    if (!valid_) return false;
    epoll_event ready[kReadyRoom];
    const int n = epoll_wait(epoll_fd_, ready, kReadyRoom, 0);
    return n > 0 && serve(ready, n);
  }

  // Owning thread only: dispatch() over what an epoll_wait on fd() found (room for
  // kReadyRoom); entries of a registered wait set are passed over.
  bool serve(epoll_event* ready, int n) {
    bool ran = false;
    if (std::any_of(ready, ready + n,
                    [this](const epoll_event& e) { return e.data.u64 == queue_tag(); })) {
      uint64_t count = 0;
      // Clear the signal before taking the queue, so a routine queued meanwhile signals again.
      if (read(queue_fd_, &count, sizeof count) < 0) count = 0;
      // The two lists trade places and keep their storage, so a dispatch allocates nothing.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        due_.swap(queue_);
      }
      ran = !due_.empty();
      for (auto& routine : due_) routine();
      due_.clear();
      if (watches_.empty()) return ran;
      // The routines may have changed the watches: the handlers see the sockets as they are now.
      if (ran) n = std::max(0, epoll_wait(epoll_fd_, ready, kReadyRoom, 0));
    }
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u64 == queue_tag() || ready[i].data.u64 == kSetTag) continue;
      auto found = watches_.find(ready[i].data.fd);
      if (found == watches_.end()) continue;  // unwatched by an earlier handler
      const auto handler = found->second;     // keeps it alive if it unwatches itself
      (*handler)(ready[i].events);
      ran = true;
    }
    return ran;
  }

  // Owning thread only: the epoll descriptor of the wait set whose alertable waits block on
  // fd(), registered there (once) under kSetTag, so that a wake-up by a socket or a queued
  // routine costs one epoll_wait; the set's own descriptor is asked only when it is reported.
  // One set at a time: taking another one, or a wait on the context alone, takes it out (it
  // would otherwise keep those waits from blocking).
  bool adopt(int set_fd) {
    if (registered_set_.load() == set_fd) return true;
    disown();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kSetTag;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, set_fd, &ev) != 0) return false;
    registered_set_.store(set_fd);
    return true;
  }
  void disown() {
    const int set_fd = registered_set_.exchange(-1);
    if (set_fd >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, set_fd, nullptr);
  }
  // Any thread: takes out a set that is registered here, before it closes its descriptor (whose
  // number may then be reused) or waits on another thread's context.
  void forget(int set_fd) {
    int expected = set_fd;
    if (registered_set_.compare_exchange_strong(expected, -1)) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, set_fd, nullptr);
    }
  }

  static constexpr int kReadyRoom = 64;
  static constexpr uint64_t kSetTag = UINT64_MAX;

 private:
  uint64_t queue_tag() const { return static_cast<uint64_t>(static_cast<uint32_t>(queue_fd_)); }

  bool valid_ = false;
  int epoll_fd_ = -1;
  int queue_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;  // guarded by mutex_
  std::vector<std::function<void()>> due_;    // owning thread: the routines being run
  std::map<int, std::shared_ptr<std::function<void(uint32_t)>>> watches_;
  std::atomic<int> registered_set_{-1};  // see adopt()
};

namespace {

std::shared_ptr<CompletionContext>& this_thread_context() {
  thread_local std::shared_ptr<CompletionContext> context = std::make_shared<CompletionContext>();
  return context;
}

WaitResult outcome(WaitStatus status, uint32_t index = 0, uint32_t socket_events = 0) {
  WaitResult result;
  result.status = status;
  result.index = index;
  result.socket_events = socket_events;
  return result;
}

}  // namespace

ThreadToken current_thread_token() {
  return ThreadToken(this_thread_context());
}

bool queue_completion(const ThreadToken& thread, std::function<void()> routine) {
  const auto context = thread.lock();
  return context && context->post(std::move(routine));
}

bool watch_socket(int fd, uint32_t events, std::function<void(uint32_t)> handler) {
  return this_thread_context()->watch(fd, events, std::move(handler));
}

bool unwatch_socket(int fd) {
  return this_thread_context()->unwatch(fd);
}

WaitStatus alertable_sleep(uint32_t timeout_ms) {
  CompletionContext& context = *this_thread_context();
  if (!context.valid()) return WaitStatus::Failed;
  context.disown();
  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    if (context.dispatch()) return WaitStatus::Completion;
    const int remaining = deadline.remaining_ms();
    if (remaining == 0) return WaitStatus::Timeout;
    pollfd item{context.fd(), POLLIN, 0};
    if (poll(&item, 1, remaining) < 0 && errno != EINTR) return WaitStatus::Failed;
  }
}

WaitSet::WaitSet() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

WaitSet::~WaitSet() {
  if (context_) context_->forget(epoll_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

uint32_t WaitSet::add_event(Event& event) {
  if (!valid() || !event.valid()) return UINT32_MAX;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = items_.size();
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event.fd(), &ev) != 0) return UINT32_MAX;
  items_.push_back(Item{&event, event.fd(), EPOLLIN});
  ready_.resize(items_.size() + 1);
  return static_cast<uint32_t>(items_.size() - 1);
}

uint32_t WaitSet::add_socket(int fd, uint32_t events) {
  if (!valid() || fd < 0) return UINT32_MAX;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = items_.size();
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return UINT32_MAX;
  items_.push_back(Item{nullptr, fd, events});
  ready_.resize(items_.size() + 1);
  return static_cast<uint32_t>(items_.size() - 1);
}

bool WaitSet::take_ready(int n, WaitResult* result) {
  std::vector<epoll_event>& ready = ready_;
  std::sort(ready.begin(), ready.begin() + n,
            [](const epoll_event& a, const epoll_event& b) { return a.data.u64 < b.data.u64; });
  for (int i = 0; i < n; ++i) {
    const uint64_t tag = ready[i].data.u64;
    const Item& item = items_[tag];
    // A competing waiter may have taken an auto-reset event since epoll saw it set.
    if (item.event != nullptr && !item.event->try_acquire()) continue;
    *result = outcome(WaitStatus::Signaled, static_cast<uint32_t>(tag),
                      item.event != nullptr ? 0 : ready[i].events);
    return true;
  }
  return false;
}

WaitResult WaitSet::wait_any(uint32_t timeout_ms, bool alertable) {
  if (!valid()) return outcome(WaitStatus::Failed);
  if (ready_.size() < items_.size() + 1) ready_.resize(items_.size() + 1);
  if (alertable) return wait_any_alertable(timeout_ms);
  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    const int n = epoll_wait(epoll_fd_, ready_.data(), static_cast<int>(ready_.size()),
                             deadline.remaining_ms());
    if (n == 0) return outcome(WaitStatus::Timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return outcome(WaitStatus::Failed);
    }
    WaitResult result;
    if (take_ready(n, &result)) return result;
  }
}

// Blocks on the thread's completion context, in which this set's descriptor is registered:
// queued routines and ready sockets are served before any event is taken (the events stay set
// for the next wait), and the set itself is asked only when the context reports it.
WaitResult WaitSet::wait_any_alertable(uint32_t timeout_ms) {
  const std::shared_ptr<CompletionContext>& context = this_thread_context();
  if (!context->valid() || !context->adopt(epoll_fd_)) return outcome(WaitStatus::Failed);
  if (context_ != context) {
    if (context_) context_->forget(epoll_fd_);
    context_ = context;
  }
  const WaitDeadline deadline(timeout_ms);
  epoll_event ready[CompletionContext::kReadyRoom];
  for (;;) {
    const int n =
        epoll_wait(context->fd(), ready, CompletionContext::kReadyRoom, deadline.remaining_ms());
    if (n == 0) return outcome(WaitStatus::Timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return outcome(WaitStatus::Failed);
    }
    const bool set_ready = std::any_of(ready, ready + n, [](const epoll_event& e) {
      return e.data.u64 == CompletionContext::kSetTag;
    });
    if (context->serve(ready, n)) return outcome(WaitStatus::Completion);
    if (!set_ready || items_.empty()) continue;
    const int m = epoll_wait(epoll_fd_, ready_.data(), static_cast<int>(ready_.size()), 0);
    WaitResult result;
    if (m > 0 && take_ready(m, &result)) return result;
  }
}

WaitResult WaitSet::wait_all(uint32_t timeout_ms, bool alertable) {
  if (!valid() || items_.empty() ||
      std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.event == nullptr; })) {
    return outcome(WaitStatus::Failed);
  }
  // The epoll set itself is not used: a wait-all blocks only on the events still clear.
  std::shared_ptr<CompletionContext> context;
  if (alertable) {
    context = this_thread_context();
    if (!context->valid()) return outcome(WaitStatus::Failed);
    context->disown();
    if (context->dispatch()) return outcome(WaitStatus::Completion);
  }
  const WaitDeadline deadline(timeout_ms);
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    for (const Item& item : items_) {
      pollfd p{item.fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) polled.push_back(pollfd{item.fd, POLLIN, 0});
    }
    if (polled.empty()) {
      // All set: take the auto-reset ones together, or give back what was taken.
      size_t taken = 0;
      for (; taken < items_.size(); ++taken) {
        if (!items_[taken].event->try_acquire()) break;
      }
      if (taken == items_.size()) return outcome(WaitStatus::Signaled);
      for (size_t i = 0; i < taken; ++i) {
        if (!items_[i].event->manual_reset()) items_[i].event->set();
      }
      continue;
    }
    if (context) polled.push_back(pollfd{context->fd(), POLLIN, 0});
    const int n = poll(polled.data(), polled.size(), deadline.remaining_ms());
    if (n == 0) return outcome(WaitStatus::Timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return outcome(WaitStatus::Failed);
    }
    if (context && (polled.back().revents & POLLIN) != 0 && context->dispatch()) {
      return outcome(WaitStatus::Completion);
    }
  }
}

WaitResult wait_for_events(const std::vector<Event*>& events, bool wait_all, uint32_t timeout_ms,
                           bool alertable) {
  WaitSet set;
  for (Event* event : events) {
    if (event == nullptr || set.add_event(*event) == UINT32_MAX) return WaitResult{};
  }
  return wait_all ? set.wait_all(timeout_ms, alertable) : set.wait_any(timeout_ms, alertable);
}

}  // namespace qlx::os
