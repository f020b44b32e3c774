// The SCADA host's path into the server, end to end: qlx-plcsim as the controller, QLXDrv on a
// private bus with its own registry store, and qlx-host driving libQLXSTSR (and the poll stub's
// record) as the host does, each a real process. The server opens a CSV configuration by default
// (one channel, one device on the simulator, one register block).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/registry.h"
#include "platform/com/tests/private_bus.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_folder.h"
#include "server/engine/tests/plcsim_program.h"

namespace {

using qlx::os::testing::ChildOptions;
using qlx::os::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

// How long any condition (a process's start or end, a value's arrival) may take.
constexpr std::chrono::milliseconds kPatience{60000};
// The pause between two looks at a condition.
constexpr std::chrono::milliseconds kLookPause{20};
// FILETIME ticks (100 ns) from 1601 to 1970.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

std::string Program(const std::string& name) {
  const char* bin = std::getenv("QLX_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t NowTicks() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochTicks + static_cast<uint64_t>(since_1970.count() / 100);
}

// Looks at `done` until it holds or the patience is spent.
template <typename Condition>
bool WaitFor(Condition&& done) {
  const auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookPause);
  }
  return true;
}

// The text after " <key>=" in a qlx-host line, up to the next blank; empty when absent.
std::string Field(const std::string& line, const std::string& key) {
  const std::string tag = " " + key + "=";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  const size_t begin = at + tag.size();
  return line.substr(begin, line.find(' ', begin) - begin);
}

int Status(const std::string& line) {
  const std::string text = Field(line, "status");
  return text.empty() ? -1 : std::stoi(text);
}

// One "read" line of qlx-host.
struct Reading {
  std::string line;
  int status = -1;
  uint32_t quality = 0;
  uint64_t time = 0;  // FILETIME ticks
  std::string value;

  explicit Reading(std::string text) : line(std::move(text)), status(Status(line)) {
    const std::string q = Field(line, "quality");
    const std::string t = Field(line, "time");
    quality = q.empty() ? 0xFFFF : static_cast<uint32_t>(std::stoul(q, nullptr, 16));
    time = t.empty() ? 0 : std::stoull(t);
    value = Field(line, "value");
  }
  bool good() const { return status == 0 && quality == 0xC0; }
  bool good_with(const std::string& expected) const { return good() && value == expected; }
};

class HostServerSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server, the host and the poll stub find their settings, files and bus from here.
    setenv("QLX_REGISTRY", folder_.file("registry.db").c_str(), 1);
    setenv("QLX_CONFIG_ROOT", config_folder().c_str(), 1);
    setenv("QLX_EVENTLOG", folder_.file("events.jsonl").c_str(), 1);
    setenv("QLX_DBUS_SERVICES_DIR", folder_.file("services").c_str(), 1);
    setenv("QLX_SYSTEMD_DIR", folder_.file("systemd").c_str(), 1);
    for (const char* name : {"NOTIFY_SOCKET", "DISPLAY", "WAYLAND_DISPLAY", "QLX_HMX_ALARM_LOG"}) {
      unsetenv(name);
    }
    qlx::os::set_local_registry(nullptr);
    std::filesystem::create_directories(config_folder());

    ASSERT_EQ(plcsim_.ports().size(), 1u);
    port_ = plcsim_.ports()[0];
    ASSERT_NO_FATAL_FAILURE(write_configuration());

    bus_ = std::make_unique<qlx::com::testing::PrivateBus>();
    ASSERT_TRUE(bus_->ok()) << bus_->error();
    bus_->use();

    ChildOptions options;
    options.argv = {Program("qlx-host"), "--script", "-"};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.stderr_file = folder_.file("host.err");
    options.end_with_parent = true;
    host_ = ChildProcess(std::move(options));
    ASSERT_TRUE(host_.running()) << host_.error();
  }

  void TearDown() override {
    if (host_.running()) {
      host_.close_stdin();
      EXPECT_EQ(host_.wait(kPatience), 0) << ReadFile(folder_.file("host.err"));
    }
    if (stub_.running()) stub_.terminate(kPatience);
    if (server_.running()) {
      EXPECT_EQ(server_.terminate(kPatience), 0);
    }
    bus_.reset();
    qlx::os::set_local_registry(nullptr);
    for (const char* name : {"QLX_REGISTRY", "QLX_CONFIG_ROOT", "QLX_EVENTLOG",
                             "QLX_DBUS_SERVICES_DIR", "QLX_SYSTEMD_DIR"}) {
      unsetenv(name);
    }
  }

  std::string config_folder() const { return folder_.file("config"); }

  // The server's settings and its default configuration: channel Line1, device PLC1 on the
  // simulator's port, block Regs over R0-R7 polled every 0.2 s. The reply time-out is long, so
  // that a loaded machine never fails a block (a failure would report every registered point).
  void write_configuration() {
    {
      std::ofstream csv(config_folder() + "/plant.csv", std::ios::binary);
      csv << "!Name,Enabled\r\nLine1,1\r\n\r\n"
             "@Channel,Name,Enabled,PrimaryIpAddress,PrimaryIpPort,PrimaryStation,"
             "PrimaryReplyTimeout\r\n"
          << "Line1,PLC1,1,127.0.0.1," << port_ << ",0,30\r\n\r\n"
          << "#Device,Name,IOType,StartAddress,Length,PrimaryPollTime,Enabled\r\n"
             "PLC1,Regs,4,0,8,0.2,1\r\n";
    }
    CRegistry defaults;
    ASSERT_EQ(
        defaults.OpenKey("Software\\Kelvrad\\Drivers\\QLX\\DriverDefaults", "", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(defaults.WriteValue("DriverDefaultConfigFilePath", config_folder().c_str()),
              ERROR_SUCCESS);
    ASSERT_EQ(defaults.WriteValue("DriverDefaultConfigFileName", "plant.csv"), ERROR_SUCCESS);
    // The configuration file stays as the test wrote it.
    ASSERT_EQ(defaults.WriteValue("FileSaveOnHMXExit", uint32_t{0}), ERROR_SUCCESS);
  }

  // Starts QLXDrv by hand; `auto_start`: it starts the driver itself once the configuration is
  // loaded.
  void start_server(bool auto_start) {
    CRegistry driver;
    ASSERT_EQ(driver.OpenKey("Software\\Kelvrad\\Drivers\\QLX", "", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(driver.WriteValue("DriverAutoStart", uint32_t{auto_start ? 1u : 0u}), ERROR_SUCCESS);
    driver.CloseKey();
    ChildOptions options;
    options.argv = {Program("QLXDrv")};
    options.stderr_file = folder_.file("server.err");
    options.end_with_parent = true;
    server_ = ChildProcess(std::move(options));
    ASSERT_TRUE(server_.running()) << server_.error();
  }

  // SIGTERM, and the orderly end.
  void stop_server() {
    server_.signal(SIGTERM);
    EXPECT_EQ(server_.wait(kPatience), 0) << ReadFile(folder_.file("server.err"));
  }

  // SIGKILL: the server ends without a chance to clean up, as in a crash.
  void kill_server() {
    server_.signal(SIGKILL);
    EXPECT_EQ(server_.wait(kPatience), 128 + SIGKILL) << ReadFile(folder_.file("server.err"));
  }

  // One qlx-host command and the line it printed.
  std::string host(const std::string& command) {
    if (!host_.write_line(command)) {
      ADD_FAILURE() << "qlx-host took no command: " << command;
      return "";
    }
    const std::optional<std::string> line = host_.read_line(kPatience);
    if (!line) {
      ADD_FAILURE() << "qlx-host did not answer " << command << ": "
                    << ReadFile(folder_.file("host.err"));
      return "";
    }
    return *line;
  }

  Reading read(const std::string& point) { return Reading(host("read " + point)); }

  // Resolves point `name` at PLC1:R:<address> once the server answers.
  void resolve(const std::string& name, int address) {
    const std::string command = "paddr " + name + " analog PLC1:R:" + std::to_string(address);
    std::string line;
    EXPECT_TRUE(WaitFor([&] { return Status(line = host(command)) == 0; })) << line;
  }

  // Reads `point` until it is good with `value`; the last reading.
  Reading read_until_good(const std::string& point, const std::string& value) {
    std::optional<Reading> last;
    EXPECT_TRUE(WaitFor([&] {
      last.emplace(read(point));
      return last->good_with(value);
    })) << last->line;
    return *last;
  }

  void restart_the_server(int signal);

  std::string sim(const std::string& command) { return plcsim_.command(command).value_or(""); }
  std::string sim_register(int address) { return sim("get R " + std::to_string(address)); }
  // The simulator's record of the writes it applied: "R6=1 R6=2 ...".
  std::string sim_writes() {
    const std::string reply = sim("writes " + std::to_string(port_));
    const size_t first = reply.find(" first=");
    const size_t after = first == std::string::npos ? first : reply.find(' ', first + 1);
    return after == std::string::npos ? "" : reply.substr(after + 1);
  }

  qlx::os::testing::NamedObjectEnv names_;
  qlx::os::testing::TempFolder folder_;
  qlx::server::testing::PlcsimProgram plcsim_{{"--port", "0", "--stdin", "--no-control"}, 1};
  uint16_t port_ = 0;
  std::unique_ptr<qlx::com::testing::PrivateBus> bus_;
  ChildProcess server_;
  ChildProcess stub_;
  ChildProcess host_;
};

TEST_F(HostServerSystemTest, ReadsWritesAndExceptionsPassBetweenHostAndController) {
  const uint64_t test_start = NowTicks();
  ASSERT_NO_FATAL_FAILURE(start_server(true));
  resolve("level", 5);

  // A value set in the controller reaches the host, good and stamped with the block's poll.
  ASSERT_EQ(sim("set R 5 1234"), "ok");
  const Reading level = read_until_good("level", "1234");
  EXPECT_EQ(Field(level.line, "vt"), "4");
  EXPECT_GE(level.time, test_start);
  EXPECT_LE(level.time, NowTicks());

  // A write reaches the controller once, and the next poll brings it back to the host.
  resolve("out", 6);
  EXPECT_EQ(Status(host("write out 777")), 0);
  std::string reply;
  EXPECT_TRUE(WaitFor([&] { return (reply = sim_register(6)) == "ok 777"; })) << reply;
  EXPECT_EQ(sim_writes(), "R6=777");
  read_until_good("out", "777");

  // An unsigned 32-bit point takes a value above the signed range as it is.
  resolve("long", 7);
  EXPECT_EQ(Status(host("popt long Long")), 0);
  EXPECT_EQ(Status(host("write long 3000000000")), 0);
  EXPECT_TRUE(WaitFor([&] { return sim_writes() == "R6=777 R7=3000000000"; })) << sim_writes();

  // Registered points report a change of their own value only.
  resolve("changing", 2);
  resolve("steady", 3);
  EXPECT_EQ(host("on changing 3 21"), "on changing status=520 answer=520");
  EXPECT_EQ(host("on steady 3 22"), "on steady status=520 answer=520");
  EXPECT_EQ(host("fetch"), "fetch answer=0 count=0 entries=");
  ASSERT_EQ(sim("set R 2 99"), "ok");
  std::vector<std::string> entries;
  std::string line;
  EXPECT_TRUE(WaitFor([&] {
    line = host("fetch");
    std::stringstream listed(Field(line, "entries"));
    for (std::string entry; std::getline(listed, entry, ',');) entries.push_back(entry);
    return !entries.empty();
  })) << line;
  EXPECT_EQ(entries, std::vector<std::string>{"3:21"});
}

TEST_F(HostServerSystemTest, ThePollStubStartsAndStopsTheServerThroughItsRecord) {
  ASSERT_NO_FATAL_FAILURE(start_server(false));
  resolve("level", 5);
  // Loaded but not started: the block was never polled.
  const Reading idle = read("level");
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(idle.quality, 0u);
  EXPECT_EQ(idle.time, 0u);

  EXPECT_EQ(host("poll open"), "poll open name=QLX_TO_IOC created=1");
  ChildOptions options;
  options.argv = {Program("QLXPollStub")};
  options.stderr_file = folder_.file("stub.err");
  options.end_with_parent = true;
  stub_ = ChildProcess(std::move(options));
  ASSERT_TRUE(stub_.running()) << stub_.error();

  ASSERT_EQ(sim("set R 5 41"), "ok");
  EXPECT_EQ(host("poll command 1"), "poll command=1");
  EXPECT_EQ(host("poll wait 1 60000"), "poll state=1");
  read_until_good("level", "41");

  // Stopped: the block is bad and keeps the stamp of its last poll while the clock goes on.
  EXPECT_EQ(host("poll command 2"), "poll command=2");
  EXPECT_EQ(host("poll wait 2 60000"), "poll state=2");
  const Reading stopped = read("level");
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.quality, 0u);
  EXPECT_NE(stopped.time, 0u);
  EXPECT_EQ(read("level").time, stopped.time);

  // Started again: polling resumes with the controller's new value.
  ASSERT_EQ(sim("set R 5 42"), "ok");
  EXPECT_EQ(host("poll command 1"), "poll command=1");
  EXPECT_EQ(host("poll wait 1 60000"), "poll state=1");
  EXPECT_GT(read_until_good("level", "42").time, stopped.time);

  EXPECT_EQ(host("poll command 3"), "poll command=3");
  EXPECT_EQ(host("poll wait 3 60000"), "poll state=3");
  EXPECT_EQ(stub_.wait(kPatience), 0);
  // The stub only stopped the driver: the server (started by hand) still answers the host.
  std::string line;
  EXPECT_TRUE(WaitFor([&] { return Status(line = host("stats")) == 0; })) << line;
  EXPECT_EQ(read("level").quality, 0u);
}

TEST_F(HostServerSystemTest, ARestartedServerServesTheHostAndTakesNoWriteOfTheDeadRun) {
  restart_the_server(SIGTERM);
}

TEST_F(HostServerSystemTest, AKilledServerTakesNoWriteAndARestartedOneServesTheHost) {
  restart_the_server(SIGKILL);
}

// The server ends by `signal` (SIGTERM: orderly, SIGKILL: as in a crash) while the host reads and
// writes; the host is refused meanwhile and served by the next server.
void HostServerSystemTest::restart_the_server(int signal) {
  ASSERT_NO_FATAL_FAILURE(start_server(true));
  resolve("level", 5);
  resolve("out", 6);
  ASSERT_EQ(sim("set R 5 100"), "ok");
  const Reading before = read_until_good("level", "100");
  EXPECT_EQ(Status(host("write out 1")), 0);
  std::string reply;
  EXPECT_TRUE(WaitFor([&] { return (reply = sim_register(6)) == "ok 1"; })) << reply;

  if (signal == SIGTERM) {
    stop_server();
  } else {
    kill_server();
  }
  // The host goes on while the server is down: a write is refused at once (a killed server's
  // queue would never be taken), and no good value is read.
  const std::string refused = host("write out 4321");
  EXPECT_GT(Status(refused), 0) << refused;
  const Reading down = read("level");
  EXPECT_FALSE(down.good()) << down.line;

  ASSERT_NO_FATAL_FAILURE(start_server(true));
  ASSERT_EQ(sim("set R 5 200"), "ok");
  EXPECT_GT(read_until_good("level", "200").time, before.time);
  EXPECT_EQ(Status(host("write out 2")), 0);
  EXPECT_TRUE(WaitFor([&] { return (reply = sim_register(6)) == "ok 2"; })) << reply;
  // The controller got the writes of the live runs, in order, and never the refused one.
  EXPECT_EQ(sim_writes(), "R6=1 R6=2");
}

}  // namespace
