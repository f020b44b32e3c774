// The description of a live tree and the tree built from a description (config_build.h).
#include "server/files/config_build.h"

#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"

namespace qlx::server {

// The three name counters belong to the driver, but the format stores one in each record. They are
// read once before the walk, so all records of a kind carry the same value.
ConfigDescription DescribeDriver(CDriver& driver) {
  const auto channel_counter = static_cast<uint32_t>(driver.ChannelNameCounter());
  const auto device_counter = static_cast<uint32_t>(driver.DeviceNameCounter());
  const auto block_counter = static_cast<uint32_t>(driver.DataBlockNameCounter());
  ConfigDescription description;
  driver.ForEachChannel([&](CChannel& channel) {
    // The reference stays valid during the inner walk, because the list of channels grows again
    // only after this channel's devices are done. The same holds for the device below.
    ChannelDescription& channel_description = description.channels.emplace_back();
    channel_description.name_counter = channel_counter;
    channel_description.fields = channel.StoredFields();
    channel.ForEachDevice([&](CDevice& device) {
      DeviceDescription& device_description = channel_description.devices.emplace_back();
      device_description.name_counter = device_counter;
      device_description.fields = device.StoredFields();
      device.ForEachDataBlock([&](CDataBlock& block) {
        device_description.blocks.push_back({block_counter, block.StoredFields()});
      });
    });
  });
  return description;
}

// Builds from the inside out: a device gets its blocks before it joins its channel, and a channel
// its devices before it joins the driver.
std::unique_ptr<CDriver> BuildDriver(const ConfigDescription& description,
                                     const DriverServices& services) {
  auto driver = std::make_unique<CDriver>(services);
  for (const ChannelDescription& channel_description : description.channels) {
    auto channel = std::make_unique<CChannel>(*driver, false);
    channel->ApplyStoredFields(channel_description.fields);
    // Each record overwrites the counter, so the last one counts: channel records with 7 and then
    // 9 set it to 9. Without any channel the counter is not touched here.
    driver->ChannelNameCounter() = static_cast<int32_t>(channel_description.name_counter);
    for (const DeviceDescription& device_description : channel_description.devices) {
      auto device = std::make_unique<CDevice>(*driver, false);
      device->ApplyStoredFields(device_description.fields);
      driver->DeviceNameCounter() = static_cast<int32_t>(device_description.name_counter);
      for (const DataBlockDescription& block_description : device_description.blocks) {
        auto block = std::make_unique<CDataBlock>(*driver, false, false);
        block->ApplyStoredFields(block_description.fields);
        driver->DataBlockNameCounter() = static_cast<int32_t>(block_description.name_counter);
        device->AddDataBlock(std::move(block), true);
      }
      channel->AddDevice(std::move(device), true);
    }
    // The move below empties the unique_ptr, so the plain pointer is kept for the call to Enable.
    CChannel* linked = channel.get();
    driver->AddChannel(std::move(channel), true);
    // Enabling comes last, when the channel has all its devices and is linked to the driver.
    if (channel_description.fields.enabled) linked->Enable(false);
  }
  return driver;
}

}  // namespace qlx::server
