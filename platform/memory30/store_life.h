#pragma once
// The store's life lock: a robust, process-shared mutex in the store's header that a thread of
// the server holds for as long as the server's store lives. When the thread holding a robust
// mutex ends without letting it go, however its process ends (a crash, SIGKILL), the kernel
// clears the holder's thread id in the mutex's word before the process can be waited for. So a
// client tells from one word, without a system call, whether the server of its store lives: the
// word names a holder while it does.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qlx::memory30 {

// Holds a life lock on a thread of its own until it goes.
class StoreLifeKeeper {
 public:
  StoreLifeKeeper() = default;
  // Lets the lock go and joins the thread.
  ~StoreLifeKeeper();
  StoreLifeKeeper(const StoreLifeKeeper&) = delete;
  StoreLifeKeeper& operator=(const StoreLifeKeeper&) = delete;

  // Takes `lock` (made by init_store_mutex) on the keeper's thread; true once it is held. The
  // lock's memory must stay mapped until the keeper goes.
  bool hold(pthread_mutex_t* lock);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool decided_ = false;  // the thread took the lock, or could not
  bool held_ = false;
  bool released_ = false;
  std::thread thread_;
};

// Whether a life lock is held by a thread that lives: false once its holder let it go or ended.
bool life_lock_held(const pthread_mutex_t& lock);

}  // namespace qlx::memory30
