// Moving and copying a device while the channels' threads run.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/device_copy.h"
#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

using DeviceCopyThreadedTest = ConfigTreeTest;

TEST_F(DeviceCopyThreadedTest, MovesBetweenRunningChannelsKeepTheDeviceAndItsBlocks) {
  CChannel* first = add_channel("First");
  CChannel* second = add_channel("Second");
  ASSERT_EQ(first->Enable(false), S_OK);
  ASSERT_EQ(second->Enable(false), S_OK);
  CDevice* device = add_device(*first, "Pump");
  // Kept as a handle, not a pointer: looked up after the moves, it shows that the block still
  // exists and still belongs to the device.
  const uint32_t block = add_block(*device, 4, 0, 10, "Regs")->Handle();
  ASSERT_EQ(device->Enable(false), S_OK);
  for (int i = 0; i < 20; ++i) {
    // Even rounds go to Second and odd ones back to First, so round 19 leaves the device in First
    // as Pump19 and Second empty.
    CChannel* target = i % 2 == 0 ? second : first;
    ASSERT_EQ(CopyDevice(*device, "Pump" + std::to_string(i), *target, true), S_OK);
    EXPECT_EQ(device->Channel(), target);
    EXPECT_TRUE(device->Enabled());
  }
  EXPECT_EQ(device->Name(), "Pump19");
  EXPECT_EQ(second->DeviceCount(), 0u);
  ASSERT_NE(driver_->Handles().FindDataBlock(block), nullptr);
  EXPECT_EQ(driver_->Handles().FindDataBlock(block)->Device(), device);
  // A copy into the other running channel; a name in use changes nothing.
  EXPECT_EQ(CopyDevice(*device, "regs", *second, false), QLX_E_NAME_IN_USE);
  EXPECT_EQ(CopyDevice(*device, "Pump20", *second, false), S_OK);
  EXPECT_EQ(second->DeviceCount(), 1u);
  // Two channels, two devices and two blocks: the copy brought a block of its own, and the refused
  // copy left nothing behind.
  EXPECT_EQ(driver_->ObjectCount(), 6u);
}

}  // namespace
}  // namespace qlx::server::testing
