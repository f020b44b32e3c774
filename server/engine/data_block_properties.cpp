// The data block's property reads and writes.
#include <cmath>

#include "common/interfaces/server_hresults.h"
#include "platform/os/ascii_case.h"
#include "server/engine/data_block.h"
#include "server/engine/decimal_text.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/property_values.h"
#include "server/engine/protocol_msg.h"
#include "server/engine/quality_text.h"

namespace {

using qlx::server::kNoTime;
using qlx::server::RangeField;

// Access rights: read and write, or read only while outputs are disabled.
constexpr int32_t kReadWriteAccess = 3;
constexpr int32_t kReadOnlyAccess = 1;

// The reverse of the empty case in parse_time: a time that is not set reads back as the same empty
// text that clears it.
std::string time_text(uint32_t milliseconds) {
  return milliseconds == kNoTime ? std::string() : qlx::server::DurationText(milliseconds);
}

// A poll or access time written as text: empty is none; else a duration within [low, high]
// (0 also allowed when zero_allowed).
int32_t parse_time(const std::string& text, uint32_t low, uint32_t high, bool zero_allowed,
                   uint32_t* milliseconds) {
  // Empty text leaves before the range check, so a time can be cleared whatever its limits are.
  if (text.empty()) {
    *milliseconds = kNoTime;
    return QLX_S_ITEM_OK;
  }
  const auto parsed = qlx::server::ParseDurationText(text);
  if (!parsed) return QLX_E_BAD_VALUE;
  // With zero_allowed, 0 passes even when low is above 0. On either failure *milliseconds keeps
  // the caller's value.
  if (!(zero_allowed && *parsed == 0) && (*parsed < low || *parsed > high)) {
    return QLX_E_BAD_VALUE;
  }
  *milliseconds = *parsed;
  return QLX_S_ITEM_OK;
}

}  // namespace

// Holds lock_ for the whole switch, so a value and the fields it is derived from belong to one
// state of the block. The mutex is not recursive: whatever a case calls, such as Enabled() or
// DataScopeOn(), must not take lock_ itself.
HRESULT CDataBlock::read_property(Row row, VARIANT* value) {
  using enum qlx::server::DataBlockProperty;
  using qlx::server::PutDosDate;
  using qlx::server::PutI2;
  using qlx::server::PutI4;
  using qlx::server::PutText;
  std::lock_guard<std::mutex> lock(lock_);
  switch (row) {
    case kAccessRights:
      return PutI4(value, output_disabled_ ? kReadOnlyAccess : kReadWriteAccess);
    case kAccessTime:
      return PutText(value, time_text(access_time_));
    case kBlockWritesEnabled:
      return PutI2(value, block_writes_enabled_ ? 1 : 0);
    case kDataScopeOn:
      return PutI2(value, DataScopeOn() ? 1 : 0);
    case kDataType:
      return PutI2(value, static_cast<int16_t>(data_type_));
    case kDeadBand:
      return qlx::server::PutR4(value, dead_band_);
    case kDescription:
      return PutText(value, description_);
    case kEnabled:
      return PutI2(value, Enabled() ? 1 : 0);
    case kEndAddress:
      // Addresses are kept as numbers but exposed as decimal text; set_range parses them back on a
      // write.
      return PutText(value, std::to_string(range_.end));
    case kErrorTime:
      return PutDosDate(value, error_time_);
    case kIOType:
      return PutI2(value, static_cast<int16_t>(io_type_));
    case kLastError:
      return PutI4(value, static_cast<int32_t>(last_error_));
    case kLatchData:
      return PutI2(value, latch_data_ ? 1 : 0);
    case kLength:
      return PutI4(value, static_cast<int32_t>(range_.length));
    case kName:
      return PutText(value, name_);
    case kOutputDisabled:
      return PutI2(value, output_disabled_ ? 1 : 0);
    case kPhase:
      return PutText(value, qlx::server::DurationText(phase_));
    case kPrimaryPollTime:
      return PutText(value, time_text(primary_poll_time_));
    case kQuality:
      return PutI2(value, static_cast<int16_t>(status_));
    case kQualityString: {
      char text[kQualityTextSize] = {};
      // QualityToText takes the address of a 16-bit word, so the status is narrowed into a local
      // first. The buffer starts zeroed.
      const uint16_t quality = status_;
      QualityToText(&quality, text);
      return PutText(value, text);
    }
    case kReadTime:
      return PutDosDate(value, read_time_);
    case kSecondaryPollTime:
      return PutText(value, time_text(secondary_poll_time_));
    // A write here is only a request, so there is no stored value to give back and a read answers
    // 0.
    case kSendBlockWrites:
      return PutI4(value, 0);
    case kSendEvents:
      return PutI2(value, send_events_);
    case kStartAddress:
      return PutText(value, std::to_string(range_.start));
    // These are requests as well: even while a synchronous write address is set, reading
    // SyncIOWrite gives 0 and not that address.
    case kSyncIORead:
    case kSyncIOWrite:
      return PutI2(value, 0);
    case kWriteTime:
      return PutDosDate(value, write_time_);
    default:  // the message counters, read before
      return E_UNEXPECTED;
  }
}

