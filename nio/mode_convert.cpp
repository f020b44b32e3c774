// The two mode-record converters: the host's short mode record to the extended one and back.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "nio/qlx_stsr_exports.h"

namespace {

// Translates between a byte-packed short mode record and the extended form, going by the kind
// byte: 1 and 3 carry a scaled range, 2 carries digital values, and other kinds pass on just kind
// and mode2. The optional extra block holds details beyond the short record, and where it is given
// it is used in place of the short record's own. Each converter works on local copies and writes
// its outputs at the end, so a null argument changes nothing.
constexpr int32_t kNullArgument = 100;
constexpr int32_t kLowClamped = 1707;
// A little under the largest single, about 3.4028235e38, so the final cast in to_single cannot
// overflow.
constexpr double kFloatMax = 3.402823e38;
constexpr double kFloatMin = 1.17549e-38;
constexpr uint8_t kLargestByte18 = 6;

bool is_scaled(uint8_t kind) {
  return kind == 1 || kind == 3;
}

// The bytes of the host's short record: 18 for a digital mode, else 16.
size_t short_size(uint8_t kind) {
  // Reads and writes of the host's record use this length, so the two bytes after a 16-byte record
  // are left alone.
  return kind == 2 ? sizeof(NioModeRecord) : offsetof(NioModeRecord, scaled.unused);
}

// A double as a single: clamped to the single's range, and 0 below its smallest normal value.
float to_single(double value, bool* clamped) {
  *clamped = false;
  // Tested first because comparisons with NaN are false and would let it reach the last cast.
  // Neither this zero nor the one for tiny values counts as clamped.
  if (std::isnan(value)) return 0.0f;
  if (std::fabs(value) < kFloatMin) return 0.0f;
  if (value > kFloatMax) {
    *clamped = true;
    return static_cast<float>(kFloatMax);
  }
  if (value < -kFloatMax) {
    *clamped = true;
    return static_cast<float>(-kFloatMax);
  }
  return static_cast<float>(value);
}

// The short form carries 24 bits of each digital value: three bytes and a zero byte.
uint32_t three_bytes(uint32_t value) {
  return value & 0x00FFFFFFu;
}

}  // namespace

extern "C" {

int32_t ModeToExtendedMode(const char* mode, const void* extra, NioModeRecordEx* out) {
  if (mode == nullptr || out == nullptr) return kNullArgument;
  NioModeRecord in;
  std::memset(&in, 0, sizeof in);
  // The kind byte decides how many bytes the record has, so it is fetched alone first.
  std::memcpy(&in, mode, 1);
  std::memcpy(&in, mode, short_size(in.kind));
  NioModeRecordEx ex;
  std::memset(&ex, 0, sizeof ex);
  ex.kind = in.kind;
  ex.mode2 = in.mode2;
  NioModeExtra more;
  if (extra != nullptr) std::memcpy(&more, extra, sizeof more);
  if (is_scaled(in.kind)) {
    ex.scaled.span = in.scaled.span;
    ex.scaled.low = in.scaled.low;
    ex.scaled.byte18 = in.scaled.byte10;
    if (extra != nullptr) {
      std::memcpy(ex.scaled.bytes19, more.scaled.bytes, sizeof more.scaled.bytes);
      ex.scaled.word51 = more.scaled.word;
    } else {
      std::memcpy(ex.scaled.bytes19, in.scaled.bytes11, sizeof in.scaled.bytes11);
      ex.scaled.bytes19[4] = in.scaled.byte15;
    }
  } else if (in.kind == 2) {
    if (extra != nullptr) {
      std::memcpy(ex.digital.values2, more.digital.values, sizeof more.digital.values);
      ex.digital.byte18 = more.digital.byte16;
      std::memcpy(ex.digital.values19, more.digital.values17, sizeof more.digital.values17);
      ex.digital.byte35 = more.digital.byte33;
    } else {
      ex.digital.values2[0] = static_cast<uint32_t>(in.digital.value2);
      ex.digital.values2[1] = static_cast<uint32_t>(in.digital.value6);
      ex.digital.values19[0] = in.digital.value10;
      ex.digital.values19[1] = in.digital.value14;
    }
  }
  std::memcpy(out, &ex, sizeof ex);
  return 0;
}

int32_t ExtendedModeToMode(const NioModeRecordEx* ex_in, char* mode, void* extra) {
  if (ex_in == nullptr || mode == nullptr) return kNullArgument;
  NioModeRecordEx ex;
  std::memcpy(&ex, ex_in, sizeof ex);
  NioModeRecord out;
  std::memset(&out, 0, sizeof out);
  // Starts from the host's present contents, so fields not set below keep their bytes. The mode
  // buffer must therefore be readable, and 18 bytes long when ex.kind is 2.
  std::memcpy(&out, mode, short_size(ex.kind));
  out.kind = ex.kind;
  out.mode2 = ex.mode2;
  NioModeExtra more;
  if (extra != nullptr) std::memcpy(&more, extra, sizeof more);
  int32_t answer = 0;
  if (is_scaled(ex.kind)) {
    bool clamped = false;
    // to_single clears the flag on each call: a span of 1e39 with low 0 is limited yet answers 0,
    // while a low of 1e39 answers 1707.
    out.scaled.span = to_single(ex.scaled.span, &clamped);
    out.scaled.low = to_single(ex.scaled.low, &clamped);
    if (clamped) answer = kLowClamped;  // the low value's clamping decides
    out.scaled.byte10 = ex.scaled.byte18 > kLargestByte18 ? kLargestByte18 : ex.scaled.byte18;
    if (extra != nullptr) {
      std::memcpy(more.scaled.bytes, ex.scaled.bytes19, sizeof more.scaled.bytes);
      more.scaled.word = ex.scaled.word51;
    } else {
      std::memcpy(out.scaled.bytes11, ex.scaled.bytes19, sizeof out.scaled.bytes11);
      out.scaled.byte15 = ex.scaled.bytes19[4];
    }
  } else if (ex.kind == 2) {
    if (extra != nullptr) {
      std::memcpy(more.digital.values, ex.digital.values2, sizeof more.digital.values);
      more.digital.byte16 = ex.digital.byte18;
      std::memcpy(more.digital.values17, ex.digital.values19, sizeof more.digital.values17);
      more.digital.byte33 = ex.digital.byte35;
    } else {
      // Two values of each list fit here, without their top byte: 0x12345678 becomes 0x345678.
      out.digital.value2 = static_cast<int32_t>(three_bytes(ex.digital.values2[0]));
      out.digital.value6 = static_cast<int32_t>(three_bytes(ex.digital.values2[1]));
      out.digital.value10 = three_bytes(ex.digital.values19[0]);
      out.digital.value14 = three_bytes(ex.digital.values19[1]);
    }
  }
  // Also reached with answer 1707, so the host gets the limited values along with the code.
  std::memcpy(mode, &out, short_size(ex.kind));
  if (extra != nullptr) std::memcpy(extra, &more, sizeof more);
  return answer;
}

}  // extern "C"
