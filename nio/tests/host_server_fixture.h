#pragma once
// The SCADA host's path into the server, end to end: qlx-plcsim as the controller, QLXDrv on a
// private bus with its own registry store, and qlx-host driving libQLXSTSR (and the poll stub's
// record) as the host does, each a real process. The server opens a CSV configuration by default
// (one channel, one device on the simulator, one register block). A test may install the
// server's activation file in the bus's own folder: the bus then starts QLXDrv /Automation
// through a wrapper that notes each start.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "common/registry.h"
#include "platform/com/bus_open.h"
#include "platform/com/tests/private_bus.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_folder.h"
#include "server/engine/tests/plcsim_program.h"

namespace qlx::nio::testing {

using qlx::os::testing::ChildOptions;
using qlx::os::testing::ChildProcess;
using SteadyClock = std::chrono::steady_clock;

// How long any condition (a process's start or end, a value's arrival) may take.
inline constexpr std::chrono::milliseconds kPatience{60000};
// The pause between two looks at a condition.
inline constexpr std::chrono::milliseconds kLookPause{20};
// FILETIME ticks (100 ns) from 1601 to 1970.
inline constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

inline std::string Program(const std::string& name) {
  const char* bin = std::getenv("QLX_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/" + name;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline uint64_t NowTicks() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochTicks + static_cast<uint64_t>(since_1970.count() / 100);
}

// Looks at `done` until it holds or the patience is spent.
template <typename Condition>
bool WaitFor(Condition&& done) {
  const auto deadline = SteadyClock::now() + kPatience;
  while (!done()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookPause);
  }
  return true;
}

// Whether process `pid` (a child of this process or not) ended within the patience.
inline bool WaitForProcessEnd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd item{fd, POLLIN, 0};
  const int rc = poll(&item, 1, static_cast<int>(kPatience.count()));
  close(fd);
  return rc > 0;
}

// The text after " <key>=" in a qlx-host line, up to the next blank; empty when absent.
inline std::string Field(const std::string& line, const std::string& key) {
  const std::string tag = " " + key + "=";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  const size_t begin = at + tag.size();
  return line.substr(begin, line.find(' ', begin) - begin);
}

inline int Status(const std::string& line) {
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

class HostServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server, the host, the poll stub and the servers that the bus starts find their
    // settings, files and bus from here (set before the bus starts, which passes them on).
    setenv("QLX_REGISTRY", folder_.file("registry.db").c_str(), 1);
    setenv("QLX_CONFIG_ROOT", config_folder().c_str(), 1);
    setenv("QLX_EVENTLOG", folder_.file("events.jsonl").c_str(), 1);
    // A start by hand registers itself here, not in the bus's folder.
    setenv("QLX_DBUS_SERVICES_DIR", folder_.file("services").c_str(), 1);
    setenv("QLX_SYSTEMD_DIR", folder_.file("systemd").c_str(), 1);
    setenv("QLX_BUS", "session", 1);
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
    // A server that the bus started ends once its clients let go of it.
    for (const pid_t pid : activated()) {
      if (!WaitForProcessEnd(pid)) {
        ADD_FAILURE() << "the server the bus started (" << pid << ") did not end";
        kill(pid, SIGKILL);
      }
    }
    bus_.reset();
    qlx::os::set_local_registry(nullptr);
    for (const char* name : {"QLX_REGISTRY", "QLX_CONFIG_ROOT", "QLX_EVENTLOG",
                             "QLX_DBUS_SERVICES_DIR", "QLX_SYSTEMD_DIR", "QLX_BUS"}) {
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

  // Whether a server, started by hand or by the bus, starts the driver itself once the
  // configuration is loaded.
  void set_auto_start(bool auto_start) {
    CRegistry driver;
    ASSERT_EQ(driver.OpenKey("Software\\Kelvrad\\Drivers\\QLX", "", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(driver.WriteValue("DriverAutoStart", uint32_t{auto_start ? 1u : 0u}), ERROR_SUCCESS);
  }

  // Starts QLXDrv by hand; `auto_start`: it starts the driver itself once the configuration is
  // loaded.
  void start_server(bool auto_start) {
    ASSERT_NO_FATAL_FAILURE(set_auto_start(auto_start));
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

  // Starts the poll stub (the server must be on the bus: a stub that cannot create the server
  // object ends at once).
  void start_stub() {
    ChildOptions options;
    options.argv = {Program("QLXPollStub")};
    options.stderr_file = folder_.file("stub.err");
    options.end_with_parent = true;
    stub_ = ChildProcess(std::move(options));
    ASSERT_TRUE(stub_.running()) << stub_.error();
  }

  // The server's activation file in the bus's folder: the bus starts QLXDrv /Automation when a
  // client asks for the server while none runs, through a wrapper that notes the start.
  void install_activation() {
    const std::string wrapper = folder_.file("activate.sh");
    {
      std::ofstream out(wrapper);
      out << "#!/bin/sh\necho $$ >> '" << activations_file() << "'\nexec '" << Program("QLXDrv")
          << "' \"$@\"\n";
    }
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    bus_->add_service(qlx::com::bus_name_for(std::string(kQlxDrvProgId)), {wrapper, "/Automation"});
  }

  std::string activations_file() const { return folder_.file("activations"); }

  // The process ids of the servers that the bus started, in order.
  std::vector<pid_t> activated() const {
    std::vector<pid_t> pids;
    std::ifstream in(activations_file());
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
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

  std::string sim(const std::string& command) { return plcsim_.command(command).value_or(""); }
  std::string sim_register(int address) { return sim("get R " + std::to_string(address)); }
  // The simulator's record of the writes it applied: "R6=1 R6=2 ..." (the first page).
  std::string sim_writes() {
    const std::string reply = sim("writes " + std::to_string(port_));
    const size_t first = reply.find(" first=");
    const size_t after = first == std::string::npos ? first : reply.find(' ', first + 1);
    return after == std::string::npos ? "" : reply.substr(after + 1);
  }
  // Every write the simulator applied, in order ("R6=1", ...), page by page.
  std::vector<std::string> sim_write_log() {
    std::vector<std::string> log;
    for (;;) {
      const std::string reply =
          sim("writes " + std::to_string(port_) + " " + std::to_string(log.size()));
      std::stringstream words(reply);
      std::string word;
      size_t added = 0;
      while (words >> word) {
        if (word == "ok" || word.rfind("total=", 0) == 0 || word.rfind("first=", 0) == 0) continue;
        log.push_back(word);
        ++added;
      }
      if (added == 0) return log;
    }
  }

  // The connection counts in the current server's status block in the common memory; nothing
  // while no server's store is there.
  std::optional<DriverStatusBlock> status_block() {
    CCommonMemory store(15, "QLX");
    for (uint16_t number = 1; number <= 16; ++number) {
      BlockStatusWord status = 0;
      uint32_t owner = 1;
      DriverStatusBlock block{};
      if (store.GetDataBlockStatus(number, &status, &owner) == ERROR_SUCCESS && owner == 0 &&
          store.GetDataBlock(number, sizeof block, &block, 0, 0) == ERROR_SUCCESS) {
        return block;
      }
    }
    return std::nullopt;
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

}  // namespace qlx::nio::testing
