// The remote registry: a CRegistry opened with the server's computer name reads and writes the
// product key of that computer's registry through its server object, and is refused outside it.
#include <gtest/gtest.h>

#include "common/registry.h"
#include "platform/com/bus_open.h"
#include "platform/os/win_error.h"
#include "server/automation/remote_registry.h"
#include "server/automation/tests/driver_app_system_fixture.h"

namespace qlx::server::testing {
namespace {

// Gives the tests a server whose registry is kept apart from the local one, and routes remote
// registry opens for one host name to that server's bus.
class RemoteRegistrySystemTest : public DriverAppSystemTest {
 protected:
  void SetUp() override {
    // Set first, so that the flag is in place when the base set-up runs.
    separate_server_registry_ = true;
    DriverAppSystemTest::SetUp();
    // "plant7" is reached through the private bus.
    const std::string address = bus_->address();
    // The lambda copies the address because it outlives this function's local string. Each step
    // runs only while r is not negative, so the caller gets the first sd-bus error.
    qlx::com::set_remote_bus_opener([address](const std::string& host, sd_bus** bus) {
      if (host != "plant7") return -EHOSTUNREACH;
      int r = sd_bus_new(bus);
      if (r >= 0) r = sd_bus_set_address(*bus, address.c_str());
      // Must precede sd_bus_start: it makes the connection register with the message bus and
      // obtain a unique name.
      if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
      if (r >= 0) r = sd_bus_start(*bus);
      return r;
    });
    install_remote_registry_connector();
  }
  void TearDown() override {
    // Both hooks are cleared before the base tear-down, so that no later open is routed to this
    // test's bus.
    qlx::os::set_remote_registry_connector(nullptr);
    qlx::com::set_remote_bus_opener(nullptr);
    DriverAppSystemTest::TearDown();
  }
};

TEST_F(RemoteRegistrySystemTest, ReadsAndWritesTheProductKeyOfTheServersComputer) {
  {
    CRegistry remote;
    ASSERT_EQ(remote.OpenKey("Software\\Kelvrad\\Drivers\\QLX\\Remote", "plant7", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    EXPECT_EQ(remote.WriteValue("Text", "from afar"), ERROR_SUCCESS);
    EXPECT_EQ(remote.WriteValue("Number", uint32_t{77}), ERROR_SUCCESS);
    char text[64] = {};
    uint32_t length = sizeof text;
    uint32_t number = 0;
    EXPECT_EQ(remote.ReadValue("Text", text, &length), ERROR_SUCCESS);
    EXPECT_STREQ(text, "from afar");
    EXPECT_EQ(remote.ReadValue("Number", &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 77u);
  }
  // The values went to the server's computer, not to this one.
  EXPECT_NE(qlx::os::local_registry().key_exists(qlx::os::Hive::LocalMachine,
                                                 "Software\\Kelvrad\\Drivers\\QLX\\Remote"),
            0u);
  // Opens the server's store directly, without CRegistry, to show where the write landed; 0 means
  // the value was found.
  auto server_store = qlx::os::open_registry_store(server_registry_);
  qlx::os::RegistryValue value;
  EXPECT_EQ(server_store->query_value(qlx::os::Hive::LocalMachine,
                                      "Software\\Kelvrad\\Drivers\\QLX\\Remote", "Text", &value),
            0u);
}

// A sibling and the parent are both refused, the parent even for KEY_READ. For an unknown host any
// failure will do, not one particular code.
TEST_F(RemoteRegistrySystemTest, KeysOutsideTheProductKeyAreRefused) {
  CRegistry remote;
  EXPECT_EQ(remote.OpenKey("Software\\Kelvrad\\Drivers\\Other", "plant7", KEY_ALL_ACCESS),
            ERROR_ACCESS_DENIED);
  CRegistry parent;
  EXPECT_EQ(parent.OpenKey("Software\\Kelvrad", "plant7", KEY_READ), ERROR_ACCESS_DENIED);
  CRegistry nowhere;
  EXPECT_NE(nowhere.OpenKey("Software\\Kelvrad\\Drivers\\QLX", "unknown-host", KEY_READ),
            ERROR_SUCCESS);
}

}  // namespace
}  // namespace qlx::server::testing

int main(int argc, char** argv) {
  // The executable can also run in a driver application role; a returned code then ends the
  // process before any test starts.
  if (const auto code = qlx::server::testing::run_driver_app_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
