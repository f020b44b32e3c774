#include "platform/os/alertable_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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
    int n = epoll_wait(epoll_fd_, ready, kReadyRoom, 0);
    if (n <= 0) return false;
    bool ran = false;
    if (std::any_of(ready, ready + n,
                    [this](const epoll_event& e) { return e.data.fd == queue_fd_; })) {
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
      if (ready[i].data.fd == queue_fd_) continue;
      auto found = watches_.find(ready[i].data.fd);
      if (found == watches_.end()) continue;  // unwatched by an earlier handler
      const auto handler = found->second;     // keeps it alive if it unwatches itself
      (*handler)(ready[i].events);
      ran = true;
    }
    return ran;
  }

 private:
  // Sockets found ready beyond this many are served by the next dispatch.
  static constexpr int kReadyRoom = 64;
  bool valid_ = false;
  int epoll_fd_ = -1;
  int queue_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;  // guarded by mutex_
  std::vector<std::function<void()>> due_;    // owning thread: the routines being run
  std::map<int, std::shared_ptr<std::function<void(uint32_t)>>> watches_;
};

namespace {

std::shared_ptr<CompletionContext>& this_thread_context() {
  thread_local std::shared_ptr<CompletionContext> context = std::make_shared<CompletionContext>();
  return context;
}

constexpr uint64_t kContextTag = UINT64_MAX;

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

// Adds the calling thread's completion context to the set for an alertable wait and takes it
// out for a plain one (it would otherwise keep the wait from blocking).
bool WaitSet::arm_alertable(bool alertable) {
  if (alertable && armed_context_ && armed_context_ == this_thread_context()) return true;
  if (!alertable && !armed_context_) return true;
  const std::shared_ptr<CompletionContext> wanted = alertable ? this_thread_context() : nullptr;
  if (armed_context_) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, armed_context_->fd(), nullptr);
    armed_context_.reset();
  }
  if (!wanted) return true;
  if (!wanted->valid()) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kContextTag;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wanted->fd(), &ev) != 0) return false;
  armed_context_ = wanted;
  return true;
}

WaitResult WaitSet::wait_any(uint32_t timeout_ms, bool alertable) {
  if (!valid() || !arm_alertable(alertable)) return outcome(WaitStatus::Failed);
  // No separate look at the completion context first: the context's descriptor is in the set,
  // so one epoll_wait reports it with the events, and it is served before them.
  const WaitDeadline deadline(timeout_ms);
  if (ready_.size() < items_.size() + 1) ready_.resize(items_.size() + 1);
  std::vector<epoll_event>& ready = ready_;
  for (;;) {
    int n = epoll_wait(epoll_fd_, ready.data(), static_cast<int>(ready.size()),
                       deadline.remaining_ms());
    if (n == 0) return outcome(WaitStatus::Timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return outcome(WaitStatus::Failed);
    }
    std::sort(ready.begin(), ready.begin() + n,
              [](const epoll_event& a, const epoll_event& b) { return a.data.u64 < b.data.u64; });
    // The context's tag sorts last. Queued routines and ready sockets run before any event is
    // taken; the events stay set for the next wait.
    if (ready[n - 1].data.u64 == kContextTag) {
      if (armed_context_->dispatch()) return outcome(WaitStatus::Completion);
      --n;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = ready[i].data.u64;
      const Item& item = items_[tag];
      // A competing waiter may have taken an auto-reset event since epoll saw it set.
      if (item.event != nullptr && !item.event->try_acquire()) continue;
      return outcome(WaitStatus::Signaled, static_cast<uint32_t>(tag),
                     item.event != nullptr ? 0 : ready[i].events);
    }
  }
}

WaitResult WaitSet::wait_all(uint32_t timeout_ms, bool alertable) {
  if (!valid() || items_.empty() || !arm_alertable(false) ||
      std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.event == nullptr; })) {
    return outcome(WaitStatus::Failed);
  }
  // The epoll set itself is not used: a wait-all blocks only on the events still clear.
  std::shared_ptr<CompletionContext> context;
  if (alertable) {
    context = this_thread_context();
    if (!context->valid()) return outcome(WaitStatus::Failed);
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
