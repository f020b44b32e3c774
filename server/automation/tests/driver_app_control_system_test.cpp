// The server object's control methods across processes on a private bus: the names, the window,
// the attachments of NIO components and poll stubs in other processes (also when those processes
// are killed), Quit refused while they are attached, and the end of a server whose last holder
// was the SCADA host when its poll stub ends.
#include <gtest/gtest.h>

#include "server/automation/tests/driver_app_system_fixture.h"

namespace qlx::server::testing {
namespace {

TEST_F(DriverAppSystemTest, ControlMethodsAcrossProcesses) {
  auto driver = activate<IQLXDriver>(IID_IQLXDriver);
  ASSERT_TRUE(driver);
  BSTR full_name = nullptr;
  ASSERT_EQ(driver->get_FullName(&full_name), S_OK);
  EXPECT_EQ(qlx::com::to_utf8(full_name), self_path());
  SysFreeString(full_name);
  int16_t visible = 0;
  EXPECT_EQ(driver->put_Visible(-1), S_OK);
  EXPECT_EQ(driver->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, -1);
  EXPECT_EQ(driver->put_DefaultConfigFileName(
                Bstr::attach(qlx::com::to_bstr(std::string_view(""))).get()),
            E_OUTOFMEMORY);
  const auto [block, channel] = host_handles();
  EXPECT_EQ(driver->Switch(block), E_INVALIDARG);
  EXPECT_EQ(driver->Poll(0), E_FAIL);

  // A killed NIO host and a killed poll stub take their attachments with them.
  for (const char* mode : {"nio", "poll"}) {
    auto client = start_client({mode, "1"});
    ASSERT_EQ(client.read_line(), "ready") << mode;
    const auto attached = status_block();
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->nioAttachments + attached->pollStubAttachments, 1) << mode;
    EXPECT_EQ(driver->Quit(), QLX_E_EXCEPTION) << mode;
    client.kill_and_wait();
    EXPECT_TRUE(serve_until([&] {
      const auto status = status_block();
      return status && status->nioAttachments == 0 && status->pollStubAttachments == 0;
    })) << mode;
  }

  // The poll stub's end takes the scan/alarm component's process as gone with the host: its
  // attachment and its references are let go, and with the last reference the server ends.
  auto host = start_client({"sac", "1"});
  ASSERT_EQ(host.read_line(), "ready");
  auto stub = start_client({"poll", "1"});
  ASSERT_EQ(stub.read_line(), "ready");
  driver.reset();
  stub.kill_and_wait();
  const auto result = server_result();
  host.kill_and_wait();
  ASSERT_TRUE(result);
  // references, NIO attachments, OPC connections, poll-stub attachments
  EXPECT_EQ(std::vector<int64_t>(result->begin(), result->begin() + 4),
            (std::vector<int64_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace qlx::server::testing

int main(int argc, char** argv) {
  if (const auto code = qlx::server::testing::run_driver_app_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
