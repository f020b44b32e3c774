/*
 * Parks a worker at one point of its loop and lets other threads wait until it is there. One mutex
 * guards the state, and one condition variable carries the signals both ways: the worker tells of
 * its arrival or end, the others of a resume, release or stop. The pause and the hold count are
 * independent, so the worker goes on only when both are clear or it is told to stop.
 */
#include "server/engine/worker_gate.h"

namespace qlx::server {

void WorkerGate::Started() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = true;
  worker_ = std::this_thread::get_id();
}

void WorkerGate::Ended() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    at_gate_ = false;
  }
  changed_.notify_all();
}

void WorkerGate::Checkpoint(const std::atomic<uint32_t>& stopping) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopped_here_locked()) return;
  at_gate_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !stopped_here_locked() || stopping.load() != 0; });
  at_gate_ = false;
}

void WorkerGate::WakeForStop() {
  // The stop flag was set before; taking the lock orders it with the worker's check.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

void WorkerGate::wait_for_worker_locked(std::unique_lock<std::mutex>& lock) {
  // A worker that waited here for itself would never reach the gate.
  if (!running_ || worker_ == std::this_thread::get_id()) return;
  // The callback runs without the mutex, so it may take locks of its own. The worker may arrive or
  // end meanwhile, which the wait below sees at once.
  lock.unlock();
  wake_();
  lock.lock();
  changed_.wait(lock, [&] { return at_gate_ || !running_; });
}

void WorkerGate::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  paused_ = true;
  wait_for_worker_locked(lock);
}

void WorkerGate::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void WorkerGate::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++holds_;
  wait_for_worker_locked(lock);
}

void WorkerGate::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A surplus release leaves 0 and does not wrap to 4294967295, which would hold the worker for
    // good.
    if (holds_ > 0) --holds_;
  }
  changed_.notify_all();
}

bool WorkerGate::OnWorker() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && worker_ == std::this_thread::get_id();
}

bool WorkerGate::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace qlx::server
