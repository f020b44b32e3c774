// The exported conversions. Missing output or quality pointers are tolerated: what has no place
// to go is not stored.
#include <cstdint>

#include "sigcond/input_conversion.h"
#include "sigcond/output_conversion.h"
#include "sigcond/sig_cond.h"

namespace {

// The conversion works on a local copy of the quality word, so it always has a word to update;
// with a null pointer the copy starts at 0 and is dropped.
template <typename Float, typename Raw>
void run_input(uint32_t type, Float low, Float span, Raw raw, Float* value, int32_t flags,
               uint16_t* quality) {
  uint16_t word = quality != nullptr ? *quality : 0;
  Float result{};
  // The conversion stands left of the null test because && stops early: swapped, a null value
  // would skip the call and its quality update.
  if (qlx::sigcond::input_value<Float, Raw>(type, low, span, raw, static_cast<uint32_t>(flags),
                                            word, result) &&
      value != nullptr) {
    *value = result;
  }
  if (quality != nullptr) *quality = word;
}

// Unlike a plain output, raw is also read: a BCD conversion keeps its bits above the low 16, so
// the caller must have set it.
template <typename Float, typename Raw>
void run_output(uint32_t type, Float low, Float span, Float value, Raw* raw, int32_t flags,
                uint16_t* quality) {
  uint16_t word = quality != nullptr ? *quality : 0;
  const auto result = qlx::sigcond::output_raw<Float, Raw>(
      type, low, span, value, raw != nullptr ? *raw : 0, static_cast<uint32_t>(flags), word);
  if (result && raw != nullptr) *raw = *result;
  if (quality != nullptr) *quality = word;
}

}  // namespace

extern "C" {

// The argument types pick the template's Float and Raw, here float with int32_t.
void InputSigCond32(uint32_t type, float low, float span, int32_t raw, float* value, int32_t flags,
                    uint16_t* quality) {
  run_input(type, low, span, raw, value, flags, quality);
}

void OutputSigCond32(uint32_t type, float low, float span, float value, int32_t* raw, int32_t flags,
                     uint16_t* quality) {
  run_output(type, low, span, value, raw, flags, quality);
}

// Deduces double with long long, which also makes kRaw64Bit count as a raw size.
void InputSigCond64(uint32_t type, double low, double span, long long raw, double* value,
                    int32_t flags, uint16_t* quality) {
  run_input(type, low, span, raw, value, flags, quality);
}

void OutputSigCond64(uint32_t type, double low, double span, double value, long long* raw,
                     int32_t flags, uint16_t* quality) {
  run_output(type, low, span, value, raw, flags, quality);
}

}  // extern "C"
