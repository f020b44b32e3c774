// The engine with its channel threads and CTcpIp connections against the PLC simulator's
// engine on loopback: values, injected faults and their recovery, a simulator that goes away
// and comes back, and disabling channels while traffic flows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "server/tests/engine_system_fixture.h"
#include "tools/plcsim/plc_simulator.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace qlx::server::testing {
namespace {

constexpr int16_t kI = 0;
constexpr int16_t kR = 4;
constexpr int16_t kP = 6;

class EngineSystem : public EngineSystemTest {
 protected:
  // A simulator with `devices` ports, started.
  void start_simulator(size_t devices, const std::vector<uint16_t>& ports = {}) {
    plcsim::SimulatorOptions options;
    // Port 0 lets the system choose a free port, which port() then reports. When ports are given,
    // they decide the number of devices and `devices` is not used.
    options.ports = ports.empty() ? std::vector<uint16_t>(devices, 0) : ports;
    options.control = false;
    simulator_ = std::make_unique<plcsim::PlcSimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator_->start(&error)) << error;
  }
  uint16_t port(size_t index) const { return simulator_->ports().at(index); }
  void set_registers(uint32_t address, std::vector<uint32_t> values) {
    ASSERT_TRUE(simulator_->memory().set(0, plcsim::kR, address, values));
  }
  // The simulator goes last, so it is still serving while the base class takes its part down.
  void TearDown() override {
    EngineSystemTest::TearDown();
    simulator_.reset();
  }

  std::unique_ptr<plcsim::PlcSimulator> simulator_;
};

// The qlx-plcsim program serving one port, with its control commands on standard input.
class SimulatorProgram {
 public:
  // Starts the program and waits for the line that tells its port. A failure on the way leaves
  // port_ at 0, which the tests check, since a constructor cannot return a result.
  explicit SimulatorProgram(uint16_t port) {
    const char* bin = std::getenv("QLX_BIN_DIR");
    const std::string program = std::string(bin != nullptr ? bin : ".") + "/qlx-plcsim";
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the child from inheriting the pipe ends under their own numbers. The copies
    // made by dup2 below do not carry the flag, so the child's standard input and output stay
    // open.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {program, "--port", std::to_string(port), "--no-control",
                                     "--stdin"};
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args must stay unchanged until posix_spawn
    // has returned. The extra place is for the null pointer that ends the list.
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // pid_ back at -1 makes kill() do nothing, so a failed spawn cannot signal or wait for some
    // other process.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    // The child's pipe ends are then closed here. If this process kept the write end of the output
    // pipe, read_line() would not see the end of the stream when the program dies.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    const std::string prefix = "listening 127.0.0.1:";
    // The line arrives once the program listens, so a test may connect right after construction.
    // What follows the prefix is the port: text ending in ":40001" gives 40001.
    const std::optional<std::string> line = read_line();
    if (line && line->rfind(prefix, 0) == 0)
      port_ = static_cast<uint16_t>(std::stoul(line->substr(prefix.size())));
  }
  // The process is ended before the pipes are closed; after an earlier kill() that call does
  // nothing.
  ~SimulatorProgram() {
    kill();
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  // A copy would kill the same process and close the same descriptors a second time.
  SimulatorProgram(const SimulatorProgram&) = delete;
  SimulatorProgram& operator=(const SimulatorProgram&) = delete;

  uint16_t port() const { return port_; }
  // One control command; its reply line.
  std::optional<std::string> command(const std::string& line) {
    const std::string text = line + "\n";
    // A partial write counts as a failure, because the program would then wait for the rest of the
    // line and send no reply.
    if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return read_line();
  }
  // SIGKILL gives the program no chance to close down in order. waitpid returns when it is gone,
  // so its listening port is no longer held and no zombie is left.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Reads byte by byte so that nothing after the newline is taken from the next reply. The wait of
  // 10 seconds applies to each byte; a timeout, an error or the end of the stream gives nullopt,
  // and a partial line is dropped.
  std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
      pollfd item{stdout_, POLLIN, 0};
      if (::poll(&item, 1, 10000) != 1) return std::nullopt;
      char c;
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  uint16_t port_ = 0;
};

