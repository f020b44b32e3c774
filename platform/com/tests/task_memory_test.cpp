/*
 * Checks the COM task allocator through its free functions and then through the IMalloc that
 * CoGetMalloc hands out, mixing the two on the same blocks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"

namespace {

TEST(TaskMemory, AllocatesResizesAndFrees) {
  // A request for zero bytes still gives a real block, which has to be freed like the rest.
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
  auto* block = static_cast<char*>(CoTaskMemAlloc(4));
  const char letters[] = {'a', 'b', 'c', 'd'};
  std::memcpy(block, letters, sizeof(letters));
  // The block may move when it grows from 4 to 1000 bytes, so the old pointer is replaced; the
  // first 4 bytes must survive.
  block = static_cast<char*>(CoTaskMemRealloc(block, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, letters, sizeof(letters)), 0);
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees
  CoTaskMemFree(nullptr);
}

TEST(TaskMemory, ProcessAllocatorSharesTheHeap) {
  IMalloc* allocator = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &allocator), S_OK);
  ASSERT_NE(allocator, nullptr);
  IMalloc* again = nullptr;
  CoGetMalloc(MEMCTX_TASK, &again);
  EXPECT_EQ(again, allocator);

  // Allocated by one, freed by the other.
  void* block = allocator->Alloc(64);
  // The allocator may round a request up, so the size is a lower bound.
  EXPECT_GE(allocator->GetSize(block), 64u);
  CoTaskMemFree(block);
  block = CoTaskMemAlloc(16);
  allocator->Free(block);

  qlx::com::ComPtr<IUnknown> unknown;
  EXPECT_EQ(qlx::com::ComPtr<IMalloc>(allocator).query(IID_IUnknown, &unknown), S_OK);
  IMalloc* none = nullptr;
  EXPECT_EQ(CoGetMalloc(0, &none), E_INVALIDARG);
  EXPECT_EQ(CoGetMalloc(MEMCTX_TASK, nullptr), E_INVALIDARG);
}

}  // namespace
