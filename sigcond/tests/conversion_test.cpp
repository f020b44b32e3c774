// The four conversion exports over every table entry: results exact to the bit in the working
// precision, the quality word, and whether the output was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "sigcond/sig_cond.h"

namespace {

using qlx::sigcond::kRaw16Bit;
using qlx::sigcond::kRaw32Bit;
using qlx::sigcond::kRaw64Bit;
using qlx::sigcond::kRawSigned;

// The suffix is the width of the raw: 32 goes with float, 64 with double. The coverage test prints
// the enumerator's number, so In32 shows as 0 and Out32 as 1.
enum class Fn { In32, Out32, In64, Out64 };

// Input functions turn `raw` into `value`; output functions turn `value` into `raw`. The column
// that a function produces holds the expected result (ignored when nothing is written).
struct Row {
  // Identifies the row in a failure message, through operator<< below.
  const char* what;
  Fn fn;
  // Index into the rule table, 0 to 19; 20 and above must end as a configuration error.
  uint32_t type;
  // Held as a double for both widths; the 32-bit cases narrow it to float once single_exact has
  // shown that nothing is lost.
  double low;
  // The distance from low to high, not the upper end. With 0 a scaled output fails, while None,
  // MUL and DIV do not use it.
  double span;
  // Wide enough for both raws. A 32-bit row gives an unsigned count above the int32_t maximum as
  // the negative number with the same bits: 3000000000 - 4294967296 = -1294967296.
  long long raw;
  // For the 32-bit functions a fraction such as 0.1 needs the f suffix: the plain double is no
  // float value and single_exact refuses it.
  double value;
  // Unsigned because kRawSigned is bit 31, which a braced int32_t would reject as narrowing.
  uint32_t flags;
  // Rows start from 0, kCallerBits or 0xFF; the last one shows that a failure clears bits as well
  // as setting them.
  uint16_t quality_in;
  // The conversion marks good first and then the failure. From 0, a configuration error goes 0xC0,
  // & 0xFF07 = 0x00, | 0x04 = 0x04.
  uint16_t quality_out;
  // When false, the output must still hold its preset value. An In32 row's value column still
  // passes through single_exact, so it needs a number that a float holds, such as 0.
  bool written;
};

// GoogleTest finds this overload when it prints a parameter; without it a failing row would appear
// as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.what;
}

constexpr bool kWritten = true;
constexpr bool kUnwritten = false;
// On input the sign offset makes the raw count from 0: -32768 + 32768 = 0 and 32767 + 32768 =
// 65535, the full scale. A linear output takes the same offset off again.
constexpr uint32_t kS16 = kRawSigned | kRaw16Bit;
// In a 32-bit raw the offset 0x80000000 is added modulo 2^32, so kInt32Min becomes 0 and kInt32Max
// becomes 0xFFFFFFFF.
constexpr uint32_t kS32 = kRawSigned | kRaw32Bit;
// Gives a size to the 64-bit functions only; the 32-bit ones ignore kRaw64Bit and see a sign
// without a size.
constexpr uint32_t kS64 = kRawSigned | kRaw64Bit;
// Also the linear top for kS32 in single precision: 4294967295 rounds to 4294967296 as a float,
// less the offset 2147483648 leaves 2147483648, one too many, which saturates to this.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
// The 64-bit linear top gets here the same way: the count 2^64 less 2^63 is 2^63, one above the
// maximum.
constexpr long long kInt64Max = std::numeric_limits<long long>::max();
// Besides being the lower bound, this is how an unsigned count of 2^63 reads once stored as its
// bits.
constexpr long long kInt64Min = std::numeric_limits<long long>::min();
// Tested for by name in truncate_count and turned into 0, because a NaN fails each limit
// comparison and converting it to an integer is undefined.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Meets the limit test in truncate_count, becomes 2^64 and then saturates. As a float it is still
// infinity, so single_exact accepts it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// What an unwritten output still holds; a BCD output keeps these bits above its low 16.
constexpr float kValueBefore = -7777.0f;
// A nonzero pattern, so that a raw left alone differs from one set to 0.
constexpr int32_t kRaw32Before = 0x5A5A5A5A;
constexpr long long kRaw64Before = 0x5A5A5A5A5A5A5A5ALL;

