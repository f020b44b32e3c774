// A device whose controller cannot be reached, and writes across stops, switches and outages, on
// fake transports: writes are kept while the device switches or reconnects and sent once the
// link is up; writes not sent because a user disabled or stopped something are logged by
// episode; stops and switches withdraw the write in flight; connection attempts are paced, and
// an outage fails the blocks and sends its texts once.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/os/alertable_wait.h"
#include "server/engine/connect_pacing.h"
#include "server/engine/output_thread.h"
#include "server/engine/tests/engine_fixture.h"

namespace qlx::server::testing {
namespace {

constexpr int16_t kR = 4;

PackedAddress At(uint16_t element) {
  return PackedAddress::Make(static_cast<uint32_t>(kR), element, 0);
}

// (address, value) of every register write frame the links carried, in order.
std::vector<std::pair<uint32_t, uint32_t>> WritesSent(
    const std::vector<std::shared_ptr<FakeLink>>& links) {
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const auto& link : links) {
    for (const std::vector<uint8_t>& frame : link->sent) {
      if (frame.size() < kFrameWriteDataOffset + 6 ||
          frame[kFrameFunctionOffset] != static_cast<uint8_t>(WriteFunctionCode(kR))) {
        continue;
      }
      writes.emplace_back(GetU16(frame, kFrameAddressOffset),
                          GetU32(frame, static_cast<uint32_t>(frame.size()) - 6));
    }
  }
  return writes;
}

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

class DeviceOutage : public EngineTest {
 protected:
  // Answers the device's outstanding reads one after the other.
  void answer_reads(CDevice& device, int reads) {
    for (int i = 0; i < reads; ++i) {
      send_queued();
      ASSERT_TRUE(link(device)->answer_read(RegisterPayload({0, 0, 0, 0})));
      parse();
    }
  }
  uint32_t device_counter(CDevice& device, MessageCounter which) {
    uint32_t sum = 0;
    device.ForEachDataBlock([&](CDataBlock& block) { sum += block.Counters().Get(which); });
    return sum;
  }
  size_t frames_sent() {
    size_t frames = 0;
    for (const auto& made : network_.links()) frames += made->sent.size();
    return frames;
  }
};

TEST(ConnectPacing, PausesDoubleFromHalfASecondUpToTheDelay) {
  const std::pair<uint32_t, uint32_t> rows[] = {{1, 0},    {2, 500},   {3, 1000}, {4, 2000},
                                                {5, 3000}, {50, 3000}, {0, 0}};
  for (const auto& [failures, pause] : rows) {
    EXPECT_EQ(ConnectRetryPauseMs(failures, 3000), pause) << failures;
  }
  EXPECT_EQ(ConnectRetryPauseMs(40, 0xFFFFFFFFu), 500u << 22);
}

class SettlingOutage : public DeviceOutage {
 protected:
  void SetUp() override {
    settle_ms_ = 1;  // the switch waits alertably, so a routine queued to this thread runs in it
    DeviceOutage::SetUp();
  }
};

TEST_F(SettlingOutage, AWriteArrivingWhileTheDeviceSwitchesIsKeptAndSentOnceTheLinkIsUp) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  network_.refuse("10.0.0.1");
  std::vector<uint32_t> taken;
  // Runs inside the switch that follows the refused connection, as the output thread would.
  ASSERT_TRUE(qlx::os::queue_completion(qlx::os::current_thread_token(), [&] {
    taken.push_back(block->QueueWrite(OutputRecord::Analog32(At(1), block->Handle(), 77)));
  }));
  scan();
  process();  // connects: refused
  process();  // the failure: the blocks fail, the device switches
  ASSERT_EQ(taken, std::vector<uint32_t>{1});
  EXPECT_TRUE(device->Enabled());
  EXPECT_FALSE(device->Halted());
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 1u);

  network_.accept("10.0.0.1");
  send_queued();  // the first attempt after a failure comes at once
  EXPECT_EQ(WritesSent(network_.links()), (Writes{{1, 77}}));
}

