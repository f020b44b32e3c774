// The data block's writes: records turned into write frames, gathered block writes and their
// combined write, and the automation reads and writes of the block's values.
#include <algorithm>
#include <bit>
#include <cstdio>

#include "common/plc_float.h"
#include "platform/com/bstr.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/win_error.h"
#include "server/engine/block_status_rules.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/property_values.h"
#include "server/engine/protocol_msg.h"
#include "server/engine/signal_conditioning.h"
#include "server/frames/write_frame.h"
#include "server/log/server_msg.h"

using qlx::server::WriteRefusal;

namespace {

// Value of sync_write_address_ while no synchronous write is armed.
constexpr uint32_t kNoSyncWrite = 0xFFFFFFFFu;
// Value codes of ReadData besides 2, 3 and 4: 11 gives single bits as Booleans, 8 gives one
// formatted text.
constexpr int16_t kValueCodeBit = 11;
constexpr int16_t kValueCodeText = 8;

// The sign is tested before the cast, since -1 would turn into area number 4294967295.
bool IsBitBlock(int32_t io_type) {
  return io_type >= 0 && IsBitArea(static_cast<uint32_t>(io_type));
}
bool IsRegisterBlock(int32_t io_type) {
  return io_type >= 0 && IsRegisterArea(static_cast<uint32_t>(io_type));
}
// Blocks of these two types take no writes; queue_write_locked answers 0 for them without a
// warning.
bool TakesWrites(int32_t io_type) {
  return io_type != qlx::server::IOTypeValue(IOTypeCode::I) &&
         io_type != qlx::server::IOTypeValue(IOTypeCode::P);
}

// Three VARIANT vectors that are destroyed unless handed out.
struct ResultArrays {
  // Any of the three allocations can fail on its own, so made() has to be checked before the
  // arrays are used.
  explicit ResultArrays(uint32_t count)
      : times(SafeArrayCreateVector(VT_VARIANT, 0, count)),
        qualities(SafeArrayCreateVector(VT_VARIANT, 0, count)),
        values(SafeArrayCreateVector(VT_VARIANT, 0, count)) {}
  ~ResultArrays() {
    // An array that was handed out is null by now and is skipped; one that was not is freed here,
    // which lets ReadData return early at any point.
    for (SAFEARRAY* array : {times, qualities, values}) {
      if (array != nullptr) SafeArrayDestroy(array);
    }
  }
  ResultArrays(const ResultArrays&) = delete;
  ResultArrays& operator=(const ResultArrays&) = delete;
  bool made() const { return times != nullptr && qualities != nullptr && values != nullptr; }
  // SafeArrayPutElement stores a copy of the VARIANT, including its string, so the caller still
  // owns and frees what it passed in.
  static HRESULT put(SAFEARRAY* array, int32_t index, const VARIANT& value) {
    return SafeArrayPutElement(array, &index, &value);
  }
  // Moves ownership to the caller's VARIANT by nulling the member through the reference. The old
  // content of out is overwritten without being cleared, so it must hold nothing that needs
  // freeing.
  static void hand_out(SAFEARRAY*& array, VARIANT* out) {
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    array = nullptr;
  }
  SAFEARRAY* times;
  SAFEARRAY* qualities;
  SAFEARRAY* values;
};

// Sets only the type tag; the caller must fill the union member that matches vt.
VARIANT MakeVariant(VARTYPE vt) {
  VARIANT value;
  VariantInit(&value);
  value.vt = vt;
  return value;
}

}  // namespace

// ---- Records to write messages --------------------------------------------------------------

uint32_t CDataBlock::QueueWrite(const OutputRecord& record) {
  // Without a device or channel the write is answered with 0 and no warning is logged.
  CDevice* device = Device();
  if (device == nullptr || device->Channel() == nullptr) return 0;

  std::unique_lock<std::mutex> lock(lock_);
  std::vector<std::string> texts;
  bool poll = false;
  // Warnings and the wish for a poll are only collected under the lock; they are carried out
  // below, once lock_ is free.
  const uint32_t result = queue_write_locked(record, *device, &poll, &texts);
  lock.unlock();
  log_warnings(texts);
  if (poll) RequestPoll(false);
  return result;
}

