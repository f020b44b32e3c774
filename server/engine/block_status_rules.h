#pragma once
// Questions the block's writes and reads ask of its status word.
#include "platform/memory30/block_status_word.h"

namespace qlx::server {

// Bad with substatus communication failure: the block's next message is not retried.
inline constexpr bool IsCommunicationFailure(BlockStatusWord status) {
  return BlockStatusQuality(status) == 0 && BlockStatusSubstatus(status) == 6;
}

}  // namespace qlx::server
