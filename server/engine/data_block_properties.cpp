// The data block's property table and its property reads and writes.
#include <array>
#include <cmath>

#include "common/interfaces/server_hresults.h"
#include "server/engine/data_block.h"
#include "server/engine/decimal_text.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/property_values.h"
#include "server/engine/protocol_msg.h"
#include "server/engine/quality_text.h"
#include "server/engine/variant_arrays.h"

namespace {

using qlx::server::FailItem;
using qlx::server::FinishItem;
using qlx::server::kNoTime;
using qlx::server::RangeField;

enum DataBlockProperty : std::size_t {
  kAccessRights,
  kAccessTime,
  kBlockWritesEnabled,
  kDataScopeOn,
  kDataType,
  kDeadBand,
  kDescription,
  kEnabled,
  kEndAddress,
  kErrorTime,
  kIOType,
  kLastError,
  kLatchData,
  kLength,
  kMsgErrorCount,
  kMsgReceiveCount,
  kMsgRetryCount,
  kMsgTimeoutCount,
  kMsgTransmitCount,
  kName,
  kOutputDisabled,
  kPhase,
  kPollOverrunCount,
  kPrimaryPollTime,
  kQuality,
  kQualityString,
  kReadTime,
  kSecondaryPollTime,
  kSendBlockWrites,
  kSendEvents,
  kStartAddress,
  kSyncIORead,
  kSyncIOWrite,
  kWriteTime,
};

constexpr std::array<std::string_view, CDataBlock::kPropertyCount> kDataBlockPropertyNames = {
    "AccessRights",
    "AccessTime",
    "BlockWritesEnabled",
    "DataScopeOn",
    "DataType",
    "DeadBand",
    "Description",
    "Enabled",
    "EndAddress",
    "ErrorTime",
    "IOType",
    "LastError",
    "LatchData",
    "Length",
    "MsgErrorCount",
    "MsgReceiveCount",
    "MsgRetryCount",
    "MsgTimeoutCount",
    "MsgTransmitCount",
    "Name",
    "OutputDisabled",
    "Phase",
    "PollOverrunCount",
    "PrimaryPollTime",
    "Quality",
    "QualityString",
    "ReadTime",
    "SecondaryPollTime",
    "SendBlockWrites",
    "SendEvents",
    "StartAddress",
    "SyncIORead",
    "SyncIOWrite",
    "WriteTime"};
static_assert(qlx::server::NamesSortedNoCase(kDataBlockPropertyNames));

constexpr std::array<std::string_view, CDataBlock::kConfigurableCount> kDataBlockConfigurableNames =
    {"Name",
     "Description",
     "IOType",
     "StartAddress",
     "Length",
     "PrimaryPollTime",
     "SecondaryPollTime",
     "Phase",
     "AccessTime",
     "DeadBand",
     "Enabled",
     "LatchData",
     "OutputDisabled",
     "BlockWritesEnabled",
     "DataType"};

// Access rights: read and write, or read only while outputs are disabled.
constexpr int32_t kReadWriteAccess = 3;
constexpr int32_t kReadOnlyAccess = 1;

std::string time_text(uint32_t milliseconds) {
  return milliseconds == kNoTime ? std::string() : qlx::server::DurationText(milliseconds);
}

// A poll or access time written as text: empty is none; else a duration within [low, high]
// (0 also allowed when zero_allowed).
int32_t parse_time(const VARIANT& value, uint32_t low, uint32_t high, bool zero_allowed,
                   uint32_t* milliseconds) {
  std::string text;
  const int32_t code = qlx::server::TextOnlyValue(value, &text);
  if (code != QLX_S_ITEM_OK) return code;
  if (text.empty()) {
    *milliseconds = kNoTime;
    return QLX_S_ITEM_OK;
  }
  const auto parsed = qlx::server::ParseDurationText(text);
  if (!parsed) return QLX_E_BAD_VALUE;
  if (!(zero_allowed && *parsed == 0) && (*parsed < low || *parsed > high)) {
    return QLX_E_BAD_VALUE;
  }
  *milliseconds = *parsed;
  return QLX_S_ITEM_OK;
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

const qlx::server::PropertyTable& CDataBlock::PropertyNames() {
  static const qlx::server::PropertyTable table(kDataBlockPropertyNames);
  return table;
}

std::span<const std::string_view> CDataBlock::ConfigurableNames() {
  return kDataBlockConfigurableNames;
}

HRESULT CDataBlock::GetPropertyNames(SAFEARRAY* names, bool configurable_only) {
  return qlx::server::PutNames(names,
                               configurable_only ? ConfigurableNames() : PropertyNames().names());
}

HRESULT CDataBlock::GetPropertyData(const VARIANT& name, VARIANT* value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return GetPropertyData(text, value, error); });
}

