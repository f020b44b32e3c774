// A conditioning library of the tests' own, named by a site's SignalDll setting in place of ours.
// InputSigCond32 counts its calls and answers, for every type, a marker value with a quality that
// is not good, so a caller can tell its result from the raw value; the other seven exports answer
// as a library with one entry ("Marker", type 0) would.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "sigcond/sig_cond.h"

namespace {

constexpr float kMarkerValue = 1234.5f;
constexpr uint16_t kMarkerQuality = 0x54;
constexpr const char* kEntryName = "Marker";
constexpr const char* kEntryDescription = "Test stand-in";

std::atomic<uint32_t> input32_calls{0};

uint32_t copy_text(const char* text, char* buffer, uint32_t* length) {
  const auto size = static_cast<uint32_t>(std::strlen(text) + 1);
  if (buffer == nullptr || length == nullptr || *length < size) {
    return qlx::sigcond::kSigCondBufferTooSmall;
  }
  std::memcpy(buffer, text, size);
  *length = size;
  return qlx::sigcond::kSigCondOk;
}

uint32_t entry(char* name, uint32_t* nameLen, char* desc, uint32_t* descLen) {
  const uint32_t result = copy_text(kEntryName, name, nameLen);
  return result != qlx::sigcond::kSigCondOk ? result : copy_text(kEntryDescription, desc, descLen);
}

}  // namespace

extern "C" {

uint32_t GetFirstSigCond(char* name, uint32_t* nameLen, char* desc, uint32_t* descLen) {
  return entry(name, nameLen, desc, descLen);
}

uint32_t GetNextSigCond(char*, uint32_t*, char*, uint32_t*) {
  return qlx::sigcond::kSigCondNoSuchEntry;
}

uint32_t ParseSigCond(const char* text, uint32_t* type) {
  if (text == nullptr || type == nullptr || std::strcmp(text, kEntryName) != 0) {
    return qlx::sigcond::kSigCondNameNotFound;
  }
  *type = 0;
  return qlx::sigcond::kSigCondOk;
}

uint32_t DisplaySigCond(uint32_t type, char* name, uint32_t* nameLen, char* desc,
                        uint32_t* descLen) {
  if (type != 0) return qlx::sigcond::kSigCondNoSuchEntry;
  return entry(name, nameLen, desc, descLen);
}

void InputSigCond32(uint32_t, float, float, int32_t, float* value, int32_t, uint16_t* quality) {
  input32_calls.fetch_add(1, std::memory_order_relaxed);
  if (value != nullptr) *value = kMarkerValue;
  if (quality != nullptr) *quality = kMarkerQuality;
}

void OutputSigCond32(uint32_t, float, float, float, int32_t*, int32_t, uint16_t* quality) {
  if (quality != nullptr) *quality = 0;
}

void InputSigCond64(uint32_t, double, double, long long, double*, int32_t, uint16_t* quality) {
  if (quality != nullptr) *quality = 0;
}

void OutputSigCond64(uint32_t, double, double, double, long long*, int32_t, uint16_t* quality) {
  if (quality != nullptr) *quality = 0;
}

// The number of InputSigCond32 calls so far.
QLX_SIGCOND_EXPORT uint32_t StandInInputSigCond32Calls() {
  return input32_calls.load(std::memory_order_relaxed);
}
}
