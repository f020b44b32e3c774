#pragma once
// CCommonMemory: the store that the I/O server shares with its clients (the NIO interface):
// numbered data blocks, each with status word, owner, internal address, access flag and bytes in
// use; a FIFO queue of OutputRecords with its auto-reset output event; and a FIFO queue of
// ExceptionRecords. The store is one machine-wide shared-memory object named by the driver
// acronym; every operation is atomic across threads and processes.
//
// The server calls CreateStore() once, while it holds the single-instance lock: a store left by
// an earlier server is retired and replaced. Clients attach on their first call and check on
// every call whether the store they use was retired; then they attach to the current one, whose
// run generation (GetRunGeneration) differs, so that they resolve their block numbers again.
//
// Retirement: the server's store is retired when the server closes it (CloseStore, at the
// start of its end, or when its CCommonMemory ends), when a newer server replaces it, or when a
// client finds its server gone. A thread of the server holds the store's life lock (a robust
// mutex in the store, store_life.h) for the store's lifetime; however the process ends, the
// kernel marks the lock as its holder ends, before the process can be waited for. Every client
// call looks at the lock's word (no system call), so no call uses the store of a server that is
// gone, reads included. Should the server not hold the lock, the owner mark of the store's object
// (SharedMemory::take_owner_mark), which the kernel drops likewise, is looked at instead: before
// every AddOutput and SetDataBlock, and in other calls at most once per 100 ms (per store, by one
// thread). A client that finds the server gone retires the store for every client and answers
// ERROR_FILE_NOT_FOUND until a new server's store exists. AddOutput looks whether the store was
// retired under the lock that CloseStore takes, so a record is either queued before the close
// (and taken by the server as it ends) or refused.
//
// A block's status word and access flag are single aligned words: they are read and written
// without the store's lock (one atomic access each), as is the check whether the number names a
// live block. The store in use is kept attached; each call checks that it was not retired (and,
// when due, its owner mark).
//
// Results are Win32 error numbers:
//   0   ERROR_SUCCESS
//   2   ERROR_FILE_NOT_FOUND      no live store (no server, its store was retired, or its
//                                 server is gone)
//   6   ERROR_INVALID_HANDLE      the number names no block
//   8   ERROR_NOT_ENOUGH_MEMORY   a checked read reaches past the bytes in use
//   13  ERROR_INVALID_DATA        the store does not have this library's layout, or its shared
//                                 state was found corrupted (a corrupted queue is emptied)
//   14  ERROR_OUTOFMEMORY         no free block number; queue full (nothing queued is lost)
//   87  ERROR_INVALID_PARAMETER   null pointer, size outside 1..260, range outside the block
//   183 ERROR_ALREADY_EXISTS      CreateStore called a second time
//   259 ERROR_NO_MORE_ITEMS       queue empty
// Out-parameters are left untouched on failure.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/memory30/common_memory_records.h"

class CCommonMemory {
 public:
  // `reserved`: kept for the product's call form (15); `acronym`: the driver acronym that names
  // the store. Nothing is opened here.
  CCommonMemory(uint32_t reserved, const char* acronym);
  // The server's store is retired when its object goes.
  ~CCommonMemory();
  CCommonMemory(const CCommonMemory&) = delete;
  CCommonMemory& operator=(const CCommonMemory&) = delete;

  // Server only, once: makes a fresh store with a new run generation, retiring and replacing a
  // store of an earlier run.
  uint32_t CreateStore();
  // Server only, when it begins to end: retires its store for the clients (their later calls
  // answer 2; a record queued before stays in the queue, for the server to take). The server's
  // own calls go on until its object goes (which closes the store too). 13 without a store.
  uint32_t CloseStore();

  // Blocks. `size` 1..260 (260 for a data block, 250 for the driver); the lowest free number is
  // given out. `owner` is the 32-bit object handle of the block.
  uint32_t CreateDataBlock(uint16_t* number, uint32_t size, uint32_t owner);
  uint32_t DestroyDataBlock(uint16_t number);
  // The limit of checked reads; clamped to the block's size.
  uint32_t SetBytesInUse(uint16_t number, uint32_t bytes);
  // Writes that reach past the block are refused.
  uint32_t SetDataBlock(uint16_t number, uint32_t length, const void* data, uint32_t offset);
  // unchecked 0: the range must lie within the bytes in use (else 8); otherwise any range of
  // the block.
  uint32_t GetDataBlock(uint16_t number, uint32_t length, void* buffer, uint32_t offset,
                        int32_t unchecked);
  uint32_t SetDataBlockStatus(uint16_t number, BlockStatusWord status);
  // `owner` may be null. A changed owner means the number now belongs to another block.
  uint32_t GetDataBlockStatus(uint16_t number, BlockStatusWord* status, uint32_t* owner);
  // The full 32-bit value (IOType << 21 | StartAddress) is kept; `unused` is ignored.
  uint32_t SetInternalAddress(uint16_t number, uint32_t address, uint32_t unused);
  // `second` (may be null) receives 0.
  uint32_t GetInternalAddress(uint16_t number, uint32_t* address, uint32_t* second);
  uint32_t SetNIOAccess(uint16_t number, int32_t access);
  uint32_t GetNIOAccess(uint16_t number, int32_t* access, int32_t unused);