TEST_F(DeviceOutage, WritesNotSentBecauseOfAUsersDisableAreLoggedOncePerEpisode) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4, "B1");
  ASSERT_EQ(driver_->Start(), S_OK);
  OutputThread* outputs = driver_->Outputs();
  ASSERT_NE(outputs, nullptr);
  const auto write = [&](uint32_t value) {
    outputs->HandleRecord(OutputRecord::Analog32(At(2), block->Handle(), value));
  };
  struct Case {
    std::string reason;
    std::function<void()> disable;
    std::function<void()> enable;
  };
  const Case cases[] = {
      {"data block disabled", [&] { block->Disable(false, false); }, [&] { block->Enable(false); }},
      {"device disabled", [&] { device->Disable(false, false); }, [&] { device->Enable(false); }},
      {"channel disabled", [&] { channel_->Disable(false, false); },
       [&] { channel_->Enable(false); }},
      {"driver stopped", [&] { driver_->Stop(); }, [&] { driver_->Start(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string first = "DataBlock B1: write to address 2 not sent (" + c.reason + ")";
    const std::string end = "DataBlock B1: 3 writes not sent (" + c.reason + ")";
    c.disable();
    for (uint32_t value = 1; value <= 3; ++value) write(value);
    EXPECT_EQ(count_log(first), 1u);
    EXPECT_EQ(count_log(end), 0u);
    EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
    c.enable();
    EXPECT_EQ(count_log(end), 1u);
  }
  // A write taken again is queued, and opens no episode.
  write(4);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 1u);
  EXPECT_EQ(count_log("DataBlock B1: write to address 2 not sent (device disabled)"), 1u);
}

// A started driver with one block, and a client of its common memory.
class DriverEnd : public DeviceOutage {
 protected:
  void SetUp() override {
    DeviceOutage::SetUp();
    block_ = add_enabled_block(*add_device_at("10.0.0.1"), kR, 0, 4, "B1");
    ASSERT_EQ(driver_->Start(), S_OK);
  }
  // A client's write of `value` to R2.
  uint32_t add(uint32_t value) {
    const OutputRecord record = OutputRecord::Analog32(At(2), block_->Handle(), value);
    return client_.AddOutput(&record);
  }

  CDataBlock* block_ = nullptr;
  CCommonMemory client_{15, "QLX"};
};

TEST_F(DriverEnd, EveryWriteTakenIsLoggedAsNotSentAsTheDriverEnds) {
  // One write in the channel's queue, two still in the common memory; none sent.
  ASSERT_EQ(add(1), ERROR_SUCCESS);
  driver_->Outputs()->DrainOnce();
  ASSERT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 1u);
  ASSERT_EQ(add(2), ERROR_SUCCESS);
  ASSERT_EQ(add(3), ERROR_SUCCESS);
  driver_.reset();
  EXPECT_EQ(count_log("DataBlock B1: write to address 2 not sent (driver closed)"), 1u);
  EXPECT_EQ(count_log("DataBlock B1: 3 writes not sent (driver closed)"), 1u);
}

TEST_F(DriverEnd, TheEndOfTheWritesClosesTheCommonMemoryAndTakesWhatCameBefore) {
  ASSERT_EQ(add(1), ERROR_SUCCESS);
  ASSERT_EQ(add(2), ERROR_SUCCESS);
  driver_->FinishWrites(0);
  EXPECT_TRUE(driver_->Closed());
  EXPECT_EQ(add(3), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 2u);
}