// Two devices on one channel are polled for three kinds of memory, to check how each is laid out
// in the block's image.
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
  // A register takes four bytes, highest first: 0x01020304 becomes 1, 2, 3, 4.
  EXPECT_EQ(image(*registers, 12), (std::vector<uint8_t>{0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 3}));
  // Inputs are packed eight to a byte, lowest bit first. Inputs 5 and 7 are on and 6 is off, so
  // the first byte is 0x20 + 0x80 = 0xA0; 16 inputs fill two bytes.
  EXPECT_EQ(image(*inputs, 2), (std::vector<uint8_t>{0xA0, 0x00}));
  EXPECT_EQ(image(*display, 4), (std::vector<uint8_t>{0, 0, 0xCA, 0xFE}));

  // A new value in the controller reaches the image with the next poll.
  set_registers(101, {77});
  // Register 101 is the second of the block that starts at 100, so it fills bytes 4 to 7, and 77
  // appears in the lowest one, byte 7.
  EXPECT_TRUE(WaitFor([&] { return image(*registers, 8)[7] == 77; }));
  EXPECT_EQ(store_status(*registers), kBlockStatusGood);
  EXPECT_GT(registers->Counters().Get(MessageCounter::kReceive), 1u);
  EXPECT_EQ(registers->Counters().Get(MessageCounter::kError), 0u);
}

// One block goes through the faults in turn on the same channel, so each case also starts from the
// recovery of the one before.
TEST_F(EngineSystem, InjectedFaultsFailTheBlockAndItRecovers) {
  struct Case {
    const char* fault;
    plcsim::FaultKind kind;
    int32_t argument;
    uint32_t last_error;
    MessageCounter counted;
  };
  // Several faults share last error 4 and are told apart by the counter: a missing answer or one
  // with the wrong sequence number counts as a timeout, a closed connection or a short frame as an
  // error.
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

  // Alarms pile up over the cases, so the count must equal the number of the case: in the third,
  // three failures and then three recoveries.
  size_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ++round;
    // The counters are not reset between cases, so the value from before the fault is the base for
    // the comparison.
    const uint32_t counted = block->Counters().Get(c.counted);
    simulator_->faults().set(port(0), plcsim::Fault{c.kind, c.argument, 0});
    ASSERT_TRUE(wait_status(*block, kBlockStatusCommFailure));
    EXPECT_EQ(block->LastError(), c.last_error);
    EXPECT_GT(block->Counters().Get(c.counted), counted);
    EXPECT_TRUE(WaitFor([&] { return count_alarms(name + " Communications failed") == round; }));
    // Cleared only after the error, counter and alarm were checked, so that a good poll cannot
    // come in between.
    simulator_->faults().clear(std::nullopt);
    ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
    EXPECT_TRUE(WaitFor([&] { return count_alarms(name + " Communications Recovered") == round; }));
    EXPECT_EQ(image(*block, 4), (std::vector<uint8_t>{0, 0, 0, 5}));
  }
}

TEST_F(EngineSystem, ASimulatorThatGoesAwayAndComesBackIsReconnected) {
  start_simulator(1);
  set_registers(0, {1});
  // Kept in a variable because port() reads it from the simulator, which is destroyed below.
  const uint16_t plc_port = port(0);
  CChannel* channel = add_channel("Line");
  CDevice* device = add_plc(*channel, plc_port);
  CDataBlock* block = add_polled_block(*device, kR, 0, 1);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  const uint32_t connects = device->ConnectCount();

  simulator_.reset();
  // Bad: 0x18 when a read was in flight, else 0x00 from the switch that follows the refused
  // connection. Reconnection attempts go on while the controller is away.
  ASSERT_TRUE(WaitFor([&] { return BlockStatusQuality(store_status(*block)) == 0; }));
  // At least two more connects than before the loss, so one single retry would not pass.
  EXPECT_TRUE(WaitFor([&] { return device->ConnectCount() > connects + 1; }));

  // The same port is needed because the device keeps the address it was configured with.
  start_simulator(1, {plc_port});
  set_registers(0, {2});
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  // A poll may come between the new simulator's start and the setting of its register, so good
  // status alone does not prove that 2 has arrived. The value differs from the earlier 1 to rule
  // out an old image.
  EXPECT_TRUE(WaitFor([&] { return image(*block, 4)[3] == 2; }));
}

