#pragma once
// A bounded FIFO ring of fixed-size records in the store, used under the store's mutex. Its
// counters are read from shared memory and checked before use: a ring that claims more records
// than it can hold is emptied and reported as ERROR_INVALID_DATA.
#include <cstdint>
#include <cstring>

#include "platform/memory30/shared_word.h"
#include "platform/memory30/store_layout.h"
#include "platform/os/win_error.h"

namespace qlx::memory30 {

template <typename Record, uint32_t Capacity>
class RecordRing {
  static_assert(Capacity != 0 && (Capacity & (Capacity - 1)) == 0);

 public:
  RecordRing(RingState& state, Record* records) : state_(state), records_(records) {}

  uint32_t count(uint32_t* out) {
    uint32_t added = 0;
    uint32_t queued = 0;
    if (uint32_t rc = read(&added, &queued); rc != ERROR_SUCCESS) return rc;
    *out = queued;
    return ERROR_SUCCESS;
  }

  // A full ring refuses the record and keeps what it holds.
  uint32_t add(const Record& record) {
    uint32_t added = 0;
    uint32_t queued = 0;
    if (uint32_t rc = read(&added, &queued); rc != ERROR_SUCCESS) return rc;
    if (queued == Capacity) return ERROR_OUTOFMEMORY;
    std::memcpy(&records_[added & (Capacity - 1)], &record, sizeof(Record));
    store_shared(state_.added, added + 1);  // commits the record
    return ERROR_SUCCESS;
  }

  uint32_t take(Record* out) {
    uint32_t added = 0;
    uint32_t queued = 0;
    if (uint32_t rc = read(&added, &queued); rc != ERROR_SUCCESS) return rc;
    if (queued == 0) return ERROR_NO_MORE_ITEMS;
    const uint32_t taken = added - queued;
    std::memcpy(out, &records_[taken & (Capacity - 1)], sizeof(Record));
    store_shared(state_.taken, taken + 1);  // commits the removal
    return ERROR_SUCCESS;
  }

 private:
  uint32_t read(uint32_t* added, uint32_t* queued) {
    const uint32_t a = load_shared(state_.added);
    const uint32_t t = load_shared(state_.taken);
    if (a - t > Capacity) {
      store_shared(state_.taken, a);
      return ERROR_INVALID_DATA;
    }
    *added = a;
    *queued = a - t;
    return ERROR_SUCCESS;
  }

  RingState& state_;
  Record* records_;
};

}  // namespace qlx::memory30
