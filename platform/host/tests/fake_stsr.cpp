// A stand-in for the NIO library with the exports qlx-host binds: it answers fixed values and
// records every call as a line, which qlx_fake_stsr_calls() hands out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/com/bstr.h"
#include "platform/host/nio_host_api.h"

using namespace qlx::host;

namespace {

// Guards `calls`, which every fake export appends to.
std::mutex calls_mutex;
std::string calls;

void record(const std::string& line) {
  const std::lock_guard lock(calls_mutex);
  calls += line + "\n";
}

// The length is bounded by the field's size, so a text that fills it without a terminator is not
// read past its end.
std::string text_of(const NioAddressRecord* r) {
  return std::string(r->text->addressText, strnlen(r->text->addressText, kNioAddressTextSize));
}

// %g leaves out trailing zeros, so the log shows 100 and 12.5 rather than 100.000000 and
// 12.500000.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Hands out the lines recorded since the last call and empties the log, so a test sees just the
// calls of its own step. The pointer refers to a static copy and holds only until the next call.
FAKE_EXPORT const char* qlx_fake_stsr_calls() {
  static std::string copy;
  const std::lock_guard lock(calls_mutex);
  copy = calls;
  calls.clear();
  return copy.c_str();
}

// A text containing "BAD" is answered with 514 and leaves the address record as it was; other
// texts are stored upper-cased with handle 7.
FAKE_EXPORT void nio_paddr(NioStatusRecord* status, NioAddressRecord* rec,
                           const NioModeRecord* mode, const char* text) {
  record("nio_paddr mode=" + std::to_string(mode->kind) + " text=" + text);
  if (std::strstr(text, "BAD") != nullptr) {
    status->status = 514;
    return;
  }
  // Cut to 127 characters, because the copy below adds the terminator and the field holds 128
  // bytes.
  std::string canonical(text, std::min(std::strlen(text), kNioAddressTextSize - 1));
  // The step through unsigned char matters: toupper is undefined for negative values other than
  // EOF, which a plain char above 127 may be.
  for (char& c : canonical) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::memcpy(rec->text->addressText, canonical.c_str(), canonical.size() + 1);
  // A leading '!' gives kind 1, so tests can tell the two address kinds apart.
  rec->text->addressKind = text[0] == '!' ? 1 : 0;
  rec->driver->blockHandle = 7;
  status->status = 0;
}

// The "D:" prefix shows that the text came from this call and not from the record that nio_paddr
// filled. `length` counts the terminator and must be at least 1, since one is subtracted from it
// before the copy.
FAKE_EXPORT void nio_daddr(NioStatusRecord* status, NioAddressRecord* rec, const NioModeRecord*,
                           char* buffer, int16_t length) {
  record("nio_daddr length=" + std::to_string(length));
  const std::string text = "D:" + text_of(rec);
  const size_t n = std::min(text.size(), static_cast<size_t>(length) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  status->status = 0;
}

// Knows two options. "Float" gives type 4 (VT_R4); "SInt" gives type 2 (VT_I2) with the signed bit
// 31 set. Another text yields 515 and keeps the earlier option word.
FAKE_EXPORT void nio_popt(NioStatusRecord* status, NioAddressRecord* rec, const void*,
                          const char* text) {
  record(std::string("nio_popt text=") + text);
  const std::string option = text;
  status->status = 0;
  if (option == "Float") {
    rec->driver->optionWord = 4;
  } else if (option == "SInt") {
    rec->driver->optionWord = 0x80000002u;
  } else {
    status->status = 515;
  }
}

FAKE_EXPORT void nio_psig(NioStatusRecord* status, NioAddressRecord* rec, const void*,
                          const char* text) {
  record(std::string("nio_psig text=") + text);
  status->status = std::strcmp(text, "nope") == 0 ? 516 : 0;
  // The text's length serves as the type, so "Lin" gives 3; a refused text resets it to 0.
  rec->driver->sigCondType = status->status == 0 ? static_cast<int16_t>(std::strlen(text)) : 0;
}

// The kind of point in `mode` alone picks the type of the answer; `type` and `length` are
// recorded, and `length` also cuts the text.
FAKE_EXPORT void nio_readEx(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                            FILETIME* time, uint16_t* quality, uint32_t length, VARIANT* value,
                            int16_t type) {
  record("nio_readEx text=" + text_of(rec) + " kind=" + std::to_string(mode->kind) +
         " low=" + number(mode->low) + " span=" + number(mode->span) +
         " length=" + std::to_string(length) + " type=" + std::to_string(type));
  *status = {0, 0};
  *quality = 0xC0;
  // The low half comes first in FILETIME, so the joined value is 0x0123456789ABCDEF, printed by
  // the host as 81985529216486895.
  if (time != nullptr) *time = {0x89ABCDEF, 0x01234567};
  if (mode->kind == kNioModeAnalog) {
    value->vt = VT_R4;
    value->fltVal = 12.5F;
  } else if (mode->kind == kNioModeDigital) {
    value->vt = VT_BOOL;
    value->boolVal = 1;
  } else {
    value->vt = VT_BSTR;
    // The text holds a quote so that tests see how the host escapes it. A length of 3 leaves TEX.
    value->bstrVal = qlx::com::to_bstr(std::string("TEXT\"1").substr(0, length));
    // Text is the one kind that reports a last known value, together with a different quality, so
    // both outcomes of a read are covered.
    status->lastKnown = 1;
    *quality = 0x14;
  }
}

// On input the high byte of `typeSize` is the text length: 0x0100 allows one character, so the
// answer is "A". The storage needs one byte more for the terminator.
FAKE_EXPORT void nio_read(NioStatusRecord* status, NioAddressRecord*, NioModeRecord* mode,
                          NioValueRecord* value) {
  record("nio_read kind=" + std::to_string(mode->kind) +
         " length=" + std::to_string(value->typeSize >> 8));
  status->status = 0;
  value->hostError = 0;
  if (mode->kind == kNioModeText) {
    const size_t n = std::min<size_t>(2, value->typeSize >> 8);
    std::memcpy(value->storage, "AB", n);
    static_cast<char*>(value->storage)[n] = 0;
    value->typeSize = 0;
  } else {
    const float f = 2.5F;
    std::memcpy(value->storage, &f, sizeof f);
    // The high byte 4 is the size of the float just stored. The host error goes out with status 0,
    // which shows that the two are reported separately.
    value->typeSize = 0x0403;
    value->hostError = 4293;
  }
}

FAKE_EXPORT void nio_sendEx(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord*,
                            uint16_t* quality, const void*, VARIANT* value, int16_t type) {
  // Strings and doubles are shown by value; another type appears as "?" in the log.
  std::string shown = value->vt == VT_BSTR ? qlx::com::to_utf8(value->bstrVal)
                      : value->vt == VT_R8 ? number(value->dblVal)
                                           : "?";
  record("nio_sendEx text=" + text_of(rec) + " vt=" + std::to_string(value->vt) +
         " value=" + shown + " type=" + std::to_string(type));
  // Strings are accepted only for addresses that start with 'T': A:R:1 gets 510 and T:R:1 gets 0.
  // The quality bits are added in both cases, and bits the caller passed in stay set.
  status->status = value->vt == VT_BSTR && rec->text->addressText[0] != 'T' ? 510 : 0;
  *quality |= 0xC0;
}

FAKE_EXPORT int32_t nio_on(NioStatusRecord* status, NioAddressRecord*, const NioModeRecord*,
                           const ExceptionEntry* reference, int16_t deadband) {
  record("nio_on tag=" + std::to_string(reference->tagByte) + ":" +
         std::to_string(reference->tagWord) + " deadband=" + std::to_string(deadband));
  // Status and answer differ, so a test notices if the host prints one for the other.
  status->status = 520;
  return 1;
}

FAKE_EXPORT int32_t nio_off(NioStatusRecord* status, NioAddressRecord*, const NioModeRecord*,
                            const ExceptionEntry* reference) {
  record("nio_off tag=" + std::to_string(reference->tagByte) + ":" +
         std::to_string(reference->tagWord));
  status->status = 0;
  return 0;
}

// Fills at most three entries, 1:10, 2:20 and 3:30, and fewer when `max` is smaller. A `max` of 0
// or below leaves the array untouched and answers 0.
FAKE_EXPORT int32_t nio_fetch(const void*, const void*, ExceptionEntry* entries, int16_t max,
                              int16_t* count) {
  record("nio_fetch max=" + std::to_string(max));
  *count = 0;
  for (int16_t i = 0; i < std::min<int16_t>(max, 3); ++i) {
    entries[i] = ExceptionEntry{static_cast<uint8_t>(i + 1), 0, static_cast<uint16_t>(10 * i + 10)};
    ++*count;
  }
  return *count > 0 ? 1 : 0;
}

FAKE_EXPORT void nio_read_stats(NioStatusRecord* status, const void*, const void*, const void*,
                                NioStatsRecord* stats) {
  record("nio_read_stats");
  std::memset(stats, 0, sizeof *stats);
  // The counters get 1 to 6, all different, so a wrong order shows up in the printed line.
  for (uint16_t i = 0; i < 6; ++i) stats->counters[i] = static_cast<uint16_t>(i + 1);
  status->status = 0;
}

FAKE_EXPORT void nio_reset_stats(NioStatusRecord* status) {
  record("nio_reset_stats");
  status->status = 0;
}

FAKE_EXPORT void nio_CleanUp(NioStatusRecord* status) {
  record("nio_CleanUp");
  if (status != nullptr) status->status = 0;
}

// Exports are looked up by name and cast, so a fake with a wrong signature would still load. These
// checks turn such a mismatch into a compile error.
static_assert(std::is_same_v<decltype(&nio_paddr), NioPaddrFunction>);
static_assert(std::is_same_v<decltype(&nio_daddr), NioDaddrFunction>);
static_assert(std::is_same_v<decltype(&nio_popt), NioPoptFunction>);
static_assert(std::is_same_v<decltype(&nio_psig), NioPsigFunction>);
static_assert(std::is_same_v<decltype(&nio_readEx), NioReadExFunction>);
static_assert(std::is_same_v<decltype(&nio_read), NioReadFunction>);
static_assert(std::is_same_v<decltype(&nio_sendEx), NioSendExFunction>);
static_assert(std::is_same_v<decltype(&nio_on), NioOnFunction>);
static_assert(std::is_same_v<decltype(&nio_off), NioOffFunction>);
static_assert(std::is_same_v<decltype(&nio_fetch), NioFetchFunction>);
static_assert(std::is_same_v<decltype(&nio_read_stats), NioReadStatsFunction>);
static_assert(std::is_same_v<decltype(&nio_reset_stats), NioResetStatsFunction>);
static_assert(std::is_same_v<decltype(&nio_CleanUp), NioCleanUpFunction>);
