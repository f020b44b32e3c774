// The configuration tree and its properties through the server object from another process:
// adding with the property list and its item codes, listing, property reads and writes in both
// modes and by name, copying and removing.
#include <gtest/gtest.h>

#include "server/automation/tests/driver_app_system_fixture.h"
#include "server/automation/tests/property_list_arrays.h"

namespace qlx::server::testing {
namespace {

using qlx::com::Variant;

TEST_F(DriverAppSystemTest, TheTreeAndItsPropertiesAcrossProcesses) {
  auto driver = activate<IQLXDriver>(IID_IQLXDriver);
  ASSERT_TRUE(driver);
  const auto [host_block, host_channel] = host_handles();
  ASSERT_NE(host_channel, 0);

  // Adding: the handle comes back; a refused property comes back as its item code.
  int32_t channel = 0;
  Variant errors;
  ASSERT_EQ(
      driver->AddChannel(variant_array(texts({"Name", "Description"})).ref(),
                         variant_array(texts({"Line9", "remote"})).ref(), errors.get(), &channel),
      S_OK);
  EXPECT_EQ(item_codes(errors), (std::vector<int32_t>{0, 0}));
  int32_t device = 0;
  EXPECT_EQ(driver->AddDevice(channel, variant_array(texts({"Name", "Nope"})).ref(),
                              variant_array({Variant("Pump9"), Variant(int32_t{5})}).ref(),
                              errors.put(), &device),
            S_FALSE);
  EXPECT_EQ(item_codes(errors), (std::vector<int32_t>{0, QLX_E_UNKNOWN_PROPERTY}));
  ASSERT_EQ(driver->AddDevice(channel, variant_array(texts({"Name"})).ref(),
                              variant_array(texts({"Pump9"})).ref(), errors.put(), &device),
            S_OK);
  int32_t block = 0;
  ASSERT_EQ(
      driver->AddDataBlock(
          device, variant_array(texts({"Name", "IOType", "StartAddress", "Length"})).ref(),
          variant_array({Variant("Regs9"), Variant(int16_t{4}), Variant("0"), Variant(int32_t{8})})
              .ref(),
          errors.put(), &block),
      S_OK);

  // Listing.
  Variant handles, names;
  int32_t count = 0;
  ASSERT_EQ(driver->GetChannels(handles.get(), names.get(), &count), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(element(handles, 0).ref().lVal, host_channel);
  EXPECT_EQ(element(handles, 1).ref().lVal, channel);
  EXPECT_EQ(text_of(element(names, 1)), "Line9");

  // Writes and reads in array mode, by handle and by name.
  const Variant block_names = variant_array(texts({"Description", "Nope", "Length"}));
  EXPECT_EQ(driver->SetPropertyData(
                block, block_names.ref(),
                variant_array({Variant("tank"), Variant(int16_t{1}), Variant(int32_t{9})}).ref(),
                errors.put()),
            S_FALSE);
  EXPECT_EQ(item_codes(errors), (std::vector<int32_t>{0, QLX_E_UNKNOWN_PROPERTY, 0}));
  Variant values;
  EXPECT_EQ(
      driver->GetPropertyData2(bstr("REGS9").get(), block_names.ref(), values.get(), errors.put()),
      S_FALSE);
  EXPECT_EQ(text_of(element(values, 0)), "tank");
  EXPECT_EQ(element(values, 2).ref().lVal, 9);
  EXPECT_EQ(driver->SetPropertyData2(bstr("").get(), Variant("SendEvents").ref(),
                                     Variant("1").ref(), errors.put()),
            S_OK);

  // A single-mode refusal is the answer, with the server's error object.
  EXPECT_EQ(driver->SetPropertyData(0, Variant("ChannelCount").ref(), Variant(int32_t{1}).ref(),
                                    errors.put()),
            QLX_E_READ_ONLY);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  BSTR source = nullptr;
  info->GetSource(&source);
  EXPECT_EQ(qlx::com::to_utf8(source), "Kelvrad.QLXDrv");
  SysFreeString(source);

  // The names of a kind's table.
  ASSERT_EQ(driver->GetProperties(4, names.put(), &count), S_OK);
  EXPECT_EQ(count, static_cast<int32_t>(CDataBlock::kPropertyCount));

  // Copying and removing.
  ASSERT_EQ(driver->CopyDevice(device, bstr("Pump10").get(), host_channel, 0), S_OK);
  ASSERT_EQ(driver->GetDevices(host_channel, handles.put(), names.put(), &count), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(text_of(element(names, 1)), "Pump10");
  EXPECT_EQ(driver->RemoveChannel(channel), S_OK);
  EXPECT_EQ(driver->GetDataBlocks(device, handles.put(), names.put(), &count), E_INVALIDARG);
}

}  // namespace
}  // namespace qlx::server::testing

int main(int argc, char** argv) {
  if (const auto code = qlx::server::testing::run_driver_app_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