TEST_F(DeviceOutage, DisablingADeviceDiscardsItsQueuedWrites) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4, "B1");
  ASSERT_EQ(block->QueueWrite(OutputRecord::Analog32(At(1), block->Handle(), 5)), 1u);
  ASSERT_EQ(block->QueueWrite(OutputRecord::Analog32(At(3), block->Handle(), 6)), 1u);
  ASSERT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 2u);
  ASSERT_EQ(device->Disable(false, false), S_OK);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
  EXPECT_EQ(count_log("DataBlock B1: write to address 1 not sent (device disabled)"), 1u);

  ASSERT_EQ(device->Enable(false), S_OK);
  EXPECT_EQ(count_log("DataBlock B1: 2 writes not sent (device disabled)"), 1u);
  scan();
  answer_reads(*device, 1);
  clock_.advance_ms(60000);
  scan();
  answer_reads(*device, 1);
  EXPECT_TRUE(WritesSent(network_.links()).empty());
}

TEST_F(DeviceOutage, WritesWaitingForTheRegisterCopyAreLoggedWhenAUserDisables) {
  CDevice* device = add_device_at("10.0.0.1");
  ASSERT_EQ(driver_->Start(), S_OK);
  struct Case {
    std::string reason;
    std::function<void(CDataBlock&)> disable;
    std::function<void()> enable;
  };
  const Case cases[] = {
      {"data block disabled", [](CDataBlock& b) { b.Disable(false, false); }, [] {}},
      {"data block disabled",
       [this](CDataBlock& b) { ASSERT_EQ(set(b, "IOType", Variant(kR)), QLX_S_ITEM_OK); }, [] {}},
      {"device disabled", [&](CDataBlock&) { device->Disable(false, false); },
       [&] { device->Enable(false); }},
      {"channel disabled", [&](CDataBlock&) { channel_->Disable(false, false); },
       [&] { channel_->Enable(false); }},
      {"driver stopped", [&](CDataBlock&) { driver_->Stop(); }, [&] { driver_->Start(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CDataBlock* block = add_enabled_block(*device, kR, 0, 4, "B1");
    // Never read: a bit write waits for the register copy.
    const PackedAddress bit = PackedAddress::Make(static_cast<uint32_t>(kR), 1, 3);
    ASSERT_EQ(block->QueueWrite(OutputRecord::Digital(bit, block->Handle(), true)), 1u);
    ASSERT_EQ(block->WaitingWriteCount(), 1u);
    const std::string first = "DataBlock B1: write to address 1 not sent (" + c.reason + ")";
    const size_t before = count_log(first);
    c.disable(*block);
    EXPECT_EQ(block->WaitingWriteCount(), 0u);
    EXPECT_EQ(count_log(first), before + 1);
    c.enable();
    ASSERT_EQ(device->RemoveDataBlock(block), S_OK);
  }
}

TEST_F(DeviceOutage, AWriteBuiltByTheAnswerThatEndsAnOutageKeepsItsRetries) {
  CDevice* device = add_device_at("10.0.0.1");
  ASSERT_EQ(set(*device, "PrimaryRetries", Variant(int32_t{2})), QLX_S_ITEM_OK);
  device->UsePrimarySet();
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  network_.refuse("10.0.0.1");
  scan();
  process();  // connects: refused
  process();  // the blocks fail
  ASSERT_EQ(store_status(*block), kBlockStatusCommFailure);
  // Never read: the bit write waits for the register copy.
  const PackedAddress bit = PackedAddress::Make(static_cast<uint32_t>(kR), 1, 3);
  ASSERT_EQ(block->QueueWrite(OutputRecord::Digital(bit, block->Handle(), true)), 1u);
  ASSERT_EQ(block->WaitingWriteCount(), 1u);

  network_.accept("10.0.0.1");
  send_queued();
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({0, 0, 0, 0})));
  parse();
  ASSERT_EQ(store_status(*block), kBlockStatusGood);
  // Built on a good answer: the write is queued with the device's retries.
  CProtocolMsg* write = channel_->DequeueMessage(nullptr, CChannel::kWriteQueue);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->retries_left, 2u);
  channel_->QueueMessage(write, CChannel::kWriteQueue);
}

