#pragma once
// The poll timing of a data block, on the 32-bit millisecond tick (wrapping): whether a poll is
// due now, and when the next one is. Times of kNoTime are "none".
//
// Timers (PollTimers): last poll L, next due D, access window W0..W1. L = D = 0 marks a block
// whose scheduler has not run since it was enabled or started; L = D = kNoTime a block whose
// polling stopped outside its access window.
#include <cstdint>

#include "server/engine/data_block.h"

namespace qlx::server {

struct PollSettings {
  uint32_t primary = 1000;       // P: poll period while the host uses the block
  uint32_t secondary = kNoTime;  // S: poll period outside the access window
  uint32_t phase = 0;            // delay of the first poll
  uint32_t access = 300000;      // A: length of the access window
};

// now lies in [first, last]; the interval is wrapped when first > last.
bool TickInClosedInterval(uint32_t now, uint32_t first, uint32_t last);
// now lies in [first, end); the interval is wrapped when first > end.
bool TickInHalfOpenInterval(uint32_t now, uint32_t first, uint32_t end);

// The decision of an unforced offer: sets up the timers of the first offer (the phase), restarts
// polling at a host access (at once after a stop, or when the access comes outside the window)
// and answers whether the poll is due now.
bool PollDue(PollTimers& timers, const PollSettings& settings, uint32_t now, bool accessed);

enum class NextPoll { kPrimary, kSecondary, kStopped };
// After an unforced offer that was due: the next due time by the primary period (host access,
// or inside the window, or no access time), by the secondary period outside the window, or
// polling stops (L = D = kNoTime) outside the window without a secondary period. A host access
// restarts the window at now.
NextPoll SetNextDue(PollTimers& timers, const PollSettings& settings, uint32_t now, bool accessed);

// A poll that falls due while the previous read is outstanding counts as an overrun when both
// periods are at least 100 ms.
bool CountsPollOverrun(const PollSettings& settings);

}  // namespace qlx::server
