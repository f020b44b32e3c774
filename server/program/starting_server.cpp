/*
 * Polls the two looks in turn until one succeeds or the patience runs out.
 */
#include "server/program/starting_server.h"

StartingServer AwaitStartingServer(const StartingServerLooks& looks, const qlx::os::Clock& clock,
                                   uint32_t patience_ms) {
  const uint32_t start = clock.tick_ms();
  for (;;) {
    if (looks.name_owned()) return StartingServer::kNameOwned;
    if (looks.take_lock()) return StartingServer::kLockTaken;
    // With a patience of zero, both looks still run once before this gives up.
    if (clock.tick_ms() - start >= patience_ms) return StartingServer::kNotServing;
    looks.pause(kStartingServerLookMs);
  }
}
