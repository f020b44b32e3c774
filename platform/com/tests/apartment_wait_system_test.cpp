// A single-threaded apartment's wait under load: its time-out holds while incoming work keeps
// coming, and a descriptor that the outer loop watches does not wake the waits nested in that
// loop's work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/com/apartment_impl.h"
#include "platform/com/tests/private_bus.h"

namespace qlx::com::testing {
namespace {

TEST(ApartmentWait, TimeOutHoldsWhileWorkKeepsComing) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  bus.use();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_FALSE(local_bus_name().empty());
  const auto apartment = current_apartment();
  const auto connection = apartment->open_local_connection();
  ASSERT_TRUE(connection);
  // More work than a millisecond can run: peers leaving the bus (never on it, so each costs
  // little and changes nothing).
  constexpr int kQueued = 100000;
  for (int i = 0; i < kQueued; ++i) apartment->post(WorkItem{connection, {}, ":1.99999"});
  int checks = 0;
  EXPECT_FALSE(run_apartment_until(
      [&] {
        ++checks;
        return false;
      },
      1));
  EXPECT_LT(checks, kQueued);
  CoUninitialize();
}

TEST(ApartmentWait, WatchedDescriptorDoesNotWakeNestedWaits) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  bool nested = false;
  int inner_checks = 0;
  // The outer loop's `done` stands for the work it runs: the watched descriptor turns readable
  // (a termination signal arrives) while a wait nested in that work lasts its full time-out.
  EXPECT_TRUE(run_apartment_until(
      [&] {
        if (nested) return true;
        nested = true;
        EXPECT_EQ(write(fds[1], "x", 1), 1);
        EXPECT_FALSE(run_apartment_until(
            [&] {
              ++inner_checks;
              return false;
            },
            50));
        return false;
      },
      kWaitForever, fds[0]));
  EXPECT_LT(inner_checks, 100);
  close(fds[0]);
  close(fds[1]);
  CoUninitialize();
}

}  // namespace
}  // namespace qlx::com::testing