// The same loss as above, but with the controller in a separate process that dies without closing
// its connections itself.
TEST_F(EngineSystem, AKilledSimulatorProgramIsReconnectedWhenItRestarts) {
  auto program = std::make_unique<SimulatorProgram>(0);
  const uint16_t plc_port = program->port();
  ASSERT_NE(plc_port, 0);
  // The reply confirms that the register is set before the driver starts polling.
  ASSERT_EQ(program->command("set R 0 11"), "ok");
  CChannel* channel = add_channel("Line");
  CDevice* device = add_plc(*channel, plc_port);
  CDataBlock* block = add_polled_block(*device, kR, 0, 1);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  EXPECT_EQ(image(*block, 4)[3], 11);

  program->kill();
  ASSERT_TRUE(WaitFor([&] { return BlockStatusQuality(store_status(*block)) == 0; }));
  // The new program is started before the assignment destroys the old object, so it can take the
  // port only because kill() has already ended the old process.
  program = std::make_unique<SimulatorProgram>(plc_port);
  ASSERT_EQ(program->port(), plc_port);
  ASSERT_EQ(program->command("set R 0 12"), "ok");
  ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  EXPECT_TRUE(WaitFor([&] { return image(*block, 4)[3] == 12; }));
}

// Counts the threads of the whole process at four points, to show that disabling, restarting and
// removal leave none behind and end none too many.
TEST_F(EngineSystem, DisablingChannelsDuringTrafficLosesNoThreadAndKeepsPolling) {
  start_simulator(4);
  // Taken with the simulator already running, so its threads belong to the base value and cancel
  // out in the last comparison.
  const size_t threads_without_driver = ThreadCount();
  std::vector<CChannel*> channels;
  std::vector<CDataBlock*> blocks;
  for (size_t c = 0; c < 2; ++c) {
    CChannel* channel = add_channel("Line" + std::to_string(c));
    channels.push_back(channel);
    for (size_t d = 0; d < 2; ++d) {
      // Gives the four devices ports of their own: channel 1 with device 0 uses port index 1 * 2 +
      // 0 = 2.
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
  const size_t threads_running = ThreadCount();

  // The remainders mix the cases: the channels take turns, the second argument of Disable is true
  // in cycles 0, 3, 6 and so on, and the driver is restarted after cycles 4, 9, 14 and 19.
  for (int cycle = 0; cycle < 20; ++cycle) {
    CChannel* channel = channels[cycle % 2];
    ASSERT_EQ(channel->Disable(false, cycle % 3 == 0), S_OK);
    // Checked straight after Disable returns, without waiting: no message may still be active by
    // then.
    EXPECT_EQ(channel->QueueCount(CChannel::kActiveQueue), 0u);
    ASSERT_EQ(channel->Enable(false), S_OK);
    if (cycle % 5 == 4) {
      ASSERT_EQ(driver_->Stop(), S_OK);
      ASSERT_EQ(driver_->Start(), S_OK);
    }
  }
  // Good status on the 16 blocks shows that both channels poll again before the threads are
  // counted.
  for (CDataBlock* block : blocks) ASSERT_TRUE(wait_status(*block, kBlockStatusGood));
  EXPECT_EQ(ThreadCount(), threads_running);

  // Removing a busy device and a busy channel.
  ASSERT_EQ(channels[0]->RemoveDevice(nullptr), S_OK);
  ASSERT_EQ(driver_->RemoveChannel(channels[1]), S_OK);
  // The two removals together end three threads.
  EXPECT_EQ(ThreadCount(), threads_running - 3);
  driver_.reset();
  // Destroying the driver ends the rest of its threads, while the simulator is still running.
  EXPECT_EQ(ThreadCount(), threads_without_driver);
}

}  // namespace
}  // namespace qlx::server::testing