// Turns a record into a write frame and hands it to the device; the caller holds lock_. Returns 0
// when the write is refused or does not suit the block, and 1 when it is queued, kept waiting, or
// dropped because outputs are disabled or it lies past the end. Texts and poll are outputs the
// caller acts on after unlocking.
uint32_t CDataBlock::queue_write_locked(const OutputRecord& record, CDevice& device, bool* poll,
                                        std::vector<std::string>* texts) {
  const auto refuse = [&](WriteRefusal refusal) {
    const std::vector<std::string> not_sent =
        not_sent_locked(record.packedAddress.Element(), refusal);
    texts->insert(texts->end(), not_sent.begin(), not_sent.end());
    return 0u;
  };
  // Tested first, so a disabled block, device or channel is reported even for a record that the
  // tests below would turn away silently.
  if (const WriteRefusal refusal = write_refusal_now(); refusal != WriteRefusal::kNone) {
    return refuse(refusal);
  }
  if (!TakesWrites(io_type_)) return 0;
  if (IsBitBlock(io_type_) && record.modeKind != ModeKind::Digital) return 0;
  // Disabled outputs swallow the write but report success, so the sender does not take it for a
  // failure.
  if (output_disabled_) return 1;
  // A digital write changes one bit of a register and needs the other bits from the copy, so it
  // waits until the copy is valid. An analog write needs no such wait, but once something is
  // waiting it must queue behind it, or a later write would overtake an earlier one.
  if (IsRegisterBlock(io_type_) &&
      (!waiting_writes_.empty() ||
       (!register_copy_valid_ && record.modeKind == ModeKind::Digital))) {
    // A full waiting list refuses the record with 0. Otherwise a poll is requested, because its
    // answer is what makes the copy valid.
    if (!wait_for_register_copy_locked(record)) return 0;
    *poll = true;
    return 1;
  }

  // The whole packed address is compared, bit number included. The match is used up here, even if
  // the message is not queued in the end.
  const bool sync_write = record.packedAddress.value == sync_write_address_;
  if (sync_write) sync_write_address_ = kNoSyncWrite;
  auto message = std::make_unique<CProtocolMsg>(driver_.Acronym(), sync_write);
  const qlx::server::DeviceTiming timing = device.TimingInUse();
  const qlx::server::BlockWriteTarget target{io_type_, data_type_, range_, timing.station};
  // Each element takes four bytes of the copy, so a range of 10 elements spans 40 bytes. Only
  // register blocks pass the copy on; the others pass an empty span.
  const std::span<uint8_t> copy(register_copy_.data(), size_t{range_.length} * 4);
  message->frame_length = qlx::server::BuildOutputFrame(
      message->frame, record, target, IsRegisterBlock(io_type_) ? copy : std::span<uint8_t>());
  if (message->frame_length == 0) return 1;  // past EndAddress: dropped
  message->block = this;
  message->device = &device;
  message->kind = qlx::server::MessageKind::kWrite;
  message->station = timing.station;
  message->timeout_ms = timing.reply_timeout_ms;
  // While the block's status already shows a communication failure, the write gets no retries, so
  // it does not hold up the channel for several timeouts.
  message->retries_left = qlx::server::IsCommunicationFailure(status_) ? 0 : timing.retries;
  // Checked again where a stop cannot slip in between the check and the queue.
  if (const WriteRefusal refusal = device.AdmitWrite(message.get());
      refusal != WriteRefusal::kNone) {
    // The message is still owned by the unique_ptr here, so returning deletes it.
    return refuse(refusal);
  }
  (void)message.release();  // the channel deletes it after its answer or failure
  // The time of queueing, not of the controller's answer.
  write_time_ = driver_.Clock().now_utc();
  // An admitted write closes a running series of refusals; End gives a closing text, or an empty
  // one when there is nothing to report.
  if (std::string end = write_refusals_.End(name_); !end.empty()) texts->push_back(std::move(end));
  *poll = true;
  return 1;
}

