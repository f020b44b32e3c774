/*
 * Checks the control commands through execute(), without a control connection. A simulator that
 * was not started answers commands on the memory and on bad input; started ones on free loopback
 * ports show how commands act on live connections. There the command runs on the test's thread
 * while a serving loop works on its own, so effects on sockets are awaited with time limits
 * instead of being expected at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tools/plcsim/plc_simulator.h"
#include "tools/plcsim/tests/frame_helpers.h"
#include "tools/plcsim/tests/plc_client.h"

namespace qlx::plcsim {
namespace {

TEST(ControlCommands, MemoryCommands) {
  PlcSimulator simulator(SimulatorOptions{});
  struct Row {
    const char* command;
    const char* reply;
  };
  // The rows share one simulator and run in order, so a get sees what the sets above it left. A -1
  // is stored as 2^32 - 1, while 4294967296 no longer fits in 32 bits. As no port is served, ports
  // lists nothing and 5050 is unknown.
  const Row rows[] = {
      {"set R 100 1234 0x10 -1", "ok"},
      {"get R 100 3", "ok 1234 16 4294967295"},
      {"get r 101", "ok 16"},
      {"set 3:I 5 1 0 1", "ok"},
      {"get 3:I 4 4", "ok 0 1 0 1"},
      {"get I 5", "ok 0"},
      {"set K 0 0x53 2", "ok"},
      {"get K 0 8", "ok 83 2 0 0 0 0 0 0"},
      {"set P 0 7", "ok"},
      {"get P 0", "ok 7"},
      {"  set\tO  9 1  ", "ok"},
      {"get O 9", "ok 1"},
      {"set I 0 2", "error out of range"},
      {"set R 65535 1 2", "error out of range"},
      {"set X 0 1", "error unknown area X"},
      {"set 256:R 0 1", "error unknown area 256:R"},
      {"set R zero 1", "error bad address zero"},
      {"set R 0", "error no values"},
      {"set R 0 4294967296", "error bad value 4294967296"},
      {"get R 0 0", "error bad count"},
      {"get R 0 4097", "error bad count"},
      {"get R", "error usage: get [station:]area address"},
      {"", "error empty command"},
      {"jump", "error unknown command"},
      {"ports", "ok"},
      {"stats 5050", "error unknown port"},
      {"fault 5050 noanswer", "error unknown port"},
      {"fault * bogus", "error bad fault"},
      {"fault * noanswer 1", "ok"},
      {"clear", "ok"},
      {"clear x", "error bad port"},
      {"refuse * on", "ok"},
      {"refuse * off", "ok"},
      {"refuse 5050 on", "error unknown port"},
      {"refuse * -5", "error bad time"},
      {"refuse * soon", "error bad time"},
      {"refuse *", "error usage: refuse port|* ms|on|off"},
      {"writes 5050", "error unknown port"},
      {"writes", "error usage: writes port [first]"},
  };
  for (const Row& row : rows) EXPECT_EQ(simulator.execute(row.command), row.reply) << row.command;
  // Tried before quit is sent, to show that none of the rows raised the event.
  EXPECT_FALSE(simulator.quit_event().try_acquire());
  EXPECT_EQ(simulator.execute("quit"), "ok");
  EXPECT_TRUE(simulator.quit_event().try_acquire());
}

// A simulator serving `ports` free ports, without control port; null when it cannot start.
std::unique_ptr<PlcSimulator> Started(size_t ports) {
  SimulatorOptions options;
  // Port 0 asks for a free port, so tests do not collide on fixed numbers.
  options.ports.assign(ports, 0);
  options.control = false;
  auto simulator = std::make_unique<PlcSimulator>(options);
  std::string error;
  if (!simulator->start(&error)) return nullptr;
  return simulator;
}

TEST(ControlCommands, PortCommandsOnARunningSimulator) {
  const auto started = Started(2);
  ASSERT_NE(started, nullptr);
  PlcSimulator& simulator = *started;
  const std::vector<uint16_t> ports = simulator.ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(simulator.control_port(), 0);
  const std::string first = std::to_string(ports[0]);
  EXPECT_EQ(simulator.execute("ports"), "ok " + first + " " + std::to_string(ports[1]));
  EXPECT_EQ(simulator.execute("stats " + first), "ok requests=0 answers=0 connections=0");
  EXPECT_EQ(simulator.execute("fault " + first + " late 100 2"), "ok");
  // take() is what the serving loop calls for each request, so the test sees the fault without
  // sending a frame.
  EXPECT_EQ(simulator.faults().take(ports[0]).kind, FaultKind::kLate);
  EXPECT_EQ(simulator.faults().take(ports[1]).kind, FaultKind::kNone);
  EXPECT_EQ(simulator.execute("clear " + first), "ok");
  EXPECT_EQ(simulator.faults().take(ports[0]).kind, FaultKind::kNone);
}

TEST(ControlCommands, StartRefusesAPortInUse) {
  SimulatorOptions options;
  options.ports = {0};
  PlcSimulator first(options);
  std::string error;
  ASSERT_TRUE(first.start(&error)) << error;
  // The first simulator still listens on this port, so the second cannot bind it, and the message
  // has to name the address.
  options.ports = {first.ports()[0]};
  PlcSimulator second(options);
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first.ports()[0])), std::string::npos)
      << error;
}

// Polls a condition until it holds or ten seconds passed.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Connects(uint16_t port) {
  return testing::PlcClient(port).connected();
}

TEST(ControlCommands, RefusedPortsDropTheirConnectionsAndListenAgain) {
  const auto started = Started(2);
  ASSERT_NE(started, nullptr);
  PlcSimulator& simulator = *started;
  const uint16_t port = simulator.ports()[0];
  const uint16_t other = simulator.ports()[1];
  testing::PlcClient before(port);
  ASSERT_TRUE(before.connected());
  // A connect can succeed while the connection still waits in the listen queue; an answer proves
  // that the loop has accepted it.
  ASSERT_TRUE(before.ask(testing::ReadRequest(kR, 0, 1, 0, 1)).has_value());

  EXPECT_EQ(simulator.execute("refuse " + std::to_string(port) + " on"), "ok");
  EXPECT_TRUE(before.sees_end_of_stream());
  // The loop drops connections before it closes the listening socket, so a new connect may still
  // succeed just after the end of stream was seen; hence the polling.
  EXPECT_TRUE(Eventually([&] { return !Connects(port); }));
  EXPECT_TRUE(Connects(other));
  EXPECT_EQ(simulator.execute("refuse " + std::to_string(port) + " off"), "ok");
  EXPECT_TRUE(Eventually([&] { return Connects(port); }));

  // A refusal for a time ends by itself, with the same port.
  EXPECT_EQ(simulator.execute("refuse * 300"), "ok");
  // Both ports have to be seen refused within the 300 ms, which the short pause between polls
  // allows.
  EXPECT_TRUE(Eventually([&] { return !Connects(port) && !Connects(other); }));
  EXPECT_TRUE(Eventually([&] { return Connects(port) && Connects(other); }));
  EXPECT_EQ(simulator.ports(), (std::vector<uint16_t>{port, other}));
}

TEST(ControlCommands, TheWritesAppliedAreRecordedInOrder) {
  const auto started = Started(1);
  ASSERT_NE(started, nullptr);
  PlcSimulator& simulator = *started;
  const std::string port = std::to_string(simulator.ports()[0]);
  testing::PlcClient client(simulator.ports()[0]);
  ASSERT_TRUE(client.connected());
  // Elements are big-endian and four bytes long: 0, 0, 1, 0 is 256. The third write goes to
  // station 3, hence the prefix in 3:O9.
  const testing::Bytes requests[] = {
      testing::BlockWrite(kR, 100, {0, 0, 0, 5}, 0, 1),
      testing::BlockWrite(kR, 100, {0, 0, 0, 6, 0, 0, 1, 0}, 0, 2),
      testing::BitWrite(kO, 9, true, 3, 3),
      testing::ReadRequest(kR, 100, 2, 0, 4),                          // a read is no write
      testing::BlockWrite(kR, 65535, {0, 0, 0, 1, 0, 0, 0, 2}, 0, 5),  // refused: past the area
  };
  // Waiting for each answer keeps the order fixed, and the loop records a write before it queues
  // the answer.
  for (const testing::Bytes& request : requests) ASSERT_TRUE(client.ask(request).has_value());
  EXPECT_EQ(simulator.execute("writes " + port),
            "ok total=4 first=0 R100=5 R100=6 R101=256 3:O9=1");
  // The total counts elements, 1 + 2 + 1 = 4, not requests. Starting at 2 leaves out the two R100
  // entries, and a start of 9 is brought down to 4.
  EXPECT_EQ(simulator.execute("writes " + port + " 2"), "ok total=4 first=2 R101=256 3:O9=1");
  EXPECT_EQ(simulator.execute("writes " + port + " 9"), "ok total=4 first=4");
}

}  // namespace
}  // namespace qlx::plcsim
