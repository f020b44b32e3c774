/*
 * Keeps track of the apartment each thread is in and runs the loops that carry incoming bus
 * messages from the connections to the code that executes them. In a single-threaded apartment the
 * owning thread does both halves: process_connections reads, run_one_queued executes, and a wait
 * for a reply re-enters the same loop, so calls nest on one stack. In the multithreaded one a pump
 * thread reads, post hands items to workers, and waiting threads sleep on call_done_ until
 * complete wakes them. Serving loops sleep on the apartment's epoll descriptor, so another thread
 * reaches them by writing wake_fd_. Shutdown sets stopping_ first; every later step relies on no
 * new work being queued.
 */
#include "platform/com/apartment.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/com/apartment_impl.h"
#include "platform/com/class_table.h"
#include "platform/os/event.h"

namespace qlx::com {
namespace {

// Most worker threads the multithreaded apartment runs incoming calls on; each nested call
// back into the apartment needs one.
constexpr size_t kMaxWorkers = 32;

// `sta` is set only while `kind` is SingleThreaded. `worker` marks the apartment's own pool
// threads, which are not counted in Mta::threads and so must not be subtracted from it.
struct ThreadState {
  ApartmentKind kind = ApartmentKind::None;
  uint32_t inits = 0;
  std::shared_ptr<Apartment> sta;
  bool worker = false;
  ~ThreadState();
};

thread_local ThreadState t_state;

// `threads` counts threads, not CoInitializeEx calls; repeated calls on one thread are counted in
// ThreadState::inits.
struct Mta {
  std::mutex mutex;
  std::shared_ptr<Apartment> apartment;
  uint32_t threads = 0;
};

Mta& mta() {
  // Never deleted, so a ThreadState destructor that runs during process exit still finds a valid
  // mutex.
  static Mta* m = new Mta;
  return *m;
}

void enter_mta() {
  auto& m = mta();
  std::lock_guard lock(m.mutex);
  if (!m.apartment) m.apartment = std::make_shared<Apartment>(Apartment::Kind::MultiThreaded);
  ++m.threads;
}

void leave_mta() {
  // Taken out under the lock but shut down after it is released: shutdown joins the workers, and a
  // worker inside current_apartment needs this same mutex. A thread that enters meanwhile finds a
  // null pointer and creates a fresh apartment.
  std::shared_ptr<Apartment> closing;
  {
    auto& m = mta();
    std::lock_guard lock(m.mutex);
    if (m.threads == 0 || --m.threads != 0) return;
    closing = std::move(m.apartment);
  }
  if (closing) closing->shutdown();
}

void leave_sta(ThreadState& t) {
  // The thread state is cleared before shutdown, so code that runs during the shutdown already
  // sees a thread outside its apartment. The local pointer keeps the object alive until then.
  auto a = std::move(t.sta);
  t.kind = ApartmentKind::None;
  t.inits = 0;
  if (a) a->shutdown();
}

// Covers a thread that ends without its last CoUninitialize: it leaves once, whatever `inits`
// says.
ThreadState::~ThreadState() {
  if (kind == ApartmentKind::SingleThreaded) {
    leave_sta(*this);
  } else if (kind == ApartmentKind::MultiThreaded && !worker) {
    kind = ApartmentKind::None;
    leave_mta();
  }
}

// rearm subtracts this from the deadline wait_needs reports, so both must use the same clock and
// unit.
uint64_t now_usec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The shorter of two epoll time-outs (-1: none).
int shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

// --- thread state ---

std::shared_ptr<Apartment> current_apartment() {
  if (t_state.kind == ApartmentKind::SingleThreaded) return t_state.sta;
  auto& m = mta();
  // leave_mta may be moving the pointer out on another thread. The returned reference keeps the
  // apartment alive, though it may already be stopping.
  std::lock_guard lock(m.mutex);
  return m.apartment;
}

bool thread_initialized() {
  return t_state.kind != ApartmentKind::None;
}

ApartmentKind current_apartment_kind() {
  return t_state.kind;
}

}  // namespace qlx::com

HRESULT CoInitializeEx(void*, uint32_t flags) {
  using qlx::com::ApartmentKind;
  auto& t = qlx::com::t_state;
  // Only the apartment-threaded bit is looked at; flags of 0 select the multithreaded apartment.
  const ApartmentKind wanted = (flags & COINIT_APARTMENTTHREADED) ? ApartmentKind::SingleThreaded
                                                                  : ApartmentKind::MultiThreaded;
  if (t.kind == ApartmentKind::None) {
    if (wanted == ApartmentKind::SingleThreaded) {
      t.sta = std::make_shared<qlx::com::Apartment>(qlx::com::Apartment::Kind::SingleThreaded);
    } else {
      qlx::com::enter_mta();
    }
    t.kind = wanted;
    t.inits = 1;
    return S_OK;
  }
  // A refused change of mode leaves the count alone, so it must not be paired with a
  // CoUninitialize.
  if (t.kind != wanted) return RPC_E_CHANGED_MODE;
  ++t.inits;
  return S_FALSE;
}

void CoUninitialize() {
  using qlx::com::ApartmentKind;
  auto& t = qlx::com::t_state;
  // After two successful initializations the first call goes from 2 to 1 and returns, the second
  // reaches 0 and leaves. Surplus calls at 0 are ignored.
  if (t.inits == 0 || --t.inits != 0) return;
  if (t.kind == ApartmentKind::SingleThreaded) {
    qlx::com::leave_sta(t);
  } else if (t.kind == ApartmentKind::MultiThreaded) {
    t.kind = ApartmentKind::None;
    qlx::com::leave_mta();
  }
}

namespace qlx::com {

namespace {
std::atomic<uint32_t> g_call_timeout_ms{kDefaultCallTimeoutMs};
}  // namespace

void set_call_timeout(uint32_t timeout_ms) {
  g_call_timeout_ms.store(timeout_ms);
}

uint32_t call_timeout() {
  return g_call_timeout_ms.load();
}

// --- Apartment ---

Apartment::Apartment(Kind kind) : kind_(kind), owner_(std::this_thread::get_id()) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // Non-blocking because dispatch_ready reads it without knowing whether anyone has written.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

Apartment::~Apartment() {
  // Must come before the descriptors close, since the pump thread may be asleep on them. It
  // returns at once when the apartment was already shut down.
  shutdown();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool Apartment::is_current() const {
  if (kind_ == Kind::SingleThreaded) return std::this_thread::get_id() == owner_;
  return t_state.kind != ApartmentKind::SingleThreaded;
}

HRESULT Apartment::connection(const std::string& computer, std::shared_ptr<BusConnection>* out) {
  // Held through the open, so two threads that ask for the same computer end up with one
  // connection. An empty name stands for the local bus.
  std::lock_guard lock(connections_mutex_);
  {
    std::lock_guard state(mutex_);
    if (stopping_) return CO_E_NOTINITIALIZED;
  }
  const auto it = connections_.find(computer);
  // A closed connection counts as missing: the new one replaces it under the same key.
  if (it != connections_.end() && !it->second->closed()) {
    *out = it->second;
    return S_OK;
  }
  std::shared_ptr<BusConnection> c;
  const HRESULT hr = BusConnection::open(*this, computer, &c);
  if (FAILED(hr)) return hr;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c->fd();
  // Mirrors the event mask registered with epoll, which lets rearm skip the system call while
  // nothing changes.
  c->armed_events = EPOLLIN;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd(), &ev);
  connections_[computer] = c;
  connections_generation_.fetch_add(1);
  // The pump starts with the first connection; a single-threaded apartment never has one.
  if (kind_ == Kind::MultiThreaded && !pump_.joinable()) {
    pump_ = std::thread([this] { pump(); });
  }
  // A serving thread already asleep has to pick up the new connection and work out its time-out.
  wake();
  *out = std::move(c);
  return S_OK;
}

std::shared_ptr<BusConnection> Apartment::open_local_connection() {
  std::lock_guard lock(connections_mutex_);
  const auto it = connections_.find(std::string());
  if (it == connections_.end() || it->second->closed()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<BusConnection>> Apartment::connections() {
  std::lock_guard lock(connections_mutex_);
  std::vector<std::shared_ptr<BusConnection>> list;
  for (const auto& [name, c] : connections_) list.push_back(c);
  return list;
}

const std::vector<std::shared_ptr<BusConnection>>& Apartment::serving_connections() {
  // Loaded before the copy is made. If the map changes in between, the older number is stored and
  // the next call copies again instead of missing the change. The initial UINT64_MAX differs from
  // the counter's 0, so the first call copies.
  const uint64_t generation = connections_generation_.load();
  if (generation != serving_generation_) {
    serving_ = connections();
    serving_generation_ = generation;
  }
  return serving_;
}

bool Apartment::post(WorkItem item) {
  std::lock_guard lock(mutex_);
  // Shutting down: the message is dropped with `item` (its connection's lock is held by the
  // caller).
  if (stopping_) return true;
  // The limit is compared with everything queued, not just items of the same sort. With 1024 items
  // waiting a call is refused, while a release is still taken until 4096 are waiting.
  const size_t limit = item.gives_back ? 4 * kMaxQueuedCalls : kMaxQueuedCalls;
  if (item.message && queue_.size() >= limit) return false;
  queue_.push_back(std::move(item));
  if (kind_ == Kind::MultiThreaded) {
    if (idle_workers_ == 0 && workers_.size() < kMaxWorkers) {
      workers_.emplace_back([this] { work(); });
    } else {
      // When all 32 workers are busy this wakes nobody; the item is found when one of them returns
      // to its wait, which tests the queue before sleeping.
      work_ready_.notify_one();
    }
  }
  return true;
}

void Apartment::wake() {
  // The eventfd adds up its writes, so several wakes before a read cost the sleeper only one
  // round.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Apartment::sent() {
  if (kind_ == Kind::MultiThreaded) wake();
}

void Apartment::complete(PendingCall& call) {
  {
    // Set under the mutex so that a waiter cannot test `done`, miss the notification and then go
    // to sleep.
    std::lock_guard lock(mutex_);
    call.done.store(true);
  }
  // All waiting threads share this condition, so each has to wake and test its own call.
  call_done_.notify_all();
  // A single-threaded apartment's thread waits in its event loop, not on the condition.
  if (kind_ == Kind::SingleThreaded && std::this_thread::get_id() != owner_) wake();
}

bool Apartment::wait(PendingCall& call, uint32_t timeout_ms) {
  if (kind_ == Kind::SingleThreaded) return run_until([&] { return call.done.load(); }, timeout_ms);
  std::unique_lock lock(mutex_);
  const auto done = [&] { return call.done.load(); };
  // Handled apart because 0xFFFFFFFF taken as milliseconds would end after about 49.7 days.
  if (timeout_ms == kWaitForever) {
    call_done_.wait(lock, done);
    return true;
  }
  return call_done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

void Apartment::cancel_calls() {
  // Set before the connections are visited: a call that registers after a visit sees it.
  calls_cancelled_.store(true);
  for (const auto& c : connections()) c->cancel_calls();
}

void Apartment::execute(WorkItem& item) {
  if (item.message) {
    item.connection->execute(std::move(item.message));
  } else {
    item.connection->peer_vanished(item.vanished_peer);
  }
}

// The item is taken under the lock but executed without it, because the call may itself post to or
// wait on this apartment.
bool Apartment::run_one_queued() {
  WorkItem item;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    item = std::move(queue_.front());
    queue_.pop_front();
  }
  // If the executed call waits, run_until comes back here with the count one higher. Once eight
  // are on the stack, it stops taking items until one returns.
  ++running_calls_;
  execute(item);
  --running_calls_;
  return true;
}

bool Apartment::process_connections() {
  bool progress = false;
  // Every connection gets a turn in each pass, so a busy one does not starve the others.
  for (const auto& c : serving_connections()) {
    if (c->process() != 0) progress = true;
  }
  return progress;
}

// Brings the epoll masks in line with what the connections want and finds the earliest deadline.
// Call it just before sleeping, once no work is left, since processing can change both.
void Apartment::rearm(int* timeout_ms) {
  *timeout_ms = -1;
  for (const auto& c : serving_connections()) {
    if (c->closed()) continue;
    uint32_t events = 0;
    uint64_t until = UINT64_MAX;
    c->wait_needs(&events, &until);
    const uint32_t wanted = (events & POLLIN ? EPOLLIN : 0u) | (events & POLLOUT ? EPOLLOUT : 0u);
    if (wanted != c->armed_events) {
      epoll_event ev{};
      ev.events = wanted;
      ev.data.fd = c->fd();
      epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd(), &ev);
      c->armed_events = wanted;
    }
    if (until != UINT64_MAX) {
      const uint64_t now = now_usec();
      // Rounded up: 1500 microseconds left gives (1500 + 999) / 1000 = 2 ms, where 1 ms would wake
      // too early and loop for nothing. A deadline already past gives 0. The 60000 cap keeps the
      // value within int; a longer wait simply wakes and is computed again.
      const uint64_t ms = until > now ? (until - now + 999) / 1000 : 0;
      *timeout_ms = shorter(*timeout_ms, static_cast<int>(std::min<uint64_t>(ms, 60000)));
    }
  }
}

void Apartment::wait_for_events(int timeout_ms) {
  epoll_event events[8];
  // Only the wake counter is drained here; the caller then processes all its connections,
  // whichever were reported. An interrupted wait returns -1, skips the loop and looks like an
  // early wake-up.
  const int n = epoll_wait(epoll_fd_, events, 8, timeout_ms);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == wake_fd_) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }
  }
}