// ---- Writes not sent ------------------------------------------------------------------------

WriteRefusal CDataBlock::write_refusal_now() const {
  // Sets which cause wins when several apply. A disabled channel or device comes before the
  // block's own state, and a disabled block comes before the device's other causes: with the
  // device stopped and the block disabled the answer is kBlockDisabled, but with the channel
  // disabled too it is kChannelDisabled. A block without a device counts as having a disabled one.
  const WriteRefusal refusal =
      device_ != nullptr ? device_->WriteRefusalNow() : WriteRefusal::kDeviceDisabled;
  if (refusal == WriteRefusal::kChannelDisabled || refusal == WriteRefusal::kDeviceDisabled) {
    return refusal;
  }
  return Enabled() ? refusal : WriteRefusal::kBlockDisabled;
}

WriteRefusal CDataBlock::discard_refusal() const {
  const WriteRefusal refusal = write_refusal_now();
  // A discard always has a cause; a device stopped and started again meanwhile still counts.
  return refusal == WriteRefusal::kNone ? WriteRefusal::kDeviceStopped : refusal;
}

// The result can hold no text, one or more, so callers append it as a list. The caller holds lock_
// and logs after releasing it.
std::vector<std::string> CDataBlock::not_sent_locked(uint32_t address, WriteRefusal refusal) {
  return write_refusals_.NotSent(name_, address, refusal);
}

// Called with lock_ free, so that logging does not hold up other users of the block.
void CDataBlock::log_warnings(const std::vector<std::string>& texts) const {
  for (const std::string& text : texts) driver_.Log(CServerMsg::kWarning, text);
}

// Records a refusal that the caller has already decided on; the record itself is not queued or
// kept.
void CDataBlock::RefuseWrite(const OutputRecord& record, WriteRefusal refusal) {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(lock_);
    texts = not_sent_locked(record.packedAddress.Element(), refusal);
  }
  log_warnings(texts);
}

// Takes over the message and deletes it. The original record is gone by now, so the address for
// the log is read from the frame. It is two bytes long, hence the test that the frame reaches
// beyond the offset plus one.
void CDataBlock::DiscardWrite(CProtocolMsg* message) {
  // The element address of the write frame (0 for a clock write, which has none).
  const uint32_t address =
      message->frame_length > qlx::server::kFrameAddressOffset + 1
          ? qlx::server::GetU16(message->Frame(), qlx::server::kFrameAddressOffset)
          : 0;
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(lock_);
    texts = not_sent_locked(address, discard_refusal());
  }
  // Its destruction reports a pending synchronous write.
  delete message;
  log_warnings(texts);
}

// Closes a series of refusals without a write having been sent, and logs only if End has something
// to say.
void CDataBlock::EndWriteRefusals() {
  std::string end;
  {
    std::lock_guard<std::mutex> lock(lock_);
    end = write_refusals_.End(name_);
  }
  if (!end.empty()) log_warnings({end});
}

// ---- Writes waiting for the register copy ----------------------------------------------------

bool CDataBlock::wait_for_register_copy_locked(const std::optional<OutputRecord>& record) {
  // An empty optional is a marker for "combine the gathered block writes at this place in the
  // order". At the driver's queue limit nothing is kept and false is returned.
  if (waiting_writes_.size() >= driver_.WriteQueueMaxSize()) return false;
  waiting_writes_.push_back(record);
  return true;
}

