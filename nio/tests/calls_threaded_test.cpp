// Host threads call the library at once: the connection is made once, the conditioning library
// is bound once, and every read and write completes.
#include <atomic>
#include <thread>
#include <vector>

#include "nio/tests/nio_test_fixture.h"
#include "platform/com/variant_holder.h"

namespace qlx::nio::testing {
namespace {

class NioThreadedTest : public NioTest {};

// Four threads with 200 rounds each must give 800 good reads and 800 queued outputs over a single
// attachment to the server.
TEST_F(NioThreadedTest, ThreadsShareOneConnection) {
  const BlockSpec block{0x800, 4, 0, 8, BlockTypeCode::UInt};
  const uint16_t number = add_block(block, {0, 0, 0, 42});
  resolve_to("R0", block, number, 0);
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Point, mode and status belong to the thread, so what the threads share is the library's
      // process state, the fake and the stores.
      HostPoint point;
      NioModeRecord mode = Mode(1);
      NioStatusRecord status{};
      nio_paddr(&status, &point.rec, &mode, "R0");
      // A failed parse ends this thread early; its 200 reads are then missing from the total and
      // the count check fails.
      if (status.status != 0) return;
      nio_psig(&status, &point.rec, nullptr, "None");
      for (int i = 0; i < kCalls; ++i) {
        uint16_t quality = 0;
        qlx::com::Variant value;
        nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
        if (status.status == 0 && value.ref().fltVal == 42.0f) ++good;
        qlx::com::Variant out(int32_t{42});
        nio_sendEx(&status, &point.rec, &mode, &quality, nullptr, out.get(), 0);
        NioStatsRecord stats{};
        nio_read_stats(&status, nullptr, nullptr, nullptr, &stats);
      }
    });
  }
  // The threads use locals of the test by reference, so they must end before the counts are read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  EXPECT_EQ(fake_->nio_refs, 1);
  uint32_t queued = 0;
  // The loop does not look at the status of nio_sendEx; the queue length proves the writes.
  ASSERT_EQ(server_store_.GetOutputCount(&queued), ERROR_SUCCESS);
  EXPECT_EQ(queued, static_cast<uint32_t>(kThreads * kCalls));
}

}  // namespace
}  // namespace qlx::nio::testing