// Quality words: the caller's high byte and limit bits survive every change.
constexpr uint16_t kCallerBits = 0x1203;
// 0x1203 | 0xC0, the result of a successful conversion that raised no alarm.
constexpr uint16_t kGood = 0x12C3;         // | 0xC0
// The alarm replaces the whole low byte, limit bits included: 0x1203 becomes 0x12C3, then 0x1256,
// and only the caller's 0x12 is left.
constexpr uint16_t kRangeAlarm = 0x1256;   // low byte 0x56
// 0x12C3 & 0xFF13 = 0x1203, then | 0x10 = 0x1213: the good bits go, the limit bits 3 stay.
constexpr uint16_t kSensorFail = 0x1213;   // & 0xFF13 | 0x10
// 0x12C3 & 0xFF07 = 0x1203, then | 0x04 = 0x1207, again with the limit bits 3 kept.
constexpr uint16_t kConfigError = 0x1207;  // & 0xFF07 | 0x04

using enum Fn;

// Expected numbers can be traced by hand. 12BN out of 50: 50 / 100 x 4095 + 0.5 = 2048. 12BN out
// of -10: -409.5 + 0.5 = -409, as binary outputs have no range check. 12AL in of 4096: above 4095,
// so it alarms, and 4096 / 4095 x 100 = 100.0244. Linear in of 0 with sign and both sizes: (0x8000
// + 0x80000000) / 4294967295 x 100 = 50.00076. Rounding differs between the widths: 1.005 x 100
// rounds up to 101 in single but to 100 in double.
const std::vector<Row> kRows = {
    // None
    {"none in: raw rounded to single", In32, 0, 0, 0, -123456789, -123456792.0f, 0, 0, 0xC0,
     kWritten},
    {"none in 64: raw rounded to double", In64, 0, 0, 0, (1LL << 53) + 1, 9007199254740992.0, 0,
     kCallerBits, kGood, kWritten},
    {"none out: truncates toward zero", Out32, 0, 0, 0, 2, 2.9f, 0, kCallerBits, kGood, kWritten},
    {"none out: negative truncates toward zero", Out32, 0, 0, 0, -2, -2.9f, 0, 0, 0xC0, kWritten},
    {"none out: above int saturates", Out32, 0, 0, 0, kInt32Max, 3e9f, 0, 0, 0xC0, kWritten},
    {"none out: below int saturates", Out32, 0, 0, 0, kInt32Min, -3e9f, 0, 0, 0xC0, kWritten},
    {"none out: infinity saturates", Out32, 0, 0, 0, kInt32Max, kInf, 0, 0, 0xC0, kWritten},
    {"none out: NaN gives 0", Out32, 0, 0, 0, 0, kNaN, 0, 0, 0xC0, kWritten},
    {"none out 64: exact at 2^53", Out64, 0, 0, 0, 1LL << 53, 9007199254740992.0, 0, 0, 0xC0,
     kWritten},
    {"none out 64: above long long saturates", Out64, 0, 0, 0, kInt64Max, 1e19, 0, 0, 0xC0,
     kWritten},
    {"none out 64: below long long saturates", Out64, 0, 0, 0, kInt64Min, -1e19, 0, 0, 0xC0,
     kWritten},
    // With a raw size the count saturates to that size's range, signed or unsigned.
    {"none out: unsigned 32-bit holds 3e9 as its bits", Out32, 0, 0, 0, -1294967296, 3e9f,
     kRaw32Bit, 0, 0xC0, kWritten},
    {"none out: unsigned 32-bit above saturates to all ones", Out32, 0, 0, 0, -1, 4294967296.0f,
     kRaw32Bit, 0, 0xC0, kWritten},
    {"none out: unsigned 32-bit below 0 gives 0", Out32, 0, 0, 0, 0, -1.0f, kRaw32Bit, 0, 0xC0,
     kWritten},
    {"none out: signed 32-bit above saturates", Out32, 0, 0, 0, kInt32Max, 3e9f, kS32, 0, 0xC0,
     kWritten},
    {"none out: unsigned 16-bit above saturates", Out32, 0, 0, 0, 65535, 70000.0f, kRaw16Bit, 0,
     0xC0, kWritten},
    {"none out: unsigned 16-bit below 0 gives 0", Out32, 0, 0, 0, 0, -5.0f, kRaw16Bit, 0, 0xC0,
     kWritten},
    {"none out: signed 16-bit above saturates", Out32, 0, 0, 0, 32767, 40000.0f, kS16, 0, 0xC0,
     kWritten},
    {"none out: signed 16-bit below saturates", Out32, 0, 0, 0, -32768, -40000.0f, kS16, 0, 0xC0,
     kWritten},
    {"none out: signed 16-bit keeps a negative value", Out32, 0, 0, 0, -5, -5.0f, kS16, 0, 0xC0,
     kWritten},
    {"none out 64: unsigned 32-bit top", Out64, 0, 0, 0, 4294967295LL, 4294967295.0, kRaw32Bit, 0,
     0xC0, kWritten},
    {"none out 64: unsigned 32-bit above saturates", Out64, 0, 0, 0, 4294967295LL, 4294967296.0,
     kRaw32Bit, 0, 0xC0, kWritten},
    {"none out 64: unsigned 32-bit below 0 gives 0", Out64, 0, 0, 0, 0, -1.0, kRaw32Bit, 0, 0xC0,
     kWritten},
    {"none out 64: signed 32-bit above saturates", Out64, 0, 0, 0, kInt32Max, 2147483648.0, kS32, 0,
     0xC0, kWritten},
    {"none out 64: signed 32-bit below saturates", Out64, 0, 0, 0, kInt32Min, -2147483649.0, kS32,
     0, 0xC0, kWritten},
    {"none out 64: unsigned 64-bit holds 2^63 as its bits", Out64, 0, 0, 0, kInt64Min,
     9223372036854775808.0, kRaw64Bit, 0, 0xC0, kWritten},
    {"none out: the 64-bit size is unknown to 32-bit raws", Out32, 0, 0, 0, kInt32Max, 3e9f,
     kRaw64Bit, 0, 0xC0, kWritten},

    // Binary without alarm
    {"12BN in: the mask drops bit 12", In32, 1, 0, 100, 0x1FFF, 100.0f, 0, 0, 0xC0, kWritten},
    {"12BN in: each step rounded to single", In32, 1, 0, 100, 1, 0.0244200267f, 0, 0, 0xC0,
     kWritten},
    {"15BN in: masked, with low", In32, 3, -50, 100, 0x8000 | 16383, -0.00152587891f, 0,
     kCallerBits, kGood, kWritten},
    {"13BN in: the mask drops bit 13", In32, 8, 0, 100, 0x3FFF, 100.0f, 0, 0, 0xC0, kWritten},
    {"8BN in: the mask drops bit 8", In32, 10, 0, 100, 0x1FF, 100.0f, 0, 0, 0xC0, kWritten},
    {"12BN in 64: masks the 64-bit raw", In64, 1, 0, 100, 0x100000FFFLL, 100.0, 0, 0, 0xC0,
     kWritten},
    {"12BN out: half scale", Out32, 1, 0, 100, 2048, 50.0f, 0, kCallerBits, kGood, kWritten},
    {"12BN out: each step rounded to single", Out32, 1, 0, 100, 761, 18.5714283f, 0, 0, 0xC0,
     kWritten},
    {"12BN out: no range check above", Out32, 1, 0, 100, 8190, 200.0f, 0, 0, 0xC0, kWritten},
    {"12BN out: no range check below", Out32, 1, 0, 100, -409, -10.0f, 0, 0, 0xC0, kWritten},
    {"12BN out: above int saturates", Out32, 1, 0, 100, kInt32Max, 1e30f, 0, 0, 0xC0, kWritten},
    {"12BN out: span 0 is a configuration error", Out32, 1, 0, 0, 0, 50.0f, 0, kCallerBits,
     kConfigError, kUnwritten},
    {"15BN out: with low", Out32, 3, -50, 100, 24575, 25.0f, 0, 0, 0xC0, kWritten},
    {"13BN out: full scale", Out32, 8, 0, 100, 8191, 100.0f, 0, 0, 0xC0, kWritten},
    {"8BN out: half scale", Out32, 10, 0, 10, 128, 5.0f, 0, 0, 0xC0, kWritten},
    {"12BN out 64: full scale", Out64, 1, 0, 100, 4095, 100.0, 0, 0, 0xC0, kWritten},
    {"12BN out 64: span 0 is a configuration error", Out64, 1, 0, 0, 0, 100.0, 0, kCallerBits,
     kConfigError, kUnwritten},

    // Binary with alarm
    {"12AL in: above full scale alarms, unmasked", In32, 2, 0, 100, 4096, 100.024429f, 0,
     kCallerBits, kRangeAlarm, kWritten},
    {"12AL in: full scale is no alarm", In32, 2, 0, 100, 4095, 100.0f, 0, kCallerBits, kGood,
     kWritten},
    {"12AL in: raw taken as unsigned", In32, 2, 0, 100, -1, 104883216.0f, 0, 0xFF, 0x56, kWritten},
    {"15AL in: above full scale alarms", In32, 4, 0, 100, 32768, 100.003052f, 0, 0, 0x56, kWritten},
    {"13AL in: above full scale alarms", In32, 9, 0, 100, 8192, 100.012207f, 0, 0, 0x56, kWritten},
    {"8AL in: above full scale alarms", In32, 11, 0, 10, 256, 10.039216f, 0, 0, 0x56, kWritten},
    {"12AL in 64: alarm on the whole raw, value from its low 32 bits", In64, 2, 0, 100,
     0x100000005LL, 0.1221001221001221, 0, 0, 0x56, kWritten},
    {"12AL in 64: negative raw alarms", In64, 2, 0, 100, -1, 104883206.22710623, 0, 0, 0x56,
     kWritten},
    {"12AL out: no range check, no alarm", Out32, 2, 0, 100, 8190, 200.0f, 0, 0, 0xC0, kWritten},
    {"15AL out: full scale", Out32, 4, 0, 100, 32767, 100.0f, 0, 0, 0xC0, kWritten},
    {"13AL out: span 0 is a configuration error", Out32, 9, 0, 0, 0, 1.0f, 0, 0, 0x04, kUnwritten},
    {"8AL out: full scale", Out32, 11, 0, 10, 255, 10.0f, 0, 0, 0xC0, kWritten},

    // Linear
    {"Lin in: signed 16-bit top", In32, 5, 0, 100, 32767, 100.0f, kS16, 0, 0xC0, kWritten},
    {"Lin in: signed 16-bit bottom", In32, 5, 0, 100, -32768, 0.0f, kS16, 0, 0xC0, kWritten},
    {"Lin in: signed 16-bit -1", In32, 5, 0, 100, -1, 49.9992371f, kS16, 0, 0xC0, kWritten},
    {"Lin in: unsigned 16-bit top", In32, 5, 10, 100, 65535, 110.0f, kRaw16Bit, kCallerBits, kGood,
     kWritten},
    {"Lin in: unsigned 32-bit top", In32, 5, 0, 100, -1, 100.0f, kRaw32Bit, 0, 0xC0, kWritten},
    {"Lin in: signed 32-bit bottom", In32, 5, 0, 100, kInt32Min, 0.0f, kS32, 0, 0xC0, kWritten},
    {"Lin in: every set size adds its offset", In32, 5, 0, 100, 0, 50.0007629f, kS16 | kRaw32Bit, 0,
     0xC0, kWritten},
    {"Lin in: no size is a configuration error", In32, 5, 0, 100, 5, 0, kRawSigned, kCallerBits,
     kConfigError, kUnwritten},
    {"Lin in: 64-bit size unknown to 32-bit raws", In32, 5, 0, 100, 5, 0, kRaw64Bit, 0xFF, 0x07,
     kUnwritten},
    {"Lin in 64: unsigned 64-bit top", In64, 5, 0, 100, -1, 100.0, kRaw64Bit, 0, 0xC0, kWritten},
    {"Lin in 64: signed 64-bit bottom", In64, 5, 0, 100, kInt64Min, 0.0, kS64, 0, 0xC0, kWritten},
    {"Lin in 64: signed 64-bit top", In64, 5, 0, 100, kInt64Max, 100.0, kS64, 0, 0xC0, kWritten},
    {"Lin in 64: signed 16-bit bottom", In64, 5, 0, 100, -32768, 0.0, kS16, 0, 0xC0, kWritten},
    {"Lin in 64: largest size gives the full scale", In64, 5, 0, 100, 65535,
     65535 / 4294967295.0 * 100, kRaw16Bit | kRaw32Bit, 0, 0xC0, kWritten},
    {"Lin in 64: no size is a configuration error", In64, 5, 0, 100, 5, 0, 0, 0, 0x04, kUnwritten},
    {"Lin out: signed 16-bit top", Out32, 5, 0, 100, 32767, 100.0f, kS16, 0, 0xC0, kWritten},
    {"Lin out: signed 16-bit bottom", Out32, 5, 0, 100, -32768, 0.0f, kS16, 0, 0xC0, kWritten},
    {"Lin out: signed 16-bit middle", Out32, 5, 0, 100, 0, 50.0f, kS16, kCallerBits, kGood,
     kWritten},
    {"Lin out: unsigned 16-bit top", Out32, 5, 0, 100, 65535, 100.0f, kRaw16Bit, 0, 0xC0, kWritten},
    {"Lin out: unsigned 32-bit keeps its bits", Out32, 5, 0, 100, -1073741824, 75.0f, kRaw32Bit, 0,
     0xC0, kWritten},
    {"Lin out: unsigned 32-bit top saturates to all ones", Out32, 5, 0, 100, -1, 100.0f, kRaw32Bit,
     0, 0xC0, kWritten},
    {"Lin out: signed 32-bit top saturates", Out32, 5, 0, 100, kInt32Max, 100.0f, kS32, 0, 0xC0,
     kWritten},
    {"Lin out: signed 32-bit bottom", Out32, 5, 0, 100, kInt32Min, 0.0f, kS32, 0, 0xC0, kWritten},
    {"Lin out: no size gives 0", Out32, 5, 0, 100, 0, 60.0f, 0, 0, 0xC0, kWritten},
    {"Lin out: span 0 is a configuration error", Out32, 5, 0, 0, 0, 60.0f, kRaw16Bit, kCallerBits,
     kConfigError, kUnwritten},
    {"Lin out 64: unsigned 64-bit half keeps its bits", Out64, 5, 0, 100, kInt64Min, 50.0,
     kRaw64Bit, 0, 0xC0, kWritten},
    {"Lin out 64: unsigned 64-bit top saturates to all ones", Out64, 5, 0, 100, -1, 100.0,
     kRaw64Bit, 0, 0xC0, kWritten},
    {"Lin out 64: signed 64-bit top saturates", Out64, 5, 0, 100, kInt64Max, 100.0, kS64, 0, 0xC0,
     kWritten},
    {"Lin out 64: signed 64-bit middle", Out64, 5, 0, 100, 0, 50.0, kS64, 0, 0xC0, kWritten},
    {"Lin out 64: signed 64-bit bottom", Out64, 5, 0, 100, kInt64Min, 0.0, kS64, 0, 0xC0, kWritten},
    {"Lin out 64: unsigned 32-bit top", Out64, 5, 0, 100, 4294967295LL, 100.0, kRaw32Bit, 0, 0xC0,
     kWritten},
    {"Lin out 64: signed 32-bit top", Out64, 5, 0, 100, kInt32Max, 100.0, kS32, 0, 0xC0, kWritten},
    {"Lin out 64: offset of the largest size", Out64, 5, 0, 100, kInt32Max, 100.0, kS16 | kRaw32Bit,
     0, 0xC0, kWritten},

    // Binary coded decimal
    {"3BCD in: digits", In32, 6, 0, 999, 0x123, 123.0f, 0, kCallerBits, kGood, kWritten},
    {"3BCD in: a digit above 9 fails", In32, 6, 0, 999, 0x12A, 0, 0, 0, 0x10, kUnwritten},
    {"3BCD in: failure keeps limit bits", In32, 6, 0, 999, 0xA00, 0, 0, kCallerBits, kSensorFail,
     kUnwritten},
    {"3BCD in: the fourth nibble is ignored", In32, 6, 0, 999, 0xF999, 999.0f, 0, 0, 0xC0,
     kWritten},
    {"4BCD in: four digits", In32, 7, 0, 100, 0x9999, 100.0f, 0, 0, 0xC0, kWritten},
    {"4BCD in: a fourth digit above 9 fails", In32, 7, 0, 100, 0xA000, 0, 0, 0xFF, 0x13,
     kUnwritten},
    {"3BCD in 64: upper bits ignored", In64, 6, 0, 999, 0x7000000000123LL, 123.0, 0, 0, 0xC0,
     kWritten},
    {"3BCD out: at most 999", Out32, 6, 0, 999, 0x5A5A0999, 1500.0f, 0, 0, 0xC0, kWritten},
    {"3BCD out: digits, upper bits kept", Out32, 6, 0, 999, 0x5A5A0123, 123.0f, 0, kCallerBits,
     kGood, kWritten},
    {"3BCD out: below low gives 0", Out32, 6, 0, 999, 0x5A5A0000, -5.0f, 0, 0, 0xC0, kWritten},
    {"3BCD out: span 0 is a configuration error", Out32, 6, 0, 0, 0, 1.0f, 0, 0, 0x04, kUnwritten},
    {"4BCD out: digits", Out32, 7, 0, 9999, 0x5A5A1234, 1234.0f, 0, 0, 0xC0, kWritten},
    {"4BCD out: at most 9999", Out32, 7, 0, 9999, 0x5A5A9999, 1e30f, 0, 0, 0xC0, kWritten},
    {"3BCD out 64: clamps a huge count", Out64, 6, 0, 999, 0x5A5A5A5A5A5A0999LL, 1e300, 0, 0, 0xC0,
     kWritten},
    {"4BCD out 64: digits, upper bits kept", Out64, 7, 0, 9999, 0x5A5A5A5A5A5A0042LL, 42.0, 0, 0,
     0xC0, kWritten},

    // Multiply
    {"MUL1 in: raw rounded to single first", In32, 12, 0, 0, 16777217, 167772160.0f, 0, 0, 0xC0,
     kWritten},
    {"MUL2 in", In32, 13, 5, 5, -7, -700.0f, 0, kCallerBits, kGood, kWritten},
    {"MUL3 in", In32, 14, 0, 0, 3, 3000.0f, 0, 0, 0xC0, kWritten},
    {"MUL4 in", In32, 15, 0, 0, 7, 70000.0f, 0, 0, 0xC0, kWritten},
    {"MUL4 in 64", In64, 15, 0, 0, 1000000000000000LL, 1e19, 0, 0, 0xC0, kWritten},
    {"MUL1 out: 2.5 rounds away from zero", Out32, 12, 0, 0, 3, 25.0f, 0, 0, 0xC0, kWritten},
    {"MUL1 out: -2.5 rounds away from zero", Out32, 12, 0, 0, -3, -25.0f, 0, 0, 0xC0, kWritten},
    {"MUL2 out: span 0 is no error", Out32, 13, 0, 0, 3, 250.0f, 0, kCallerBits, kGood, kWritten},
    {"MUL3 out", Out32, 14, 0, 0, -1, -1499.0f, 0, 0, 0xC0, kWritten},
    {"MUL4 out: -1.5 rounds away from zero", Out32, 15, 0, 0, -2, -15000.0f, 0, 0, 0xC0, kWritten},
    {"MUL4 out 64", Out64, 15, 0, 0, 2, 15000.0, 0, 0, 0xC0, kWritten},
    {"MUL1 out: signed 16-bit saturates", Out32, 12, 0, 0, 32767, 500000.0f, kS16, 0, 0xC0,
     kWritten},

    // Divide
    {"DIV1 in", In32, 16, 0, 0, 1, 0.100000001f, 0, 0, 0xC0, kWritten},
    {"DIV2 in", In32, 17, 0, 0, -250, -2.5f, 0, 0, 0xC0, kWritten},
    {"DIV3 in", In32, 18, 0, 0, 1, 0.00100000005f, 0, 0, 0xC0, kWritten},
    {"DIV4 in", In32, 19, 0, 0, 12345, 1.23450005f, 0, kCallerBits, kGood, kWritten},
    {"DIV1 in 64", In64, 16, 0, 0, 1, 0.1, 0, 0, 0xC0, kWritten},
    {"DIV1 out: 2.5 rounds away from zero", Out32, 16, 0, 0, -3, -0.25f, 0, 0, 0xC0, kWritten},
    {"DIV2 out: product rounded to single first", Out32, 17, 0, 0, 101, 1.005f, 0, 0, 0xC0,
     kWritten},
    {"DIV2 out 64: product rounded to double", Out64, 17, 0, 0, 100, 1.005, 0, 0, 0xC0, kWritten},
    {"DIV3 out", Out32, 18, 0, 0, 1235, 1.2345f, 0, 0, 0xC0, kWritten},
    {"DIV4 out: above int saturates", Out32, 19, 0, 0, kInt32Max, 3e6f, 0, 0, 0xC0, kWritten},
    {"DIV1 out: unsigned 32-bit holds 3e9 as its bits", Out32, 16, 0, 0, -1294967296, 3e8f,
     kRaw32Bit, 0, 0xC0, kWritten},
    {"DIV1 out 64: unsigned 32-bit below 0 gives 0", Out64, 16, 0, 0, 0, -1.0, kRaw32Bit, 0, 0xC0,
     kWritten},

    // Outside the table
    {"type 20 in", In32, 20, 0, 100, 1, 0, 0, 0, 0x04, kUnwritten},
    {"type 20 in: limit bits kept", In32, 20, 0, 100, 1, 0, 0, kCallerBits, kConfigError,
     kUnwritten},
    {"type 20 out", Out32, 20, 0, 100, 0, 1.0f, 0, 0, 0x04, kUnwritten},
    {"type 20 in 64", In64, 20, 0, 100, 1, 0, 0, 0xFF, 0x07, kUnwritten},
    {"largest type out 64", Out64, 0xFFFFFFFF, 0, 100, 0, 1.0, 0, 0, 0x04, kUnwritten},
};