void CDataBlock::send_waiting_writes_locked(bool* poll, std::vector<std::string>* texts) {
  if (waiting_writes_.empty()) return;
  std::vector<std::optional<OutputRecord>> waiting;
  // The list must be emptied before the loop: queue_write_locked makes register writes wait as
  // long as waiting_writes_ is not empty, so each record would only go back into the list. If the
  // copy is still invalid, a digital record does return to it, and those after it follow in order.
  waiting.swap(waiting_writes_);
  if (device_ == nullptr) return;
  for (const std::optional<OutputRecord>& record : waiting) {
    if (record) {
      // The result can be ignored, since the reasons for a refusal are collected in texts.
      queue_write_locked(*record, *device_, poll, texts);
    } else if (!block_writes_.empty()) {
      // The first marker combines and clears all gathered writes, so a second marker finds none
      // and sends nothing.
      queue_write_locked(combined_write_locked(), *device_, poll, texts);
    }
  }
}

// A waiting combined write counts as one, however many block writes it will gather up.
uint32_t CDataBlock::WaitingWriteCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<uint32_t>(waiting_writes_.size());
}

void CDataBlock::DropWaitingWrites() {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(lock_);
    texts = drop_waiting_writes_locked();
  }
  log_warnings(texts);
}

// Empties the waiting list and returns the warnings for the caller to log after unlocking. Only
// the marker of a combined write goes; the gathered writes in block_writes_ stay.
std::vector<std::string> CDataBlock::drop_waiting_writes_locked() {
  std::vector<std::string> texts;
  for (const std::optional<OutputRecord>& record : waiting_writes_) {
    // A combined write is logged at the block's start.
    const uint32_t address = record ? record->packedAddress.Element() : range_.start;
    const std::vector<std::string> not_sent = not_sent_locked(address, discard_refusal());
    texts.insert(texts.end(), not_sent.begin(), not_sent.end());
  }
  waiting_writes_.clear();
  return texts;
}

// ---- Gathered block writes ------------------------------------------------------------------

uint32_t CDataBlock::QueueBlockWrite(const OutputRecord& record) {
  std::lock_guard<std::mutex> lock(lock_);
  // Nothing is gathered in these cases, yet the answer is 1, as for a write dropped by
  // queue_write_locked when outputs are disabled.
  if (output_disabled_ || !IsRegisterBlock(io_type_)) return 1;
  // No frame is built yet; the record stays here until a combined write picks it up.
  auto message = std::make_unique<CBlockWriteMsg>();
  message->record = record;
  block_writes_.push_back(std::move(message));
  return 1;
}

// Folds all gathered writes into one analog record that covers the block from its start. The
// caller holds lock_. The size is four bytes per element up to a cap, so 10 elements give 40 bytes
// unless kMaxRegisterBytesInUse is lower.
OutputRecord CDataBlock::combined_write_locked() {
  OutputRecord combined{};
  const uint32_t bytes = std::min<uint32_t>(range_.length * 4, kMaxRegisterBytesInUse);
  combined.packedAddress = PackedAddress{range_.start & PackedAddress::kElementMask};
  combined.valueCode = ValueCode::None;
  combined.owner = handle_;
  combined.modeKind = ModeKind::Analog;
  combined.dataLength = bytes;
  // Built on what the controller last answered, not on the image, which the dead band may
  // have left stale.
  std::copy_n(register_copy_.begin(), bytes, combined.data);
  const std::span<uint8_t> data(combined.data, bytes);
  const std::span<uint8_t> copy(register_copy_.data(), bytes);
  // Applied in the order they were gathered, so of two writes to the same element the later one is
  // applied last.
  for (const auto& message : block_writes_) {
    qlx::server::ApplyBlockWrite(data, copy, message->record, data_type_, range_);
  }
  // Cleared here so that no gathered write is sent twice.
  block_writes_.clear();
  return combined;
}

