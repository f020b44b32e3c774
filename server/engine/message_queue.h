#pragma once
// One of a channel's four message queues: an intrusive first-in first-out list of protocol
// messages with its own lock. A message knows which queue holds it (CProtocolMsg::Place), so
// taking out a message that another queue holds, or none, changes nothing.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "server/engine/protocol_msg.h"

namespace qlx::server {

class MessageQueue {
 public:
  explicit MessageQueue(MessagePlace place) : place_(place) {}
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  std::mutex& lock() const { return lock_; }

  // With lock() held.
  void push_back_locked(CProtocolMsg* message);
  void push_front_locked(CProtocolMsg* message);
  // Unlinks the message when this queue holds it; it is then in the hands of the caller.
  bool remove_locked(CProtocolMsg* message);
  CProtocolMsg* pop_front_locked();
  CProtocolMsg* front_locked() const { return head_; }
  static CProtocolMsg* next_locked(const CProtocolMsg* message) { return message->queue_next_; }
  uint32_t size_locked() const { return size_.load(std::memory_order_relaxed); }
  bool holds(const CProtocolMsg* message) const { return message->Place() == place_; }

  // Length without the lock (a snapshot).
  uint32_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  const MessagePlace place_;
  mutable std::mutex lock_;
  CProtocolMsg* head_ = nullptr;
  CProtocolMsg* tail_ = nullptr;
  std::atomic<uint32_t> size_{0};
};

}  // namespace qlx::server
