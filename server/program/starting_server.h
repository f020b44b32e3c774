#pragma once
// A start by a client's activation that finds the single-instance lock taken: the bus activates
// the server's name only while nobody owns it, so the holder is a server of this instance that is
// still starting (or one that is ending). Rather than refuse, the start waits a few seconds for
// that server to own its name (the client's call then reaches it, and this start has nothing to
// do) or for the lock to come free (this start goes on as the server).
#include <cstdint>
#include <functional>

#include "platform/os/clock.h"

enum class StartingServer {
  kLockTaken,   // the lock came free and is now this start's
  kNameOwned,   // the other server owns the bus name
  kNotServing,  // neither within the patience
};

struct StartingServerLooks {
  std::function<bool()> take_lock;      // takes the lock when it is free
  std::function<bool()> name_owned;     // whether the server's bus name has an owner
  std::function<void(uint32_t)> pause;  // waits that many milliseconds
};

// How long a start by activation waits for the other server.
inline constexpr uint32_t kStartingServerPatienceMs = 5000;
// The pause between two looks.
inline constexpr uint32_t kStartingServerLookMs = 20;

StartingServer AwaitStartingServer(const StartingServerLooks& looks, const qlx::os::Clock& clock,
                                   uint32_t patience_ms = kStartingServerPatienceMs);
