#pragma once
// The poll stub's shared record: three little-endian 16-bit words in a 6-byte shared-memory
// object that the SCADA host and the poll stub both map. The host writes the command at any
// time; the stub writes the state, and changes the command only by compare-and-swap, so that a
// command the host writes at the same moment is never lost.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx::host {

struct __attribute__((packed)) IocSharedState {
  uint16_t marker;   // kIocMarker once the stub created the record
  uint16_t command;  // IocCommand, written by the host
  uint16_t state;    // IocState, written by the stub
};
static_assert(sizeof(IocSharedState) == 6);
static_assert(offsetof(IocSharedState, marker) == 0);
static_assert(offsetof(IocSharedState, command) == 2);
static_assert(offsetof(IocSharedState, state) == 4);
static_assert(std::endian::native == std::endian::little, "the record's words are little-endian");
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);

inline constexpr uint16_t kIocMarker = 5;

// Command word values.
inline constexpr uint16_t kIocCommandNone = 0;
inline constexpr uint16_t kIocCommandStart = 1;
inline constexpr uint16_t kIocCommandStop = 2;
inline constexpr uint16_t kIocCommandEnd = 3;

// State word values.
inline constexpr uint16_t kIocStateUnreported = 0;
inline constexpr uint16_t kIocStateStarted = 1;
inline constexpr uint16_t kIocStateStopped = 2;
inline constexpr uint16_t kIocStateEnded = 3;

// The file name of `path` (folder removed), upper-cased.
std::string upper_file_name(std::string_view path);

// The record's name: the first three characters of the stub's file name (folder removed),
// upper-cased, followed by "_TO_IOC": "QLXPollStub" -> "QLX_TO_IOC".
std::string ioc_record_name(std::string_view stub_file_name);

// Atomic access to the words of a mapped record. `words` points at the mapping's first byte,
// which must be 2-byte aligned (a mapping is page-aligned).
class IocRecord {
 public:
  explicit IocRecord(void* mapping) : words_(static_cast<uint16_t*>(mapping)) {}

  uint16_t marker() const { return load(0); }
  uint16_t command() const { return load(1); }
  uint16_t state() const { return load(2); }

  void set_marker(uint16_t value) { store(0, value); }
  void set_state(uint16_t value) { store(2, value); }
  // The host's write of the command: unconditional.
  void set_command(uint16_t value) { store(1, value); }
  // The stub's write of the command: `value` replaces `seen` only when the command is still
  // `seen`. False when the host wrote another command meanwhile (that command stays).
  bool replace_command(uint16_t seen, uint16_t value) {
    return std::atomic_ref<uint16_t>(words_[1]).compare_exchange_strong(seen, value);
  }

 private:
  uint16_t load(size_t index) const { return std::atomic_ref<uint16_t>(words_[index]).load(); }
  void store(size_t index, uint16_t value) {
    std::atomic_ref<uint16_t>(words_[index]).store(value);
  }

  uint16_t* words_;
};

}  // namespace qlx::host
