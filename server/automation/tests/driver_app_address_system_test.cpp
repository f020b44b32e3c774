// The server object's data address methods called from another process over the bus: the
// canonical text of a point and its resolution back, a block grown for a point, a refusal with
// the server's error object, and exception registrations on the grown block.
#include <gtest/gtest.h>

#include "server/automation/tests/driver_app_system_fixture.h"

namespace qlx::server::testing {
namespace {

std::string take_text(BSTR text) {
  std::string utf8 = qlx::com::to_utf8(text);
  SysFreeString(text);
  return utf8;
}

TEST_F(DriverAppSystemTest, DataAddressesResolveAcrossProcesses) {
  auto driver = activate<IQLXDriver>(IID_IQLXDriver);
  ASSERT_TRUE(driver);
  const auto [block, channel] = host_handles();
  ASSERT_NE(block, 0);
  // The host's "R" block holds elements 0-2.
  BSTR out = nullptr;
  ASSERT_EQ(driver->GetDataAddress(0x00850001, 0, block, 2, &out), S_OK);
  const std::string text = take_text(out);
  const std::size_t colon = text.find(':');
  ASSERT_NE(colon, std::string::npos);
  const std::string device = text.substr(0, colon);
  EXPECT_EQ(text, device + ":R:1:5");

  auto resolve = [&](const std::string& address, int16_t mode, int32_t* packed, int32_t* handle) {
    Bstr bstr = Bstr::attach(qlx::com::to_bstr(address));
    int32_t device_id = 0, control = -1, number = 0;
    return driver->SetDataAddress(bstr.get(), mode, &device_id, packed, &control, handle, &number);
  };
  int32_t packed = 0, handle = 0;
  ASSERT_EQ(resolve(text, 2, &packed, &handle), S_OK);
  EXPECT_EQ(packed, 0x00850001);
  EXPECT_EQ(handle, block);
  ASSERT_EQ(resolve(device + ":r:3", 1, &packed, &handle), S_OK);  // grows the block to 0-3
  EXPECT_EQ(packed, 0x00800003);
  EXPECT_EQ(handle, block);
  EXPECT_EQ(resolve(device + ":R:1:40", 2, &packed, &handle), E_FAIL);
  ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
  BSTR source = nullptr;
  error->GetSource(&source);
  EXPECT_EQ(take_text(source), "Kelvrad.QLXDrv");

  EXPECT_EQ(driver->RegisterException(1, block, 0x00800003, 0, 'a', 1, 1, 0), S_OK);
  EXPECT_EQ(driver->RegisterException(1, block, 0x00800004, 0, 'a', 1, 1, 0), E_INVALIDARG);
  EXPECT_EQ(driver->RegisterException(1, channel, 0x00800003, 0, 'a', 1, 1, 0), E_INVALIDARG);
  ASSERT_EQ(driver->GetDataAddress(0, 2, channel, 2, &out), S_OK);
  EXPECT_EQ(take_text(out).rfind("!Poll:", 0), 0u);
}

}  // namespace
}  // namespace qlx::server::testing

int main(int argc, char** argv) {
  if (const auto code = qlx::server::testing::run_driver_app_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
