#pragma once
// The six message counters. Data blocks hold them; devices, channels and the driver sum them
// on demand.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qlx::server {

enum class MessageCounter : std::size_t {
  kTransmit = 0,  // MsgTransmitCount
  kReceive,       // MsgReceiveCount
  kError,         // MsgErrorCount
  kTimeout,       // MsgTimeoutCount
  kRetry,         // MsgRetryCount
  kPollOverrun,   // PollOverrunCount
};
inline constexpr std::size_t kMessageCounterCount = 6;

// The counter a property name names (letter case aside), or nothing.
std::optional<MessageCounter> MessageCounterOfProperty(std::string_view name);

// Sums of the counters of several blocks (wrapping modulo 2^32 like the counters).
struct MessageCounterTotals {
  std::array<uint32_t, kMessageCounterCount> values{};

  uint32_t operator[](MessageCounter counter) const {
    return values[static_cast<std::size_t>(counter)];
  }
  uint32_t& operator[](MessageCounter counter) { return values[static_cast<std::size_t>(counter)]; }
  MessageCounterTotals& operator+=(const MessageCounterTotals& other) {
    for (std::size_t i = 0; i < kMessageCounterCount; ++i) values[i] += other.values[i];
    return *this;
  }
};

// A data block's counters: incremented by the channel threads, read and reset by the
// automation thread.
class BlockMessageCounters {
 public:
  void Increment(MessageCounter counter) { at(counter).fetch_add(1, std::memory_order_relaxed); }
  void Reset(MessageCounter counter) { at(counter).store(0, std::memory_order_relaxed); }
  uint32_t Get(MessageCounter counter) const {
    return values_[static_cast<std::size_t>(counter)].load(std::memory_order_relaxed);
  }
  MessageCounterTotals Snapshot() const {
    MessageCounterTotals totals;
    for (std::size_t i = 0; i < kMessageCounterCount; ++i) {
      totals.values[i] = values_[i].load(std::memory_order_relaxed);
    }
    return totals;
  }

 private:
  std::atomic<uint32_t>& at(MessageCounter counter) {
    return values_[static_cast<std::size_t>(counter)];
  }
  std::array<std::atomic<uint32_t>, kMessageCounterCount> values_{};
};

}  // namespace qlx::server
