// The device's property reads and writes.
#include "common/interfaces/server_hresults.h"
#include "platform/com/variant.h"
#include "server/engine/data_block.h"
#include "server/engine/decimal_text.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/property_values.h"

namespace {

using qlx::server::DeviceAddressSet;
using qlx::server::kNoneValue;

// Decimal text of a station or port, empty for none.
std::string number_or_empty(uint32_t value) {
  // Only the none value gives empty text; 0 is a real number here and reads as "0".
  return value == kNoneValue ? std::string() : std::to_string(value);
}

// Skips spaces and the control characters from tab to carriage return, at the front only; trailing
// ones stay. A tab and two spaces before "plc" give first = 3 and the result "plc", while text of
// nothing but white space gives an empty view. The view points into the caller's text and must not
// outlive it.
std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() &&
         (text[first] == ' ' || (text[first] >= '\t' && text[first] <= '\r'))) {
    ++first;
  }
  return text.substr(first);
}

}  // namespace

// Answers from copies of the address sets, so no lock is held here while the VARIANT is filled.
// The message counters do not come this way; read_counter answers them.
HRESULT CDevice::read_property(Row row, VARIANT* value) {
  using enum qlx::server::DeviceProperty;
  using qlx::server::DurationText;
  using qlx::server::PutBool;
  using qlx::server::PutCount;
  using qlx::server::PutText;
  // Brings totals_ up to date before DataBlockCount is answered from it.
  RollUpStatistics(nullptr);
  const DeviceAddressSet primary = PrimarySet();
  const DeviceAddressSet backup = BackupSet();
  const DeviceAddressSet in_use = InUse();
  switch (row) {
    case kBackupDelay:
      return PutText(value, DurationText(backup.delay_ms));
    case kBackupIpAddress:
      return PutText(value, backup.address);
    case kBackupIpPort:
      // Empty text for none matches set_port, which takes empty text as none, so a value read here
      // can be written back.
      return PutText(value, number_or_empty(backup.port));
    case kBackupReplyTimeout:
      return PutText(value, DurationText(backup.reply_timeout_ms));
    case kBackupRetries:
      return PutCount(value, backup.retries);
    case kBackupStation:
      return PutText(value, number_or_empty(backup.station));
    case kBackupTcpOrUdp:
      return PutBool(value, backup.tcp_or_udp != 0);
    case kConnectCount:
      return PutCount(value, connect_count_.load());
    case kDataBlockCount:
      return PutCount(value, totals_.data_block_count);
    case kDescription:
      return PutText(value, Description());
    case kEnabled:
      // The property is a VT_I2, so enabled reads as 1, not as the -1 of a VARIANT_TRUE.
      return qlx::server::PutI2(value, Enabled() ? 1 : 0);
    case kIpAddressInUse:
      return PutText(value, in_use.address);
    case kName:
      return PutText(value, Name());
    case kPrimaryDelay:
      return PutText(value, DurationText(primary.delay_ms));
    case kPrimaryIpAddress:
      return PutText(value, primary.address);
    case kPrimaryIpPort:
      return PutText(value, number_or_empty(primary.port));
    case kPrimaryReplyTimeout:
      return PutText(value, DurationText(primary.reply_timeout_ms));
    case kPrimaryRetries:
      return PutCount(value, primary.retries);
    case kPrimaryStation:
      return PutText(value, number_or_empty(primary.station));
    case kPrimaryTcpOrUdp:
      return PutBool(value, primary.tcp_or_udp != 0);
    case kSendEvents:
      return qlx::server::PutI2(value, send_events_);
    case kStationInUse:
      return PutText(value, number_or_empty(in_use.station));
    case kTcpOrUdp:
      return PutBool(value, in_use.tcp_or_udp != 0);
    default:  // the message counters, read before
      return E_UNEXPECTED;
  }
}