  // A reader's look at a block in one store operation: the block's status, owner, internal
  // address, bytes in use and size (each checked) and the store's run generation, with the
  // block's bytes in the store. The look is taken without the store lock and kept when no change
  // of the block (made under the lock) overlapped it; else it is taken again, and after a few
  // tries under the lock. The bytes may be changed by a faulty process meanwhile: a reader copies
  // what it needs during the call and checks the copy.
  struct BlockLook {
    BlockStatusWord status;
    uint32_t owner;
    uint32_t internalAddress;
    uint32_t bytesInUse;  // at most size
    uint32_t size;        // at most kDataBlockSize
    uint64_t runGeneration;
    const uint8_t* data;  // `size` bytes, valid during the call only
  };
  // reader(look) for the live block `number` (6 when there is none); the block's access flag is
  // set when its owner is `accessOwner` (0: never). The reader may be called more than once:
  // what the last call took stands, and only when the result is 0. It must not call the store.
  template <typename Reader>
  uint32_t ReadBlock(uint16_t number, uint32_t accessOwner, const Reader& reader) {
    return read_block(number, accessOwner, &reader, [](const void* context, const BlockLook& look) {
      (*static_cast<const Reader*>(context))(look);
    });
  }

  // Queues a copy of the record and sets the output event.
  uint32_t AddOutput(const OutputRecord* record);
  // The same, only into the store of run `runGeneration` (GetRunGeneration), else 2: a client
  // that took the record's block from one run never queues it into the store of another.
  uint32_t AddOutput(const OutputRecord* record, uint64_t runGeneration);
  uint32_t GetOutputCount(uint32_t* count);
  // Takes the oldest record; 259 when the queue is empty.
  uint32_t GetOutputHead(OutputRecord* record);
  uint32_t AddException(const ExceptionRecord* record);
  uint32_t GetExceptionCount(uint32_t* count);
  // Takes the oldest record; 259 when the queue is empty.
  uint32_t GetExceptionHead(ExceptionRecord* record);

  // The output event (auto-reset, acronym + "_OutputEvent"): true when it was set within
  // timeoutMs (0xFFFFFFFF: no limit); false at once when there is no store.
  bool WaitOutputEvent(uint32_t timeoutMs);
  // Sets the output event, e.g. to wake the output thread when it is to stop.
  void SetOutputEvent();
  // Run generation of the store in use; 0 when there is none.
  uint64_t GetRunGeneration();

 private:
  struct Attachment;
  class Use;

  // When a client's call looks at the owner mark of its store: once the interval since the last
  // look has passed, or always (before a write).
  enum class OwnerLook { kWhenDue, kAlways };

  // The store in use for one call (kept until the Use ends); re-attaches when it was retired,
  // and retires it first when its server is gone.
  uint32_t enter(Use& use, OwnerLook look = OwnerLook::kWhenDue);
  // enter's way when a look at the owner is asked for (kAlways, also when enter took the look
  // that was due) or the store in use was retired: the counted call's store after the look,
  // re-attaching as needed.
  [[gnu::noinline]] uint32_t enter_looking(Use& use, OwnerLook look);
  uint32_t read_block(uint16_t number, uint32_t accessOwner, const void* context,
                      void (*reader)(const void*, const BlockLook&));
  // AddOutput; a `runGeneration` of 0 takes any run.
  uint32_t add_output(const OutputRecord* record, uint64_t runGeneration);
  uint32_t reattach(Attachment** out);
  // Whether the store's owner mark is in force and nobody holds it.
  static bool owner_gone(Attachment& attachment);
  template <typename Operation>
  uint32_t with_store(Operation&& operation, OwnerLook look = OwnerLook::kWhenDue);
  template <typename Operation>
  uint32_t with_locked_store(Operation&& operation, OwnerLook look = OwnerLook::kWhenDue);
  // operation(slot) under the store lock when `number` names a live block, else 6.
  template <typename Operation>
  uint32_t with_live_block(uint16_t number, Operation&& operation,
                           OwnerLook look = OwnerLook::kWhenDue);
  // operation(slot) without the store lock, for a single word of a live block; else 6.
  template <typename Operation>
  uint32_t with_block_word(uint16_t number, Operation&& operation);

  std::string acronym_;
  std::mutex mutex_;  // guards attachment_, retired_ and the changes of current_ and creator_
  std::unique_ptr<Attachment> attachment_;
  // Attachments of retired stores, kept while a call may still use them.
  std::vector<std::unique_ptr<Attachment>> retired_;
  std::atomic<Attachment*> current_{nullptr};
  std::atomic<bool> creator_{false};
};