class WriteInFlight : public DeviceOutage {
 protected:
  // Two good blocks A and B of a device without retries; a write of A is outstanding.
  void SetUp() override {
    DeviceOutage::SetUp();
    ASSERT_EQ(driver_->Start(), S_OK);
    device_ = add_device_at("10.0.0.1");
    ASSERT_EQ(set(*device_, "PrimaryRetries", Variant(int32_t{0})), QLX_S_ITEM_OK);
    device_->UsePrimarySet();
    a_ = add_enabled_block(*device_, kR, 0, 4, "A");
    b_ = add_enabled_block(*device_, kR, 10, 4, "B");
    scan();
    answer_reads(*device_, 2);
    ASSERT_EQ(store_status(*a_), kBlockStatusGood);
    ASSERT_EQ(store_status(*b_), kBlockStatusGood);
    ASSERT_EQ(a_->QueueWrite(OutputRecord::Analog32(At(1), a_->Handle(), 9)), 1u);
    process();  // the write goes out before the read it forced
    ASSERT_EQ(WritesSent(network_.links()), (Writes{{1, 9}}));
    ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
  }
  // Long after the withdrawn write's time-out nothing fails.
  void expect_nothing_fails_later() {
    clock_.advance_ms(5000);
    process();
    EXPECT_EQ(count_alarms("A Communications failed"), 0u);
    EXPECT_EQ(count_alarms("B Communications failed"), 0u);
    EXPECT_NE(store_status(*b_), kBlockStatusCommFailure);
  }

  CDevice* device_ = nullptr;
  CDataBlock* a_ = nullptr;
  CDataBlock* b_ = nullptr;
};

TEST_F(WriteInFlight, AStopDiscardsItAndItFailsNothingAfterTheStart) {
  device_->Stop(false);
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 0u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 0u);
  EXPECT_EQ(count_log("DataBlock A: write to address 1 not sent (device stopped)"), 1u);
  device_->Start();
  scan();
  answer_reads(*device_, 2);
  expect_nothing_fails_later();
}

TEST_F(WriteInFlight, ASwitchSendsItAgainFirst) {
  device_->Switch();
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 0u);
  EXPECT_EQ(channel_->QueueCount(CChannel::kWriteQueue), 1u);
  send_queued();  // reconnects and sends the write again
  EXPECT_EQ(WritesSent(network_.links()), (Writes{{1, 9}, {1, 9}}));
  ASSERT_TRUE(link(*device_)->answer_write());
  parse();
  expect_nothing_fails_later();
}

// A device's writes reach the controller in the order they were queued, also when several wait
// through an outage together: neither a connection that comes up while the send pass walks the
// write queue nor a write kept for sending again lets a later write of the device go first.
enum class Step {
  kWrite,         // the block queues the next write (values 1, 2, 3)
  kRead,          // the block asks for a poll and its read goes out
  kSend,          // a message pass
  kLoseLink,      // the link breaks under the outstanding message
  kSwitch,        // the device switches
  kRefuseFrames,  // the transport takes no frame
  kTakeFrames,    // the transport takes frames again
};

struct WriteOrderCase {
  const char* what;
  std::vector<Step> steps;  // on a connected device whose block was read
  Writes expected;
};

void PrintTo(const WriteOrderCase& c, std::ostream* out) {
  *out << c.what;
}

class WriteOrder : public DeviceOutage, public ::testing::WithParamInterface<WriteOrderCase> {
 protected:
  // Sends what is queued, answering each request, until every queue is empty.
  void exchange_until_idle(CDevice& device) {
    for (int round = 0; round < 20 && busy(); ++round) {
      process();
      if (channel_->QueueCount(CChannel::kActiveQueue) == 0) continue;
      FakeLink& sent_on = *link(device);
      const bool write =
          sent_on.last_sent()[kFrameFunctionOffset] == static_cast<uint8_t>(WriteFunctionCode(kR));
      ASSERT_TRUE(write ? sent_on.answer_write()
                        : sent_on.answer_read(RegisterPayload({0, 0, 0, 0})));
      parse();
    }
    EXPECT_FALSE(busy());
  }
  bool busy() const {
    return channel_->QueueCount(CChannel::kReadQueue) +
               channel_->QueueCount(CChannel::kWriteQueue) +
               channel_->QueueCount(CChannel::kActiveQueue) !=
           0;
  }
};

