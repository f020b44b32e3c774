// The files registration writes, read by their real readers: the bus daemon starts the program
// of the activation file, and systemd-analyze accepts the unit; program paths hold a blank, a "%"
// and characters that quoting must protect.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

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

// Asks the bus at `address` to start `name`; the program never takes the name, so the answer is
// an error once it has ended.
void start_by_bus(const std::string& address, const std::string& name) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  ASSERT_GE(sd_bus_start(bus), 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "StartServiceByName", &error, &reply, "su", name.c_str(), 0u);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
}

// systemd runs no program whose path holds a quote or a backslash; the bus runs any.
const char* const kUnitFolders[] = {"a b%c", "d$x`y 100%"};
const char* const kBusFolders[] = {"a b%c", "d$x`y 100%", "q\"d\\z"};

TEST_F(RegistrationFiles, TheBusStartsTheRegisteredProgramWithItsArguments) {
  qlx::com::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  context_.bus = BusKind::kSession;
  context_.activation_dir = bus.folder() + "/services";
  for (const char* folder : kBusFolders) {
    context_.program_path = MakeProgram(folder);
    ASSERT_TRUE(RegisterServer(context_).ok) << folder;
    std::remove(ArgsFile().c_str());
    start_by_bus(bus.address(), "Kelvrad.QLXDrv");
    EXPECT_EQ(read_file(ArgsFile()), context_.program_path + "\n/Automation\n") << folder;
  }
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
