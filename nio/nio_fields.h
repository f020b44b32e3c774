#pragma once
// Tables and helpers of the address, option and signal-conditioning fields.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "nio/nio_records.h"

namespace qlx::nio {

struct HardwareOption {
  char name[20];
  uint16_t type;  // VARIANT type
};
inline constexpr size_t kHardwareOptionCount = 7;
const std::array<HardwareOption, kHardwareOptionCount>& HardwareOptionTable();

// Copies the names one after another, each with its terminator, into `buffer` (*size bytes on
// entry) and sets *count and *size (the bytes of all names). A name that does not fit answers
// `too_small` and stops the copying; the counting goes on, unless `stop_at_first` and it was
// the first name (then nothing more is done). Without a buffer only count and size are set.
uint16_t EnumerateNames(std::span<const std::string> names, int32_t* count, int32_t* size,
                        char* buffer, uint16_t too_small, bool stop_at_first);

// Resolves the record's stored address text again through the shared connection (as nio_paddr
// does); the status code (0, 510 or 514).
uint16_t ResolveAgain(NioAddressRecord* rec, int16_t mode_word);

}  // namespace qlx::nio
