// The device's property table and its property reads and writes.
#include <array>

#include "common/interfaces/server_hresults.h"
#include "platform/com/variant.h"
#include "server/engine/data_block.h"
#include "server/engine/decimal_text.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/message_counters.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/property_values.h"

namespace {

using qlx::server::DeviceAddressSet;
using qlx::server::FailItem;
using qlx::server::FinishItem;
using qlx::server::kNoneValue;

enum DeviceProperty : std::size_t {
  kBackupDelay,
  kBackupIpAddress,
  kBackupIpPort,
  kBackupReplyTimeout,
  kBackupRetries,
  kBackupStation,
  kBackupTcpOrUdp,
  kConnectCount,
  kDataBlockCount,
  kDescription,
  kEnabled,
  kIpAddressInUse,
  kMsgErrorCount,
  kMsgReceiveCount,
  kMsgRetryCount,
  kMsgTimeoutCount,
  kMsgTransmitCount,
  kName,
  kPollOverrunCount,
  kPrimaryDelay,
  kPrimaryIpAddress,
  kPrimaryIpPort,
  kPrimaryReplyTimeout,
  kPrimaryRetries,
  kPrimaryStation,
  kPrimaryTcpOrUdp,
  kSendEvents,
  kStationInUse,
  kTcpOrUdp,
};

constexpr std::array<std::string_view, CDevice::kPropertyCount> kDevicePropertyNames = {
    "BackupDelay",
    "BackupIpAddress",
    "BackupIpPort",
    "BackupReplyTimeout",
    "BackupRetries",
    "BackupStation",
    "BackupTcpOrUdp",
    "ConnectCount",
    "DataBlockCount",
    "Description",
    "Enabled",
    "IpAddressInUse",
    "MsgErrorCount",
    "MsgReceiveCount",
    "MsgRetryCount",
    "MsgTimeoutCount",
    "MsgTransmitCount",
    "Name",
    "PollOverrunCount",
    "PrimaryDelay",
    "PrimaryIpAddress",
    "PrimaryIpPort",
    "PrimaryReplyTimeout",
    "PrimaryRetries",
    "PrimaryStation",
    "PrimaryTcpOrUdp",
    "SendEvents",
    "StationInUse",
    "TcpOrUdp"};
static_assert(qlx::server::NamesSortedNoCase(kDevicePropertyNames));

constexpr std::array<std::string_view, CDevice::kConfigurableCount> kDeviceConfigurableNames = {
    "Name",
    "Description",
    "Enabled",
    "PrimaryIpAddress",
    "PrimaryIpPort",
    "PrimaryStation",
    "PrimaryReplyTimeout",
    "PrimaryRetries",
    "PrimaryDelay",
    "BackupIpAddress",
    "BackupIpPort",
    "BackupStation",
    "BackupReplyTimeout",
    "BackupRetries",
    "BackupDelay"};

// Decimal text of a station or port, empty for none.
std::string number_or_empty(uint32_t value) {
  return value == kNoneValue ? std::string() : std::to_string(value);
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() &&
         (text[first] == ' ' || (text[first] >= '\t' && text[first] <= '\r'))) {
    ++first;
  }
  return text.substr(first);
}

}  // namespace

const qlx::server::PropertyTable& CDevice::PropertyNames() {
  static const qlx::server::PropertyTable table(kDevicePropertyNames);
  return table;
}

std::span<const std::string_view> CDevice::ConfigurableNames() {
  return kDeviceConfigurableNames;
}

HRESULT CDevice::GetProperty(const VARIANT& name, VARIANT* value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return GetProperty(text, value, error); });
}

HRESULT CDevice::SetProperty(const VARIANT& name, const VARIANT& value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return SetProperty(text, value, error); });
}

