#include "platform/memory30/common_memory.h"

#include <dlfcn.h>
#include <linux/membarrier.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/memory30/record_ring.h"
#include "platform/memory30/shared_word.h"
#include "platform/memory30/store_layout.h"
#include "platform/memory30/store_life.h"
#include "platform/memory30/store_lock.h"
#include "platform/os/futex_event.h"
#include "platform/os/shared_memory.h"
#include "platform/os/win_error.h"

using qlx::memory30::BlockSlot;
using qlx::memory30::load_shared;
using qlx::memory30::load_shared_acquire;
using qlx::memory30::store_shared;
using qlx::memory30::store_shared_release;
using qlx::memory30::StoreView;

struct CCommonMemory::Attachment {
  explicit Attachment(std::unique_ptr<qlx::os::SharedMemory> m)
      : memory(std::move(m)),
        view(qlx::memory30::view_store(memory->data())),
        output_event(&view.header->output_event, /*manual_reset=*/false),
        generation(view.header->run_generation) {}

  std::unique_ptr<qlx::os::SharedMemory> memory;
  StoreView view;
  qlx::os::FutexEvent output_event;
  uint64_t generation;
  // When the next look at the owner mark is due (coarse monotonic milliseconds; 0: at once).
  std::atomic<int64_t> owner_look_due{0};
  // The creator's: holds the store's life lock; goes before the mapping.
  std::unique_ptr<qlx::memory30::StoreLifeKeeper> life;
};