bool Apartment::run_until(const std::function<bool()>& done, uint32_t timeout_ms, int watch_fd) {
  const qlx::os::WaitDeadline deadline(timeout_ms);
  for (;;) {
    if (done()) return true;
    // Beyond the nesting bound the queue waits until the calls on the stack have returned.
    const bool worked =
        (running_calls_ < kMaxNestedCalls && run_one_queued()) || process_connections();
    if (!worked && done()) return true;
    // Checked after every piece of work too: a steady supply of incoming calls does not hold a
    // wait beyond its time-out.
    const int left = deadline.remaining_ms();
    if (left == 0) return done();
    if (worked) continue;
    int bus_ms = -1;
    rearm(&bus_ms);
    // With 5000 ms left for the caller and a bus deadline in 200 ms, it sleeps at most 200 ms and
    // goes round again.
    wait_while_watching(shorter(left, bus_ms), watch_fd);
  }
}

void Apartment::wait_while_watching(int timeout_ms, int watch_fd) {
  // Watched only while this loop sleeps, never while it works: a wait nested in that work does
  // not spin on a descriptor that stays readable.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = watch_fd;
  // If the descriptor cannot be added, the sleep goes ahead without it, and nothing is removed
  // afterwards.
  const bool watching = watch_fd >= 0 && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, watch_fd, &ev) == 0;
  wait_for_events(timeout_ms);
  if (watching) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watch_fd, nullptr);
}

