#include "platform/memory30/store_life.h"

#include <errno.h>
#include <linux/futex.h>

namespace qlx::memory30 {

StoreLifeKeeper::~StoreLifeKeeper() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool StoreLifeKeeper::hold(pthread_mutex_t* lock) {
  if (lock == nullptr || thread_.joinable()) return false;
  thread_ = std::thread([this, lock] {
    int rc = pthread_mutex_lock(lock);
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(lock);
    std::unique_lock guard(mutex_);
    held_ = rc == 0;
    decided_ = true;
    changed_.notify_all();
    if (!held_) return;
    changed_.wait(guard, [this] { return released_; });
    pthread_mutex_unlock(lock);
  });
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [this] { return decided_; });
  return held_;
}

bool life_lock_held(const pthread_mutex_t& lock) {
  // The robust mutex's word: the holder's thread id, which the kernel clears (leaving the
  // owner-died bit) when the holder ends without unlocking; an unlocked mutex's word is 0.
  const int word = __atomic_load_n(&lock.__data.__lock, __ATOMIC_ACQUIRE);
  return (static_cast<unsigned>(word) & FUTEX_TID_MASK) != 0;
}

}  // namespace qlx::memory30
