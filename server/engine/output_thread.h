#pragma once
// The driver's output thread: takes every OutputRecord that clients queue in the common memory,
// checks it, and hands it to the data block that owns it (QueueWrite, or QueueBlockWrite for a
// block with BlockWritesEnabled); while the driver is stopped the block logs the record as not
// sent (write_refusal.h). It guards the backlog of a channel's write queue (or a block's queued
// block writes; or a block's writes waiting for its register copy, when more) with a warning at
// three quarters of WriteQueueMaxSize and discards records beyond it; both texts are logged once
// and armed again when the backlog has fallen to half the limit.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory30/common_memory_records.h"

class CDriver;

namespace qlx::server {

// What became of the records taken so far.
struct OutputCounts {
  uint64_t taken = 0;    // records taken from the common memory
  uint64_t handed = 0;   // accepted by their block
  uint64_t dropped = 0;  // dropped: driver stopped, not a live block's record, refused, backlog
};

class OutputThread {
 public:
  static constexpr const char* kQueueWarningText = "Write Queue 75% Full";
  static constexpr const char* kQueueFullText = "Write Queue is Full, Outputs being discarded";

  explicit OutputThread(CDriver& driver);
  // Stops and joins the thread.
  ~OutputThread();
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

  // Starts the thread, which waits for the common memory's output event and drains the queue.
  void Start();
  // Sets the stop flag, wakes the thread and joins it.
  void Stop();
  // As the driver ends, once the common memory is closed to the clients: stops the thread and
  // hands every record still queued to its block (none can come after).
  void Finish();

  // One turn: reads the number of queued records once and handles that many.
  void DrainOnce();
  // Handles one record as taken from the common memory.
  void HandleRecord(const OutputRecord& record);
  OutputCounts Counts() const;

 private:
  void run();

  CDriver& driver_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Used by the one thread that drains (the output thread, or a test in its place).
  bool warned_75_ = false;
  bool warned_full_ = false;
  std::atomic<uint64_t> taken_{0};
  std::atomic<uint64_t> handed_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace qlx::server
