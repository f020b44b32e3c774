/*
 * Implements the task memory functions on malloc, realloc and free, and wraps them in one IMalloc
 * object that CoGetMalloc hands out. The object's methods forward to the functions, so a block may
 * be allocated through one route and freed through the other.
 */
#include "platform/com/task_memory.h"

#include <malloc.h>

#include <cstdlib>

void* CoTaskMemAlloc(size_t size) {
  // malloc(0) may answer null, which a caller would take for out of memory.
  return std::malloc(size == 0 ? 1 : size);
}

void* CoTaskMemRealloc(void* block, size_t size) {
  if (block && size == 0) {
    std::free(block);
    return nullptr;
  }
  // A null block with size 0 gets here and allocates one byte. When realloc fails, the old block
  // stays valid and still belongs to the caller.
  return std::realloc(block, size == 0 ? 1 : size);
}

void CoTaskMemFree(void* block) {
  std::free(block);
}

namespace qlx::com {
namespace {

// The one task allocator of the process; it lives as long as the process, so its reference
// count is only nominal.
class TaskAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMalloc)) {
      *object = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  void* Alloc(size_t size) override { return CoTaskMemAlloc(size); }
  void* Realloc(void* block, size_t size) override { return CoTaskMemRealloc(block, size); }
  void Free(void* block) override { CoTaskMemFree(block); }
  size_t GetSize(void* block) override {
    return block ? malloc_usable_size(block) : static_cast<size_t>(-1);
  }
  // The C heap offers no ownership lookup, so a non-null block gets "cannot tell".
  int32_t DidAlloc(void* block) override { return block ? -1 : 0; }
  void HeapMinimize() override {}
};

TaskAllocator& task_allocator() {
  static TaskAllocator allocator;
  return allocator;
}

}  // namespace
}  // namespace qlx::com

HRESULT CoGetMalloc(uint32_t context, IMalloc** malloc) {
  if (!malloc) return E_INVALIDARG;
  if (context != MEMCTX_TASK) {
    *malloc = nullptr;
    return E_INVALIDARG;
  }
  *malloc = &qlx::com::task_allocator();
  return S_OK;
}
