#pragma once
// A peer outside the runtime that sends a burst of calls without waiting between them, from a
// bus connection of its own on a thread of its own, and counts the answers by their HRESULT (the
// first value of a method return, or the one a Kelvrad.Com.Error.HResult error carries; any
// other answer, such as the bus's for a server that went away, counts as `other`).
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/bus_handles.h"
#include "platform/com/hresult.h"
#include "platform/com/wire.h"

namespace qlx::com::testing {

// Appends a reference to the object at (owner, path) that lists the interface `iid`.
inline int append_reference(sd_bus_message* m, const std::string& owner, const char* path,
                            REFIID iid) {
  uint8_t bytes[16];
  wire::guid_to_wire(iid, bytes);
  int r = sd_bus_message_open_container(m, 'r', "soay");
  if (r >= 0) r = sd_bus_message_append(m, "so", owner.c_str(), path);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes, sizeof bytes);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

class RawBurst {
 public:
  struct Counts {
    int ok = 0;
    int refused = 0;  // RPC_E_SERVERCALL_RETRYLATER
    int failed = 0;   // another HRESULT
    int other = 0;
    int total() const { return ok + refused + failed + other; }
  };

  RawBurst() = default;
  ~RawBurst() { join(); }
  RawBurst(const RawBurst&) = delete;
  RawBurst& operator=(const RawBurst&) = delete;

  // Connects to the session bus (the private bus of the test) and sends `count` calls of
  // (destination, path, interface, member) whose arguments `fill` appends, then reads the
  // answers until each call has one; answers false when it cannot connect.
  bool start(int count, const std::string& destination, const char* path, const char* interface,
             const char* member, const std::function<int(sd_bus_message*)>& fill) {
    if (sd_bus_open_user(bus_.put()) < 0) return false;
    count_ = count;
    thread_ = std::thread([=, this] {
      for (int i = 0; i < count; ++i) {
        BusMessage m;
        int r = sd_bus_message_new_method_call(bus_.get(), m.put(), destination.c_str(), path,
                                               interface, member);
        if (r >= 0) r = fill(m.get());
        if (r >= 0)
          r = sd_bus_call_async(bus_.get(), nullptr, m.get(), on_answer, this, 300'000'000);
        if (r < 0) record(E_FAIL, true);
      }
      sd_bus_flush(bus_.get());
      while (!finished()) {
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_.get(), 1'000'000);
      }
    });
    return true;
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool finished() {
    std::lock_guard lock(mutex_);
    return counts_.total() >= count_;
  }
  Counts counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  // Waits (at most `limit`) until `ready` answers true of the counts.
  void wait_for(const std::function<bool(const Counts&)>& ready, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return ready(counts_); });
  }

 private:
  static int on_answer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<RawBurst*>(userdata);
    if (sd_bus_message_is_method_error(reply, "Kelvrad.Com.Error.HResult")) {
      const sd_bus_error* error = sd_bus_message_get_error(reply);
      self->record(static_cast<HRESULT>(std::strtoul(error->message, nullptr, 16)), false);
    } else if (sd_bus_message_is_method_error(reply, nullptr)) {
      self->record(E_FAIL, true);
    } else {
      int32_t hr = E_FAIL;
      const bool read = sd_bus_message_read(reply, "i", &hr) >= 0;
      self->record(hr, !read);
    }
    return 0;
  }

  void record(HRESULT hr, bool other) {
    {
      std::lock_guard lock(mutex_);
      if (other) {
        ++counts_.other;
      } else if (hr == S_OK) {
        ++counts_.ok;
      } else if (hr == RPC_E_SERVERCALL_RETRYLATER) {
        ++counts_.refused;
      } else {
        ++counts_.failed;
      }
    }
    changed_.notify_all();
  }

  OwnedBus bus_;
  int count_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Counts counts_;
};

}  // namespace qlx::com::testing
