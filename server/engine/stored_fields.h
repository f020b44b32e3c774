#pragma once
// The fields of each kind of configuration object that a configuration file keeps, as plain
// values: what CChannel, CDevice and CDataBlock hand out for saving and take over when a saved
// configuration is built (StoredFields, ApplyStoredFields).
#include <cstdint>
#include <string>

#include "server/engine/device.h"

namespace qlx::server {

struct ChannelStoredFields {
  std::string name;
  std::string description;
  bool enabled = false;
  bool operator==(const ChannelStoredFields&) const = default;
};

struct DeviceStoredFields {
  std::string name;
  std::string description;
  DeviceAddressSet primary;
  DeviceAddressSet backup;
  bool enabled = false;
  uint32_t device_id = 0;
  bool operator==(const DeviceStoredFields&) const = default;
};

struct DataBlockStoredFields {
  std::string name;
  std::string description;
  uint32_t start_address = 0;
  uint32_t end_address = 0;
  uint32_t length = 0;
  uint32_t internal_address = 0;
  uint32_t primary_poll_time = 0;
  uint32_t secondary_poll_time = 0;
  uint32_t access_time = 0;
  uint32_t phase = 0;
  bool output_disabled = false;
  bool latch_data = false;
  bool enabled = false;
  float dead_band = 0.0f;
  bool block_writes_enabled = false;
  int32_t data_type = 0;
  int32_t io_type = 0;
  bool operator==(const DataBlockStoredFields&) const = default;
};

}  // namespace qlx::server
