#pragma once
// The COM task allocator: memory that one side of an interface allocates and the other frees.
// CoTaskMem* and the process-wide IMalloc object share the C heap.
#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"

inline constexpr IID IID_IMalloc = {
    0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr uint32_t MEMCTX_TASK = 1;

struct IMalloc : IUnknown {
  virtual void* Alloc(size_t size) = 0;
  virtual void* Realloc(void* block, size_t size) = 0;
  virtual void Free(void* block) = 0;
  // Usable size of a block from this allocator (at least what was asked); -1 (as size_t)
  // for null.
  virtual size_t GetSize(void* block) = 0;
  // 1 when the block is known to be from this allocator, 0 when not, -1 when it cannot tell.
  virtual int32_t DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;
};

// A block of `size` bytes (a valid, unique pointer also for 0); null when out of memory.
void* CoTaskMemAlloc(size_t size);
// Resizes `block` (null allocates; size 0 frees `block` and answers null).
void* CoTaskMemRealloc(void* block, size_t size);
void CoTaskMemFree(void* block);
// The process-wide task allocator; `context` must be MEMCTX_TASK (else E_INVALIDARG).
HRESULT CoGetMalloc(uint32_t context, IMalloc** malloc);
