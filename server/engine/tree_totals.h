#pragma once
// The sums that the statistics roll-up carries from the data blocks up to the driver.
#include <cstdint>

#include "server/engine/message_counters.h"

namespace qlx::server {

struct TreeTotals {
  uint32_t device_count = 0;
  uint32_t data_block_count = 0;
  MessageCounterTotals messages;

  TreeTotals& operator+=(const TreeTotals& other) {
    device_count += other.device_count;
    data_block_count += other.data_block_count;
    messages += other.messages;
    return *this;
  }
};

}  // namespace qlx::server