// Each case takes lock_ for itself instead of one lock around the switch, because set_range,
// set_io_type and set_data_type lock it themselves and would deadlock. Texts are parsed before
// locking, so a refused value changes no field.
int32_t CDataBlock::write_property(Row row, const qlx::server::WrittenValue& written) {
  using enum qlx::server::DataBlockProperty;
  // Once the property is written, the next scan offer runs the scheduler.
  struct ScheduleChangedAfter {
    CDataBlock& block;
    // Runs on every return, also when the value was refused. The object is declared before the
    // locks of the cases, so those are released by the time ScheduleChanged is called.
    ~ScheduleChangedAfter() { block.ScheduleChanged(); }
  } changed{*this};
  const int16_t flag = written.i2;
  switch (row) {
    case kName:
      return set_name(written.text);
    case kDescription: {
      std::lock_guard<std::mutex> lock(lock_);
      description_ = written.text;
      return QLX_S_ITEM_OK;
    }
    case kAccessTime:
    case kPrimaryPollTime:
    case kSecondaryPollTime: {
      uint32_t milliseconds = kNoTime;
      // The poll times accept 0 besides their range; the access time does not.
      const int32_t code =
          row == kAccessTime
              ? parse_time(written.text, kMinAccessTimeMs, kMaxAccessTimeMs, false, &milliseconds)
              : parse_time(written.text, kMinPollTimeMs, kMaxPollTimeMs, true, &milliseconds);
      if (code != QLX_S_ITEM_OK) return code;
      std::lock_guard<std::mutex> lock(lock_);
      if (row == kAccessTime) {
        access_time_ = milliseconds;
      } else if (row == kSecondaryPollTime) {
        secondary_poll_time_ = milliseconds;
      } else {
        primary_poll_time_ = milliseconds;
        // A block whose scheduler has started polls at once, also when its polling stopped.
        if (timers_.last != 0 || timers_.next_due != 0) {
          // Makes the block due at the current tick with its last poll one tick earlier: at tick
          // 5000, last becomes 4999 and next_due 5000. At tick 0 the unsigned subtraction wraps. A
          // block with both timers still 0 is left alone.
          const uint32_t now = driver_.Clock().tick_ms();
          timers_.last = now - 1;
          timers_.next_due = now;
        }
      }
      return QLX_S_ITEM_OK;
    }
    case kPhase: {
      const auto milliseconds = qlx::server::ParseDurationText(written.text);
      // The phase has no "none" value and no limits here: whatever ParseDurationText accepts is
      // stored.
      if (!milliseconds) return QLX_E_BAD_VALUE;
      std::lock_guard<std::mutex> lock(lock_);
      phase_ = *milliseconds;
      return QLX_S_ITEM_OK;
    }
    case kBlockWritesEnabled: {
      std::lock_guard<std::mutex> lock(lock_);
      // Switching off also discards the writes gathered so far. Switching on outside a register
      // area changes nothing, yet the write still succeeds, so a caller must read the property
      // back to know.
      if (flag == 0) {
        block_writes_enabled_ = false;
        block_writes_.clear();
      } else if (IsRegisterArea(static_cast<uint32_t>(io_type_))) {
        block_writes_enabled_ = true;
      }
      return QLX_S_ITEM_OK;
    }
    case kDataScopeOn:
      // An atomic flag, which is why it is set without lock_.
      data_scope_on_.store(flag != 0, std::memory_order_release);
      return QLX_S_ITEM_OK;
    case kLatchData:
    case kOutputDisabled: {
      std::lock_guard<std::mutex> lock(lock_);
      bool& field = row == kLatchData ? latch_data_ : output_disabled_;
      field = flag != 0;
      return QLX_S_ITEM_OK;
    }
    case kSendEvents: {
      std::lock_guard<std::mutex> lock(lock_);
      // Kept as written, not reduced to 0 or 1, so a read returns the same number.
      send_events_ = flag;
      return QLX_S_ITEM_OK;
    }
    case kDataType:
      return set_data_type(flag);
    case kIOType:
      return set_io_type(flag);
    case kDeadBand: {
      // The finite test is needed besides the sign test: NaN < 0 is false, so NaN would otherwise
      // be stored as a dead band.
      if (!std::isfinite(written.r4) || written.r4 < 0) return QLX_E_BAD_VALUE;
      std::lock_guard<std::mutex> lock(lock_);
      dead_band_ = written.r4;
      return QLX_S_ITEM_OK;
    }
    case kEnabled:
      return flag == 0 ? Disable(true, false) : Enable(true);
    case kStartAddress:
      return set_range(RangeField::kStartAddress, written);
    case kEndAddress:
      return set_range(RangeField::kEndAddress, written);
    case kLength:
      return set_range(RangeField::kLength, written);
    case kLastError: {
      std::lock_guard<std::mutex> lock(lock_);
      last_error_ = 0;
      return QLX_S_ITEM_OK;
    }
    case kSendBlockWrites: {
      std::lock_guard<std::mutex> lock(lock_);
      // Only raises a flag; BlockWriteCombiner lowers it again when it handles the gathered
      // writes.
      send_block_writes_ = true;
      return QLX_S_ITEM_OK;
    }
    case kSyncIORead:
      RequestPoll(true);
      return QLX_S_ITEM_OK;
    case kSyncIOWrite: {
      std::lock_guard<std::mutex> lock(lock_);
      // Arms one synchronous write: the next record whose whole packed address equals this number
      // is sent as synchronous by queue_write_locked, which then disarms it. Writing -1 stores
      // 0xFFFFFFFF, the value that means none is armed.
      sync_write_address_ = static_cast<uint32_t>(written.i4);
      return QLX_S_ITEM_OK;
    }
    default:  // the read-only rows and the message counters, answered before
      return QLX_E_READ_ONLY;
  }
}

