#pragma once
// Holds a callee inside its call until the test opens the gate (or a generous limit passes, so
// that a fault fails the test instead of hanging it).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qlx::com::testing {

class CallGate {
 public:
  // Called by the callee: waits until the gate opens.
  void hold() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  // Whether a callee reached hold() within the limit.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace qlx::com::testing