HRESULT CDataBlock::SetPropertyData(const VARIANT& name, const VARIANT& value, VARIANT* error) {
  return qlx::server::WithPropertyName(
      name, error, [&](std::string_view text) { return SetPropertyData(text, value, error); });
}

HRESULT CDataBlock::GetPropertyData(std::string_view name, VARIANT* value, VARIANT* error) {
  if (name.empty()) return FinishItem(QLX_S_ITEM_OK, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  if (const auto counter = qlx::server::MessageCounterOfProperty(name)) {
    return qlx::server::FinishRead(qlx::server::PutCount(value, counters_.Get(*counter)), error);
  }
  using qlx::server::PutI2;
  using qlx::server::PutI4;
  using qlx::server::PutText;
  HRESULT hr = S_OK;
  std::unique_lock<std::mutex> lock(lock_);
  switch (*row) {
    case kAccessRights:
      hr = PutI4(value, output_disabled_ ? kReadOnlyAccess : kReadWriteAccess);
      break;
    case kAccessTime:
      hr = PutText(value, time_text(access_time_));
      break;
    case kBlockWritesEnabled:
      hr = PutI2(value, block_writes_enabled_ ? 1 : 0);
      break;
    case kDataScopeOn:
      hr = PutI2(value, DataScopeOn() ? 1 : 0);
      break;
    case kDataType:
      hr = PutI2(value, static_cast<int16_t>(data_type_));
      break;
    case kDeadBand:
      hr = qlx::server::PutR4(value, dead_band_);
      break;
    case kDescription:
      hr = PutText(value, description_);
      break;
    case kEnabled:
      hr = PutI2(value, Enabled() ? 1 : 0);
      break;
    case kEndAddress:
      hr = PutText(value, std::to_string(range_.end));
      break;
    case kErrorTime:
      hr = qlx::server::PutDosDate(value, error_time_);
      break;
    case kIOType:
      hr = PutI2(value, static_cast<int16_t>(io_type_));
      break;
    case kLastError:
      hr = PutI4(value, static_cast<int32_t>(last_error_));
      break;
    case kLatchData:
      hr = PutI2(value, latch_data_ ? 1 : 0);
      break;
    case kLength:
      hr = PutI4(value, static_cast<int32_t>(range_.length));
      break;
    case kName:
      hr = PutText(value, name_);
      break;
    case kOutputDisabled:
      hr = PutI2(value, output_disabled_ ? 1 : 0);
      break;
    case kPhase:
      hr = PutText(value, qlx::server::DurationText(phase_));
      break;
    case kPrimaryPollTime:
      hr = PutText(value, time_text(primary_poll_time_));
      break;
    case kQuality:
      hr = PutI2(value, static_cast<int16_t>(status_));
      break;
    case kQualityString: {
      char text[kQualityTextSize] = {};
      const uint16_t quality = status_;
      QualityToText(&quality, text);
      hr = PutText(value, text);
      break;
    }
    case kReadTime:
      hr = qlx::server::PutDosDate(value, read_time_);
      break;
    case kSecondaryPollTime:
      hr = PutText(value, time_text(secondary_poll_time_));
      break;
    case kSendBlockWrites:
      hr = PutI4(value, 0);
      break;
    case kSendEvents:
      hr = PutI2(value, send_events_);
      break;
    case kStartAddress:
      hr = PutText(value, std::to_string(range_.start));
      break;
    case kSyncIORead:
    case kSyncIOWrite:
      hr = PutI2(value, 0);
      break;
    case kWriteTime:
      hr = qlx::server::PutDosDate(value, write_time_);
      break;
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
  lock.unlock();
  return qlx::server::FinishRead(hr, error);
}

HRESULT CDataBlock::SetPropertyData(std::string_view name, const VARIANT& value, VARIANT* error) {
  if (name.empty()) return FinishItem(QLX_S_ITEM_OK, error);
  const auto row = PropertyNames().Find(name);
  if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  int16_t flag = 0;
  int32_t code = QLX_S_ITEM_OK;
  switch (*row) {
    case kAccessRights:
      return FailItem(E_FAIL, error);
    case kErrorTime:
    case kQuality:
    case kQualityString:
    case kReadTime:
    case kWriteTime:
      return FinishItem(QLX_E_READ_ONLY, error);
    case kName: {
      std::string text;
      code = qlx::server::TextOnlyValue(value, &text);
      if (code == QLX_S_ITEM_OK) code = set_name(text);
      return FinishItem(code, error);
    }
    case kDescription: {
      std::string text;
      code = qlx::server::TextOnlyValue(value, &text);
      if (code == QLX_S_ITEM_OK) {
        std::lock_guard<std::mutex> lock(lock_);
        description_ = std::move(text);
      }
      return FinishItem(code, error);
    }
    case kAccessTime:
    case kPrimaryPollTime:
    case kSecondaryPollTime: {
      uint32_t milliseconds = kNoTime;
      if (*row == kAccessTime) {
        code = parse_time(value, kMinAccessTimeMs, kMaxAccessTimeMs, false, &milliseconds);
      } else {
        code = parse_time(value, kMinPollTimeMs, kMaxPollTimeMs, true, &milliseconds);
      }
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      std::lock_guard<std::mutex> lock(lock_);
      if (*row == kAccessTime) {
        access_time_ = milliseconds;
      } else if (*row == kSecondaryPollTime) {
        secondary_poll_time_ = milliseconds;
      } else {
        primary_poll_time_ = milliseconds;
        // A block whose scheduler has started polls at once, also when its polling stopped.
        if (timers_.last != 0 || timers_.next_due != 0) {
          const uint32_t now = driver_.Clock().tick_ms();
          timers_.last = now - 1;
          timers_.next_due = now;
        }
      }
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kPhase: {
      std::string text;
      code = qlx::server::TextOnlyValue(value, &text);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      const auto milliseconds = qlx::server::ParseDurationText(text);
      if (!milliseconds) return FinishItem(QLX_E_BAD_VALUE, error);
      std::lock_guard<std::mutex> lock(lock_);
      phase_ = *milliseconds;
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kBlockWritesEnabled: {
      code = qlx::server::ValueAsI2(value, &flag);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      std::lock_guard<std::mutex> lock(lock_);
      if (flag == 0) {
        block_writes_enabled_ = false;
        block_writes_.clear();
      } else if (IsRegisterArea(static_cast<uint32_t>(io_type_))) {
        block_writes_enabled_ = true;
      }
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kDataScopeOn:
    case kLatchData:
    case kOutputDisabled: {
      code = qlx::server::ValueAsI2(value, &flag);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      if (*row == kDataScopeOn) {
        data_scope_on_.store(flag != 0, std::memory_order_release);
        return FinishItem(QLX_S_ITEM_OK, error);
      }
      std::lock_guard<std::mutex> lock(lock_);
      bool& field = *row == kLatchData ? latch_data_ : output_disabled_;
      field = flag != 0;
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kSendEvents: {
      code = qlx::server::ValueAsI2(value, &flag);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      std::lock_guard<std::mutex> lock(lock_);
      send_events_ = flag;
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kDataType:
      code = qlx::server::ValueAsI2(value, &flag);
      if (code == QLX_S_ITEM_OK) code = set_data_type(flag);
      return FinishItem(code, error);
    case kIOType:
      code = qlx::server::ValueAsI2(value, &flag);
      if (code == QLX_S_ITEM_OK) code = set_io_type(flag);
      return FinishItem(code, error);
    case kDeadBand: {
      float dead_band = 0;
      code = qlx::server::ValueAsR4(value, &dead_band);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      if (!std::isfinite(dead_band) || dead_band < 0) return FinishItem(QLX_E_BAD_VALUE, error);
      std::lock_guard<std::mutex> lock(lock_);
      dead_band_ = dead_band;
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kEnabled: {
      code = qlx::server::ValueAsI2(value, &flag);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      const HRESULT hr = flag == 0 ? Disable(true, false) : Enable(true);
      return FinishItem(hr, error);
    }
    case kStartAddress:
      return FinishItem(set_range(RangeField::kStartAddress, value), error);
    case kEndAddress:
      return FinishItem(set_range(RangeField::kEndAddress, value), error);
    case kLength:
      return FinishItem(set_range(RangeField::kLength, value), error);
    case kLastError: {
      std::lock_guard<std::mutex> lock(lock_);
      last_error_ = 0;
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kMsgErrorCount:
    case kMsgReceiveCount:
    case kMsgRetryCount:
    case kMsgTimeoutCount:
    case kMsgTransmitCount:
    case kPollOverrunCount:
      counters_.Reset(*qlx::server::MessageCounterOfProperty(name));
      return FinishItem(QLX_S_ITEM_OK, error);
    case kSendBlockWrites: {
      std::lock_guard<std::mutex> lock(lock_);
      send_block_writes_ = true;
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    case kSyncIORead:
      RequestPoll(true);
      return FinishItem(QLX_S_ITEM_OK, error);
    case kSyncIOWrite: {
      int32_t address = 0;
      code = qlx::server::ValueAsI4(value, &address);
      if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
      std::lock_guard<std::mutex> lock(lock_);
      sync_write_address_ = static_cast<uint32_t>(address);
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    default:
      return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  }
}

int32_t CDataBlock::set_range(RangeField field, const VARIANT& value) {
  uint32_t number = 0;
  if (field == RangeField::kLength) {
    int32_t length = 0;
    const int32_t code = qlx::server::ValueAsI4(value, &length);
    if (code != QLX_S_ITEM_OK) return code;
    if (length < 1) return QLX_E_BAD_VALUE;
    number = static_cast<uint32_t>(length);
  } else {
    std::string text;
    const int32_t code = qlx::server::TextOnlyValue(value, &text);
    if (code != QLX_S_ITEM_OK) return code;
    for (char& c : text) c = ascii_upper(c);
    const auto parsed = qlx::server::ParseStrictDecimal(text, qlx::server::kMaxElementAddress);
    if (!parsed) return QLX_E_BAD_VALUE;
    number = *parsed;
  }
  int32_t io_type = 0;
  qlx::server::BlockRange current;
  CDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    io_type = io_type_;
    current = range_;
    device = device_;
  }
  const auto candidate =
      qlx::server::RangeAfterWrite(current, field, number, qlx::server::IOTypeLimit(io_type));
  if (!candidate) return QLX_E_BAD_VALUE;
  if (device != nullptr && device->RangeOverlapsSibling(this, io_type, *candidate)) {
    return QLX_E_BLOCK_OVERLAP;
  }
  apply_range(*candidate, false);
  return QLX_S_ITEM_OK;
}

int32_t CDataBlock::set_io_type(int16_t io_type) {
  if (io_type < 0 || io_type >= qlx::server::kIOTypeCount) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(lock_);
  // The block loses its range and stays disabled until it is given a range and enabled again.
  enabled_.store(0, std::memory_order_release);
  withdraw_read_locked(false);
  read_message_->prepared = 0;
  set_status_locked(kBlockStatusBad);
  io_type_ = io_type;
  range_ = qlx::server::BlockRange();
  block_writes_enabled_ = false;
  block_writes_.clear();
  data_type_ = qlx::server::DefaultDataType(io_type_);
  internal_address_ = MakeInternalAddress(static_cast<uint32_t>(io_type_), 0);
  store_address_locked();
  store_type_word_locked();
  return QLX_S_ITEM_OK;
}

int32_t CDataBlock::set_data_type(int16_t data_type) {
  if (data_type < 0 || data_type >= qlx::server::kDataTypeCount) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(lock_);
  data_type_ = qlx::server::DataTypeForArea(io_type_, data_type, data_type_);
  store_type_word_locked();
  if (Enabled()) notify_all_locked();
  return QLX_S_ITEM_OK;
}
