/*
 * Lays typed pointers over a raw mapping, stamps a fresh store with its identification and checks
 * that stamp on a mapped one. The two sides meet at the magic: initialize_store stores it last
 * with release order, and check_store_header loads it with acquire order before it looks at the
 * other fields. Both compare against compiled constants, so two programs share a store only when
 * built with the same layout.
 */
#include "platform/memory30/store_layout.h"

#include <new>

#include "platform/memory30/store_lock.h"
#include "platform/os/win_error.h"

namespace qlx::memory30 {

StoreView view_store(void* base) {
  auto* bytes = static_cast<uint8_t*>(base);
  return StoreView{
      std::launder(reinterpret_cast<StoreHeader*>(bytes)),
      std::launder(reinterpret_cast<BlockSlot*>(bytes + kBlocksOffset)),
      std::launder(reinterpret_cast<OutputRecord*>(bytes + kOutputRingOffset)),
      std::launder(reinterpret_cast<ExceptionRecord*>(bytes + kExceptionRingOffset)),
  };
}

uint32_t initialize_store(void* base, uint64_t run_generation) {
  // Only the header is constructed; block slots and rings are not written and rely on the memory
  // being zeroed.
  auto* header = new (base) StoreHeader{};
  header->version = kStoreVersion;
  header->header_size = kHeaderSize;
  header->block_capacity = kBlockCapacity;
  header->block_slot_size = sizeof(BlockSlot);
  header->output_capacity = kOutputQueueCapacity;
  header->output_record_size = sizeof(OutputRecord);
  header->exception_capacity = kExceptionQueueCapacity;
  header->exception_record_size = sizeof(ExceptionRecord);
  header->total_size = kStoreSize;
  header->run_generation = run_generation;
  // A failed mutex setup returns while the magic is still 0, so check_store_header refuses the
  // half-made store.
  if (uint32_t rc = init_store_mutex(&header->mutex); rc != ERROR_SUCCESS) return rc;
  if (uint32_t rc = init_store_mutex(&header->life_lock); rc != ERROR_SUCCESS) return rc;
  header->magic.store(kStoreMagic, std::memory_order_release);
  return ERROR_SUCCESS;
}

uint32_t check_store_header(const void* base, size_t size) {
  if (base == nullptr || size < kStoreSize) return ERROR_INVALID_DATA;
  const StoreHeader& header = *view_store(const_cast<void*>(base)).header;
  // The magic is written last by the creator: the fields behind it are complete once it shows.
  if (header.magic.load(std::memory_order_acquire) != kStoreMagic) return ERROR_INVALID_DATA;
  // A run generation of 0 is refused too, so initialize_store needs a nonzero one.
  const bool fields_match = header.version == kStoreVersion && header.header_size == kHeaderSize &&
                            header.block_capacity == kBlockCapacity &&
                            header.block_slot_size == sizeof(BlockSlot) &&
                            header.output_capacity == kOutputQueueCapacity &&
                            header.output_record_size == sizeof(OutputRecord) &&
                            header.exception_capacity == kExceptionQueueCapacity &&
                            header.exception_record_size == sizeof(ExceptionRecord) &&
                            header.total_size == kStoreSize && header.run_generation != 0;
  if (!fields_match) return ERROR_INVALID_DATA;
  // Tested after the fields, so that only a store of this layout is reported as retired.
  if (header.retired.load(std::memory_order_acquire) != 0) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

}  // namespace qlx::memory30
