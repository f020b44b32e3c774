#pragma once
// SinkDelivery<Sink, Item>: the thread that calls a client's sink with queued items (alarm
// messages, traffic-monitor frames, data changes), so that the threads that make the items (the
// server object's thread, channel threads) never wait for a client.
//
// - The thread has a single-threaded apartment of its own: start() marshals the sink to it, and
//   the thread releases it there. Items are delivered one call at a time, in the order they were
//   posted; each is taken out of the queue before its call and handed to the deliver function
//   without the lock held, so posting never waits for the sink.
// - start (the owner's thread, in the apartment that holds the sink): marshals the sink for the
//   new thread (a failure leaves everything as it was), stops and joins the thread of an earlier
//   sink, empties the queue and starts the thread. E_FAIL when no thread can be started.
// - post, emplace (any thread): queue an item while delivering(); otherwise the item is not
//   kept (emplace does not even make it) and they answer false. With a bound, a full queue loses
//   its oldest item, counted by dropped().
// - request_stop (any thread, also the delivery thread from inside a sink call, as a sink that
//   unadvises itself): no call starts after it returns and what is queued is dropped; a call in
//   progress finishes. It does not wait, and answers whether the thread was delivering.
// - stop (the owner's thread, never the delivery thread): request_stop, then the sink call the
//   thread waits for fails at once with RPC_E_DISCONNECTED (and so does any later one), then the
//   thread is joined. So a sink that never answers, or one whose client is the caller the owner
//   is serving, cannot hold up the owner. Destruction stops.
// - A call whose result says the sink's process is gone (is_disconnected) ends the thread by
//   itself: the queue is dropped and delivering() turns false; the next stop or start joins it.
//   A call that fails otherwise, also one that times out (RPC_E_TIMEOUT, apartment.h), loses
//   its item only: the next is delivered, and the sink stays until it is stopped or its process
//   leaves the bus. A sink that cannot be reached from the thread at all (its AddRef failed or
//   timed out) ends the thread like a gone one.
// - The deliver function runs on the delivery thread only; it may call request_stop, never stop
//   or start. start and stop are called by one thread at a time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/com/interface_traits.h"

struct IStream;

namespace qlx::com {

// The thread, its apartment and its state; the queue is SinkDelivery's.
class SinkDeliveryThread {
 public:
  SinkDeliveryThread(const SinkDeliveryThread&) = delete;
  SinkDeliveryThread& operator=(const SinkDeliveryThread&) = delete;

  bool request_stop();
  void stop();
  // Started, not asked to stop, and not ended by itself: posted items are kept.
  bool delivering() const;
  size_t queued() const;
  // Items lost to a full queue, over the object's life.
  uint64_t dropped() const;

 protected:
  // `iid`: the sink's interface; `max_queued` 0: no bound.
  SinkDeliveryThread(const IID& iid, size_t max_queued);
  // The owning class stops first (the thread calls its queue).
  ~SinkDeliveryThread();

  HRESULT start_thread(IUnknown* sink);
  std::mutex& mutex() const { return mutex_; }
  // With the lock held: whether an item may be queued now, and room for one more (the oldest
  // item dropped and counted when the queue is full).
  bool accepting_locked() const { return !stop_ && !ended_; }
  void make_room_locked();
  // After queuing, without the lock.
  void wake() { wake_.notify_one(); }

 private:
  // With the lock held.
  virtual size_t size_locked() const = 0;
  virtual void drop_first_locked() = 0;
  virtual void clear_locked() = 0;
  // Takes the first item out, delivers it to `sink` with `lock` released, and answers the call's
  // result with the lock held again.
  virtual HRESULT deliver_first(IUnknown* sink, std::unique_lock<std::mutex>& lock) = 0;

  void run(IStream* stream);
  void deliver_all(IUnknown* sink);

  const IID iid_;
  const size_t max_queued_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Cancels the calls of the thread's apartment (set by the thread once it has one).
  std::function<void()> cancel_calls_;
  bool stop_ = true;
  bool ended_ = false;
  uint64_t dropped_ = 0;
};

template <class Sink, class Item>
class SinkDelivery final : public SinkDeliveryThread {
 public:
  // Called on the delivery thread for each item; its result is the sink call's.
  using Deliver = std::function<HRESULT(Sink* sink, Item& item)>;

  explicit SinkDelivery(Deliver deliver, size_t max_queued = 0)
      : SinkDeliveryThread(iid_of<Sink>, max_queued), deliver_(std::move(deliver)) {}
  ~SinkDelivery() { stop(); }
  SinkDelivery(const SinkDelivery&) = delete;
  SinkDelivery& operator=(const SinkDelivery&) = delete;

  HRESULT start(Sink* sink) { return start_thread(sink); }

  bool post(Item item) { return emplace(std::move(item)); }
  template <class... Args>
  bool emplace(Args&&... args) {
    {
      std::lock_guard lock(mutex());
      if (!accepting_locked()) return false;
      make_room_locked();
      items_.emplace_back(std::forward<Args>(args)...);
    }
    wake();
    return true;
  }

 private:
  size_t size_locked() const override { return items_.size(); }
  void drop_first_locked() override { items_.pop_front(); }
  void clear_locked() override { items_.clear(); }
  HRESULT deliver_first(IUnknown* sink, std::unique_lock<std::mutex>& lock) override {
    HRESULT hr = S_OK;
    {
      Item item = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      hr = deliver_(static_cast<Sink*>(sink), item);
    }
    lock.lock();
    return hr;
  }

  const Deliver deliver_;
  std::deque<Item> items_;
};

}  // namespace qlx::com
