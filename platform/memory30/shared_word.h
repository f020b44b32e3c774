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

}  // namespace qlx::memory30
