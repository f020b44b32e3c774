#pragma once
// Waiting on several events and sockets at once, and alertable waits.
//
// Every thread has a completion context (created on first use): routines queued to it with
// queue_completion() from any thread, and sockets it watches with watch_socket(), run on that
// thread only, and only inside one of its alertable waits (WaitSet::wait_any/wait_all with
// alertable = true, or alertable_sleep()). Pending routines run first, in the order they were
// queued; the wait then returns WaitStatus::Completion. Routines still queued when the thread
// ends are discarded.
#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/os/event.h"

namespace qlx::os {

enum class WaitStatus : uint32_t {
  Signaled,    // index names the event or socket
  Timeout,     // the time limit passed
  Completion,  // an alertable wait ran queued routines or socket handlers
  Failed,      // bad arguments or a system failure
};

struct WaitResult {
  WaitStatus status = WaitStatus::Failed;
  uint32_t index = 0;          // position of the event or socket in the order added
  uint32_t socket_events = 0;  // EPOLLIN / EPOLLOUT / EPOLLERR / EPOLLHUP for a socket
};

class CompletionContext;

// Names a thread's completion context without keeping it alive.
class ThreadToken {
 public:
  ThreadToken() = default;
  explicit ThreadToken(std::weak_ptr<CompletionContext> context) : context_(std::move(context)) {}
  // False once the thread has ended (or for a default token).
  bool alive() const { return !context_.expired(); }
  std::shared_ptr<CompletionContext> lock() const { return context_.lock(); }

 private:
  std::weak_ptr<CompletionContext> context_;
};

// The calling thread's token.
ThreadToken current_thread_token();

// Queues `routine` to run on `thread` inside its next alertable wait. False when the thread has
// ended (the routine is then dropped) or the queue cannot be signalled.
bool queue_completion(const ThreadToken& thread, std::function<void()> routine);

// The calling thread watches socket `fd` for `events` (EPOLLIN, EPOLLOUT): while the socket is
// ready, `handler(ready_events)` runs inside each alertable wait of this thread (level-
// triggered: the handler reads/writes or unwatches). Watching a watched socket replaces it.
bool watch_socket(int fd, uint32_t events, std::function<void(uint32_t)> handler);
bool unwatch_socket(int fd);

// Alertable sleep: Completion when routines or handlers ran, else Timeout after timeout_ms.
WaitStatus alertable_sleep(uint32_t timeout_ms);

// A set of events and sockets for repeated waits (one epoll descriptor). Events must outlive
// the set. Not itself shared between threads.
class WaitSet {
 public:
  WaitSet();
  ~WaitSet();
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

  bool valid() const { return epoll_fd_ >= 0; }
  // Each returns the item's index (the order of adding), or UINT32_MAX on failure.
  uint32_t add_event(Event& event);
  uint32_t add_socket(int fd, uint32_t events);
  size_t size() const { return items_.size(); }

  // Any one item: the lowest-index item found ready wins; an auto-reset event is consumed.
  WaitResult wait_any(uint32_t timeout_ms, bool alertable = false);
  // Every event at once (a set with sockets fails): all are acquired together, index 0.
  // Auto-reset events taken while another was missing are set again, so a competing waiter
  // may briefly see them cleared.
  WaitResult wait_all(uint32_t timeout_ms, bool alertable = false);

 private:
  struct Item {
    Event* event = nullptr;
    int fd = -1;
    uint32_t events = 0;
  };
  // Takes the lowest-index item of the first n entries of ready_ that can be had.
  bool take_ready(int n, WaitResult* result);
  WaitResult wait_any_alertable(uint32_t timeout_ms);

  int epoll_fd_ = -1;
  std::vector<Item> items_;
  // Room for every item (and one more), kept so that a wait allocates nothing.
  std::vector<epoll_event> ready_;
  // The completion context this set's descriptor was registered in by an alertable wait.
  std::shared_ptr<CompletionContext> context_;
};

// One-shot convenience over WaitSet for a list of events.
WaitResult wait_for_events(const std::vector<Event*>& events, bool wait_all, uint32_t timeout_ms,
                           bool alertable = false);

}  // namespace qlx::os
