#pragma once
// The store's robust, process-shared mutex. A holder that died leaves the mutex to the next
// locker (EOWNERDEAD), which marks it consistent: every store operation commits with a single
// write, so the data stay valid.
#include <pthread.h>

#include <cstdint>

namespace qlx::memory30 {

// Sets up a mutex in shared memory. Returns 0 or a Win32 error number.
uint32_t init_store_mutex(pthread_mutex_t* mutex);

class StoreLock {
 public:
  explicit StoreLock(pthread_mutex_t* mutex);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // False when the mutex could not be taken (then nothing may be touched).
  bool locked() const { return locked_; }

 private:
  pthread_mutex_t* mutex_;
  bool locked_ = false;
};

}  // namespace qlx::memory30