uint32_t CDataBlock::read_counter(qlx::server::MessageCounter counter) const {
  return counters_.Get(counter);
}

// The written value is ignored; a write of anything resets the counter.
void CDataBlock::reset_counter(qlx::server::MessageCounter counter, std::string_view /*name*/,
                               const VARIANT& /*value*/) {
  counters_.Reset(counter);
}

// Turns one written field into a complete new range, checks it against the area's limit and the
// device's other blocks, and applies it only if both tests pass. A length arrives as a number of
// at least 1, an address as decimal text.
int32_t CDataBlock::set_range(RangeField field, const qlx::server::WrittenValue& written) {
  uint32_t number = 0;
  if (field == RangeField::kLength) {
    if (written.i4 < 1) return QLX_E_BAD_VALUE;
    number = static_cast<uint32_t>(written.i4);
  } else {
    const auto parsed = qlx::server::ParseStrictDecimal(qlx::os::ascii_upper(written.text),
                                                        qlx::server::kMaxElementAddress);
    if (!parsed) return QLX_E_BAD_VALUE;
    number = *parsed;
  }
  int32_t io_type = 0;
  qlx::server::BlockRange current;
  CDevice* device = nullptr;
  {
    // lock_ covers only this snapshot; the overlap test and apply_range are called with it free.
    std::lock_guard<std::mutex> lock(lock_);
    io_type = io_type_;
    current = range_;
    device = device_;
  }
  // The limit depends on the I/O type, so a range that fits one area can be refused in another.
  const auto candidate =
      qlx::server::RangeAfterWrite(current, field, number, qlx::server::IOTypeLimit(io_type));
  if (!candidate) return QLX_E_BAD_VALUE;
  // A block without a device has no siblings to collide with, so its range is taken without this
  // test.
  if (device != nullptr && device->RangeOverlapsSibling(this, io_type, *candidate)) {
    return QLX_E_BLOCK_OVERLAP;
  }
  apply_range(*candidate, false);
  return QLX_S_ITEM_OK;
}

// The whole change happens under one lock, so no other holder of lock_ can see the new type
// together with the old range or copy.
int32_t CDataBlock::set_io_type(int16_t io_type) {
  if (io_type < 0 || io_type >= qlx::server::kIOTypeCount) return QLX_E_BAD_VALUE;
  std::vector<std::string> not_sent;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The block loses its range and stays disabled until it is given a range and enabled again.
    enabled_.store(0, std::memory_order_release);
    withdraw_read_locked(false);
    read_message_->prepared = 0;
    set_status_locked(kBlockStatusBad);
    // Must come before range_ is reset, because a waiting combined write is logged at
    // range_.start. The block is already marked disabled here, which the logged reason can
    // reflect.
    not_sent = drop_waiting_writes_locked();
    io_type_ = io_type;
    range_ = qlx::server::BlockRange();
    // The copy holds data of the old area. While it is invalid, digital register writes wait for a
    // new read instead of being built on it.
    register_copy_valid_ = false;
    block_writes_enabled_ = false;
    block_writes_.clear();
    // Data type and internal address are derived from io_type_, so they must follow its
    // assignment.
    data_type_ = qlx::server::DefaultDataType(io_type_);
    internal_address_ = MakeInternalAddress(static_cast<uint32_t>(io_type_), 0);
    store_address_locked();
    store_type_word_locked();
  }
  // The texts were gathered under the lock and are logged after it is released.
  log_warnings(not_sent);
  return QLX_S_ITEM_OK;
}

int32_t CDataBlock::set_data_type(int16_t data_type) {
  if (data_type < 0 || data_type >= qlx::server::kDataTypeCount) return QLX_E_BAD_VALUE;
  std::lock_guard<std::mutex> lock(lock_);
  // The area has a say in the type: the helper gets the requested and the current type, so the
  // stored one may differ from the request although the write succeeds.
  data_type_ = qlx::server::DataTypeForArea(io_type_, data_type, data_type_);
  store_type_word_locked();
  if (Enabled()) notify_all_locked();
  return QLX_S_ITEM_OK;
}
