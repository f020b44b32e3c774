#pragma once
// A thread with a single-threaded apartment that serves its objects until it is stopped, and
// runs tasks handed to it in between (as a window thread runs posted messages).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/apartment.h"

namespace qlx::com::testing {

class StaThread {
 public:
  StaThread() {
    thread_ = std::thread([this] { main(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  ~StaThread() { stop(); }
  StaThread(const StaThread&) = delete;
  StaThread& operator=(const StaThread&) = delete;

  // Runs `task` on the thread and waits for it (nothing once the thread has stopped).
  void run(const std::function<void()>& task) {
    if (!thread_.joinable()) return;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([&] {
        task();
        std::lock_guard finished(mutex_);
        done = true;
        changed_.notify_all();
      });
    }
    waker_();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done; });
  }

  // The unique bus name of the thread's apartment.
  std::string bus_name() {
    std::string name;
    run([&] { name = local_bus_name(); });
    return name;
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    waker_();
    thread_.join();
  }

 private:
  void main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      std::lock_guard lock(mutex_);
      waker_ = apartment_waker();
      started_ = true;
    }
    changed_.notify_all();
    for (;;) {
      run_apartment_until([&] {
        std::lock_guard lock(mutex_);
        return stopping_ || !tasks_.empty();
      });
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    CoUninitialize();
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::function<void()> waker_;
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace qlx::com::testing
