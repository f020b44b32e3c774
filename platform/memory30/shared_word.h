#pragma once
// Reads and writes of single words of shared memory that another process may change at any
// time: each is done exactly once (a relaxed atomic access), so a value checked is the value
// used.
#include <atomic>
#include <cstdint>

namespace qlx::memory30 {

template <typename T>
inline T load_shared(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}

template <typename T>
inline void store_shared(T& word, T value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// For a word that is read and written without the store's lock and orders other data: what the
// writer stored before it is seen by a reader that sees the value.
template <typename T>
inline T load_shared_acquire(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}

template <typename T>
inline void store_shared_release(T& word, T value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// Fences around a look taken without the store's lock (see BlockSlot::sequence): a writer's
// release fence after it marked a change, a reader's acquire fence before it checks the mark
// again. The thread sanitizer does not model fences and GCC warns of them; it cannot see the
// other processes of a shared mapping either, so under it they stay unmodelled.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline void fence_release() {
  __atomic_thread_fence(__ATOMIC_RELEASE);
}
inline void fence_acquire() {
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
}
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif

}  // namespace qlx::memory30
