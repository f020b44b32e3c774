#pragma once
// The NIO library's process-wide state: the driver acronym and SimulationMode read at start-up,
// the shared connection to the I/O server, the common memory and the signal-conditioning
// binding. Any host thread may call: the connection, the store and the binding are set up once
// under a lock, and the bound functions are published atomically and never withdrawn.
//
// The store's run generation is checked on every call that opens it: a new run means a new
// server (or a new store of the same one), so the shared connection is detached best effort and
// dropped, and the next call that needs the server connects again. A server call that fails
// because the server is gone drops it too.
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

// Whether a failed call means that the server (or the bus to it) is gone.
bool IsServerGone(HRESULT hr);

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

  // The common memory, opened at first use; checks the run generation. Never null once started.
  CCommonMemory* store();
  // The common memory without the generation check, for a caller that reads the generation
  // with its own store operation and hands it to note_generation.
  CCommonMemory* memory() const { return store_.load(std::memory_order_acquire); }
  void note_generation(uint64_t generation) {
    if (generation != 0 && generation_.load(std::memory_order_acquire) != generation) {
      new_generation(generation);
    }
  }

  // The shared connection, connecting when needed; null when the server cannot be reached.
  qlx::com::ComPtr<IQLXDriver> shared_server();
  // Drops the shared connection when `hr` says the server is gone.
  void server_call_failed(HRESULT hr);
  bool connected() const { return connected_.load(std::memory_order_acquire); }
  // A server object of the caller's own (address fields); null when it cannot be made.
  qlx::com::ComPtr<IQLXDriver> private_server();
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

  // Tests: a fresh state with the given server factory and simulation mode (the store and the
  // connection are dropped).
  void reset_for_testing(ServerFactory factory, uint32_t simulation_mode);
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
  void new_generation(uint64_t generation);
  const SigCondApi* bind_sigcond();
  static inline std::atomic<NioProcess*> instance_{nullptr};
  bool connect_locked();
  void drop_connection_locked();
  bool build_statistics_variants();

  bool started_ = false;
  uint32_t simulation_mode_ = 0;
  std::string acronym_;

  std::mutex connection_mutex_;  // guards server_, factory_, com_initialised_
  qlx::com::ComPtr<IQLXDriver> server_;
  std::atomic<bool> connected_{false};
  ServerFactory factory_;
  bool com_initialised_ = false;
  qlx::com::Variant statistics_names_;
  qlx::com::Variant statistics_zeros_;

  std::mutex store_mutex_;  // guards creating store_
  std::atomic<CCommonMemory*> store_{nullptr};
  std::unique_ptr<CCommonMemory> store_owner_;
  std::atomic<uint64_t> generation_{0};

  std::mutex event_log_mutex_;  // guards event_log_
  std::unique_ptr<CEventLogWriter> event_log_;

  std::mutex sigcond_mutex_;  // one binding at a time, guards the two owners below
  std::atomic<const SigCondApi*> sigcond_{nullptr};
  std::unique_ptr<qlx::os::Library> sigcond_library_;  // kept loaded while calls may use it
  std::unique_ptr<SigCondApi> sigcond_api_;
};

}  // namespace qlx::nio
