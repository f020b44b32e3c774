/*
 * Creates the robust mutexes of the store and takes one for the lifetime of a StoreLock. A caller
 * must ask locked() after construction, because a failed lock throws nothing.
 */
#include "platform/memory30/store_lock.h"

#include <errno.h>

#include "platform/os/win_error.h"

namespace qlx::memory30 {

uint32_t init_store_mutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return ERROR_OUTOFMEMORY;
  uint32_t result = ERROR_SUCCESS;
  if (pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) != 0 ||
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) != 0 ||
      pthread_mutex_init(mutex, &attr) != 0) {
    result = ERROR_NOT_SUPPORTED;
  }
  pthread_mutexattr_destroy(&attr);
  return result;
}

StoreLock::StoreLock(pthread_mutex_t* mutex) : mutex_(mutex) {
  int rc = pthread_mutex_lock(mutex_);
  if (rc == EOWNERDEAD) {
    rc = pthread_mutex_consistent(mutex_);
    // Unlocking without a successful consistent call makes the mutex unrecoverable, so later
    // lockers fail too instead of waiting.
    if (rc != 0) pthread_mutex_unlock(mutex_);
  }
  locked_ = rc == 0;
}

StoreLock::~StoreLock() {
  if (locked_) pthread_mutex_unlock(mutex_);
}

}  // namespace qlx::memory30
