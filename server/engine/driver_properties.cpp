// The driver's property reads and writes.
#include "common/interfaces/server_hresults.h"
#include "server/engine/channel.h"
#include "server/engine/driver.h"
#include "server/engine/property_values.h"

namespace {

// Stands in for status_text_ in the DriverStatus property while the driver is not running.
constexpr const char* kStoppedText = "Driver Stopped";

}  // namespace

HRESULT CDriver::read_property(Row row, VARIANT* value) {
  using enum qlx::server::DriverProperty;
  using qlx::server::PutCount;
  // Done for every row, even Name, so a read takes channel_lock_ and must not be made from inside
  // ForEachChannel.
  RollUpStatistics();
  switch (row) {
    case kChannelCount:
      return PutCount(value, channel_count_);
    case kDataBlockCount:
      return PutCount(value, totals_.data_block_count);
    case kDeviceCount:
      return PutCount(value, totals_.device_count);
    case kDriverStatus:
      return qlx::server::PutText(value, Running() ? status_text_ : kStoppedText);
    case kName:
      return qlx::server::PutText(value, name_);
    case kSendEvents:
      return qlx::server::PutI2(value, send_events_);
    default:  // the message counters, read before
      return E_UNEXPECTED;
  }
}

int32_t CDriver::write_property(Row row, const qlx::server::WrittenValue& written) {
  using enum qlx::server::DriverProperty;
  switch (row) {
    case kSendEvents:
      // The row is declared kI2, so the value to store is taken from the i2 member.
      send_events_ = written.i2;
      return QLX_S_ITEM_OK;
    case kDriverStatus:  // takes any value and keeps its own
      return QLX_S_ITEM_OK;
    default:  // the read-only rows and the message counters, answered before
      return QLX_E_READ_ONLY;
  }
}

uint32_t CDriver::read_counter(qlx::server::MessageCounter counter) {
  // Sums the tree afresh on each read, so the value does not depend on an earlier roll-up.
  RollUpStatistics();
  return totals_.messages[counter];
}

void CDriver::reset_counter(qlx::server::MessageCounter counter, std::string_view name,
                            const VARIANT& value) {
  std::lock_guard<std::mutex> lock(channel_lock_);
  // Zeroing the sum alone would not last, since the next read recomputes it from the channels; the
  // loop below resets its sources.
  totals_.messages[counter] = 0;
  for (const auto& channel : channels_) {
    VARIANT item;
    // VariantClear frees what the type field claims, so the item must be initialised before
    // SetProperty may fill it.
    VariantInit(&item);
    channel->SetProperty(name, value, &item);
    VariantClear(&item);
  }
}