uint32_t CDataBlock::BlockWriteCombiner() {
  OutputRecord combined{};
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The request counts as handled from here on, even if nothing was gathered or the waiting list
    // turns out to be full. In the latter case the gathered writes stay for a later request.
    send_block_writes_ = false;
    if (block_writes_.empty()) return 1;
    // Besides a valid copy, this needs an empty waiting list; otherwise the combined write would
    // overtake records that came earlier.
    if (register_copy_valid_ && waiting_writes_.empty()) {
      combined = combined_write_locked();
    } else {
      // Combined when the answer that makes the copy valid arrives; a read is forced.
      if (!wait_for_register_copy_locked(std::nullopt)) return 0;
      waiting = true;
    }
  }
  if (waiting) {
    RequestPoll(false);
    return 1;
  }
  // QueueWrite locks lock_ itself, so it can be called only after the scope above has ended.
  return QueueWrite(combined);
}

// Unlike DropWaitingWrites, this leaves no warning in the log.
void CDataBlock::DropBlockWrites() {
  std::lock_guard<std::mutex> lock(lock_);
  block_writes_.clear();
}

uint32_t CDataBlock::QueuedBlockWriteCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<uint32_t>(block_writes_.size());
}

// ---- Automation reads and writes ------------------------------------------------------------

HRESULT CDataBlock::GetRawDataBlockContent(VARIANT* out) {
  if (out == nullptr) return E_POINTER;
  uint32_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The size follows from the I/O type and the length, so both are read under one lock; the copy
    // from common memory below runs without it.
    bytes = DataImageBytesInUse(static_cast<uint32_t>(io_type_), range_.length);
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, bytes);
  if (array == nullptr) return E_OUTOFMEMORY;
  CCommonMemory* memory = driver_.CommonMemory();
  void* data = nullptr;
  bool read = false;
  // Access locks the array, and SafeArrayDestroy fails on a locked one, so the matching unaccess
  // below must run whether or not the read succeeded.
  if (created_ && memory != nullptr && bytes > 0 && SUCCEEDED(SafeArrayAccessData(array, &data))) {
    read = memory->GetDataBlock(block_number_, bytes, data, 0, 0) == ERROR_SUCCESS;
    SafeArrayUnaccessData(array);
  }
  // Covers a block that is not created, missing common memory, a size of 0 and a failed read
  // alike: the caller gets an empty VARIANT and E_FAIL.
  if (!read) {
    SafeArrayDestroy(array);
    VariantInit(out);
    return E_FAIL;
  }
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
  return S_OK;
}

