#pragma once
// Owning handles of sd-bus objects: a handle holds one reference and gives it back when it is
// reset or goes. sd-bus objects are not thread-safe (a message's references count on its bus
// too), so a handle of a connection's object is reset or destroyed while that connection's mutex
// is held, like every other use of it.
#include <systemd/sd-bus.h>

#include <utility>

namespace qlx::com {

template <class T, T* (*Ref)(T*), T* (*Unref)(T*)>
class BusHandle {
 public:
  BusHandle() = default;
  // Takes over the reference `object` holds.
  explicit BusHandle(T* object) : object_(object) {}
  // A new reference to `object`.
  static BusHandle ref(T* object) { return BusHandle(object ? Ref(object) : nullptr); }
  ~BusHandle() { reset(); }
  BusHandle(const BusHandle&) = delete;
  BusHandle& operator=(const BusHandle&) = delete;
  BusHandle(BusHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  BusHandle& operator=(BusHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For the sd-bus functions that make an object: drops the one held and answers where the new
  // one goes.
  T** put() {
    reset();
    return &object_;
  }
  void reset(T* object = nullptr) {
    T* old = std::exchange(object_, object);
    if (old) Unref(old);
  }

 private:
  T* object_ = nullptr;
};

using BusMessage = BusHandle<sd_bus_message, sd_bus_message_ref, sd_bus_message_unref>;
using BusSlot = BusHandle<sd_bus_slot, sd_bus_slot_ref, sd_bus_slot_unref>;
using BusCreds = BusHandle<sd_bus_creds, sd_bus_creds_ref, sd_bus_creds_unref>;
// A bus whose last reference goes without closing it (the connection closes it first).
using BusRef = BusHandle<sd_bus, sd_bus_ref, sd_bus_unref>;
// A bus of its own: flushed and closed when it goes.
using OwnedBus = BusHandle<sd_bus, sd_bus_ref, sd_bus_flush_close_unref>;

}  // namespace qlx::com