int Apartment::dispatch_ready() {
  uint64_t count = 0;
  // Drained before the work, not after: a wake that arrives during the loop below stays pending
  // and makes the epoll descriptor readable again.
  [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
  for (;;) {
    if (running_calls_ < kMaxNestedCalls && run_one_queued()) continue;
    if (process_connections()) continue;
    break;
  }
  int bus_ms = -1;
  rearm(&bus_ms);
  // Work that is already due (messages sd-bus has read but not handed out) wakes the loop again.
  if (bus_ms == 0) wake();
  return bus_ms;
}

void Apartment::pump() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // shutdown sets the flag and then wakes, so a sleeping pump comes round to this test before
      // it is joined.
      if (stopping_) return;
    }
    if (process_connections()) continue;
    int bus_ms = -1;
    rearm(&bus_ms);
    wait_for_events(bus_ms);
  }
}

void Apartment::work() {
  // Executed code sees an ordinary member of the multithreaded apartment. Starting at 1 means its
  // own balanced CoInitializeEx and CoUninitialize go to 2 and back, never reaching the leave.
  t_state.kind = ApartmentKind::MultiThreaded;
  t_state.inits = 1;
  t_state.worker = true;
  for (;;) {
    WorkItem item;
    {
      std::unique_lock lock(mutex_);
      ++idle_workers_;
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_workers_;
      // Stopping alone does not end a worker: it leaves only once the queue is empty, so items
      // already queued are still executed.
      if (queue_.empty()) break;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    execute(item);
  }
  t_state.kind = ApartmentKind::None;
  t_state.inits = 0;
}

void Apartment::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  revoke_class_objects_of(this);
  work_ready_.notify_all();
  wake();
  // Joined before the connections close, so the pump is no longer processing them.
  if (pump_.joinable()) pump_.join();
  const auto list = connections();
  // Closing fails the calls in progress, so that workers waiting for replies finish.
  for (const auto& c : list) c->close();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Swapped out and joined without the mutex, which each worker needs in order to see that it
    // should stop.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  std::deque<WorkItem> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (auto& item : left) {
    if (!item.message) continue;
    // A message has to be released under its connection's mutex, so each is reset here;
    // left.clear() would otherwise destroy it unlocked.
    std::lock_guard lock(item.connection->mutex());
    item.message.reset();
  }
  left.clear();
  serving_.clear();
  std::lock_guard lock(connections_mutex_);
  connections_.clear();
  connections_generation_.fetch_add(1);
}