// Fills three parallel arrays with one time, quality and value per element, all taken from a
// single copy of the block's image. Refused arguments give S_FALSE, which passes a SUCCEEDED test,
// so callers have to compare with S_OK.
HRESULT CDataBlock::ReadData(int16_t valueCode, int32_t start, int16_t bit, int32_t count,
                             int16_t sigType, float high, float low, VARIANT* times,
                             VARIANT* qualities, VARIANT* values) {
  if (times == nullptr || qualities == nullptr || values == nullptr) return S_FALSE;
  std::array<uint8_t, kDataImageSize> image{};
  BlockStatusWord status = 0;
  CCommonMemory* memory = driver_.CommonMemory();
  // A block that is not created is still answered, with the zeroed image and a status of 0.
  if (created_ && memory != nullptr) {
    memory->GetDataBlock(block_number_, kDataImageSize, image.data(), 0, 1);
    memory->SetNIOAccess(block_number_, 1);
    memory->GetDataBlockStatus(block_number_, &status, nullptr);
  }
  int32_t io_type = 0;
  int32_t data_type = 0;
  uint32_t length = 0;
  FILETIME read_time{};
  {
    std::lock_guard<std::mutex> lock(lock_);
    io_type = io_type_;
    data_type = data_type_;
    length = range_.length;
    read_time = read_time_;
  }
  if (start < 0 || static_cast<uint32_t>(start) >= length || count < -1 || bit < 0 || bit > 31) {
    return S_FALSE;
  }
  const uint32_t first = static_cast<uint32_t>(start);
  const uint32_t available = length - first;
  // A count of -1 means up to the end, and a larger count is cut to what is left. With length 20
  // and start 15, both -1 and 10 give 5 elements; 0 gives empty arrays.
  const uint32_t n = count == -1 || static_cast<uint32_t>(count) > available
                         ? available
                         : static_cast<uint32_t>(count);
  ResultArrays arrays(n);
  if (!arrays.made()) return S_FALSE;
  std::optional<qlx::server::SigCondFunctions> conditioning =
      qlx::server::SignalConditioning(driver_.Acronym());

  VARIANT time = MakeVariant(VT_DATE);
  time.date = qlx::server::DosDate(read_time);  // as the ReadTime property gives it
  VARIANT quality = MakeVariant(VT_I2);
  quality.iVal = static_cast<int16_t>(status);
  // The block is read as a whole, so every element gets the same time and the same quality.
  for (uint32_t i = 0; i < n; ++i) {
    ResultArrays::put(arrays.times, static_cast<int32_t>(i), time);
    ResultArrays::put(arrays.qualities, static_cast<int32_t>(i), quality);
  }

  auto put_value = [&](uint32_t i, const VARIANT& value) {
    ResultArrays::put(arrays.values, static_cast<int32_t>(i), value);
  };
  // Element k starts at byte k * 4 of the image, so element 3 takes bytes 12 to 15.
  auto element = [&](uint32_t k) { return qlx::server::GetU32(image, k * 4); };
  if (IsBitBlock(io_type)) {
    // In a bit block all three codes give the same result, one Boolean per element.
    if (valueCode != 2 && valueCode != 3 && valueCode != kValueCodeBit) return S_FALSE;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t k = first + i;
      VARIANT value = MakeVariant(VT_BOOL);
      // Bits are packed eight to a byte, lowest first: element 10 is bit 2 of byte 1.
      value.boolVal = ((image[k / 8] >> (k % 8)) & 1u) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      put_value(i, value);
    }
  } else if (io_type == qlx::server::IOTypeValue(IOTypeCode::K)) {
    if (valueCode != kValueCodeText) return S_FALSE;
    char text[32] = {};
    std::snprintf(text, sizeof text, "%02X,%02X %02X-%02X-%02X %02X:%02X:%02X", image[0], image[1],
                  image[2], image[3], image[4], image[5], image[6], image[7]);
    VARIANT value = MakeVariant(VT_BSTR);
    value.bstrVal = qlx::com::to_bstr(text);
    // There is only one text for the whole block, so just the first value is set, whatever count
    // was asked for.
    put_value(0, value);
    SysFreeString(value.bstrVal);
  } else {
    switch (valueCode) {
      case 2:
        if (!conditioning) return S_FALSE;
        for (uint32_t i = 0; i < n; ++i) {
          // Only the low 16 bits are conditioned: 0x00012345 gives 0x2345, which is 9029.
          const int32_t raw = static_cast<int32_t>(element(first + i) & 0xFFFFu);
          VARIANT value = MakeVariant(VT_R4);
          uint16_t sig_quality = 0;
          // The function takes the low limit and the span, not the high limit: low 10 and high 110
          // are passed as 10 and 100. The quality it returns is not used; the qualities array
          // keeps the block's status.
          conditioning->input(static_cast<uint16_t>(sigType), low, high - low, raw, &value.fltVal,
                              qlx::server::kSigCond16BitRaw, &sig_quality);
          put_value(i, value);
        }
        break;
      case 3:
        for (uint32_t i = 0; i < n; ++i) {
          VARIANT value = MakeVariant(VT_I4);
          // All 32 bits are read as a signed number, so 0xFFFFFFFF becomes -1.
          value.lVal = static_cast<int32_t>(element(first + i));
          put_value(i, value);
        }
        break;
      case 4:
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t bits = element(first + i);
          VARIANT value = MakeVariant(VT_R4);
          // IEEE32 data already has the bit pattern of a float; for other data types the word is
          // converted from the PLC's own format.
          value.fltVal = data_type == qlx::server::DataTypeValue(BlockTypeCode::IEEE32)
                             ? std::bit_cast<float>(bits)
                             : PlcFloatToIeee(bits);
          put_value(i, value);
        }
        break;
      case kValueCodeBit: {
        VARIANT value = MakeVariant(VT_BOOL);
        // Looks at the first element only, at the bit given: 0x00000008 with bit 3 gives true.
        // Values after the first stay empty.
        value.boolVal = ((element(first) >> bit) & 1u) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        put_value(0, value);
        break;
      }
      default:
        break;  // the arrays as made
    }
  }
  // Ownership passes only after the last early return, so the caller's three VARIANTs are
  // untouched whenever the result is S_FALSE.
  ResultArrays::hand_out(arrays.times, times);
  ResultArrays::hand_out(arrays.qualities, qualities);
  ResultArrays::hand_out(arrays.values, values);
  return S_OK;
}

