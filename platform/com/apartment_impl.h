#pragma once
// Apartments (internal to the runtime): the queue of incoming calls, the connections, and how
// they are served. A single-threaded apartment is served by its own thread (run_until, or
// dispatch_ready from an outside event loop); the multithreaded apartment by a pump thread that
// reads its connections and worker threads that run the incoming calls.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/bus_connection.h"

namespace qlx::com {

class ClassRegistration;

// An incoming message waiting to run: a method call, or (message null) a vanished peer.
struct WorkItem {
  std::shared_ptr<BusConnection> connection;
  BusMessage message;  // dropped under the connection's mutex
  std::string vanished_peer;
  // A release (it only lowers its sender's counts and carries almost nothing).
  bool gives_back = false;
};

class Apartment : public std::enable_shared_from_this<Apartment> {
 public:
  enum class Kind { SingleThreaded, MultiThreaded };

  explicit Apartment(Kind kind);
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  Kind kind() const { return kind_; }
  // Whether the calling thread may use this apartment's connections.
  bool is_current() const;

  // The connection to the local bus or to `computer`'s bus, opened when missing.
  HRESULT connection(const std::string& computer, std::shared_ptr<BusConnection>* out);
  // The open connection to the local bus, if any (never opens one).
  std::shared_ptr<BusConnection> open_local_connection();
  // Every connection of the apartment.
  std::vector<std::shared_ptr<BusConnection>> connections();

  // Queues incoming work (called by the bus callbacks, connection mutex held); answers false
  // (and drops the item) when the queue is full (kMaxQueuedCalls).
  bool post(WorkItem item);
  // Wakes the thread that waits for this apartment's connections.
  void wake();
  // A message was queued for sending by the calling thread: the multithreaded apartment's pump
  // may have to wait for the connection to take it.
  void sent();
  // Marks a pending call done and wakes its waiter.
  void complete(PendingCall& call);
  // Waits until `call` is done or `timeout_ms` has passed, serving the apartment when it is
  // single-threaded; answers whether it is done.
  bool wait(PendingCall& call, uint32_t timeout_ms);
  // From any thread: the calls in progress fail with RPC_E_DISCONNECTED, and so does every
  // later one.
  void cancel_calls();
  bool calls_cancelled() const { return calls_cancelled_.load(); }

  // Single-threaded: serves until `done` or the time-out; answers whether `done` became true.
  // A readable `watch_fd` (-1: none) also wakes it to check `done`.
  bool run_until(const std::function<bool()>& done, uint32_t timeout_ms, int watch_fd = -1);
  // Single-threaded: does the work that is ready, without blocking; answers within how many
  // milliseconds it is due again (-1: only when event_fd() is readable).
  int dispatch_ready();
  int event_fd() const { return epoll_fd_; }

  // Closes every connection, drops queued work, stops the threads of the multithreaded one.
  void shutdown();

 private:
  bool run_one_queued();
  bool process_connections();
  void rearm(int* timeout_ms);
  void wait_for_events(int timeout_ms);
  // wait_for_events, also woken by `watch_fd` (-1: none) being readable.
  void wait_while_watching(int timeout_ms, int watch_fd);
  void pump();
  void work();
  void execute(WorkItem& item);
  // The connections as the serving thread sees them (refreshed when they change).
  const std::vector<std::shared_ptr<BusConnection>>& serving_connections();

  const Kind kind_;
  const std::thread::id owner_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;

  std::mutex connections_mutex_;  // held while a connection opens
  std::mutex mutex_;              // a leaf lock: nothing else is taken while it is held
  std::condition_variable work_ready_;
  std::condition_variable call_done_;
  std::deque<WorkItem> queue_;
  std::map<std::string, std::shared_ptr<BusConnection>> connections_;
  std::atomic<uint64_t> connections_generation_{0};
  // Used by the serving thread only.
  std::vector<std::shared_ptr<BusConnection>> serving_;
  uint64_t serving_generation_ = UINT64_MAX;
  bool stopping_ = false;
  std::atomic<bool> calls_cancelled_{false};
  // Single-threaded: the incoming calls running on the thread's stack now (kMaxNestedCalls).
  uint32_t running_calls_ = 0;

  // Multithreaded only.
  std::thread pump_;
  std::vector<std::thread> workers_;
  size_t idle_workers_ = 0;
};

// The calling thread's apartment (its single-threaded one, or the multithreaded one when the
// thread is in it or in no apartment while it exists); null when there is none.
std::shared_ptr<Apartment> current_apartment();
// Whether the calling thread has entered an apartment.
bool thread_initialized();

}  // namespace qlx::com
