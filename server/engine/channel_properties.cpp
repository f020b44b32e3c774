// The channel's property reads and writes.
#include "common/interfaces/server_hresults.h"
#include "platform/com/variant.h"
#include "server/engine/channel.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/property_values.h"

// Answers from the channel's own state, and the result is whatever the Put helper returns. The
// message counters take the other path, through read_counter and totals_.messages.
HRESULT CChannel::read_property(Row row, VARIANT* value) {
  using enum qlx::server::ChannelProperty;
  using qlx::server::PutCount;
  // Runs ahead of the switch because the block and device counts come out of totals_. It is not
  // tied to a row, so even a read of the name pays for a roll-up.
  RollUpStatistics(nullptr);
  switch (row) {
    case kActiveQueueCount:
      return PutCount(value, active_queue_count_);
    case kDataBlockCount:
      return PutCount(value, totals_.data_block_count);
    case kDescription:
      return qlx::server::PutText(value, Description());
    case kDeviceCount:
      return PutCount(value, totals_.device_count);
    case kEnabled:
      return qlx::server::PutI2(value, Enabled() ? 1 : 0);
    case kName:
      return qlx::server::PutText(value, Name());
    case kParseQueueCount:
      return PutCount(value, parse_queue_count_);
    case kReadCountMax:
      return PutCount(value, read_count_max_.load());
    case kReadQueueCount:
      return PutCount(value, read_queue_count_);
    case kSendEvents:
      return qlx::server::PutI2(value, send_events_);
    case kWriteCountMax:
      return PutCount(value, write_count_max_.load());
    case kWriteQueueCount:
      return PutCount(value, write_queue_count_);
    default:  // the message counters, read before
      return E_UNEXPECTED;
  }
}

int32_t CChannel::write_property(Row row, const qlx::server::WrittenValue& written) {
  using enum qlx::server::ChannelProperty;
  switch (row) {
    case kName:
      return set_name(written.text);
    case kDescription: {
      // Assigning the string can reallocate its buffer, so it happens under text_lock_, which the
      // return releases.
      std::lock_guard<std::mutex> lock(text_lock_);
      description_ = written.text;
      return QLX_S_ITEM_OK;
    }
    case kEnabled: {
      // Any non-zero value enables, so after a successful write of 5 read_property answers 1. A
      // failure is passed on unchanged; every success code becomes QLX_S_ITEM_OK.
      const HRESULT hr = written.i2 == 0 ? Disable(true, false) : Enable(true);
      return FAILED(hr) ? hr : QLX_S_ITEM_OK;
    }
    case kSendEvents:
      send_events_ = written.i2;
      return QLX_S_ITEM_OK;
    case kReadCountMax:
      // The written value is not looked at: writing 50 still leaves the maximum at 0.
      read_count_max_.store(0);
      return QLX_S_ITEM_OK;
    case kWriteCountMax:
      write_count_max_.store(0);
      return QLX_S_ITEM_OK;
    default:  // the read-only rows and the message counters, answered before
      return QLX_E_READ_ONLY;
  }
}

uint32_t CChannel::read_counter(qlx::server::MessageCounter counter) {
  RollUpStatistics(nullptr);
  return totals_.messages[counter];
}

// Zeroes the channel's own total first, then hands the same name and value to each device as a
// property write of its own.
void CChannel::reset_counter(qlx::server::MessageCounter counter, std::string_view name,
                             const VARIANT& value) {
  totals_.messages[counter] = 0;
  ForEachDevice([&](CDevice& device) {
    VARIANT item;
    VariantInit(&item);
    // The per-device result lands in item and is dropped; clearing it releases whatever the call
    // put there before the next device gets a fresh one.
    device.SetProperty(name, value, &item);
    VariantClear(&item);
  });
}
