// The driver's property table and its property reads and writes.
#include <array>

#include "common/interfaces/server_hresults.h"
#include "server/engine/channel.h"
#include "server/engine/driver.h"
#include "server/engine/message_counters.h"
#include "server/engine/property_values.h"

namespace {

using qlx::server::FailItem;
using qlx::server::FinishItem;

enum DriverProperty : std::size_t {
  kChannelCount,
  kDataBlockCount,
  kDeviceCount,
  kDriverStatus,
  kMsgErrorCount,
  kMsgReceiveCount,
  kMsgRetryCount,
  kMsgTimeoutCount,
  kMsgTransmitCount,
  kName,
  kPollOverrunCount,
  kSendEvents,
};

constexpr std::array<std::string_view, CDriver::kPropertyCount> kDriverPropertyNames = {
    "ChannelCount",     "DataBlockCount", "DeviceCount",     "DriverStatus",     "MsgErrorCount",
    "MsgReceiveCount",  "MsgRetryCount",  "MsgTimeoutCount", "MsgTransmitCount", "Name",
    "PollOverrunCount", "SendEvents"};
static_assert(qlx::server::NamesSortedNoCase(kDriverPropertyNames));

constexpr const char* kStoppedText = "Driver Stopped";

}  // namespace

const qlx::server::PropertyTable& CDriver::PropertyNames() {
  static const qlx::server::PropertyTable table(kDriverPropertyNames);
  return table;
}

HRESULT CDriver::GetProperty(const VARIANT& name, VARIANT* value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return GetProperty(text, value, error); });
}

HRESULT CDriver::SetProperty(const VARIANT& name, const VARIANT& value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return SetProperty(text, value, error); });
}

HRESULT CDriver::GetProperty(std::string_view name, VARIANT* value, VARIANT* error) {
  if (name.empty()) return FailItem(E_FAIL, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  RollUpStatistics();
  HRESULT hr = S_OK;
  if (const auto counter = qlx::server::MessageCounterOfProperty(name)) {
    return qlx::server::FinishRead(qlx::server::PutCount(value, totals_.messages[*counter]), error);
  }
  switch (*row) {
    case kChannelCount:
      hr = qlx::server::PutCount(value, channel_count_);
      break;
    case kDataBlockCount:
      hr = qlx::server::PutCount(value, totals_.data_block_count);
      break;
    case kDeviceCount:
      hr = qlx::server::PutCount(value, totals_.device_count);
      break;
    case kDriverStatus:
      hr = qlx::server::PutText(value, Running() ? status_text_ : kStoppedText);
      break;
    case kName:
      hr = qlx::server::PutText(value, name_);
      break;
    case kSendEvents:
      hr = qlx::server::PutI2(value, send_events_);
      break;
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
  return qlx::server::FinishRead(hr, error);
}

HRESULT CDriver::SetProperty(std::string_view name, const VARIANT& value, VARIANT* error) {
  if (name.empty()) return FailItem(E_FAIL, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  switch (*row) {
    case kChannelCount:
    case kDataBlockCount:
    case kDeviceCount:
    case kName:
      return FinishItem(QLX_E_READ_ONLY, error);
    case kDriverStatus:
      return FinishItem(QLX_S_ITEM_OK, error);
    case kMsgErrorCount:
    case kMsgReceiveCount:
    case kMsgRetryCount:
    case kMsgTimeoutCount:
    case kMsgTransmitCount:
    case kPollOverrunCount:
      return FinishItem(reset_counter(PropertyNames().name(*row), value), error);
    case kSendEvents:
      return FinishItem(qlx::server::ValueAsI2(value, &send_events_), error);
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
}

int32_t CDriver::reset_counter(std::string_view name, const VARIANT& value) {
  std::lock_guard<std::mutex> lock(channel_lock_);
  const auto counter = qlx::server::MessageCounterOfProperty(name);
  if (counter) totals_.messages[*counter] = 0;
  for (const auto& channel : channels_) {
    VARIANT item;
    VariantInit(&item);
    channel->SetProperty(name, value, &item);
    VariantClear(&item);
  }
  return QLX_S_ITEM_OK;
}