TEST_P(WriteOrder, ADevicesWritesLeaveInTheOrderTheyWereQueued) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  scan();
  answer_reads(*device, 1);
  ASSERT_EQ(store_status(*block), kBlockStatusGood);
  uint32_t value = 0;
  for (const Step step : GetParam().steps) {
    switch (step) {
      case Step::kWrite:
        ASSERT_EQ(block->QueueWrite(OutputRecord::Analog32(At(1), block->Handle(), ++value)), 1u);
        break;
      case Step::kRead:
        block->RequestPoll(false);
        process();
        ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
        break;
      case Step::kSend:
        process();
        break;
      case Step::kLoseLink:
        ASSERT_TRUE(link(*device)->lose());
        break;
      case Step::kSwitch:
        device->Switch();
        break;
      case Step::kRefuseFrames:
        link(*device)->send_result = TCPIP_ERROR_SOCKET;
        break;
      case Step::kTakeFrames:
        link(*device)->send_result = TCPIP_SUCCESS;
        break;
    }
  }
  exchange_until_idle(*device);
  EXPECT_EQ(WritesSent(network_.links()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, WriteOrder,
    ::testing::Values(
        WriteOrderCase{"LinkLostUnderARead",
                       {Step::kRead, Step::kWrite, Step::kWrite, Step::kWrite, Step::kLoseLink},
                       {{1, 1}, {1, 2}, {1, 3}}},
        WriteOrderCase{"LinkLostUnderTheFirstWrite",
                       {Step::kWrite, Step::kSend, Step::kWrite, Step::kWrite, Step::kLoseLink},
                       {{1, 1}, {1, 1}, {1, 2}, {1, 3}}},
        WriteOrderCase{"SwitchWithTheFirstWriteInFlight",
                       {Step::kWrite, Step::kSend, Step::kWrite, Step::kWrite, Step::kSwitch},
                       {{1, 1}, {1, 1}, {1, 2}, {1, 3}}},
        WriteOrderCase{"FramesTheTransportDidNotTake",
                       {Step::kRefuseFrames, Step::kWrite, Step::kWrite, Step::kWrite, Step::kSend,
                        Step::kTakeFrames},
                       {{1, 1}, {1, 2}, {1, 3}}}),
    [](const ::testing::TestParamInfo<WriteOrderCase>& param) { return param.param.what; });

TEST_F(DeviceOutage, ConnectionAttemptsArePacedAfterFailures) {
  CDevice* device = add_device_at("10.0.0.1");
  ASSERT_EQ(set(*device, "PrimaryDelay", Variant("3")), QLX_S_ITEM_OK);
  device->UsePrimarySet();
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  network_.refuse("10.0.0.1");
  // A queued write keeps asking for the connection.
  ASSERT_EQ(block->QueueWrite(OutputRecord::Analog32(At(1), block->Handle(), 3)), 1u);
  constexpr uint32_t kStep = 10;
  std::vector<uint32_t> attempts;  // ticks of the connection attempts
  for (uint32_t elapsed = 0; elapsed <= 13000; elapsed += kStep) {
    process();
    size_t connects = 0;
    for (const auto& made : network_.links()) connects += made->connects.size();
    if (connects > attempts.size()) attempts.push_back(clock_.tick_ms());
    clock_.advance_ms(kStep);
  }
  // The first retry comes at once (in the pass after the failure was seen); then each failure
  // is seen by the next candidate, and the next attempt comes in the first pass after its pause.
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_LE(attempts[1] - attempts[0], 2 * kStep);
  std::vector<uint32_t> gaps;
  for (size_t i = 2; i < attempts.size(); ++i) gaps.push_back(attempts[i] - attempts[i - 1]);
  EXPECT_EQ(gaps, (std::vector<uint32_t>{kStep + 500, kStep + 1000, kStep + 2000, kStep + 3000,
                                         kStep + 3000, kStep + 3000}));
  const uint32_t failures = device->ConnectFailures();
  EXPECT_EQ(failures, attempts.size());
  EXPECT_EQ(device_counter(*device, MessageCounter::kError), failures);
  EXPECT_EQ(device_counter(*device, MessageCounter::kTransmit), 0u);

  // A connection ends the outage: the count starts afresh.
  network_.accept("10.0.0.1");
  for (int pass = 0; pass < 20 && device->LinkState() != LinkState::kConnected; ++pass) {
    clock_.advance_ms(500);
    process();
  }
  EXPECT_EQ(device->ConnectFailures(), 0u);
  EXPECT_EQ(device->LinkState(), LinkState::kConnected);
  EXPECT_EQ(device_counter(*device, MessageCounter::kTransmit), frames_sent());
}

TEST_F(DeviceOutage, AnOutageFailsTheBlocksAndSendsItsTextsOnce) {
  CDevice* device = add_device_at("10.0.0.1", "PLC1");
  ASSERT_EQ(set(*device, "BackupIpAddress", Variant("10.0.0.2")), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*device, "PrimaryDelay", Variant("1")), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*device, "BackupDelay", Variant("1")), QLX_S_ITEM_OK);
  device->UsePrimarySet();
  CDataBlock* a = add_enabled_block(*device, kR, 0, 4, "A");
  CDataBlock* b = add_enabled_block(*device, kR, 10, 4, "B");
  ASSERT_EQ(set(*b, "LatchData", Variant(int16_t{1})), 0);
  scan();
  answer_reads(*device, 2);
  ASSERT_EQ(store_status(*a), kBlockStatusGood);
  ASSERT_EQ(store_status(*b), kBlockStatusGood);

  // The controller goes away: the link breaks and every connection is refused.
  const std::string refused = "QLX TcpIp: connection refused";
  network_.set_failure_text(refused);
  network_.refuse("10.0.0.1");
  network_.refuse("10.0.0.2");
  ASSERT_TRUE(link(*device)->lose());
  for (int pass = 0; pass < 400; ++pass) {
    clock_.advance_ms(50);
    scan();
    process();
  }
  EXPECT_GE(device->ConnectFailures(), 10u);
  EXPECT_EQ(store_status(*a), kBlockStatusCommFailure);
  EXPECT_EQ(store_status(*b), kBlockStatusLastKnown);
  EXPECT_EQ(alarms(), (std::vector<std::string>{
                          "QLX - " + refused,
                          "QLX - A Communications failed",
                          "QLX - B Communications failed",
                          "QLX - PLC1 Switching port from 10.0.0.1 to 10.0.0.2",
                      }));
  EXPECT_EQ(device_counter(*device, MessageCounter::kError), device->ConnectFailures());

  // The controller is back: one recovery per block, nothing else.
  network_.accept("10.0.0.1");
  network_.accept("10.0.0.2");
  clear_alarms();
  for (int pass = 0; pass < 100; ++pass) {
    clock_.advance_ms(50);
    scan();
    process();
    if (channel_->QueueCount(CChannel::kActiveQueue) != 0) {
      ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({0, 0, 0, 0})));
    }
    parse();
  }
  EXPECT_EQ(store_status(*a), kBlockStatusGood);
  EXPECT_EQ(store_status(*b), kBlockStatusGood);
  EXPECT_EQ(alarms().size(), 2u);
  EXPECT_EQ(count_alarms("A Communications Recovered"), 1u);
  EXPECT_EQ(count_alarms("B Communications Recovered"), 1u);
  EXPECT_EQ(device_counter(*device, MessageCounter::kTransmit), frames_sent());
}

}  // namespace
}  // namespace qlx::server::testing
