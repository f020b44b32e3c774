#pragma once
// The place at the top of a channel thread's loop where the thread may be stopped while it holds
// no lock and no message: a pause (the channel is disabled; setting it twice pauses once) or any
// number of holds (another thread works on what the worker otherwise owns: a device's
// transport, the messages of a block being removed). Pause and Hold return once the worker waits
// at the gate, or at once when the worker is not running or is the calling thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qlx::server {

class WorkerGate {
 public:
  // wake: makes the worker leave its wait and come to the gate (sets one of its events).
  explicit WorkerGate(std::function<void()> wake) : wake_(std::move(wake)) {}
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  // The worker thread, once at its start and once at its end.
  void Started();
  void Ended();
  // The worker, at the top of its loop: waits while paused or held, unless stopping is set.
  void Checkpoint(const std::atomic<uint32_t>& stopping);
  // After the worker's stop flag was set: releases it from the gate.
  void WakeForStop();

  void Pause();
  void Resume();
  void Hold();
  void Release();

  bool OnWorker() const;
  bool Running() const;

 private:
  // With mutex_ held: wakes the worker and waits until it is at the gate (or gone).
  void wait_for_worker_locked(std::unique_lock<std::mutex>& lock);
  bool stopped_here_locked() const { return paused_ || holds_ > 0; }

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::thread::id worker_;
  bool paused_ = true;
  uint32_t holds_ = 0;
  bool at_gate_ = false;
};

// Holds a gate for a scope (nothing when gate is null).
class GateHold {
 public:
  explicit GateHold(WorkerGate* gate) : gate_(gate) {
    if (gate_ != nullptr) gate_->Hold();
  }
  ~GateHold() {
    if (gate_ != nullptr) gate_->Release();
  }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  WorkerGate* gate_;
};

}  // namespace qlx::server