// Exists only to carry the Row parameter. The parameterized tests run under the suite name
// Table/Conversion, so the plain tests of Conversion below form a separate suite.
class Conversion : public testing::TestWithParam<Row> {};

// The table's 32-bit rows must hold numbers a single can represent, or they test nothing.
bool single_exact(double x) {
  // A round trip through float: 16777217 (2^24 + 1) comes back as 16777216 and is refused. NaN
  // needs its own test because it is unequal even to itself.
  return std::isnan(x) || static_cast<float>(x) == x;
}

// Runs one row: presets the output, calls the export that fn selects, then compares output and
// quality word. A new conversion case therefore needs only a new row.
TEST_P(Conversion, GivesExactResultAndQuality) {
  const Row& row = GetParam();
  // A copy, since the export changes the word in place and the row is const.
  uint16_t quality = row.quality_in;
  // May turn negative: kS16 is 0xC0000000 and passes as -1073741824. The exports cast it back to
  // the same bits.
  const auto flags = static_cast<int32_t>(row.flags);
  switch (row.fn) {
    case In32: {
      // An assertion that ends the test: a row whose inputs change on narrowing would check other
      // numbers than it states.
      ASSERT_TRUE(single_exact(row.low) && single_exact(row.span));
      // The raw is an input here and must survive the cast, so 0xFFFFFFFF has to be written as -1.
      ASSERT_TRUE(row.raw >= INT32_MIN && row.raw <= INT32_MAX);
      float value = kValueBefore;
      InputSigCond32(row.type, static_cast<float>(row.low), static_cast<float>(row.span),
                     static_cast<int32_t>(row.raw), &value, flags, &quality);
      // This is the expected result; without the check, the cast below would silently round a
      // badly written one.
      ASSERT_TRUE(single_exact(row.value));
      // Compares exactly. EXPECT_FLOAT_EQ would accept a few units in the last place and so hide a
      // step computed in a wider type.
      EXPECT_EQ(value, row.written ? static_cast<float>(row.value) : kValueBefore);
      break;
    }
    case Out32: {
      // The value is an input in this case, so it is checked before the call together with low and
      // span.
      ASSERT_TRUE(single_exact(row.low) && single_exact(row.span) && single_exact(row.value));
      // Also an input for BCD, which keeps the upper half: 123 gives 0x5A5A0123, and the row must
      // state that whole number.
      int32_t raw = kRaw32Before;
      OutputSigCond32(row.type, static_cast<float>(row.low), static_cast<float>(row.span),
                      static_cast<float>(row.value), &raw, flags, &quality);
      EXPECT_EQ(raw, row.written ? static_cast<int32_t>(row.raw) : kRaw32Before);
      break;
    }
    // Needs no single_exact, as the row's columns already have the types that the 64-bit functions
    // take.
    case In64: {
      // The float -7777 widens to double exactly, so the comparison with kValueBefore holds.
      double value = kValueBefore;
      InputSigCond64(row.type, row.low, row.span, row.raw, &value, flags, &quality);
      EXPECT_EQ(value, row.written ? row.value : kValueBefore);
      break;
    }
    case Out64: {
      // BCD keeps 48 bits here instead of 16: 42 gives 0x5A5A5A5A5A5A0042.
      long long raw = kRaw64Before;
      OutputSigCond64(row.type, row.low, row.span, row.value, &raw, flags, &quality);
      EXPECT_EQ(raw, row.written ? row.raw : kRaw64Before);
      break;
    }
  }
  // Checked for unwritten rows too: the exports return void, so this word is their only report of
  // a failure.
  EXPECT_EQ(quality, row.quality_out);
}

