// The data block's image writes and exception reports.
#include <algorithm>

#include "platform/memory30/common_memory.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"
#include "server/engine/exception_changes.h"
#include "server/engine/protocol_msg.h"

namespace {

// The tag byte that no registration may use.
constexpr uint8_t kRefusedTagByte = 26;

}  // namespace

void CDataBlock::parse_read_answer_locked(const CProtocolMsg& message) {
  CCommonMemory* memory = driver_.CommonMemory();
  if (!created_ || memory == nullptr) return;
  // The answer check made sure the payload has exactly the bytes in use.
  const std::span<const uint8_t> payload = qlx::server::AnswerPayload(message.Answer());
  const uint32_t bytes =
      std::min<uint32_t>(DataImageBytesInUse(static_cast<uint32_t>(io_type_), range_.length),
                         static_cast<uint32_t>(payload.size()));
  memory->SetDataBlock(block_number_, sizeof(read_time_), &read_time_, kImageTimeStampOffset);
  if (IsRegisterArea(static_cast<uint32_t>(io_type_))) {
    std::copy_n(payload.begin(), std::min<std::size_t>(bytes, register_copy_.size()),
                register_copy_.begin());
  }
  if (registrations_.empty()) {
    memory->SetDataBlock(block_number_, bytes, payload.data(), 0);
    return;
  }
  std::array<uint8_t, kDataImageSize> old_image{};
  std::array<uint8_t, kDataImageSize> new_image{};
  if (memory->GetDataBlock(block_number_, bytes, old_image.data(), 0, 0) != 0) {
    old_image.fill(0);
  }
  std::copy_n(payload.begin(), bytes, new_image.begin());
  const qlx::server::ChangeScope scope{data_type_, range_.start, range_.length, dead_band_};
  uint32_t changed =
      qlx::server::MarkChangedPoints(scope, std::span<const uint8_t>(old_image.data(), bytes),
                                     std::span<uint8_t>(new_image.data(), bytes), registrations_);
  memory->SetDataBlock(block_number_, bytes, new_image.data(), 0);
  for (ExceptionRegistration& registration : registrations_) {
    if (changed == 0) break;
    if (registration.changed == 0) continue;
    ExceptionRecord record{};
    record.tagByte = registration.tagByte;
    record.tagWord = registration.tagWord;
    memory->AddException(&record);
    registration.changed = 0;
    --changed;
  }
}

HRESULT CDataBlock::RegisterBlockException(int32_t on, uint32_t packed, uint32_t kind,
                                           uint8_t tag_byte, uint16_t tag_word, uint8_t mode_kind,
                                           int32_t deadband) {
  if (tag_byte == kRefusedTagByte) return E_FAIL;
  std::lock_guard<std::mutex> lock(lock_);
  if (on == 1) {
    ExceptionRegistration entry{};
    entry.packedAddress = PackedAddress{packed};
    entry.addressKind = kind;
    entry.tagByte = tag_byte;
    entry.tagWord = tag_word;
    entry.modeKind = mode_kind;
    entry.deadband = deadband;
    const auto at = std::find_if(registrations_.begin(), registrations_.end(),
                                 [packed](const ExceptionRegistration& existing) {
                                   return existing.packedAddress.value >= packed;
                                 });
    registrations_.insert(at, entry);
  } else if (on == 0) {
    const auto at = std::find_if(
        registrations_.begin(), registrations_.end(), [&](const ExceptionRegistration& existing) {
          return existing.packedAddress.value == packed && existing.addressKind == kind &&
                 existing.tagByte == tag_byte && existing.tagWord == tag_word &&
                 existing.modeKind == mode_kind;
        });
    if (at != registrations_.end()) registrations_.erase(at);
  }
  return S_OK;
}

void CDataBlock::NotifyAllRegistrations() {
  std::lock_guard<std::mutex> lock(lock_);
  notify_all_locked();
}

void CDataBlock::notify_all_locked() {
  CCommonMemory* memory = driver_.CommonMemory();
  if (!created_ || memory == nullptr) return;
  for (const ExceptionRegistration& registration : registrations_) {
    ExceptionRecord record{};
    record.tagByte = registration.tagByte;
    record.tagWord = registration.tagWord;
    memory->AddException(&record);
  }
}

std::vector<ExceptionRegistration> CDataBlock::Registrations() const {
  std::lock_guard<std::mutex> lock(lock_);
  return registrations_;
}

std::array<uint8_t, kMaxRegisterBytesInUse> CDataBlock::RegisterCopy() const {
  std::lock_guard<std::mutex> lock(lock_);
  return register_copy_;
}
