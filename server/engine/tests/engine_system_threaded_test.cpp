// The engine with its channel threads and CTcpIp connections against the PLC simulator on
// loopback (its engine in-process, or its program): values, injected faults and their recovery,
// a simulator that is killed and restarted, and disabling channels while traffic flows.
#include <gtest/gtest.h>

#include "server/engine/tests/engine_system_fixture.h"
#include "server/engine/tests/plcsim_program.h"
#include "tools/plcsim/plc_simulator.h"

namespace qlx::server::testing {
namespace {

// These are the I/O types given to the driver's blocks. The simulator's memory is addressed with
// the constants of the plcsim namespace instead.
constexpr int16_t kI = 0;
constexpr int16_t kR = 4;
constexpr int16_t kP = 6;

class EngineSystem : public EngineSystemTest {
 protected:
  // A simulator with `devices` ports, started.
  void start_simulator(size_t devices, const std::vector<uint16_t>& ports = {}) {
    plcsim::SimulatorOptions options;
    // With no ports given, each device gets a 0 and the real number is read back through port().
    // When ports are given, they alone decide how many there are and `devices` has no effect.
    options.ports = ports.empty() ? std::vector<uint16_t>(devices, 0) : ports;
    options.control = false;
    simulator_ = std::make_unique<plcsim::PlcSimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator_->start(&error)) << error;
  }
  // Needs a started simulator, since simulator_ is null until start_simulator has run. An index
  // past the last port throws.
  uint16_t port(size_t index) const { return simulator_->ports().at(index); }
  void set_registers(uint32_t address, std::vector<uint32_t> values) {
    ASSERT_TRUE(simulator_->memory().set(0, plcsim::kR, address, values));
  }
  void TearDown() override {
    EngineSystemTest::TearDown();
    // The simulator goes last, so it still exists while the base class tears the engine down.
    simulator_.reset();
  }

