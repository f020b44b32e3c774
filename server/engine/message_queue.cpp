/*
 * Links and unlinks messages through pointers held in the messages themselves, so nothing is
 * allocated and a message can be in only one queue at a time. The caller holds the queue's lock
 * around each call and pushes only a message that no queue holds, since its old links are
 * overwritten.
 */
#include "server/engine/message_queue.h"

namespace qlx::server {

void MessageQueue::push_back_locked(CProtocolMsg* message) {
  message->queue_prev_ = tail_;
  message->queue_next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->queue_next_ = message;
  } else {
    head_ = message;
  }
  tail_ = message;
  message->place_.store(place_, std::memory_order_release);
  // A separate load and store is enough because writers hold the lock; the atomic serves size(),
  // which reads without it.
  size_.store(size_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void MessageQueue::push_front_locked(CProtocolMsg* message) {
  message->queue_prev_ = nullptr;
  message->queue_next_ = head_;
  if (head_ != nullptr) {
    head_->queue_prev_ = message;
  } else {
    tail_ = message;
  }
  head_ = message;
  message->place_.store(place_, std::memory_order_release);
  size_.store(size_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool MessageQueue::remove_locked(CProtocolMsg* message) {
  // Without this check, unlinking another queue's message would damage both lists.
  if (message == nullptr || !holds(message)) return false;
  if (message->queue_prev_ != nullptr) {
    message->queue_prev_->queue_next_ = message->queue_next_;
  } else {
    head_ = message->queue_next_;
  }
  if (message->queue_next_ != nullptr) {
    message->queue_next_->queue_prev_ = message->queue_prev_;
  } else {
    tail_ = message->queue_prev_;
  }
  message->queue_prev_ = nullptr;
  message->queue_next_ = nullptr;
  message->place_.store(MessagePlace::kInHand, std::memory_order_release);
  size_.store(size_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  return true;
}

CProtocolMsg* MessageQueue::pop_front_locked() {
  CProtocolMsg* head = head_;
  if (head != nullptr) remove_locked(head);
  return head;
}

}  // namespace qlx::server