namespace {

using OutputRing = qlx::memory30::RecordRing<OutputRecord, qlx::memory30::kOutputQueueCapacity>;
using ExceptionRing =
    qlx::memory30::RecordRing<ExceptionRecord, qlx::memory30::kExceptionQueueCapacity>;

// How often a client's other calls look whether the server of its store still lives.
constexpr int64_t kOwnerLookIntervalMs = 100;
// Stores that one call may find dead before it gives up (each is retired as it is found).
constexpr int kDeadStoreRounds = 4;

using ClockGetTime = int (*)(clockid_t, timespec*);

// The kernel's clock_gettime in the vDSO, called directly: the C library's wrapper would add its
// call and checks to every client call. The wrapper when the vDSO does not name it.
ClockGetTime find_clock_gettime() {
  if (void* vdso = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
    if (void* entry = dlvsym(vdso, "__vdso_clock_gettime", "LINUX_2.6")) {
      return reinterpret_cast<ClockGetTime>(entry);
    }
  }
  return &clock_gettime;
}

// The coarse monotonic clock (a few nanoseconds, no system call), in milliseconds.
int64_t coarse_now_ms() {
  static const ClockGetTime get_time = find_clock_gettime();
  timespec now{};
  get_time(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Whether this call takes the look at the owner mark that is due once per interval: true for
// the one thread that claims it, false for the others (most calls) until the next interval.
bool owner_look_claimed(std::atomic<int64_t>& due_ms) {
  const int64_t now = coarse_now_ms();
  int64_t due = due_ms.load(std::memory_order_relaxed);
  return now >= due &&
         due_ms.compare_exchange_strong(due, now + kOwnerLookIntervalMs, std::memory_order_relaxed);
}

// Whether the store's creator holds its life lock (store_life.h), so that the lock tells whether
// the server lives.
bool has_life_lock(const qlx::memory30::StoreHeader& header) {
  return header.life_lock_in_force.load(std::memory_order_acquire) ==
         qlx::memory30::kLifeLockInForce;
}

// A generation unlike the previous one; random so that numbers from an earlier run never match.
uint64_t new_run_generation(uint64_t previous) {
  uint64_t generation = 0;
  while (generation == 0 || generation == previous) {
    if (getrandom(&generation, sizeof generation, 0) != sizeof generation) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      generation = (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                   (static_cast<uint64_t>(getpid()) << 20) ^ (previous + 1);
    }
  }
  return generation;
}

// The slot of block number `number`, live or not; null for a number outside the table.
BlockSlot* block_slot(const StoreView& view, uint16_t number) {
  if (number == 0 || number > qlx::memory30::kBlockCapacity) return nullptr;
  return &view.blocks[number - 1];
}

bool is_live(BlockSlot& slot) {
  return load_shared(slot.in_use) == 1;
}

// The slot of a live block, or null.
BlockSlot* live_block(const StoreView& view, uint16_t number) {
  BlockSlot* slot = block_slot(view, number);
  return slot != nullptr && is_live(*slot) ? slot : nullptr;
}

uint32_t block_size(BlockSlot& slot) {
  return std::min(load_shared(slot.size), qlx::memory30::kMaxBlockSize);
}

bool range_fits(uint32_t offset, uint32_t length, uint32_t limit) {
  return uint64_t{offset} + length <= limit;
}

// A change of a block's fields or image under the store lock, framed by the block's sequence
// word. The word is made odd even where a writer that died inside the lock left it odd, so that
// it is even, and new, once this change is done.
class BlockChange {
 public:
  explicit BlockChange(BlockSlot& slot) : slot_(slot), odd_(load_shared(slot.sequence) | 1u) {
    store_shared(slot_.sequence, odd_);
    qlx::memory30::fence_release();
  }
  ~BlockChange() { store_shared_release(slot_.sequence, odd_ + 1); }
  BlockChange(const BlockChange&) = delete;
  BlockChange& operator=(const BlockChange&) = delete;

 private:
  BlockSlot& slot_;
  const uint32_t odd_;
};

// Looks at a block taken without the store lock before one is taken under it: a change of the
// block during a look makes it taken again.
constexpr int kLooksWithoutLock = 4;

// Whether the process is registered for expedited barriers (decided once, before the first
// counted call).
bool expedited_barriers() {
  static const bool registered =
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

// Calls of clients in progress, counted per thread so that a call costs no locked instruction.
// A call raises its thread's count before it reads which store is in use and lowers it when
// done. Whoever frees the attachments of retired stores first makes the raised counts visible:
// with an expedited process-wide barrier (membarrier) when the kernel offers it, so that the
// calls need only a compiler barrier; otherwise every raise is a sequentially consistent store.
class ThreadCalls {
 public:
  // `shared`: counts the calls of several threads (see ended_thread_calls), each raise and
  // lower a locked instruction.
  explicit ThreadCalls(bool shared = false)
      : shared_(shared), expedited_(!shared && expedited_barriers()) {
    std::lock_guard lock(registry_mutex());
    registry().push_back(this);
  }
  ~ThreadCalls() {
    std::lock_guard lock(registry_mutex());
    std::vector<ThreadCalls*>& all = registry();
    all.erase(std::find(all.begin(), all.end(), this));
  }
  ThreadCalls(const ThreadCalls&) = delete;
  ThreadCalls& operator=(const ThreadCalls&) = delete;

  // Only the own thread changes its count (the shared count aside). With expedited barriers a raise
  // needs no fence of its own (whoever reads the counts makes every thread pass a barrier first);
  // without them it is a sequentially consistent store, ordered with the change of the store in use
  // that the reader of the counts made before.
  void raise() {
    if (shared_) {
      count_.fetch_add(1, std::memory_order_seq_cst);
      return;
    }
    const uint32_t raised = count_.load(std::memory_order_relaxed) + 1;
    if (expedited_) {
      count_.store(raised, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      count_.store(raised, std::memory_order_seq_cst);
    }
  }
  void lower() {
    if (shared_) {
      count_.fetch_sub(1, std::memory_order_release);
      return;
    }
    count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }

  // The calls in progress in all threads of the process.
  static uint32_t in_progress() {
    std::lock_guard lock(registry_mutex());
    uint32_t total = 0;
    for (const ThreadCalls* calls : registry()) {
      total += calls->count_.load(std::memory_order_seq_cst);
    }
    return total;
  }

 private:
  // Never destroyed: threads may end after the statics of the library.
  static std::mutex& registry_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::vector<ThreadCalls*>& registry() {
    static auto* all = new std::vector<ThreadCalls*>;
    return *all;
  }

  const bool shared_;
  const bool expedited_;  // registered for expedited barriers, decided before the first raise
  std::atomic<uint32_t> count_{0};
};

// The count of the calls that threads make after their own count was withdrawn (from the
// destructors of thread-local objects destroyed after it, or of statics at the process's end).
// Never destroyed.
ThreadCalls& ended_thread_calls() {
  static auto* calls = new ThreadCalls(/*shared=*/true);
  return *calls;
}

// The calling thread's count: made and registered at the thread's first call, and withdrawn at
// its end; the thread's later calls are counted in ended_thread_calls. The pointer is a plain
// thread-local word (it outlives the thread's thread-local objects), found without a guard or a
// wrapper call.
thread_local ThreadCalls* this_thread = nullptr;

ThreadCalls& make_thread_calls() {
  struct Holder {
    std::unique_ptr<ThreadCalls> calls = std::make_unique<ThreadCalls>();
    ~Holder() { this_thread = &ended_thread_calls(); }
  };
  thread_local Holder holder;
  this_thread = holder.calls.get();
  return *holder.calls;
}

ThreadCalls& this_thread_calls() {
  return this_thread != nullptr ? *this_thread : make_thread_calls();
}

// The calls in progress, read after every count raised before a reader's look at the store in
// use has become visible (and every change of the store in use made before this call). Should
// the barrier fail after registration, the counts are not trusted.
uint32_t calls_in_progress() {
  if (expedited_barriers() &&
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
    return UINT32_MAX;
  }
  return ThreadCalls::in_progress();
}

}  // namespace

// One call's hold on the store in use: a client's call is counted while it runs, so that the
// attachment of a retired store is not unmapped under it.
class CCommonMemory::Use {
 public:
  Use() = default;
  ~Use() {
    if (counted_ != nullptr) counted_->lower();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  Attachment* attachment = nullptr;

 private:
  friend class CCommonMemory;
  ThreadCalls* counted_ = nullptr;
};

CCommonMemory::CCommonMemory(uint32_t /*reserved*/, const char* acronym)
    : acronym_(acronym != nullptr ? acronym : "") {}

CCommonMemory::~CCommonMemory() {
  (void)CloseStore();
}

uint32_t CCommonMemory::CloseStore() {
  std::lock_guard lock(mutex_);
  if (!creator_.load() || !attachment_) return ERROR_INVALID_DATA;
  qlx::memory30::StoreHeader& header = *attachment_->view.header;
  // Under the store lock: a record queued before is in the queue, none comes after.
  qlx::memory30::StoreLock store_lock(&header.mutex);
  header.retired.store(1, std::memory_order_release);
  return ERROR_SUCCESS;
}

uint32_t CCommonMemory::CreateStore() {
  if (acronym_.empty()) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  if (creator_.load()) return ERROR_ALREADY_EXISTS;
  if (attachment_) retired_.push_back(std::move(attachment_));
  current_.store(nullptr);

  // Retire the store of an earlier run first, so that its clients leave it.
  uint64_t previous_generation = 0;
  if (auto old = qlx::os::SharedMemory::open(acronym_)) {
    if (old->size() >= qlx::memory30::kHeaderSize) {
      qlx::memory30::StoreHeader* header = qlx::memory30::view_store(old->data()).header;
      previous_generation = load_shared(header->run_generation);
      header->retired.store(1, std::memory_order_release);
    }
  }

  const uint64_t generation = new_run_generation(previous_generation);
  uint32_t init_result = ERROR_SUCCESS;
  uint32_t error = ERROR_SUCCESS;
  auto memory = qlx::os::SharedMemory::create(
      acronym_, qlx::memory30::kStoreSize, /*replace_existing=*/true,
      [&](void* data, size_t) { init_result = qlx::memory30::initialize_store(data, generation); },
      &error);
  if (!memory) return error != ERROR_SUCCESS ? error : ERROR_INVALID_DATA;
  if (init_result != ERROR_SUCCESS) return init_result;
  if (memory->size() < qlx::memory30::kStoreSize) return ERROR_INVALID_DATA;
  // The mark first, then the word that tells clients to judge the store by it. Without the mark
  // the store still works; it is only retired by this object's end or a newer store.
  if (memory->take_owner_mark()) {
    qlx::memory30::view_store(memory->data())
        .header->owner_mark.store(qlx::memory30::kOwnerMarkInForce, std::memory_order_release);
  }
  attachment_ = std::make_unique<Attachment>(std::move(memory));
  // The life lock is held before the word that tells clients to judge the store by it.
  try {
    auto keeper = std::make_unique<qlx::memory30::StoreLifeKeeper>();
    qlx::memory30::StoreHeader& header = *attachment_->view.header;
    if (keeper->hold(&header.life_lock)) {
      attachment_->life = std::move(keeper);
      header.life_lock_in_force.store(qlx::memory30::kLifeLockInForce, std::memory_order_release);
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): without the lock the owner mark is looked at
  }
  current_.store(attachment_.get());
  creator_.store(true);
  if (calls_in_progress() == 0) retired_.clear();
  return ERROR_SUCCESS;
}

uint32_t CCommonMemory::enter(Use& use, OwnerLook look) {
  // The server's own store stays in use until its object goes.
  if (creator_.load(std::memory_order_acquire)) {
    use.attachment = current_.load(std::memory_order_acquire);
    return use.attachment != nullptr ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  }
  // Counted before the attachment is read: one replaced meanwhile is not unmapped under it.
  use.counted_ = &this_thread_calls();
  use.counted_->raise();
  // Most calls: the store in use was not retired and its server lives (by its life lock), or,
  // for a store without one, no look at its owner mark is due yet.
  Attachment* attachment = current_.load(std::memory_order_seq_cst);
  if (attachment != nullptr && look == OwnerLook::kWhenDue &&
      attachment->view.header->retired.load(std::memory_order_acquire) == 0) {
    const qlx::memory30::StoreHeader& header = *attachment->view.header;
    if (has_life_lock(header) ? qlx::memory30::life_lock_held(header.life_lock)
                              : !owner_look_claimed(attachment->owner_look_due)) [[likely]] {
      use.attachment = attachment;
      return ERROR_SUCCESS;
    }
    look = OwnerLook::kAlways;  // the server is gone, or this call took the look that was due
  }
  return enter_looking(use, look);
}

uint32_t CCommonMemory::enter_looking(Use& use, OwnerLook look) {
  for (int round = 0; round < kDeadStoreRounds; ++round) {
    Attachment* attachment = current_.load(std::memory_order_seq_cst);
    if (attachment == nullptr ||
        attachment->view.header->retired.load(std::memory_order_acquire) != 0) {
      if (uint32_t rc = reattach(&attachment); rc != ERROR_SUCCESS) return rc;
    }
    const bool look_now = look == OwnerLook::kAlways || has_life_lock(*attachment->view.header) ||
                          owner_look_claimed(attachment->owner_look_due);
    if (!look_now || !owner_gone(*attachment)) {
      use.attachment = attachment;
      return ERROR_SUCCESS;
    }
    // Retired for every client of every process; the next round attaches to a newer store or
    // finds none.
    attachment->view.header->retired.store(1, std::memory_order_release);
  }
  return ERROR_FILE_NOT_FOUND;
}

bool CCommonMemory::owner_gone(Attachment& attachment) {
  // The life lock tells without a system call; the owner mark is looked at without it.
  if (has_life_lock(*attachment.view.header)) {
    return !qlx::memory30::life_lock_held(attachment.view.header->life_lock);
  }
  // A store made before its server took the mark (or by one that could not) is never judged.
  if (attachment.view.header->owner_mark.load(std::memory_order_acquire) !=
      qlx::memory30::kOwnerMarkInForce) {
    return false;
  }
  return !attachment.memory->owner_mark_held();
}

uint32_t CCommonMemory::reattach(Attachment** out) {
  std::lock_guard lock(mutex_);
  const bool creator = creator_.load();
  if (attachment_ && !creator &&
      attachment_->view.header->retired.load(std::memory_order_acquire) != 0) {
    retired_.push_back(std::move(attachment_));
    current_.store(nullptr, std::memory_order_seq_cst);
  }
  if (!attachment_) {
    if (creator) return ERROR_INVALID_DATA;
    if (acronym_.empty()) return ERROR_INVALID_PARAMETER;
    uint32_t error = ERROR_SUCCESS;
    auto memory = qlx::os::SharedMemory::open(acronym_, qlx::memory30::kStoreSize, &error);
    if (!memory) return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
    if (uint32_t rc = qlx::memory30::check_store_header(memory->data(), memory->size());
        rc != ERROR_SUCCESS) {
      return rc;
    }
    attachment_ = std::make_unique<Attachment>(std::move(memory));
    current_.store(attachment_.get(), std::memory_order_seq_cst);
  }
  // Only this call runs: no other can hold a retired attachment any more.
  if (!retired_.empty() && calls_in_progress() <= 1) retired_.clear();
  *out = attachment_.get();
  return ERROR_SUCCESS;
}

template <typename Operation>
uint32_t CCommonMemory::with_store(Operation&& operation, OwnerLook look) {
  Use use;
  if (uint32_t rc = enter(use, look); rc != ERROR_SUCCESS) return rc;
  return operation(*use.attachment);
}

template <typename Operation>
uint32_t CCommonMemory::with_locked_store(Operation&& operation, OwnerLook look) {
  return with_store(
      [&](Attachment& attachment) -> uint32_t {
        qlx::memory30::StoreLock lock(&attachment.view.header->mutex);
        if (!lock.locked()) return ERROR_INVALID_DATA;
        return operation(attachment);
      },
      look);
}

template <typename Operation>
uint32_t CCommonMemory::with_live_block(uint16_t number, Operation&& operation, OwnerLook look) {
  return with_locked_store(
      [&](Attachment& a) -> uint32_t {
        BlockSlot* slot = live_block(a.view, number);
        return slot != nullptr ? operation(*slot) : ERROR_INVALID_HANDLE;
      },
      look);
}

template <typename Operation>
uint32_t CCommonMemory::with_block_word(uint16_t number, Operation&& operation) {
  return with_store([&](Attachment& a) -> uint32_t {
    BlockSlot* slot = live_block(a.view, number);
    return slot != nullptr ? operation(*slot) : ERROR_INVALID_HANDLE;
  });
}

uint32_t CCommonMemory::CreateDataBlock(uint16_t* number, uint32_t size, uint32_t owner) {
  if (number == nullptr || size == 0 || size > qlx::memory30::kMaxBlockSize) {
    return ERROR_INVALID_PARAMETER;
  }
  return with_locked_store([&](Attachment& a) -> uint32_t {
    qlx::memory30::StoreHeader& header = *a.view.header;
    const uint32_t hint =
        std::min(load_shared(header.free_slot_hint), qlx::memory30::kBlockCapacity);
    for (uint32_t index = hint; index < qlx::memory30::kBlockCapacity; ++index) {
      BlockSlot& slot = a.view.blocks[index];
      if (is_live(slot)) continue;
      // A caller with a stale number may touch the status and access words without the lock
      // meanwhile: every word is written as the lock-free calls access it.
      const BlockChange change(slot);
      store_shared(slot.size, size);
      store_shared(slot.owner, owner);
      store_shared(slot.internal_address, 0u);
      store_shared(slot.bytes_in_use, 0u);
      store_shared(slot.nio_access, 0);
      store_shared(slot.status, BlockStatusWord{0});
      store_shared(slot.reserved0, uint16_t{0});
      std::memset(slot.data, 0, sizeof slot.data);
      std::memset(slot.reserved2, 0, sizeof slot.reserved2);
      store_shared(slot.in_use, 1u);  // the block exists from here on
      store_shared(header.free_slot_hint, index + 1);
      *number = static_cast<uint16_t>(index + 1);
      return ERROR_SUCCESS;
    }
    return ERROR_OUTOFMEMORY;
  });
}

uint32_t CCommonMemory::DestroyDataBlock(uint16_t number) {
  return with_locked_store([&](Attachment& a) -> uint32_t {
    BlockSlot* slot = live_block(a.view, number);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    const BlockChange change(*slot);
    store_shared(slot->in_use, 0u);
    qlx::memory30::StoreHeader& header = *a.view.header;
    const uint32_t index = number - 1u;
    if (index < load_shared(header.free_slot_hint)) store_shared(header.free_slot_hint, index);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::SetBytesInUse(uint16_t number, uint32_t bytes) {
  return with_live_block(number, [&](BlockSlot& slot) -> uint32_t {
    const BlockChange change(slot);
    store_shared(slot.bytes_in_use, std::min(bytes, block_size(slot)));
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::SetDataBlock(uint16_t number, uint32_t length, const void* data,
                                     uint32_t offset) {
  if (data == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  // A client writes an image only in simulation: never into the store of a server that is gone.
  return with_live_block(
      number,
      [&](BlockSlot& slot) -> uint32_t {
        if (!range_fits(offset, length, block_size(slot))) return ERROR_INVALID_PARAMETER;
        if (length != 0) {
          const BlockChange change(slot);
          std::memcpy(slot.data + offset, data, length);
        }
        return ERROR_SUCCESS;
      },
      OwnerLook::kAlways);
}

uint32_t CCommonMemory::GetDataBlock(uint16_t number, uint32_t length, void* buffer,
                                     uint32_t offset, int32_t unchecked) {
  if (buffer == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  return with_live_block(number, [&](BlockSlot& slot) -> uint32_t {
    const uint32_t size = block_size(slot);
    if (unchecked == 0) {
      const uint32_t in_use = std::min(load_shared(slot.bytes_in_use), size);
      if (!range_fits(offset, length, in_use)) return ERROR_NOT_ENOUGH_MEMORY;
    } else if (!range_fits(offset, length, size)) {
      return ERROR_INVALID_PARAMETER;
    }
    if (length != 0) std::memcpy(buffer, slot.data + offset, length);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::SetDataBlockStatus(uint16_t number, BlockStatusWord status) {
  return with_block_word(number, [&](BlockSlot& slot) -> uint32_t {
    store_shared_release(slot.status, status);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::GetDataBlockStatus(uint16_t number, BlockStatusWord* status,
                                           uint32_t* owner) {
  if (status == nullptr) return ERROR_INVALID_PARAMETER;
  return with_block_word(number, [&](BlockSlot& slot) -> uint32_t {
    *status = load_shared_acquire(slot.status);
    if (owner != nullptr) *owner = load_shared(slot.owner);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::read_block(uint16_t number, uint32_t accessOwner, const void* context,
                                   void (*reader)(const void*, const BlockLook&)) {
  const auto look_at = [](BlockSlot& slot, const Attachment& attachment) {
    const uint32_t size = block_size(slot);
    BlockLook look{};
    // The status word is written without the store lock (SetDataBlockStatus): read it as the
    // other lock-free readers do.
    look.status = load_shared_acquire(slot.status);
    look.owner = load_shared(slot.owner);
    look.internalAddress = load_shared(slot.internal_address);
    look.bytesInUse = std::min(load_shared(slot.bytes_in_use), size);
    look.size = size;
    look.runGeneration = attachment.generation;
    look.data = slot.data;
    return look;
  };
  // Written only when it changes: the word's cache line is not taken from the server's core on
  // every read. (Set after a look without the lock, it may reach a block that was destroyed and
  // made again for another owner just then: that block is polled once more than needed.)
  const auto mark_access = [accessOwner](BlockSlot& slot, const BlockLook& look) {
    if (accessOwner != 0 && look.owner == accessOwner && load_shared(slot.nio_access) != 1) {
      store_shared_release(slot.nio_access, 1);
    }
  };
  return with_store([&](Attachment& attachment) -> uint32_t {
    // Without the lock while no change of the block overlaps the look (most reads).
    BlockSlot* numbered = block_slot(attachment.view, number);
    if (numbered == nullptr) return ERROR_INVALID_HANDLE;
    BlockSlot& slot = *numbered;
    for (int round = 0; round < kLooksWithoutLock; ++round) {
      const uint32_t before = load_shared_acquire(slot.sequence);
      if ((before & 1u) != 0) continue;
      if (!is_live(slot)) return ERROR_INVALID_HANDLE;
      const BlockLook look = look_at(slot, attachment);
      reader(context, look);
      qlx::memory30::fence_acquire();
      if (load_shared(slot.sequence) == before) {
        mark_access(slot, look);
        return ERROR_SUCCESS;
      }
    }
    // Changed during every look (or a writer died inside a change): under the lock.
    qlx::memory30::StoreLock lock(&attachment.view.header->mutex);
    if (!lock.locked()) return ERROR_INVALID_DATA;
    // No change is under way while the lock is held: an odd word was left by a writer that died
    // inside its change, and is made even so that the next looks need no lock again.
    if (const uint32_t sequence = load_shared(slot.sequence); (sequence & 1u) != 0) {
      store_shared_release(slot.sequence, sequence + 1);
    }
    if (!is_live(slot)) return ERROR_INVALID_HANDLE;
    const BlockLook look = look_at(slot, attachment);
    reader(context, look);
    mark_access(slot, look);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::SetInternalAddress(uint16_t number, uint32_t address, uint32_t) {
  return with_live_block(number, [&](BlockSlot& slot) -> uint32_t {
    const BlockChange change(slot);
    store_shared(slot.internal_address, address);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::GetInternalAddress(uint16_t number, uint32_t* address, uint32_t* second) {
  if (address == nullptr) return ERROR_INVALID_PARAMETER;
  return with_live_block(number, [&](BlockSlot& slot) -> uint32_t {
    *address = load_shared(slot.internal_address);
    if (second != nullptr) *second = 0;
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::SetNIOAccess(uint16_t number, int32_t access) {
  return with_block_word(number, [&](BlockSlot& slot) -> uint32_t {
    store_shared_release(slot.nio_access, access);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::GetNIOAccess(uint16_t number, int32_t* access, int32_t) {
  if (access == nullptr) return ERROR_INVALID_PARAMETER;
  return with_block_word(number, [&](BlockSlot& slot) -> uint32_t {
    *access = load_shared_acquire(slot.nio_access);
    return ERROR_SUCCESS;
  });
}

uint32_t CCommonMemory::AddOutput(const OutputRecord* record) {
  return add_output(record, 0);
}

uint32_t CCommonMemory::AddOutput(const OutputRecord* record, uint64_t runGeneration) {
  return runGeneration != 0 ? add_output(record, runGeneration) : ERROR_FILE_NOT_FOUND;
}

uint32_t CCommonMemory::add_output(const OutputRecord* record, uint64_t runGeneration) {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  // Never queued into the store of a server that is gone, or closed by its server's end (looked
  // at under the lock that the close takes): nobody would take it.
  return with_locked_store(
      [&](Attachment& a) -> uint32_t {
        if (a.view.header->retired.load(std::memory_order_acquire) != 0 ||
            (runGeneration != 0 && a.generation != runGeneration)) {
          return ERROR_FILE_NOT_FOUND;
        }
        OutputRing ring(a.view.header->output_ring, a.view.output_ring);
        const uint32_t rc = ring.add(*record);
        if (rc == ERROR_SUCCESS) a.output_event.set();
        return rc;
      },
      OwnerLook::kAlways);
}

uint32_t CCommonMemory::GetOutputCount(uint32_t* count) {
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  return with_locked_store([&](Attachment& a) -> uint32_t {
    return OutputRing(a.view.header->output_ring, a.view.output_ring).count(count);
  });
}

uint32_t CCommonMemory::GetOutputHead(OutputRecord* record) {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  return with_locked_store([&](Attachment& a) -> uint32_t {
    return OutputRing(a.view.header->output_ring, a.view.output_ring).take(record);
  });
}

uint32_t CCommonMemory::AddException(const ExceptionRecord* record) {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  return with_locked_store([&](Attachment& a) -> uint32_t {
    return ExceptionRing(a.view.header->exception_ring, a.view.exception_ring).add(*record);
  });
}

uint32_t CCommonMemory::GetExceptionCount(uint32_t* count) {
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  return with_locked_store([&](Attachment& a) -> uint32_t {
    return ExceptionRing(a.view.header->exception_ring, a.view.exception_ring).count(count);
  });
}

uint32_t CCommonMemory::GetExceptionHead(ExceptionRecord* record) {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  return with_locked_store([&](Attachment& a) -> uint32_t {
    return ExceptionRing(a.view.header->exception_ring, a.view.exception_ring).take(record);
  });
}

bool CCommonMemory::WaitOutputEvent(uint32_t timeoutMs) {
  Use use;
  if (enter(use) != ERROR_SUCCESS) return false;
  return use.attachment->output_event.wait(timeoutMs);
}

void CCommonMemory::SetOutputEvent() {
  Use use;
  if (enter(use) == ERROR_SUCCESS) use.attachment->output_event.set();
}

uint64_t CCommonMemory::GetRunGeneration() {
  Use use;
  if (enter(use) != ERROR_SUCCESS) return 0;
  return use.attachment->generation;
}