  std::unique_ptr<plcsim::PlcSimulator> simulator_;
};

TEST_F(EngineSystem, ControllerValuesReachTheCommonMemoryWithGoodQuality) {
  start_simulator(2);
  set_registers(100, {1, 0x01020304, 3});
  ASSERT_TRUE(simulator_->memory().set(0, plcsim::kI, 5, std::vector<uint32_t>{1, 0, 1}));
  ASSERT_TRUE(simulator_->memory().set(0, plcsim::kP, 0, std::vector<uint32_t>{0xCAFE}));
  CChannel* channel = add_channel("Line");
  CDevice* first = add_plc(*channel, port(0));
  CDevice* second = add_plc(*channel, port(1));
  CDataBlock* registers = add_polled_block(*first, kR, 100, 3);
  CDataBlock* inputs = add_polled_block(*second, kI, 0, 16);
  CDataBlock* display = add_polled_block(*second, kP, 0, 1);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(driver_->Start(), S_OK);

  ASSERT_TRUE(wait_status(*registers, kBlockStatusGood));
  ASSERT_TRUE(wait_status(*inputs, kBlockStatusGood));
  ASSERT_TRUE(wait_status(*display, kBlockStatusGood));
  // Each register fills four bytes, highest byte first, so 0x01020304 appears as 1, 2, 3, 4.
  EXPECT_EQ(image(*registers, 12), (std::vector<uint8_t>{0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 3}));
  // Inputs 5 and 7 are on. Input 0 is the lowest bit of the first byte, so the byte is 0x20 + 0x80
  // = 0xA0.
  EXPECT_EQ(image(*inputs, 2), (std::vector<uint8_t>{0xA0, 0x00}));
  EXPECT_EQ(image(*display, 4), (std::vector<uint8_t>{0, 0, 0xCA, 0xFE}));

  // A new value in the controller reaches the image with the next poll.
  set_registers(101, {77});
  // Register 101 is the second of the block and takes bytes 4 to 7; byte 7 is its lowest, which
  // holds all of 77.
  EXPECT_TRUE(WaitFor([&] { return image(*registers, 8)[7] == 77; }));
  EXPECT_EQ(store_status(*registers), kBlockStatusGood);
  // The first values and the changed one came with different polls, so at least two answers must
  // have been counted.
  EXPECT_GT(registers->Counters().Get(MessageCounter::kReceive), 1u);
  EXPECT_EQ(registers->Counters().Get(MessageCounter::kError), 0u);
}

TEST_F(EngineSystem, InjectedFaultsFailTheBlockAndItRecovers) {
  // Each row pairs a fault with the error code the block must report and the counter that must
  // rise.
  struct Case {
    const char* fault;
    plcsim::FaultKind kind;
    int32_t argument;
    uint32_t last_error;
    MessageCounter counted;
  };
  // Error 4 is shared by several faults, so the counter is what separates a time-out from a broken
  // connection or frame. An answer with the wrong sequence number counts as a time-out, just like
  // no answer at all.
  const Case cases[] = {
      {"no answer", plcsim::FaultKind::kNoAnswer, 0, 4, MessageCounter::kTimeout},
      {"late answer", plcsim::FaultKind::kLate, 600, 4, MessageCounter::kTimeout},
      {"closed connection", plcsim::FaultKind::kClose, 0, 4, MessageCounter::kError},
      {"short frame", plcsim::FaultKind::kShort, 0, 4, MessageCounter::kError},
      {"bad check word", plcsim::FaultKind::kBadCrc, 0, 2, MessageCounter::kError},
      {"wrong sequence number", plcsim::FaultKind::kWrongSequence, 0, 4, MessageCounter::kTimeout},
      {"wrong length", plcsim::FaultKind::kWrongLength, 4, 3, MessageCounter::kError},
      {"controller error", plcsim::FaultKind::kControllerError, 0x0102, 1, MessageCounter::kError},
  };
  start_simulator(1);
  set_registers(0, {5});
  CChannel* channel = add_channel("Line");
  CDevice* device = add_plc(*channel, port(0));
  CDataBlock* block = add_polled_block(*device, kR, 0, 1);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  const std::string name = block->Name();

  // The alarm list is never emptied during the test, so round n expects n alarms of each text. A
  // surplus alarm in one round would put the count ahead in the rounds after it.
  size_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ++round;
    // Counters run on through all rounds, so the value before the fault is needed to see that this
    // round raised it.
    const uint32_t counted = block->Counters().Get(c.counted);
    simulator_->faults().set(port(0), plcsim::Fault{c.kind, c.argument, 0});
    ASSERT_TRUE(wait_status(*block, kBlockStatusCommFailure));
    // The error is checked before the fault is cleared, since polls that succeed again follow the
    // clearing.
    EXPECT_EQ(block->LastError(), c.last_error);
    EXPECT_GT(block->Counters().Get(c.counted), counted);
    EXPECT_TRUE(WaitFor([&] { return count_alarms(name + " Communications failed") == round; }));
    simulator_->faults().clear(std::nullopt);
    // The block has to be good again before the next round, or that round could take this failure
    // for its own.
    ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
    EXPECT_TRUE(WaitFor([&] { return count_alarms(name + " Communications Recovered") == round; }));
    EXPECT_EQ(image(*block, 4), (std::vector<uint8_t>{0, 0, 0, 5}));
  }
}

// The program serving one port, with its control commands on standard input.
std::unique_ptr<PlcsimProgram> StartProgram(uint16_t port) {
  return std::make_unique<PlcsimProgram>(
      std::vector<std::string>{"--port", std::to_string(port), "--no-control", "--stdin"}, 1);
}

