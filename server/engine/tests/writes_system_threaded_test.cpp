// Writes end to end: records that a client process queues in the common memory reach the
// simulated controller through the output thread and the channel threads, and the next read
// shows them in the block's image; a burst larger than the backlog limit is written or dropped
// record by record while the log reports the full queue.
#include <gtest/gtest.h>
#include <sched.h>

#include "platform/os/tests/child_process.h"
#include "platform/os/win_error.h"
#include "server/engine/output_thread.h"
#include "server/engine/tests/engine_system_fixture.h"
#include "server/log/server_msg.h"
#include "tools/plcsim/plc_simulator.h"

namespace qlx::server::testing {
namespace {

using qlx::os::testing::child_exit_code;
using qlx::os::testing::fork_child;

constexpr int16_t kR = 4;

// Queues the records from a client process of the common memory; a full queue is retried.
int QueueFromClient(const std::vector<OutputRecord>& records) {
  CCommonMemory client(15, "QLX");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const OutputRecord& record : records) {
    for (;;) {
      const uint32_t rc = client.AddOutput(&record);
      if (rc == ERROR_SUCCESS) break;
      if (rc != ERROR_OUTOFMEMORY || std::chrono::steady_clock::now() > deadline) return 1;
      sched_yield();
    }
  }
  return 0;
}

class WritesSystem : public EngineSystemTest {
 protected:
  void SetUp() override {
    EngineSystemTest::SetUp();
    make_logged_driver();

    plcsim::SimulatorOptions options;
    options.ports = {0};
    options.control = false;
    simulator_ = std::make_unique<plcsim::PlcSimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator_->start(&error)) << error;
    channel_ = add_channel("Line");
    device_ = add_plc(*channel_, simulator_->ports().at(0), "1");
    registers_ = add_polled_block(*device_, kR, 100, 4, "1");
    ASSERT_EQ(set(*channel_, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  }
  void TearDown() override {
    EngineSystemTest::TearDown();
    simulator_.reset();
  }
  uint32_t controller_register(uint32_t address) {
    std::vector<uint32_t> values;
    simulator_->memory().get(0, plcsim::kR, address, 1, &values);
    return values.empty() ? 0 : values[0];
  }
  size_t count_log(const char* text) const {
    size_t count = 0;
    for (const CServerMsg::Row& row : log_->rows()) count += row.text == text ? 1 : 0;
    return count;
  }
  uint64_t controller_writes() const {
    return simulator_->stats(simulator_->ports().at(0))->writes;
  }

  std::unique_ptr<plcsim::PlcSimulator> simulator_;
  CChannel* channel_ = nullptr;
  CDevice* device_ = nullptr;
  CDataBlock* registers_ = nullptr;
};

TEST_F(WritesSystem, ARecordFromAClientProcessReachesTheControllerAndTheImage) {
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*registers_, kBlockStatusGood));
  const OutputRecord record =
      OutputRecord::Analog32(PackedAddress::Make(kR, 101, 0), registers_->Handle(), 0x0BADCAFE);
  EXPECT_EQ(child_exit_code(fork_child([&] { return QueueFromClient({record}); })), 0);
  EXPECT_TRUE(WaitFor([&] { return controller_register(101) == 0x0BADCAFE; }));
  EXPECT_TRUE(WaitFor([&] {
    return image(*registers_, 8) == std::vector<uint8_t>{0, 0, 0, 0, 0x0B, 0xAD, 0xCA, 0xFE};
  }));
}

TEST_F(WritesSystem, EveryRecordOfABurstIsWrittenOrDroppedWhileTheFullQueueIsReported) {
  constexpr uint32_t kRecords = 10000;
  write_template("DriverDefaults", "WriteQueueMaxSize", 100u);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*registers_, kBlockStatusGood));
  std::vector<OutputRecord> records;
  records.reserve(kRecords);
  for (uint32_t n = 0; n < kRecords; ++n) {
    records.push_back(OutputRecord::Analog32(PackedAddress::Make(kR, 100 + n % 4, 0),
                                             registers_->Handle(), n + 1));
  }
  const uint64_t writes_before = controller_writes();
  {
    // Nothing is sent while the records arrive, so the write queue fills up.
    CChannel::ThreadHold hold(*channel_, false);
    EXPECT_EQ(child_exit_code(fork_child([&] { return QueueFromClient(records); })), 0);
    ASSERT_TRUE(WaitFor([&] { return driver_->Outputs()->Counts().taken == kRecords; }, 60000));
  }
  const OutputCounts counts = driver_->Outputs()->Counts();
  EXPECT_EQ(counts.handed + counts.dropped, kRecords);
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_TRUE(WaitFor([&] { return controller_writes() - writes_before == counts.handed; }, 60000));
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
  EXPECT_EQ(count_log(OutputThread::kQueueFullText), 1u);
  EXPECT_EQ(count_log(OutputThread::kQueueWarningText), 1u);
}

}  // namespace
}  // namespace qlx::server::testing
