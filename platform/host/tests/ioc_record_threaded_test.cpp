// A command that the host writes while the poll stub rewrites the command word is never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/host/ioc_shared_state.h"

namespace qlx::host {
namespace {

TEST(IocRecordThreaded, TheHostsEndCommandSurvivesTheStubsRewrites) {
  for (int round = 0; round < 200; ++round) {
    alignas(8) uint8_t bytes[6] = {};
    IocRecord record(bytes);
    std::atomic<bool> go{false};
    // The stub reports its own view (start, then stop) over and over, as it would on a server
    // that starts and stops by itself, until it sees the end command.
    std::thread stub([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 10000; ++i) {
        const uint16_t seen = record.command();
        if (seen == kIocCommandEnd) return;
        record.replace_command(seen, seen == kIocCommandStart ? kIocCommandStop : kIocCommandStart);
      }
    });
    std::thread host([&] {
      while (!go.load()) {
      }
      record.set_command(kIocCommandEnd);
    });
    go.store(true);
    host.join();
    stub.join();
    ASSERT_EQ(record.command(), kIocCommandEnd) << "round " << round;
  }
}

}  // namespace
}  // namespace qlx::host
