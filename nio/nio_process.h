#pragma once
// The NIO library's process-wide state: the driver acronym and SimulationMode read at start-up,
// the shared connection to the I/O server, the common memory and the signal-conditioning
// binding. Any host thread may call: the connection, the store and the binding are set up once
// under a lock, and the bound functions are published atomically and never withdrawn.
//
// The shared connection holds the server for this process (its attachment, put_NioRef) and
// knows the run generation of that server's store. Every call that needs the server goes
// through it, address resolution included, so the library never makes a server object of its
// own that the bus would start and the release end again. When the store's run changes the
// connection is made again: at once while a store exists (a new server, or a new store of the
// same one), but after a failure (a connection that could not be made, a server found gone)
// at most once per kReconnectPauseMs, so that a host calling every few milliseconds neither
// starts servers nor waits while none runs: its calls answer 510 at once meanwhile.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/event_log_writer.h"
#include "common/interfaces/driver.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant_holder.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/clock.h"
#include "platform/os/library.h"
#include "sigcond/sig_cond.h"

namespace qlx::nio {

// The eight functions of the signal-conditioning library.
struct SigCondApi {
  ParseSigCondFn parse = nullptr;
  DisplaySigCondFn display = nullptr;
  GetFirstSigCondFn first = nullptr;
  GetNextSigCondFn next = nullptr;
  InputSigCond32Fn input32 = nullptr;
  OutputSigCond32Fn output32 = nullptr;
  InputSigCond64Fn input64 = nullptr;
  OutputSigCond64Fn output64 = nullptr;
};

// Makes a new server object; the default asks the bus for the I/O server's class.
using ServerFactory = std::function<HRESULT(IQLXDriver** server)>;

// The names of the statistics properties, in the order of the host's statistics record.
inline constexpr const char* kStatisticsPropertyNames[6] = {"MsgTransmitCount", "MsgReceiveCount",
                                                            "MsgRetryCount",    "MsgTimeoutCount",
                                                            "MsgErrorCount",    "PollOverrunCount"};

// The least time between two attempts to connect after a failure.
inline constexpr uint32_t kReconnectPauseMs = 1000;

class NioProcess {
 public:
  static NioProcess& get() {
    if (NioProcess* process = instance_.load(std::memory_order_acquire)) return *process;
    return create();
  }
  // At unload of the shared library: the state is deleted (after the detach of unload()).
  static void destroy();
  // The detach of unload() for the state that exists, if any (never makes one).
  static void unload_current();

  // False when start-up failed: every export then answers 510.
  bool started() const { return started_; }
  uint32_t simulation_mode() const { return simulation_mode_; }
  const std::string& acronym() const { return acronym_; }

  // The common memory (it attaches to the current store at its first use). Never null once
  // started.
  CCommonMemory* store() const { return store_.load(std::memory_order_acquire); }

  // The shared connection to the server held for this process, connecting (or connecting
  // again, after the run of the store changed) when the pace allows; null at once when the
  // server cannot be reached now. `generation` (may be null) receives the run generation of the
  // held server's store (0: it has none), the only store into which writes may be queued.
  qlx::com::ComPtr<IQLXDriver> shared_server(uint64_t* generation = nullptr);
  // A call through `server` (a pointer shared_server gave) failed with `hr`: when that says
  // the server is gone (qlx::com::is_server_gone) and `server` is still the shared connection,
  // the connection is dropped and the next attempt to connect waits for the pace.
  void server_call_failed(HRESULT hr, const IQLXDriver* server);
  bool connected() const { return connected_.load(std::memory_order_acquire); }
  // nio_CleanUp: detaches from the server and forgets the connection; false when the detach
  // call failed.
  bool clean_up();

  // The statistics property names (VT_ARRAY | VT_VARIANT of six VT_BSTR) and six VT_I2 zeros.
  const VARIANT* statistics_names() const { return statistics_names_.get(); }
  const VARIANT* statistics_zeros() const { return statistics_zeros_.get(); }

  // The bound conditioning functions, binding them when needed; null when they cannot be bound.
  const SigCondApi* sigcond() {
    if (const SigCondApi* api = sigcond_.load(std::memory_order_acquire)) return api;
    return bind_sigcond();
  }

  // What the product showed in a message box goes to the event log.
  void report_error(const char* text, const char* caption);

  // Tests: a fresh state with the given server factory, simulation mode and clock of the pace
  // (null: the system clock); the store, the connection and the pace are dropped.
  void reset_for_testing(ServerFactory factory, uint32_t simulation_mode,
                         const qlx::os::Clock* clock = nullptr);
  // Tests: the event log that receives the error reports.
  void set_event_log_for_testing(std::unique_ptr<CEventLogWriter> writer);
  // Tests: start-up as if it had failed.
  void fail_start_for_testing() { started_ = false; }

  // At unload: detaches best effort within a short time-out.
  void unload();

 private:
  NioProcess();
  ~NioProcess() = default;
  NioProcess(const NioProcess&) = delete;
  NioProcess& operator=(const NioProcess&) = delete;
  static NioProcess& create();
  const SigCondApi* bind_sigcond();
  static inline std::atomic<NioProcess*> instance_{nullptr};
  bool connect_locked();
  void drop_connection_locked();
  // The connection is dropped after a failure: no attempt before the pause has passed.
  void pace_locked();
  bool attempt_due_locked() const;
  bool build_statistics_variants();

  bool started_ = false;
  uint32_t simulation_mode_ = 0;
  std::string acronym_;

  // guards server_, held_generation_, factory_, com_initialised_, the pace and clock_
  std::mutex connection_mutex_;
  qlx::com::ComPtr<IQLXDriver> server_;
  uint64_t held_generation_ = 0;
  std::atomic<bool> connected_{false};
  ServerFactory factory_;
  bool com_initialised_ = false;
  const qlx::os::Clock* clock_ = &qlx::os::system_clock();
  bool paced_ = false;
  uint32_t failed_at_ms_ = 0;
  qlx::com::Variant statistics_names_;
  qlx::com::Variant statistics_zeros_;

  std::mutex store_mutex_;  // guards creating store_
  std::atomic<CCommonMemory*> store_{nullptr};
  std::unique_ptr<CCommonMemory> store_owner_;

  std::mutex event_log_mutex_;  // guards event_log_
  std::unique_ptr<CEventLogWriter> event_log_;

  std::mutex sigcond_mutex_;  // one binding at a time, guards the two owners below
  std::atomic<const SigCondApi*> sigcond_{nullptr};
  std::unique_ptr<qlx::os::Library> sigcond_library_;  // kept loaded while calls may use it
  std::unique_ptr<SigCondApi> sigcond_api_;
};

}  // namespace qlx::nio