// --- public loop functions ---

int apartment_event_fd() {
  if (t_state.kind != ApartmentKind::SingleThreaded || !t_state.sta) return -1;
  return t_state.sta->event_fd();
}

int apartment_dispatch() {
  if (t_state.kind != ApartmentKind::SingleThreaded || !t_state.sta) return -1;
  return t_state.sta->dispatch_ready();
}

bool run_apartment_until(const std::function<bool()>& done, uint32_t timeout_ms, int watch_fd) {
  if (t_state.kind == ApartmentKind::SingleThreaded && t_state.sta) {
    return t_state.sta->run_until(done, timeout_ms, watch_fd);
  }
  const qlx::os::WaitDeadline deadline(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (deadline.remaining_ms() == 0) return false;
    // Polls every millisecond, since this thread does not serve the apartment. `watch_fd` has no
    // effect on this path.
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

std::string local_bus_name() {
  const auto a = current_apartment();
  if (!a) return {};
  std::shared_ptr<BusConnection> c;
  if (FAILED(a->connection(std::string(), &c))) return {};
  return c->unique_name();
}

bool local_bus_connected() {
  const auto a = current_apartment();
  return a && a->open_local_connection() != nullptr;
}

std::function<void()> apartment_waker() {
  // The apartment is looked up now, so call this on the thread to be woken and hand the result to
  // others. The weak pointer keeps the returned function from prolonging the apartment's life.
  std::weak_ptr<Apartment> weak = current_apartment();
  return [weak] {
    if (const auto a = weak.lock()) a->wake();
  };
}

std::function<void()> apartment_call_canceller() {
  // In the multithreaded apartment this reaches the calls of all its threads, because the
  // cancelled flag belongs to the shared apartment.
  std::weak_ptr<Apartment> weak = current_apartment();
  return [weak] {
    if (const auto a = weak.lock()) a->cancel_calls();
  };
}

bool is_disconnected(HRESULT hr) {
  return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED || hr == RPC_E_SERVER_DIED_DNE ||
         hr == HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
}

}  // namespace qlx::com
