#pragma once
// Cancels the calls of the apartment it was made in when it is not disarmed (destroyed) within a
// generous limit: a call that never comes back then fails the test instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/com/apartment.h"

namespace qlx::com::testing {

class CallWatchdog {
 public:
  explicit CallWatchdog(std::chrono::seconds limit = std::chrono::seconds(60))
      : cancel_(apartment_call_canceller()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, limit, [&] { return disarmed_; })) return;
      fired_ = true;
      cancel_();
    });
  }
  ~CallWatchdog() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  CallWatchdog(const CallWatchdog&) = delete;
  CallWatchdog& operator=(const CallWatchdog&) = delete;

  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::function<void()> cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace qlx::com::testing
