/*
 * Moves output records from the queue in the common memory to the data blocks that own them, on a
 * thread of its own. run() sleeps until the output event, then DrainOnce passes a bounded batch to
 * HandleRecord, which validates each record, applies the backlog limit and counts the outcome. The
 * stop flag and the event together end the loop; Finish then drains the rest on its caller's
 * thread.
 */
#include "server/engine/output_thread.h"

#include <algorithm>
#include <chrono>

#include "platform/memory30/common_memory.h"
#include "platform/os/win_error.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/frames/write_frame.h"
#include "server/log/server_msg.h"

namespace qlx::server {
namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// Pause after a failed wait (no store), so that the thread does not spin.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

}  // namespace

OutputThread::OutputThread(CDriver& driver) : driver_(driver) {}

OutputThread::~OutputThread() {
  Stop();
}

void OutputThread::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  thread_ = std::thread([this] { run(); });
}

void OutputThread::Stop() {
  // The flag is set before the event: run() may be sleeping in a wait without limit, and once
  // woken it must find the flag set.
  stop_.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  if (CCommonMemory* memory = driver_.CommonMemory()) memory->SetOutputEvent();
  thread_.join();
}

void OutputThread::Finish() {
  // Joining first keeps the non-atomic warned flags with one thread at a time. The loop below
  // calls HandleRecord itself, because DrainOnce handles nothing while stop_ is set.
  Stop();
  CCommonMemory* memory = driver_.CommonMemory();
  if (memory == nullptr) return;
  // Bounded by the queue's capacity: the store takes no record any more.
  OutputRecord record{};
  while (memory->GetOutputHead(&record) == ERROR_SUCCESS) HandleRecord(record);
}

void OutputThread::run() {
  CCommonMemory* memory = driver_.CommonMemory();
  if (memory == nullptr) return;
  while (!stop_.load(std::memory_order_acquire)) {
    if (!memory->WaitOutputEvent(kNoLimit)) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    if (stop_.load(std::memory_order_acquire)) break;
    DrainOnce();
  }
}

void OutputThread::DrainOnce() {
  CCommonMemory* memory = driver_.CommonMemory();
  if (memory == nullptr) return;
  uint32_t count = 0;
  if (memory->GetOutputCount(&count) != ERROR_SUCCESS) return;
  // A stop request ends the turn early; records not yet taken stay in the queue.
  for (uint32_t i = 0; i < count && !stop_.load(std::memory_order_acquire); ++i) {
    OutputRecord record{};
    if (memory->GetOutputHead(&record) != ERROR_SUCCESS) return;
    HandleRecord(record);
  }
}

void OutputThread::HandleRecord(const OutputRecord& record) {
  taken_.fetch_add(1, std::memory_order_relaxed);
  // Stays false on each early return inside the visit, so a malformed, ownerless or refused record
  // counts as dropped.
  bool handed = false;
  bool warn = false;
  bool full = false;
  if (record.IsWellFormed()) {
    const uint32_t limit = driver_.WriteQueueMaxSize();
    // Under the lock that removal takes: the block stays alive while it takes the record.
    driver_.Handles().VisitDataBlock(record.owner, [&](CDataBlock* block) {
      if (!OutputRecordFitsBlock(record, block->IOType(), block->Range())) return;
      if (!driver_.Running()) {
        block->RefuseWrite(record, WriteRefusal::kDriverStopped);
        return;
      }
      const bool block_writes = block->BlockWritesEnabled();
      uint32_t backlog = 0;
      if (block_writes) {
        backlog = block->QueuedBlockWriteCount();
      } else {
        CDevice* device = block->Device();
        CChannel* channel = device != nullptr ? device->Channel() : nullptr;
        if (channel == nullptr) return;
        backlog = std::max(channel->QueueCount(CChannel::kWriteQueue), block->WaitingWriteCount());
      }
      // With a limit of 100, a backlog of 75 warns and one of 100 discards; both messages are
      // armed again only at 50 or less, so a backlog swinging around 75 logs once.
      if (static_cast<double>(backlog) >= 0.75 * static_cast<double>(limit) && !warned_75_) {
        warned_75_ = true;
        warn = true;
      }
      if (backlog < limit) {
        if (backlog <= limit / 2) {
          warned_full_ = false;
          warned_75_ = false;
        }
        handed = (block_writes ? block->QueueBlockWrite(record) : block->QueueWrite(record)) != 0;
      } else if (!warned_full_) {
        warned_full_ = true;
        full = true;
      }
    });
  }
  (handed ? handed_ : dropped_).fetch_add(1, std::memory_order_relaxed);
  // Logged after the visit has returned, so that its lock is not held during the log call.
  if (warn) driver_.Log(CServerMsg::kWarning, kQueueWarningText);
  if (full) driver_.Log(CServerMsg::kError, kQueueFullText);
}

OutputCounts OutputThread::Counts() const {
  return OutputCounts{taken_.load(), handed_.load(), dropped_.load()};
}

}  // namespace qlx::server
