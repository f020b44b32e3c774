// The channel's property table and its property reads and writes.
#include <array>

#include "common/interfaces/server_hresults.h"
#include "platform/com/variant.h"
#include "server/engine/channel.h"
#include "server/engine/device.h"
#include "server/engine/message_counters.h"
#include "server/engine/property_values.h"

namespace {

using qlx::server::FinishItem;

enum ChannelProperty : std::size_t {
  kActiveQueueCount,
  kDataBlockCount,
  kDescription,
  kDeviceCount,
  kEnabled,
  kMsgErrorCount,
  kMsgReceiveCount,
  kMsgRetryCount,
  kMsgTimeoutCount,
  kMsgTransmitCount,
  kName,
  kParseQueueCount,
  kPollOverrunCount,
  kReadCountMax,
  kReadQueueCount,
  kSendEvents,
  kWriteCountMax,
  kWriteQueueCount,
};

constexpr std::array<std::string_view, CChannel::kPropertyCount> kChannelPropertyNames = {
    "ActiveQueueCount", "DataBlockCount", "Description",
    "DeviceCount",      "Enabled",        "MsgErrorCount",
    "MsgReceiveCount",  "MsgRetryCount",  "MsgTimeoutCount",
    "MsgTransmitCount", "Name",           "ParseQueueCount",
    "PollOverrunCount", "ReadCountMax",   "ReadQueueCount",
    "SendEvents",       "WriteCountMax",  "WriteQueueCount"};
static_assert(qlx::server::NamesSortedNoCase(kChannelPropertyNames));

constexpr std::array<std::string_view, CChannel::kConfigurableCount> kChannelConfigurableNames = {
    "Name", "Description", "Enabled"};

}  // namespace

const qlx::server::PropertyTable& CChannel::PropertyNames() {
  static const qlx::server::PropertyTable table(kChannelPropertyNames);
  return table;
}

std::span<const std::string_view> CChannel::ConfigurableNames() {
  return kChannelConfigurableNames;
}

HRESULT CChannel::GetProperty(const VARIANT& name, VARIANT* value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return GetProperty(text, value, error); });
}

HRESULT CChannel::SetProperty(const VARIANT& name, const VARIANT& value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return SetProperty(text, value, error); });
}

HRESULT CChannel::GetProperty(std::string_view name, VARIANT* value, VARIANT* error) {
  if (name.empty()) return FinishItem(QLX_S_ITEM_OK, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  RollUpStatistics(nullptr);
  if (const auto counter = qlx::server::MessageCounterOfProperty(name)) {
    return qlx::server::FinishRead(qlx::server::PutCount(value, totals_.messages[*counter]), error);
  }
  HRESULT hr = S_OK;
  switch (*row) {
    case kActiveQueueCount:
      hr = qlx::server::PutCount(value, active_queue_count_);
      break;
    case kDataBlockCount:
      hr = qlx::server::PutCount(value, totals_.data_block_count);
      break;
    case kDescription:
      hr = qlx::server::PutText(value, Description());
      break;
    case kDeviceCount:
      hr = qlx::server::PutCount(value, totals_.device_count);
      break;
    case kEnabled:
      hr = qlx::server::PutI2(value, Enabled() ? 1 : 0);
      break;
    case kName:
      hr = qlx::server::PutText(value, Name());
      break;
    case kParseQueueCount:
      hr = qlx::server::PutCount(value, parse_queue_count_);
      break;
    case kReadCountMax:
      hr = qlx::server::PutCount(value, read_count_max_.load());
      break;
    case kReadQueueCount:
      hr = qlx::server::PutCount(value, read_queue_count_);
      break;
    case kSendEvents:
      hr = qlx::server::PutI2(value, send_events_);
      break;
    case kWriteCountMax:
      hr = qlx::server::PutCount(value, write_count_max_.load());
      break;
    case kWriteQueueCount:
      hr = qlx::server::PutCount(value, write_queue_count_);
      break;
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
  return qlx::server::FinishRead(hr, error);
}

HRESULT CChannel::SetProperty(std::string_view name, const VARIANT& value, VARIANT* error) {
  if (name.empty()) return FinishItem(QLX_S_ITEM_OK, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  switch (*row) {
    case kActiveQueueCount:
    case kDataBlockCount:
    case kDeviceCount:
    case kParseQueueCount:
    case kReadQueueCount:
    case kWriteQueueCount:
      return FinishItem(QLX_E_READ_ONLY, error);
    case kName: {
      std::string text;
      int32_t code = qlx::server::TextOnlyValue(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_name(text);
      return FinishItem(code, error);
    }
    case kDescription: {
      std::string text;
      const int32_t code = qlx::server::TextOnlyValue(value, &text);
      if (code == QLX_S_ITEM_OK) {
        std::lock_guard<std::mutex> lock(text_lock_);
        description_ = std::move(text);
      }
      return FinishItem(code, error);
    }
    case kEnabled: {
      int16_t flag = 0;
      const int32_t code = qlx::server::ValueAsI2(value, &flag);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      const HRESULT hr = flag == 0 ? Disable(true, false) : Enable(true);
      return FinishItem(FAILED(hr) ? hr : QLX_S_ITEM_OK, error);
    }
    case kSendEvents:
      return FinishItem(qlx::server::ValueAsI2(value, &send_events_), error);
    case kReadCountMax:
      read_count_max_.store(0);
      return FinishItem(QLX_S_ITEM_OK, error);
    case kWriteCountMax:
      write_count_max_.store(0);
      return FinishItem(QLX_S_ITEM_OK, error);
    case kMsgErrorCount:
    case kMsgReceiveCount:
    case kMsgRetryCount:
    case kMsgTimeoutCount:
    case kMsgTransmitCount:
    case kPollOverrunCount: {
      const std::string_view counter_name = PropertyNames().name(*row);
      totals_.messages[*qlx::server::MessageCounterOfProperty(counter_name)] = 0;
      ForEachDevice([&](CDevice& device) {
        VARIANT item;
        VariantInit(&item);
        device.SetProperty(counter_name, value, &item);
        VariantClear(&item);
      });
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
}
