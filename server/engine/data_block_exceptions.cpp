// The data block's exception registrations and their reports.
#include <algorithm>

#include "platform/memory30/common_memory.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"

namespace {

// The tag byte that no registration may use.
constexpr uint8_t kRefusedTagByte = 26;

}  // namespace

// Adds a registration when on is 1 and removes one when it is 0; another value changes nothing and
// still returns S_OK. The refused tag byte is turned away before the lock is taken.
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
    // Keeps the list in ascending order of packed address. A duplicate goes in front of its
    // equals: with 10, 20, 20 stored, a new 20 is inserted at index 1.
    const auto at = std::find_if(registrations_.begin(), registrations_.end(),
                                 [packed](const ExceptionRegistration& existing) {
                                   return existing.packedAddress.value >= packed;
                                 });
    registrations_.insert(at, entry);
  } else if (on == 0) {
    // The dead band is not part of the match. One entry is erased per call, so a point registered
    // twice needs two removals; finding none is no error.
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

// The caller holds lock_, which is not recursive. Reports the registrations whether or not their
// data changed.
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

// Returns a copy, so the caller can walk it without holding lock_.
std::vector<ExceptionRegistration> CDataBlock::Registrations() const {
  std::lock_guard<std::mutex> lock(lock_);
  return registrations_;
}

std::array<uint8_t, kMaxRegisterBytesInUse> CDataBlock::RegisterCopy() const {
  std::lock_guard<std::mutex> lock(lock_);
  return register_copy_;
}
