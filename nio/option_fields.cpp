// Hardware options: the option word of the address record and the list the host offers.
#include <strings.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "nio/nio_call.h"
#include "nio/nio_fields.h"
#include "nio/qlx_stsr_exports.h"

namespace qlx::nio {

// The order of the rows matters: nio_dopt finds a signed option by looking one row past the
// unsigned option of the same type, so SInt must stay right after UInt and SLong right after Long.
// Type 0 stands for no option.
const std::array<HardwareOption, kHardwareOptionCount>& HardwareOptionTable() {
  static const std::array<HardwareOption, kHardwareOptionCount> table = {{
      {"None", 0},
      {"Float", VT_R4},
      {"UInt", VT_I2},
      {"SInt", VT_I2},
      {"Long", VT_I4},
      {"SLong", VT_I4},
      {"Bool", VT_BOOL},
  }};
  return table;
}

// Packs the names back to back, each with its terminator, and keeps adding up lengths after
// copying has ended, so count and size report the whole list even when the buffer is too small. A
// null buffer therefore works as a pure size query.
uint16_t EnumerateNames(std::span<const std::string> names, int32_t* count, int32_t* size,
                        char* buffer, uint16_t too_small, bool stop_at_first) {
  uint16_t status = kNioOk;
  // The size argument is the capacity on entry and the needed length on return, so it is read here
  // before being overwritten below. A buffer without a size counts as capacity 0.
  const int64_t capacity = (buffer != nullptr && size != nullptr) ? *size : 0;
  int64_t used = 0;
  bool copying = buffer != nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    const int64_t bytes = static_cast<int64_t>(names[i].size()) + 1;
    if (copying) {
      // With the hardware options and 8 bytes, "None" takes 5, "Float" would reach 11, so copying
      // ends there; size still returns 37. Clearing the flag keeps a later, shorter name from
      // filling the gap.
      if (used + bytes > capacity) {
        status = too_small;
        copying = false;
        // This early return leaves count and size as the caller passed them.
        if (i == 0 && stop_at_first) return status;
      } else {
        std::memcpy(buffer + used, names[i].c_str(), static_cast<size_t>(bytes));
      }
    }
    used += bytes;
  }
  if (count != nullptr) *count = static_cast<int32_t>(names.size());
  if (size != nullptr) *size = static_cast<int32_t>(used);
  return status;
}

}  // namespace qlx::nio

using qlx::nio::BeginCall;
using qlx::nio::SetStatus;

extern "C" {

void nio_popt(NioStatusRecord* status, NioAddressRecord* rec, const void*, const char* text) {
  if (!BeginCall(status)) return;
  NioDriverPart* driver = qlx::nio::DriverPart(rec);
  if (driver == nullptr) return SetStatus(status, kNioOptionError);
  uint16_t type = 0;
  bool is_signed = false;
  // Null or empty text skips the lookup and clears the option, just as "None" does.
  if (text != nullptr && text[0] != '\0') {
    const qlx::nio::HardwareOption* found = nullptr;
    for (const auto& option : qlx::nio::HardwareOptionTable()) {
      if (strcasecmp(option.name, text) == 0) {
        found = &option;
        break;
      }
    }
    if (found == nullptr) return SetStatus(status, kNioOptionError);
    type = found->type;
    is_signed = strcasecmp(found->name, "SInt") == 0 || strcasecmp(found->name, "SLong") == 0;
  }
  uint32_t word = driver->optionWord;
  // Type and sign are both cleared first so that no old sign survives; bits 16-30 are kept. "SInt"
  // gives 0x80000002 in the replaced bits.
  word = (word & ~(kNioOptionTypeMask | kNioOptionSigned)) | type;
  if (is_signed) word |= kNioOptionSigned;
  driver->optionWord = word;
}

void nio_dopt(NioStatusRecord* status, NioAddressRecord* rec, const void*, char* buffer,
              int32_t length) {
  if (!BeginCall(status)) return;
  const NioDriverPart* driver = qlx::nio::DriverPart(rec);
  if (driver == nullptr) return SetStatus(status, kNioOptionError);
  const uint32_t word = driver->optionWord;
  const uint16_t type = word & kNioOptionTypeMask;
  if (type == 0) return qlx::nio::CopyToHost(buffer, length, "");
  const auto& table = qlx::nio::HardwareOptionTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].type != type) continue;
    // The signed option follows its unsigned one with the same type.
    size_t chosen = i;
    // For 0x80000003 the scan stops at Long and the next row has the same type, so SLong is
    // chosen. A sign bit on Float changes nothing, as the next row's type differs.
    if ((word & kNioOptionSigned) != 0 && i + 1 < table.size() && table[i + 1].type == type) {
      chosen = i + 1;
    }
    return qlx::nio::CopyToHost(buffer, length, table[chosen].name);
  }
  // A type outside the table still gives the host an empty text along with the error.
  qlx::nio::CopyToHost(buffer, length, "");
  SetStatus(status, kNioOptionError);
}

void nio_EnumOptions(NioStatusRecord* status, int32_t* count, int32_t* size, char* buffer) {
  if (!BeginCall(status)) return;
  std::vector<std::string> names;
  for (const auto& option : qlx::nio::HardwareOptionTable()) names.emplace_back(option.name);
  SetStatus(status, qlx::nio::EnumerateNames(names, count, size, buffer, kNioOptionError, false));
}

void nio_OptionsSize(NioStatusRecord* status, int32_t* size) {
  int32_t count = 0;
  nio_EnumOptions(status, &count, size, nullptr);
}

}  // extern "C"
