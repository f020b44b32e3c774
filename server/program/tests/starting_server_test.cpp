// A start by activation that meets another server of this instance still starting: it waits for
// that server to own its name, or for the lock to come free, within its patience.
#include "server/program/starting_server.h"

#include <gtest/gtest.h>

namespace {

TEST(StartingServer, WaitsForTheNameOrTheLockWithinItsPatience) {
  constexpr int kNever = -1;
  struct Case {
    const char* what;
    int name_owned_from;  // the look from which the name has an owner
    int lock_free_from;   // the look from which the lock is free
    StartingServer expected;
    uint32_t waited_ms;
  };
  const Case cases[] = {
      {"the name is owned at once", 0, kNever, StartingServer::kNameOwned, 0},
      {"the other server takes its name later", 10, kNever, StartingServer::kNameOwned,
       10 * kStartingServerLookMs},
      {"the other server ended", kNever, 3, StartingServer::kLockTaken, 3 * kStartingServerLookMs},
      {"an owned name comes before a free lock", 2, 2, StartingServer::kNameOwned,
       2 * kStartingServerLookMs},
      {"neither within the patience", kNever, kNever, StartingServer::kNotServing,
       kStartingServerPatienceMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlx::os::FakeClock clock(1000);
    int look = 0;
    StartingServerLooks looks;
    looks.name_owned = [&] { return c.name_owned_from != kNever && look >= c.name_owned_from; };
    looks.take_lock = [&] { return c.lock_free_from != kNever && look >= c.lock_free_from; };
    looks.pause = [&](uint32_t ms) {
      ++look;
      clock.advance_ms(ms);
    };
    EXPECT_EQ(AwaitStartingServer(looks, clock), c.expected);
    EXPECT_EQ(clock.tick_ms() - 1000, c.waited_ms);
  }
}

}  // namespace
