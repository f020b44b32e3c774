#pragma once
// A configuration as plain values: the channels in order, each with its devices, each with its
// data blocks, and the name counter stored with every object. It holds no live objects, no
// common-memory blocks and no threads; the archive reader fills it and the running tree is built
// from it only once it is complete (config_build.h).
#include <cstdint>
#include <vector>

#include "server/engine/stored_fields.h"

namespace qlx::server {

struct DataBlockDescription {
  uint32_t name_counter = 0;
  DataBlockStoredFields fields;
  bool operator==(const DataBlockDescription&) const = default;
};

struct DeviceDescription {
  uint32_t name_counter = 0;
  DeviceStoredFields fields;
  std::vector<DataBlockDescription> blocks;
  bool operator==(const DeviceDescription&) const = default;
};

struct ChannelDescription {
  uint32_t name_counter = 0;
  ChannelStoredFields fields;
  std::vector<DeviceDescription> devices;
  bool operator==(const ChannelDescription&) const = default;
};

struct ConfigDescription {
  std::vector<ChannelDescription> channels;
  bool operator==(const ConfigDescription&) const = default;
};

}  // namespace qlx::server