// Builds an output record whose form follows from the VARIANT's type and queues it. An index or
// bit out of range, disabled outputs or an unsupported type give S_FALSE.
HRESULT CDataBlock::WriteData(int32_t index, int16_t bit, int16_t sigType, float high, float low,
                              const VARIANT& value) {
  if (!driver_.Running()) return S_FALSE;
  int32_t io_type = 0;
  qlx::server::BlockRange range;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Answered with S_FALSE here, whereas QueueWrite would report 1 for the same state.
    if (output_disabled_) return S_FALSE;
    io_type = io_type_;
    range = range_;
  }
  if (index < 0 || static_cast<uint32_t>(index) >= range.length || bit < 0 || bit > 31) {
    return S_FALSE;
  }
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantCopy(&copy, &value))) return S_FALSE;
  // The index counts from the block's start, so index 5 in a block starting at 100 addresses
  // element 105.
  const PackedAddress address =
      PackedAddress::Make(static_cast<uint32_t>(io_type),
                          static_cast<uint16_t>(range.start + static_cast<uint32_t>(index)),
                          static_cast<uint32_t>(bit));
  std::optional<OutputRecord> record;
  switch (copy.vt) {
    case VT_I2: {
      const auto conditioning = qlx::server::SignalConditioning(driver_.Acronym());
      // Leaves through break and not return, so that copy is still cleared below; the empty record
      // then gives S_FALSE.
      if (!conditioning) break;
      int32_t raw = 0;
      uint16_t sig_quality = 0;
      // The opposite direction to ReadData: the value is scaled from its engineering range to a
      // raw number, of which the low 16 bits are sent.
      conditioning->output(static_cast<uint16_t>(sigType), low, high - low,
                           static_cast<float>(copy.iVal), &raw,
                           qlx::server::SigCond16BitOutputFlags(sigType), &sig_quality);
      record = OutputRecord::Analog16(address, handle_, static_cast<uint16_t>(raw));
      break;
    }
    case VT_I4:
      record = OutputRecord::Analog32(address, handle_, static_cast<uint32_t>(copy.lVal));
      break;
    case VT_R4:
      record = OutputRecord::AnalogSingle(address, handle_, copy.fltVal);
      break;
    case VT_BOOL:
      record = OutputRecord::Digital(address, handle_, copy.boolVal != 0);
      break;
    default:
      break;
  }
  // The record was built from plain numbers and keeps nothing of copy, so it can be cleared before
  // the write is queued.
  VariantClear(&copy);
  if (!record) return S_FALSE;
  // The result is not passed on: S_OK means the record was handed to QueueWrite, not that it was
  // sent.
  QueueWrite(*record);
  return S_OK;
}
