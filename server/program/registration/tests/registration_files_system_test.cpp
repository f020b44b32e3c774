// The files registration writes, read by their real readers: the bus daemon starts the program
// of the activation file, and systemd-analyze accepts the unit; program paths hold a blank, a "%"
// and characters that quoting must protect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <algorithm>

#include "platform/com/bus_open.h"
#include "platform/com/tests/private_bus.h"
#include "platform/os/spawn.h"
#include "server/program/registration/registration_names.h"
#include "server/program/registration/server_registration.h"
#include "server/program/registration/tests/registration_fixture.h"

namespace qlx::server::registration::testing {
namespace {

using RegistrationFiles = RegistrationFixture;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the bus at `address` to start `name` without waiting for the answer (the program never
// takes the name).
void start_by_bus(const std::string& address, const std::string& name) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  ASSERT_GE(sd_bus_start(bus), 0);
  EXPECT_GE(sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "StartServiceByName", nullptr, nullptr,
                                     "su", name.c_str(), 0u),
            0);
  sd_bus_flush_close_unref(bus);
}

// The first `lines` lines written into the FIFO at `path`, waiting at most 20 s.
std::string read_lines(const std::string& path, size_t lines) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return "cannot open " + path;
  std::string text;
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// systemd runs no program whose path holds a quote or a backslash; the bus runs any.
const char* const kUnitFolders[] = {"a b%c", "d$x`y 100%"};
const char* const kBusFolders[] = {"a b%c", "d$x`y 100%", "q\"d\\z"};

TEST_F(RegistrationFiles, TheBusStartsTheRegisteredProgramWithItsArguments) {
  qlx::com::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  context_.bus = BusKind::kSession;
  context_.activation_dir = bus.folder() + "/services";
  ASSERT_EQ(mkfifo(ArgsFile().c_str(), 0600), 0);
  int instance = 0;
  for (const char* folder : kBusFolders) {
    // A name of its own for each program: the bus keeps waiting for the one before to take it.
    setenv("QLX_INSTANCE", std::to_string(++instance).c_str(), 1);
    context_.program_path = MakeProgram(folder);
    ASSERT_TRUE(RegisterServer(context_).ok) << folder;
    start_by_bus(bus.address(), qlx::com::bus_name_for("Kelvrad.QLXDrv"));
    EXPECT_EQ(read_lines(ArgsFile(), 2), context_.program_path + "\n/Automation\n") << folder;
  }
  unsetenv("QLX_INSTANCE");
}

TEST_F(RegistrationFiles, TheUnitPassesSystemdVerification) {
  const std::string analyze = "/usr/bin/systemd-analyze";
  if (access(analyze.c_str(), X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const ServiceAccountChoice root{"LocalSystem", "", 0};
  for (const char* folder : kUnitFolders) {
    context_.program_path = MakeProgram(folder);
    ASSERT_TRUE(RegisterService(context_, root).ok) << folder;
    uint32_t exit_code = 1;
    ASSERT_EQ(qlx::os::spawn({analyze, "verify", UnitFilePath(context_)}, true, &exit_code), 0u);
    EXPECT_EQ(exit_code, 0u) << read_file(UnitFilePath(context_));
  }
}

}  // namespace
}  // namespace qlx::server::registration::testing
