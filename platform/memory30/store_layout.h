#pragma once
// Layout of the common-memory store in its shared-memory object. Every section lies at a fixed
// offset computed from the constants below, never from values in the memory, so that a
// corrupted header can not move a reader outside the mapping. Nothing in the memory is a
// pointer; owners are 32-bit object handles.
//
//   [0, kHeaderSize)           StoreHeader: identification, robust mutexes, event word, queue state
//   [kBlocksOffset, ...)       kBlockCapacity BlockSlots (block number n is slot n - 1)
//   [kOutputRingOffset, ...)   kOutputQueueCapacity OutputRecords
//   [kExceptionRingOffset,...) kExceptionQueueCapacity ExceptionRecords
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/memory30/common_memory_records.h"

namespace qlx::memory30 {

inline constexpr uint32_t kStoreMagic = 0x4D584C51u;  // "QLXM"
inline constexpr uint32_t kStoreVersion = 3;

inline constexpr uint32_t kMaxBlockSize = kDataBlockSize;  // 260
inline constexpr uint32_t kBlockCapacity = 65535;          // block numbers 1..65535
// Queue capacities are powers of two, so that the free-running counters wrap cleanly.
inline constexpr uint32_t kOutputQueueCapacity = 4096;
inline constexpr uint32_t kExceptionQueueCapacity = 65536;
static_assert((kOutputQueueCapacity & (kOutputQueueCapacity - 1)) == 0);
static_assert((kExceptionQueueCapacity & (kExceptionQueueCapacity - 1)) == 0);

// A FIFO ring's state: free-running counts of records added and taken. The number queued is
// added - taken; each operation commits with one store, so a process that dies inside the lock
// leaves a consistent ring.
struct RingState {
  uint32_t added;
  uint32_t taken;
};

struct StoreHeader {
  std::atomic<uint32_t> magic;  // kStoreMagic once the store is initialised
  uint32_t version;
  uint32_t header_size;
  uint32_t block_capacity;
  uint32_t block_slot_size;
  uint32_t output_capacity;
  uint32_t output_record_size;
  uint32_t exception_capacity;
  uint32_t exception_record_size;
  // kOwnerMarkInForce once the creator holds the owner mark of the store's object (see
  // SharedMemory::take_owner_mark): from then on a store whose mark nobody holds belongs to a
  // server that is gone. Any other value: the mark says nothing.
  std::atomic<uint32_t> owner_mark;
  uint64_t total_size;
  // Changes with every server start; clients compare it to notice a restarted server.
  uint64_t run_generation;
  // Set when the server that made the store ends, a newer store replaced it, or a client found
  // the owner mark gone (the server died).
  std::atomic<uint32_t> retired;
  // The auto-reset output event (FutexEvent word).
  std::atomic<uint32_t> output_event;
  // Robust, process-shared; guards everything below and the blocks and rings.
  pthread_mutex_t mutex;
  RingState output_ring;
  RingState exception_ring;
  // Lowest block slot that may be free (a hint; checked before use).
  uint32_t free_slot_hint;
  uint32_t reserved1;
  // kLifeLockInForce once a thread of the creator holds life_lock (store_life.h): from then on a
  // store whose life lock nobody holds belongs to a server that is gone. Any other value: the
  // lock says nothing.
  std::atomic<uint32_t> life_lock_in_force;
  uint32_t reserved2;
  // Robust, process-shared; held by the creator for the store's life, never taken by clients.
  pthread_mutex_t life_lock;
};

inline constexpr uint32_t kHeaderSize = 512;
static_assert(sizeof(StoreHeader) <= kHeaderSize);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(offsetof(StoreHeader, magic) == 0);
static_assert(offsetof(StoreHeader, output_event) % 4 == 0);
static_assert(offsetof(StoreHeader, owner_mark) == 36);
inline constexpr uint32_t kOwnerMarkInForce = 1;
inline constexpr uint32_t kLifeLockInForce = 1;

struct BlockSlot {
  uint32_t in_use;  // 1 while the number belongs to a block
  uint32_t size;    // 1..260
  uint32_t owner;   // object handle given at creation
  uint32_t internal_address;
  uint32_t bytes_in_use;  // limit of checked reads, at most size
  int32_t nio_access;
  uint16_t status;  // BlockStatusWord
  uint16_t reserved0;
  // Odd while a change of the block's fields or image under the store lock is under way, and
  // two higher after each change: a reader that looks at the block without the lock keeps its
  // look only when the word was even and the same before and after it.
  uint32_t sequence;
  uint8_t data[kMaxBlockSize];
  uint8_t reserved2[4];
};
static_assert(sizeof(BlockSlot) == 296);
static_assert(offsetof(BlockSlot, sequence) == 28);
static_assert(offsetof(BlockSlot, data) == 32);
static_assert(std::is_trivially_copyable_v<BlockSlot>);

inline constexpr size_t kBlocksOffset = kHeaderSize;
inline constexpr size_t kOutputRingOffset =
    kBlocksOffset + size_t{kBlockCapacity} * sizeof(BlockSlot);
inline constexpr size_t kExceptionRingOffset =
    kOutputRingOffset + size_t{kOutputQueueCapacity} * sizeof(OutputRecord);
inline constexpr size_t kStoreSize =
    kExceptionRingOffset + size_t{kExceptionQueueCapacity} * sizeof(ExceptionRecord);
static_assert(kOutputRingOffset % alignof(OutputRecord) == 0);
static_assert(kExceptionRingOffset % alignof(ExceptionRecord) == 0);

// The views of one mapping of the store.
struct StoreView {
  StoreHeader* header;
  BlockSlot* blocks;
  OutputRecord* output_ring;
  ExceptionRecord* exception_ring;
};
// `base` must be a mapping of at least kStoreSize bytes.
StoreView view_store(void* base);

// Fills the fixed fields of a fresh (zeroed) store, its mutexes and generation; the magic is
// written last. Returns 0 or a Win32 error number.
uint32_t initialize_store(void* base, uint64_t run_generation);

// Checks the identification of a mapped store (`base` 8-byte aligned, `size` bytes mapped):
// magic, version and every size. Returns 0, ERROR_FILE_NOT_FOUND for a retired store, or
// ERROR_INVALID_DATA. Also the entry point for fuzzing store headers.
uint32_t check_store_header(const void* base, size_t size);

}  // namespace qlx::memory30
