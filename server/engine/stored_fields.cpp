// The stored fields of channels, devices and data blocks (stored_fields.h).
#include "server/engine/stored_fields.h"

#include <mutex>

#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"

using qlx::server::ChannelStoredFields;
using qlx::server::DataBlockStoredFields;
using qlx::server::DeviceStoredFields;

ChannelStoredFields CChannel::StoredFields() const {
  // Both texts are copied under one lock, so a concurrent ApplyStoredFields cannot leave an old
  // name beside a new description.
  std::lock_guard<std::mutex> lock(text_lock_);
  return {name_, description_, Enabled()};
}

// Takes over the two texts only; fields.enabled has no effect here.
void CChannel::ApplyStoredFields(const ChannelStoredFields& fields) {
  std::lock_guard<std::mutex> lock(text_lock_);
  name_ = fields.name;
  description_ = fields.description;
}

DeviceStoredFields CDevice::StoredFields() const {
  std::lock_guard<std::mutex> lock(fields_lock_);
  // The values are matched by position to the members of DeviceStoredFields. primary_ and backup_
  // fill members of the same type, so swapping them would still compile.
  return {name_, description_, primary_, backup_, Enabled(), device_id_};
}

void CDevice::ApplyStoredFields(const DeviceStoredFields& fields) {
  {
    std::lock_guard<std::mutex> lock(fields_lock_);
    name_ = fields.name;
    description_ = fields.description;
    primary_ = fields.primary;
    backup_ = fields.backup;
    device_id_ = fields.device_id;
  }
  // Runs after the new address sets are stored and fields_lock_ is released, and before the device
  // can become enabled.
  UsePrimarySet();
  enabled_.store(fields.enabled ? 1 : 0, std::memory_order_release);
}

DataBlockStoredFields CDataBlock::StoredFields() const {
  std::lock_guard<std::mutex> lock(lock_);
  DataBlockStoredFields fields;
  fields.name = name_;
  fields.description = description_;
  fields.start_address = range_.start;
  fields.end_address = range_.end;
  fields.length = range_.length;
  fields.internal_address = internal_address_;
  fields.primary_poll_time = primary_poll_time_;
  fields.secondary_poll_time = secondary_poll_time_;
  fields.access_time = access_time_;
  fields.phase = phase_;
  fields.output_disabled = output_disabled_;
  fields.latch_data = latch_data_;
  fields.enabled = Enabled();
  fields.dead_band = dead_band_;
  fields.block_writes_enabled = block_writes_enabled_;
  fields.data_type = data_type_;
  fields.io_type = io_type_;
  return fields;
}

void CDataBlock::ApplyStoredFields(const DataBlockStoredFields& fields) {
  std::lock_guard<std::mutex> lock(lock_);
  name_ = fields.name;
  description_ = fields.description;
  // Start, end and length are taken as stored; the length is not worked out again from the
  // addresses.
  range_ = {fields.start_address, fields.end_address, fields.length};
  internal_address_ = fields.internal_address;
  primary_poll_time_ = fields.primary_poll_time;
  secondary_poll_time_ = fields.secondary_poll_time;
  access_time_ = fields.access_time;
  phase_ = fields.phase;
  // Called once both poll times, the access time and the phase hold their new values.
  ScheduleChanged();
  output_disabled_ = fields.output_disabled;
  latch_data_ = fields.latch_data;
  dead_band_ = fields.dead_band;
  block_writes_enabled_ = fields.block_writes_enabled;
  data_type_ = fields.data_type;
  io_type_ = fields.io_type;
  // Both calls rely on lock_ being held here and come after the range and the types are replaced.
  store_address_locked();
  store_type_word_locked();
  // A block of length 0 stays disabled even when it was saved as enabled.
  const bool enable = fields.enabled && range_.length != 0;
  if (enable) {
    // Timers restart from the present tick, and a leftover wish for an answer is dropped, before
    // the block is enabled.
    reset_timers_locked(driver_.Clock().tick_ms());
    answer_wanted_ = false;
  }
  // Stored last with release order: a thread that loads 1 with acquire order also sees the fields
  // and timers set above.
  enabled_.store(enable ? 1 : 0, std::memory_order_release);
}