// Expects the value already converted to the member that the property list names for the row:
// text, i4 or i2. The paired Backup and Primary rows share one setter, told apart by the flag
// below.
int32_t CDevice::write_property(Row row, const qlx::server::WrittenValue& written) {
  using enum qlx::server::DeviceProperty;
  // Relies on the order of QLX_DEVICE_PROPERTIES, where the Primary rows stand together from
  // PrimaryDelay to PrimaryTcpOrUdp. A Primary row placed outside that span would be written to
  // the backup set.
  const bool primary = row >= kPrimaryDelay && row <= kPrimaryTcpOrUdp;
  switch (row) {
    case kBackupTcpOrUdp:
    case kPrimaryTcpOrUdp:
    case kTcpOrUdp:
      return QLX_S_ITEM_OK;
    case kName:
      return set_name(written.text);
    case kDescription: {
      std::lock_guard<std::mutex> lock(fields_lock_);
      description_ = written.text;
      return QLX_S_ITEM_OK;
    }
    case kBackupDelay:
    case kPrimaryDelay:
      return set_delay(primary, written.text);
    case kBackupIpAddress:
    case kPrimaryIpAddress:
      return set_address(primary, written.text);
    case kBackupIpPort:
    case kPrimaryIpPort:
      return set_port(primary, written.text);
    case kBackupReplyTimeout:
    case kPrimaryReplyTimeout:
      return set_reply_timeout(primary, written.text);
    case kBackupStation:
    case kPrimaryStation:
      return set_station(primary, written.text);
    case kBackupRetries:
    case kPrimaryRetries:
      return set_retries(primary, written.i4);
    case kConnectCount:
      connect_count_.store(0);
      return QLX_S_ITEM_OK;
    case kEnabled: {
      // Zero disables and any other number enables. A failure HRESULT is passed on as the item
      // code, while every success code becomes QLX_S_ITEM_OK.
      const HRESULT hr = written.i2 == 0 ? Disable(true, false) : Enable(true);
      return FAILED(hr) ? hr : QLX_S_ITEM_OK;
    }
    case kSendEvents:
      // Stored as written and read back unchanged, not reduced to 0 or 1 as Enabled is.
      send_events_ = written.i2;
      return QLX_S_ITEM_OK;
    default:  // the read-only rows and the message counters, answered before
      return QLX_E_READ_ONLY;
  }
}

// The roll-up must come first, since the answer is taken from totals_.
uint32_t CDevice::read_counter(qlx::server::MessageCounter counter) {
  RollUpStatistics(nullptr);
  return totals_.messages[counter];
}

// Clears the device's total and the same counter in each data block; with the blocks left alone,
// the next roll-up could bring the old number back.
void CDevice::reset_counter(qlx::server::MessageCounter counter, std::string_view /*name*/,
                            const VARIANT& /*value*/) {
  totals_.messages[counter] = 0;
  ForEachDataBlock([&](CDataBlock& block) { block.Counters().Reset(counter); });
}

// An empty backup address is accepted and means there is no backup: Switch does not change over to
// a set whose address is empty.
int32_t CDevice::set_address(bool primary, const std::string& text) {
  // White space is dropped before the cut, so it does not use up the allowed length.
  const std::string address(
      qlx::server::TruncateToCharacters(trim_leading_white_space(text), kMaxAddressLength));
  // An empty primary address is refused with the wrong-type code, as clients expect.
  if (primary && address.empty()) return QLX_E_WRONG_TYPE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  DeviceAddressSet& set = primary ? primary_ : backup_;
  // The address in use follows the set in use; a backup that had no address yet was never
  // put in use.
  if (primary ? !backup_in_use_ : backup_in_use_ && !set.address.empty()) {
    // A transport that already exists keeps its old address; ensure_transport reads this one only
    // when it makes a new transport.
    in_use_.address = address;
  }
  // Stored after the test above, which needs the old address.
  set.address = address;
  // Called with fields_lock_ held, here and in the other setters, so it must not take that lock
  // itself.
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

// Empty text sets the port to none, which ConnectPort later turns into 0. Parsing is done before
// anything is stored, so a refused text such as "70000" leaves the old port in place.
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
    // An empty primary station is answered as a success but changes nothing; for the backup, empty
    // text stores none.
    if (primary) return QLX_S_ITEM_OK;
  } else {
    const auto parsed = qlx::server::ParseStrictDecimal(text, kMaxStation);
    if (!parsed) return QLX_E_BAD_VALUE;
    station = *parsed;
  }
  std::lock_guard<std::mutex> lock(fields_lock_);
  DeviceAddressSet& set = primary ? primary_ : backup_;
  // True in two cases: the primary is written while the primary is in use (true, false), or the
  // backup while the backup is in use (false, true). Otherwise the station in use is not set here.
  if (primary != backup_in_use_) in_use_.station = station;
  set.station = station;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_reply_timeout(bool primary, const std::string& text) {
  const auto milliseconds = qlx::server::ParseDurationText(text);
  // Text that does not parse and a time below the minimum get the same code, and the old timeout
  // stays.
  if (!milliseconds || *milliseconds < kMinReplyTimeoutMs) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).reply_timeout_ms = *milliseconds;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

// Has no minimum of its own, unlike the reply timeout. The delay in use also goes into the pause
// that FnCTS keeps after a failed connect.
int32_t CDevice::set_delay(bool primary, const std::string& text) {
  const auto milliseconds = qlx::server::ParseDurationText(text);
  if (!milliseconds) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).delay_ms = *milliseconds;
  recompute_in_use();
  return QLX_S_ITEM_OK;
}

int32_t CDevice::set_retries(bool primary, int32_t retries) {
  // The sign is tested before the cast, which would turn -1 into 4294967295. Zero is accepted.
  if (retries < 0 || static_cast<uint32_t>(retries) > kMaxRetries) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fields_lock_);
  (primary ? primary_ : backup_).retries = static_cast<uint32_t>(retries);
  recompute_in_use();
  return QLX_S_ITEM_OK;
}
