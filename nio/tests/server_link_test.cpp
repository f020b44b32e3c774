// The library's one connection to the server: every resolution goes through it, writes are
// queued only into the store of the server it holds, and while no server can be reached the
// calls answer 510 at once and a connection is tried at most once per pause (on the test's
// clock).
#include <vector>

#include "nio/tests/nio_test_fixture.h"
#include "platform/com/variant_holder.h"

namespace qlx::nio::testing {
namespace {

constexpr uint32_t R = 4;

class NioServerLinkTest : public NioTest {
 protected:
  void SetUp() override {
    NioTest::SetUp();
    // The fixture's connection, counted, and refused with the bus's answer while no server runs.
    NioProcess::get().reset_for_testing(
        [this](IQLXDriver** out) {
          ++creations_;
          if (!server_up_) return CO_E_SERVER_EXEC_FAILURE;
          fake_->AddRef();
          *out = fake_.get();
          return S_OK;
        },
        0, &clock_);
  }

  uint16_t read(HostPoint& point, float* value = nullptr) {
    NioModeRecord mode = Mode(1);
    NioStatusRecord status{0xFFFF, 0};
    uint16_t quality = 0;
    qlx::com::Variant v;
    nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, v.get(), 0);
    if (value != nullptr) *value = v.ref().vt == VT_R4 ? v.ref().fltVal : -1.0f;
    return status.status;
  }

  uint16_t write(HostPoint& point, int32_t value) {
    NioModeRecord mode = Mode(1);
    NioStatusRecord status{0xFFFF, 0};
    uint16_t quality = 0;
    qlx::com::Variant v(value);
    nio_sendEx(&status, &point.rec, &mode, &quality, nullptr, v.get(), 0);
    return status.status;
  }

  static uint32_t queued(CCommonMemory& store) {
    uint32_t count = 0;
    EXPECT_EQ(store.GetOutputCount(&count), ERROR_SUCCESS);
    return count;
  }

  int creations_ = 0;
  bool server_up_ = true;
};

TEST_F(NioServerLinkTest, EveryResolutionGoesThroughTheOneConnection) {
  const BlockSpec block{0x301, R, 0, 8, BlockTypeCode::UInt};
  const uint16_t number = add_block(block);
  for (uint16_t element = 0; element < 4; ++element) {
    resolve_to("R" + std::to_string(element), block, number, element);
  }
  std::vector<HostPoint> points(4);
  for (size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(parse(points[i], "R" + std::to_string(i), Mode(1)), 0);
    char text[16];
    NioStatusRecord status{0xFFFF, 0};
    nio_daddr(&status, &points[i].rec, nullptr, text, sizeof text);
    EXPECT_EQ(status.status, 0);
  }
  // One server object, held for the process: no object made (and the server started by the bus
  // and ended again) per resolution.
  EXPECT_EQ(creations_, 1);
  EXPECT_EQ(fake_->nio_refs, 1);
  EXPECT_TRUE(NioProcess::get().connected());
}

TEST_F(NioServerLinkTest, WhileNoServerRunsCallsAnswer510AtOnceAndConnectingIsPaced) {
  const BlockSpec block{0x302, R, 0, 4, BlockTypeCode::UInt};
  resolve_to("R0", block, add_block(block, {0, 0, 0, 7}), 0);
  HostPoint point;
  ASSERT_EQ(parse(point, "R0", Mode(1)), 0);
  ASSERT_EQ(write(point, 1), 0);
  ASSERT_EQ(creations_, 1);

  // The server ends: its store closes and its object is gone; none can be started.
  server_up_ = false;
  fake_->gone = RPC_E_DISCONNECTED;
  ASSERT_EQ(server_store_.CloseStore(), ERROR_SUCCESS);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(read(point), 510);
    EXPECT_EQ(write(point, 2), 510);
    NioStatsRecord stats{};
    NioStatusRecord status{};
    nio_read_stats(&status, nullptr, nullptr, nullptr, &stats);
    EXPECT_EQ(status.status, 510);
  }
  EXPECT_EQ(creations_, 1);  // a server found gone is a failure: no attempt before the pause
  EXPECT_FALSE(NioProcess::get().connected());

  // One attempt per pause, however many calls.
  for (int pause = 1; pause <= 3; ++pause) {
    clock_.advance_ms(kReconnectPauseMs - 1);
    EXPECT_EQ(read(point), 510);
    EXPECT_EQ(creations_, pause);
    clock_.advance_ms(1);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(read(point), 510);
      EXPECT_EQ(write(point, 3), 510);
    }
    EXPECT_EQ(creations_, pause + 1);
  }

  // A server runs again: the next attempt connects and the point is read from its store.
  server_up_ = true;
  fake_ = qlx::com::make_object<FakeDriver>();
  CCommonMemory next_run(15, "QLX");
  move_r0_to_new_run(next_run, 0x9302, 9, *fake_.get());
  clock_.advance_ms(kReconnectPauseMs);
  float value = 0;
  EXPECT_EQ(read(point, &value), 0);
  EXPECT_EQ(value, 9.0f);
  EXPECT_EQ(creations_, 5);
  EXPECT_EQ(fake_->nio_refs, 1);
}

TEST_F(NioServerLinkTest, AWriteIsQueuedOnlyIntoTheStoreOfTheServerHeldForTheProcess) {
  const BlockSpec block{0x303, R, 0, 4, BlockTypeCode::UInt};
  resolve_to("R0", block, add_block(block), 0);
  HostPoint point;
  ASSERT_EQ(parse(point, "R0", Mode(1)), 0);

  // A new run whose server cannot be reached: nothing is queued into its store.
  const qlx::com::ComPtr<FakeDriver> old_server = fake_;
  old_server->gone = RPC_E_SERVER_DIED;
  fake_ = qlx::com::make_object<FakeDriver>();
  server_up_ = false;
  ASSERT_EQ(server_store_.CloseStore(), ERROR_SUCCESS);
  CCommonMemory next_run(15, "QLX");
  move_r0_to_new_run(next_run, 0x9303, 0, *fake_.get());
  EXPECT_EQ(write(point, 5), 510);
  EXPECT_EQ(queued(next_run), 0u);

  // Once its server is held (attached for this process), the write goes into its store.
  server_up_ = true;
  clock_.advance_ms(kReconnectPauseMs);
  EXPECT_EQ(write(point, 6), 0);
  EXPECT_EQ(fake_->nio_refs, 1);
  EXPECT_EQ(+point.driver.blockHandle, 0x9303u);
  OutputRecord record{};
  ASSERT_EQ(next_run.GetOutputHead(&record), ERROR_SUCCESS);
  EXPECT_EQ(record.owner, 0x9303u);
  EXPECT_EQ(queued(next_run), 0u);
}

}  // namespace
}  // namespace qlx::nio::testing