TEST_F(EngineSystem, AKilledSimulatorProgramIsReconnectedWhenItRestarts) {
  // Port 0 leaves the choice of a free port to the start. The number is read back so that the
  // second program can be given the same one, as the device keeps its configured address.
  auto program = StartProgram(0);
  ASSERT_EQ(program->ports().size(), 1u);
  const uint16_t plc_port = program->ports()[0];
  ASSERT_EQ(program->command("set R 0 11"), "ok");
  CChannel* channel = add_channel("Line");
  CDevice* device = add_plc(*channel, plc_port);
  CDataBlock* block = add_polled_block(*device, kR, 0, 1);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  EXPECT_EQ(image(*block, 4)[3], 11);
  const uint32_t connects = device->ConnectCount();

  program->kill();
  // Bad: 0x18 when a read was in flight, else 0x00 from the switch that follows the refused
  // connection. Reconnection attempts go on while the controller is away.
  ASSERT_TRUE(WaitFor([&] { return BlockStatusQuality(store_status(*block)) == 0; }));
  // More than connects + 1 means at least two further attempts, so the engine did not give up
  // after the first one.
  EXPECT_TRUE(WaitFor([&] { return device->ConnectCount() > connects + 1; }));
  // The new program is started before the assignment destroys the old object, so the port has to
  // be free through the kill() above.
  program = StartProgram(plc_port);
  ASSERT_EQ(program->ports(), std::vector<uint16_t>{plc_port});
  ASSERT_EQ(program->command("set R 0 12"), "ok");
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  // A poll may fall between the start and the set command, so good status can arrive before the
  // value does. Hence the wait for 12, which differs from the earlier 11 and so cannot be left
  // over from the first program.
  EXPECT_TRUE(WaitFor([&] { return image(*block, 4)[3] == 12; }));
}

TEST_F(EngineSystem, DisablingChannelsDuringTrafficLosesNoThreadAndKeepsPolling) {
  start_simulator(4);
  // The fixture's driver runs its output thread already, and its common memory the thread that
  // holds the store's life lock; both end with the driver.
  const size_t threads_without_channels = ThreadCount();
  std::vector<CChannel*> channels;
  std::vector<CDataBlock*> blocks;
  for (size_t c = 0; c < 2; ++c) {
    CChannel* channel = add_channel("Line" + std::to_string(c));
    channels.push_back(channel);
    for (size_t d = 0; d < 2; ++d) {
      CDevice* device = add_plc(*channel, port(c * 2 + d), "1");
      for (uint32_t b = 0; b < 4; ++b) {
        // A primary period of 0: polled at every offer, so there is always traffic.
        blocks.push_back(add_polled_block(*device, kR, b * 10, 8, "0"));
      }
    }
    ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  }
  ASSERT_EQ(driver_->Start(), S_OK);
  for (CDataBlock* block : blocks) ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  // Counted only once every block is good, so the channels are fully running and the number can
  // serve as the reference below.
  const size_t threads_running = ThreadCount();

  for (int cycle = 0; cycle < 20; ++cycle) {
    CChannel* channel = channels[cycle % 2];
    // The channels take turns, and since 2 and 3 share no factor, each one is disabled with both
    // values of the second argument.
    ASSERT_EQ(channel->Disable(false, cycle % 3 == 0), S_OK);
    // Checked without waiting: the active queue must already be empty when Disable returns.
    EXPECT_EQ(channel->QueueCount(CChannel::kActiveQueue), 0u);
    ASSERT_EQ(channel->Enable(false), S_OK);
    // Cycles 4, 9, 14 and 19 also stop and start the whole driver, the last time right before the
    // final checks.
    if (cycle % 5 == 4) {
      ASSERT_EQ(driver_->Stop(), S_OK);
      ASSERT_EQ(driver_->Start(), S_OK);
    }
  }
  for (CDataBlock* block : blocks) ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  // An equal count shows both that no old thread stayed behind and that each stopped one was
  // replaced.
  EXPECT_EQ(ThreadCount(), threads_running);

  // Removing a busy device and a busy channel.
  ASSERT_EQ(channels[0]->RemoveDevice(nullptr), S_OK);
  ASSERT_EQ(driver_->RemoveChannel(channels[1]), S_OK);
  // The count is taken once, without WaitFor, so the threads must have ended by the time the
  // removal returns.
  EXPECT_EQ(ThreadCount(), threads_running - 3);
  driver_.reset();
  // The starting count included the driver's output thread and the life lock's thread, so the end
  // lies two below it.
  EXPECT_EQ(ThreadCount(), threads_without_channels - 2);
}

}  // namespace
}  // namespace qlx::server::testing
