#pragma once
// The SCADA host's records that the NIO exports read and write. The records without pointers are
// byte-exact (packed); the two that carry pointers keep their field order with natural 64-bit
// pointers. All multi-byte fields are little-endian.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Status record: the first argument of most exports.
struct NioStatusRecord {
  uint16_t status;     // NioStatus
  uint16_t lastKnown;  // 1 when a read returned a last known value
};
static_assert(sizeof(NioStatusRecord) == 4);

// NioStatus values.
inline constexpr uint16_t kNioOk = 0;
inline constexpr uint16_t kNioServerFailure = 510;  // server not available or COM failure
inline constexpr uint16_t kNioAddressRefused = 514;
inline constexpr uint16_t kNioOptionError = 515;   // option unknown or option buffer too small
inline constexpr uint16_t kNioSigCondError = 516;  // conditioning error or list buffer too small
inline constexpr uint16_t kNioExceptionRegistered = 520;
inline constexpr uint16_t kNioValueDoesNotFit = 530;

// Address kinds of a resolved address.
inline constexpr uint32_t kNioAddressDataPoint = 0;
inline constexpr uint32_t kNioAddressSwitch = 1;
inline constexpr uint32_t kNioAddressPoll = 2;
inline constexpr uint32_t kNioAddressEnable = 3;
inline constexpr uint32_t kNioAddressSendBlockWrites = 4;

// Bit 31 of the option word: the option is signed.
inline constexpr uint32_t kNioOptionSigned = 0x80000000u;
inline constexpr uint32_t kNioOptionTypeMask = 0xFFFFu;

// The size of the host's address-text field, terminator included.
inline constexpr uint32_t kNioAddressTextSize = 128;

#pragma pack(push, 1)

// Driver part of the address record.
struct NioDriverPart {
  uint32_t blockHandle;    // owner value of the point's block; 0 = unresolved
  uint32_t packedAddress;  // PackedAddress
  int16_t offset;          // added to the element or, for digital register points, to the bit
  uint32_t optionWord;     // low 16 bits the option's VARIANT type, bit 31 signed
  int16_t sigCondType;     // 0 = none
  uint32_t deviceHint;     // device identifier last returned by address resolution
};
static_assert(sizeof(NioDriverPart) == 20);
static_assert(offsetof(NioDriverPart, blockHandle) == 0);
static_assert(offsetof(NioDriverPart, packedAddress) == 4);
static_assert(offsetof(NioDriverPart, offset) == 8);
static_assert(offsetof(NioDriverPart, optionWord) == 10);
static_assert(offsetof(NioDriverPart, sigCondType) == 14);
static_assert(offsetof(NioDriverPart, deviceHint) == 16);

// Text part of the address record; bytes 0-31 belong to the host.
struct NioTextPart {
  uint8_t host[32];
  uint16_t blockNumber;  // block number in the store
  uint32_t addressKind;  // kNioAddress*
  char addressText[kNioAddressTextSize];
};
static_assert(sizeof(NioTextPart) == 38 + kNioAddressTextSize);
static_assert(offsetof(NioTextPart, blockNumber) == 32);
static_assert(offsetof(NioTextPart, addressKind) == 34);
static_assert(offsetof(NioTextPart, addressText) == 38);

// Short mode record. Kinds 1 (analog) and 3 (text) use `scaled`, kind 2 (digital) `digital`.
struct NioModeRecord {
  uint8_t kind;  // ModeKind
  uint8_t mode2;
  struct Scaled {
    float span;  // high - low engineering value
    float low;
    uint8_t byte10;
    uint8_t bytes11[4];
    uint8_t byte15;
    uint8_t unused[2];
  };
  struct Digital {
    int32_t value2;
    int32_t value6;
    uint32_t value10;
    uint32_t value14;
  };
  union {
    Scaled scaled;
    Digital digital;
  };
};
static_assert(sizeof(NioModeRecord) == 18);
static_assert(offsetof(NioModeRecord, scaled) == 2);
static_assert(offsetof(NioModeRecord, scaled.low) == 6);
static_assert(offsetof(NioModeRecord, scaled.byte10) == 10);
static_assert(offsetof(NioModeRecord, scaled.byte15) == 15);
static_assert(offsetof(NioModeRecord, digital.value14) == 14);

// Extended mode record.
struct NioModeRecordEx {
  uint8_t kind;
  uint8_t mode2;
  struct Scaled {
    double span;
    double low;
    uint8_t byte18;
    uint8_t bytes19[32];
    uint16_t word51;
  };
  struct Digital {
    uint32_t values2[4];  // offsets 2, 6, 10, 14
    uint8_t byte18;
    uint32_t values19[4];  // offsets 19, 23, 27, 31
    uint8_t byte35;
    uint8_t unused[17];
  };
  union {
    Scaled scaled;
    Digital digital;
  };
};
static_assert(sizeof(NioModeRecordEx) == 53);
static_assert(offsetof(NioModeRecordEx, scaled.low) == 10);
static_assert(offsetof(NioModeRecordEx, scaled.byte18) == 18);
static_assert(offsetof(NioModeRecordEx, scaled.word51) == 51);
static_assert(offsetof(NioModeRecordEx, digital.byte18) == 18);
static_assert(offsetof(NioModeRecordEx, digital.values19) == 19);
static_assert(offsetof(NioModeRecordEx, digital.byte35) == 35);

// The 34-byte extra record of the mode converters.
struct NioModeExtra {
  struct Scaled {
    uint8_t bytes[32];
    uint16_t word;
  };
  struct Digital {
    uint32_t values[4];
    uint8_t byte16;
    uint32_t values17[4];
    uint8_t byte33;
  };
  union {
    Scaled scaled;
    Digital digital;
  };
};
static_assert(sizeof(NioModeExtra) == 34);
static_assert(offsetof(NioModeExtra, scaled.word) == 32);
static_assert(offsetof(NioModeExtra, digital.byte16) == 16);
static_assert(offsetof(NioModeExtra, digital.byte33) == 33);

// Host's statistics record: u16 counters at 2..12, all other bytes 0.
struct NioStatsRecord {
  uint16_t reserved0;
  uint16_t counters[6];  // MsgTransmit, MsgReceive, MsgRetry, MsgTimeout, MsgError, PollOverrun
  uint8_t reserved[26];
};
static_assert(sizeof(NioStatsRecord) == 40);
static_assert(offsetof(NioStatsRecord, counters) == 2);

#pragma pack(pop)

// Address record: pointers to the driver and text parts (64-bit layout, field order kept).
struct NioAddressRecord {
  uint32_t host;
  NioDriverPart* driver;
  NioTextPart* text;
};
static_assert(offsetof(NioAddressRecord, driver) < offsetof(NioAddressRecord, text));

// Old-style value record: the low byte of typeSize is the value type, the high byte its size
// (the text length on input).
struct NioValueRecord {
  uint16_t typeSize;
  uint16_t hostError;
  void* storage;
};
static_assert(offsetof(NioValueRecord, hostError) == 2);

static_assert(std::is_trivially_copyable_v<NioModeRecord> &&
              std::is_trivially_copyable_v<NioModeRecordEx> &&
              std::is_trivially_copyable_v<NioStatsRecord>);
