#pragma once
// The NIO exports as the SCADA host calls them, and the host's records they read and write.
// The records without pointers are byte-exact (packed); the address and value records carry
// natural 64-bit pointers in their original field order. Multi-byte fields are little-endian.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/com/variant.h"
#include "platform/memory30/common_memory_records.h"
#include "platform/os/time_types.h"

namespace qlx::host {

// The status record: word 0 the NIO status, word 1 set to 1 when a read returned a last known
// value.
struct NioStatusRecord {
  uint16_t status;
  uint16_t lastKnown;
};
static_assert(sizeof(NioStatusRecord) == 4);

// Size of the host's address-text field, terminator included.
inline constexpr size_t kNioAddressTextSize = 128;

#pragma pack(push, 1)

struct NioDriverPart {
  uint32_t blockHandle;
  uint32_t packedAddress;
  int16_t offset;
  uint32_t optionWord;  // low 16 bits the option's VARIANT type, bit 31 signed
  int16_t sigCondType;
  uint32_t deviceHint;
};
static_assert(sizeof(NioDriverPart) == 20);
static_assert(offsetof(NioDriverPart, packedAddress) == 4);
static_assert(offsetof(NioDriverPart, offset) == 8);
static_assert(offsetof(NioDriverPart, optionWord) == 10);
static_assert(offsetof(NioDriverPart, sigCondType) == 14);
static_assert(offsetof(NioDriverPart, deviceHint) == 16);

struct NioTextPart {
  uint8_t host[32];
  uint16_t blockNumber;
  uint32_t addressKind;
  char addressText[kNioAddressTextSize];
};
static_assert(sizeof(NioTextPart) == 38 + kNioAddressTextSize);
static_assert(offsetof(NioTextPart, blockNumber) == 32);
static_assert(offsetof(NioTextPart, addressKind) == 34);
static_assert(offsetof(NioTextPart, addressText) == 38);

// Short mode record; the host fills kind and, for analog and text points, span and low.
struct NioModeRecord {
  uint8_t kind;  // 1 analog, 2 digital, 3 text
  uint8_t mode2;
  float span;  // high - low engineering value
  float low;
  uint8_t carried[8];
};
static_assert(sizeof(NioModeRecord) == 18);
static_assert(offsetof(NioModeRecord, span) == 2);
static_assert(offsetof(NioModeRecord, low) == 6);

struct NioStatsRecord {
  uint16_t reserved0;
  uint16_t counters[6];  // in the order of the statistics property names
  uint8_t reserved[26];
};
static_assert(sizeof(NioStatsRecord) == 40);
static_assert(offsetof(NioStatsRecord, counters) == 2);

#pragma pack(pop)

struct NioAddressRecord {
  uint32_t host;
  NioDriverPart* driver;
  NioTextPart* text;
};
static_assert(offsetof(NioAddressRecord, driver) == 8);
static_assert(offsetof(NioAddressRecord, text) == 16);

// Old-style value record: low byte of typeSize the value type, high byte the size (the text
// length on input).
struct NioValueRecord {
  uint16_t typeSize;
  uint16_t hostError;
  void* storage;
};
static_assert(offsetof(NioValueRecord, hostError) == 2);
static_assert(offsetof(NioValueRecord, storage) == 8);

inline constexpr uint8_t kNioModeAnalog = 1;
inline constexpr uint8_t kNioModeDigital = 2;
inline constexpr uint8_t kNioModeText = 3;

extern "C" {
// Arguments that the exports take but do not read are declared `const void*`.
using NioPaddrFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                  const NioModeRecord* mode, const char* text);
using NioDaddrFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                  const NioModeRecord* mode, char* buffer, int16_t length);
using NioPoptFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                 const void* unused, const char* text);
using NioPsigFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                 const void* unused, const char* text);
using NioReadExFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                   NioModeRecord* mode, FILETIME* time, uint16_t* quality,
                                   uint32_t length, VARIANT* value, int16_t type);
using NioReadFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                 NioModeRecord* mode, NioValueRecord* value);
using NioSendExFunction = void (*)(NioStatusRecord* status, NioAddressRecord* record,
                                   NioModeRecord* mode, uint16_t* quality, const void* unused,
                                   VARIANT* value, int16_t type);
using NioOnFunction = int32_t (*)(NioStatusRecord* status, NioAddressRecord* record,
                                  const NioModeRecord* mode, const ExceptionEntry* reference,
                                  int16_t deadband);
using NioOffFunction = int32_t (*)(NioStatusRecord* status, NioAddressRecord* record,
                                   const NioModeRecord* mode, const ExceptionEntry* reference);
using NioFetchFunction = int32_t (*)(const void* unused1, const void* unused2,
                                     ExceptionEntry* entries, int16_t max, int16_t* count);
using NioReadStatsFunction = void (*)(NioStatusRecord* status, const void* unused1,
                                      const void* unused2, const void* unused3,
                                      NioStatsRecord* stats);
using NioResetStatsFunction = void (*)(NioStatusRecord* status);
// `status` may be null.
using NioCleanUpFunction = void (*)(NioStatusRecord* status);
}  // extern "C"

}  // namespace qlx::host