HRESULT CDevice::GetProperty(std::string_view name, VARIANT* value, VARIANT* error) {
  if (name.empty()) return FinishItem(QLX_S_ITEM_OK, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  RollUpStatistics(nullptr);
  const DeviceAddressSet primary = PrimarySet();
  const DeviceAddressSet backup = BackupSet();
  const DeviceAddressSet in_use = InUse();
  if (const auto counter = qlx::server::MessageCounterOfProperty(name)) {
    return qlx::server::FinishRead(qlx::server::PutCount(value, totals_.messages[*counter]), error);
  }
  using qlx::server::DurationText;
  using qlx::server::PutI4;
  using qlx::server::PutText;
  HRESULT hr = S_OK;
  switch (*row) {
    case kBackupDelay:
      hr = PutText(value, DurationText(backup.delay_ms));
      break;
    case kBackupIpAddress:
      hr = PutText(value, backup.address);
      break;
    case kBackupIpPort:
      hr = PutText(value, number_or_empty(backup.port));
      break;
    case kBackupReplyTimeout:
      hr = PutText(value, DurationText(backup.reply_timeout_ms));
      break;
    case kBackupRetries:
      hr = qlx::server::PutCount(value, backup.retries);
      break;
    case kBackupStation:
      hr = PutText(value, number_or_empty(backup.station));
      break;
    case kBackupTcpOrUdp:
      hr = qlx::server::PutBool(value, backup.tcp_or_udp != 0);
      break;
    case kConnectCount:
      hr = qlx::server::PutCount(value, connect_count_.load());
      break;
    case kDataBlockCount:
      hr = qlx::server::PutCount(value, totals_.data_block_count);
      break;
    case kDescription:
      hr = PutText(value, Description());
      break;
    case kEnabled:
      hr = qlx::server::PutI2(value, Enabled() ? 1 : 0);
      break;
    case kIpAddressInUse:
      hr = PutText(value, in_use.address);
      break;
    case kName:
      hr = PutText(value, Name());
      break;
    case kPrimaryDelay:
      hr = PutText(value, DurationText(primary.delay_ms));
      break;
    case kPrimaryIpAddress:
      hr = PutText(value, primary.address);
      break;
    case kPrimaryIpPort:
      hr = PutText(value, number_or_empty(primary.port));
      break;
    case kPrimaryReplyTimeout:
      hr = PutText(value, DurationText(primary.reply_timeout_ms));
      break;
    case kPrimaryRetries:
      hr = qlx::server::PutCount(value, primary.retries);
      break;
    case kPrimaryStation:
      hr = PutText(value, number_or_empty(primary.station));
      break;
    case kPrimaryTcpOrUdp:
      hr = qlx::server::PutBool(value, primary.tcp_or_udp != 0);
      break;
    case kSendEvents:
      hr = qlx::server::PutI2(value, send_events_);
      break;
    case kStationInUse:
      hr = PutText(value, number_or_empty(in_use.station));
      break;
    case kTcpOrUdp:
      hr = qlx::server::PutBool(value, in_use.tcp_or_udp != 0);
      break;
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
  return qlx::server::FinishRead(hr, error);
}

HRESULT CDevice::SetProperty(std::string_view name, const VARIANT& value, VARIANT* error) {
  if (name.empty()) return FinishItem(QLX_S_ITEM_OK, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  const bool primary = *row >= kPrimaryDelay && *row <= kPrimaryTcpOrUdp;
  std::string text;
  int32_t code = QLX_S_ITEM_OK;
  switch (*row) {
    case kDataBlockCount:
    case kStationInUse:
      return FinishItem(QLX_E_READ_ONLY, error);
    case kIpAddressInUse:
      return FailItem(E_FAIL, error);
    case kBackupTcpOrUdp:
    case kPrimaryTcpOrUdp:
    case kTcpOrUdp:
      return FinishItem(QLX_S_ITEM_OK, error);
    case kName:
      code = qlx::server::TextOnlyValue(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_name(text);
      return FinishItem(code, error);
    case kDescription:
      code = qlx::server::TextOnlyValue(value, &text);
      if (code == QLX_S_ITEM_OK) {
        std::lock_guard<std::mutex> lock(fields_lock_);
        description_ = std::move(text);
      }
      return FinishItem(code, error);
    case kBackupDelay:
    case kPrimaryDelay:
      code = qlx::server::ValueAsText(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_delay(primary, text);
      return FinishItem(code, error);
    case kBackupIpAddress:
    case kPrimaryIpAddress:
      code = qlx::server::ValueAsText(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_address(primary, text);
      return FinishItem(code, error);
    case kBackupIpPort:
    case kPrimaryIpPort:
      code = qlx::server::ValueAsText(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_port(primary, text);
      return FinishItem(code, error);
    case kBackupReplyTimeout:
    case kPrimaryReplyTimeout:
      code = qlx::server::ValueAsText(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_reply_timeout(primary, text);
      return FinishItem(code, error);
    case kBackupStation:
    case kPrimaryStation:
      code = qlx::server::ValueAsText(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_station(primary, text);
      return FinishItem(code, error);
    case kBackupRetries:
    case kPrimaryRetries: {
      int32_t retries = 0;
      code = qlx::server::ValueAsI4(value, &retries);
      if (code == QLX_S_ITEM_OK) code = set_retries(primary, retries);
      return FinishItem(code, error);
    }
    case kConnectCount:
      connect_count_.store(0);
      return FinishItem(QLX_S_ITEM_OK, error);
    case kEnabled: {
      int16_t flag = 0;
      code = qlx::server::ValueAsI2(value, &flag);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      const HRESULT hr = flag == 0 ? Disable(true, false) : Enable(true);
      return FinishItem(FAILED(hr) ? hr : QLX_S_ITEM_OK, error);
    }
    case kSendEvents:
      return FinishItem(qlx::server::ValueAsI2(value, &send_events_), error);
    case kMsgErrorCount:
    case kMsgReceiveCount:
    case kMsgRetryCount:
    case kMsgTimeoutCount:
    case kMsgTransmitCount:
    case kPollOverrunCount: {
      const std::string_view counter_name = PropertyNames().name(*row);
      const auto counter = qlx::server::MessageCounterOfProperty(counter_name);
      totals_.messages[*counter] = 0;
      ForEachDataBlock([&](CDataBlock& block) { block.Counters().Reset(*counter); });
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
}

int32_t CDevice::set_name(const std::string& text) {
  std::string name;
  const int32_t code = qlx::server::NormalizeObjectName(text, &name);
  if (code != QLX_S_ITEM_OK) return code;
  if (driver_.IsNameInUse(name, this)) return QLX_E_NAME_IN_USE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  name_ = std::move(name);
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_address(bool primary, const std::string& text) {
  const std::string address(
      qlx::server::TruncateToCharacters(trim_leading_white_space(text), kMaxAddressLength));
  // An empty primary address is refused with the wrong-type code, as clients expect.
  if (primary && address.empty()) return QLX_E_WRONG_TYPE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  DeviceAddressSet& set = primary ? primary_ : backup_;
  if (set.address == in_use_.address) in_use_.address = address;
  set.address = address;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_port(bool primary, const std::string& text) {
  uint32_t port = kNoneValue;
  if (!text.empty()) {
    const auto parsed = qlx::server::ParseStrictDecimal(text, 65535);
    if (!parsed) return QLX_E_BAD_VALUE;
    port = *parsed;
  }
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).port = port;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_station(bool primary, const std::string& text) {
  uint32_t station = kNoneValue;
  if (text.empty()) {
    if (primary) return QLX_S_ITEM_OK;
  } else {
    const auto parsed = qlx::server::ParseStrictDecimal(text, kMaxStation);
    if (!parsed) return QLX_E_BAD_VALUE;
    station = *parsed;
  }
  std::lock_guard<std::mutex> lock(fields_lock_);
  DeviceAddressSet& set = primary ? primary_ : backup_;
  if (set.station == in_use_.station) in_use_.station = station;
  set.station = station;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_reply_timeout(bool primary, const std::string& text) {
  const auto milliseconds = qlx::server::ParseDurationText(text);
  if (!milliseconds || *milliseconds < kMinReplyTimeoutMs) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).reply_timeout_ms = *milliseconds;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_delay(bool primary, const std::string& text) {
  const auto milliseconds = qlx::server::ParseDurationText(text);
  if (!milliseconds) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).delay_ms = *milliseconds;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_retries(bool primary, int32_t retries) {
  if (retries < 0 || static_cast<uint32_t>(retries) > kMaxRetries) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).retries = static_cast<uint32_t>(retries);
  recompute_in_use();
  return QLX_S_ITEM_OK;
}