// Makes each row a test of its own, named by its index from 0, so a failing row does not stop the
// others.
INSTANTIATE_TEST_SUITE_P(Table, Conversion, testing::ValuesIn(kRows));

// Missing output or quality pointers are tolerated; what has a place still gets its result.
TEST(Conversion, MissingPointersAreSkipped) {
  // These two calls pass by returning. The second is a BCD output, which would read the raw before
  // the call; 0 is used in its place.
  InputSigCond32(1, 0.0f, 100.0f, 5, nullptr, 0, nullptr);
  OutputSigCond64(6, 0.0, 999.0, 5.0, nullptr, 0, nullptr);
  uint16_t quality = 0;
  // 4096 is above 4095, so the alarm must reach the quality word although the value has nowhere to
  // go.
  InputSigCond64(2, 0.0, 100.0, 4096, nullptr, 0, &quality);
  EXPECT_EQ(quality, 0x56);
  int32_t raw = 0;
  // Type 12 multiplies on input and so divides on output: 25 / 10 = 2.5, rounded away from zero to
  // 3. Span 0 does no harm, as this kind does not use it.
  OutputSigCond32(12, 0.0f, 0.0f, 25.0f, &raw, 0, nullptr);
  EXPECT_EQ(raw, 3);
}

// Every type code is converted both ways by the 32-bit functions somewhere above.
TEST(Conversion, TableCoversEveryEntry) {
  // The 64-bit functions are left out; they run the same templates, and their rows cover chosen
  // cases.
  for (const Fn fn : {In32, Out32}) {
    // Bounded by kSigCondCount, so a new table entry fails here until it has an In32 and an Out32
    // row.
    for (uint32_t type = 0; type < qlx::sigcond::kSigCondCount; ++type) {
      bool covered = false;
      // A row counts even if it expects no written output.
      for (const Row& row : kRows) covered = covered || (row.fn == fn && row.type == type);
      // Does not end the test, so one run lists each missing pair.
      EXPECT_TRUE(covered) << "function " << static_cast<int>(fn) << ", type " << type;
    }
  }
}

}  // namespace
