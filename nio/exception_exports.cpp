// Exception reports, statistics, the host's attach and detach and the exports the host requires
// that this driver does not need.
#include <algorithm>

#include "nio/nio_call.h"
#include "nio/point_access.h"
#include "nio/qlx_stsr_exports.h"
#include "platform/com/safearray.h"
#include "platform/com/variant_holder.h"
#include "platform/os/win_error.h"

namespace {

using qlx::nio::NioProcess;
using qlx::nio::SetStatus;

// Registers and cancels a point's exception reports through the server, moves queued exceptions
// from the shared store into host entries, and reads or zeroes six driver counters. nio_on and
// nio_off share Register; nio_read_stats and nio_reset_stats send the name array built at start-up
// and judge the answer with WalkItems. Exports that call the server take the shared connection
// afresh and report a failed HRESULT to server_call_failed, which drops the connection if the
// server is gone. nio_fetch works from the store alone.
constexpr uint32_t kStatisticsCount = 6;

int32_t Register(NioStatusRecord* status, NioAddressRecord* rec, const NioModeRecord* mode,
                 const ExceptionEntry* ref, int16_t on, int16_t deadband) {
  if (!qlx::nio::BeginCall(status)) return kNioServerFailure;
  if (ref == nullptr) return 0;
  qlx::nio::BlockRef block;
  uint16_t code = kNioOk;
  // The driver and text parts are used below without a null check, so this has to succeed first.
  // Each other outcome becomes the same refusal, whatever AttachBlock left in code.
  if (qlx::nio::AttachBlock(rec, qlx::nio::ModeWord(mode), &block, &code) !=
      qlx::nio::Attach::kOk) {
    SetStatus(status, kNioAddressRefused);
    return kNioAddressRefused;
  }
  NioProcess& process = NioProcess::get();
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) {
    SetStatus(status, kNioServerFailure);
    return kNioServerFailure;
  }
  const NioDriverPart* driver = qlx::nio::DriverPart(rec);
  const NioTextPart* text = qlx::nio::TextPart(rec);
  const uint8_t mode_kind = mode != nullptr ? mode->kind : 0;
  const HRESULT hr = server->RegisterException(
      on, static_cast<int32_t>(driver->blockHandle), static_cast<int32_t>(driver->packedAddress),
      static_cast<int32_t>(text->addressKind), static_cast<char>(ref->tagByte),
      static_cast<int16_t>(ref->tagWord), mode_kind, deadband);
  if (FAILED(hr)) {
    process.server_call_failed(hr, server.get());
    SetStatus(status, kNioServerFailure);
    return kNioServerFailure;
  }
  // Success has two codes: a registration answers kNioExceptionRegistered and a cancellation
  // kNioOk, both in the status and as return value.
  const uint16_t answer = on != 0 ? kNioExceptionRegistered : kNioOk;
  SetStatus(status, answer);
  return answer;
}

// A one-dimensional array of VARIANTs: the only form of the server's answer whose elements are
// read here (an element is copied by the array's own element type and one index).
bool IsVariantVector(const VARIANT& v) {
  VARTYPE vt = VT_EMPTY;
  // The order matters: parray has a meaning just for an array type, and it must be non-null before
  // its dimensions are asked for.
  return v.vt == (VT_ARRAY | VT_VARIANT) && v.parray != nullptr && SafeArrayGetDim(v.parray) == 1 &&
         SUCCEEDED(SafeArrayGetVartype(v.parray, &vt)) && vt == VT_VARIANT;
}

// The item errors of a statistics call: 0, or 510 at the first non-zero error or for arrays of
// another form. The values of the indexes before it are handed to `take`.
template <typename Take>
uint16_t WalkItems(const VARIANT& values, const VARIANT& errors, Take&& take) {
  if (!IsVariantVector(errors)) return kNioServerFailure;
  const bool with_values = (values.vt & VT_ARRAY) != 0;
  if (with_values && !IsVariantVector(values)) return kNioServerFailure;
  // Six steps at most keep the index within the names that were asked for. With arrays of four
  // elements, indexes 0 to 3 are handled and index 4 ends the walk with status 0.
  for (int32_t i = 0; i < static_cast<int32_t>(kStatisticsCount); ++i) {
    qlx::com::Variant error;
    HRESULT hr = SafeArrayGetElement(errors.parray, &i, error.put());
    if (hr == DISP_E_BADINDEX) return kNioOk;  // the normal end of the arrays
    if (FAILED(hr)) return kNioServerFailure;
    if (SUCCEEDED(error.change_type(VT_I4)) && error.ref().lVal != 0) return kNioServerFailure;
    if (!with_values) continue;
    qlx::com::Variant value;
    hr = SafeArrayGetElement(values.parray, &i, value.put());
    if (hr == DISP_E_BADINDEX) return kNioOk;
    if (FAILED(hr) || FAILED(value.change_type(VT_I4))) return kNioServerFailure;
    // The low 16 bits are kept: 70000 arrives as 4464.
    take(static_cast<uint32_t>(i), static_cast<uint16_t>(value.ref().lVal & 0xFFFF));
  }
  return kNioOk;
}

}  // namespace

extern "C" {

int32_t nio_on(NioStatusRecord* status, NioAddressRecord* rec, const NioModeRecord* mode,
               const ExceptionEntry* ref, int16_t deadband) {
  return Register(status, rec, mode, ref, 1, deadband);
}

int32_t nio_off(NioStatusRecord* status, NioAddressRecord* rec, const NioModeRecord* mode,
                const ExceptionEntry* ref) {
  return Register(status, rec, mode, ref, 0, 0);
}

int32_t nio_fetch(const void*, const void*, ExceptionEntry* entries, int16_t max, int16_t* count) {
  if (count != nullptr) *count = 0;
  NioProcess& process = NioProcess::get();
  if (!process.started() || entries == nullptr || count == nullptr || max <= 0) return 0;
  CCommonMemory* store = process.store();
  uint32_t queued = 0;
  if (store == nullptr || store->GetExceptionCount(&queued) != ERROR_SUCCESS) return 0;
  // max is above 0 here, so the cast keeps its value. With 10 queued and max 4, four are taken and
  // the rest wait for a later call.
  const uint32_t n = std::min<uint32_t>(queued, static_cast<uint32_t>(max));
  uint32_t result = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ExceptionRecord record{};
    result = store->GetExceptionHead(&record);
    if (result != ERROR_SUCCESS) break;  // only what was taken is counted
    entries[*count] = ToExceptionEntry(record);
    ++*count;
  }
  // A failed read after some entries returns its error together with their count, so the host has
  // to look at both.
  return static_cast<int32_t>(result);
}

void nio_read_stats(NioStatusRecord* status, const void*, const void*, const void*,
                    NioStatsRecord* stats) {
  if (!qlx::nio::BeginCall(status)) return;
  // Zeroed before the server is asked: on failure the host sees zeros, apart from counters taken
  // before the first item error.
  if (stats != nullptr) *stats = NioStatsRecord{};
  NioProcess& process = NioProcess::get();
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) return SetStatus(status, kNioServerFailure);
  qlx::com::Variant values;
  qlx::com::Variant errors;
  const HRESULT hr =
      server->GetPropertyData(0, *process.statistics_names(), values.put(), errors.put());
  if (FAILED(hr)) {
    process.server_call_failed(hr, server.get());
    return SetStatus(status, kNioServerFailure);
  }
  SetStatus(status, WalkItems(values.ref(), errors.ref(), [stats](uint32_t i, uint16_t v) {
              if (stats != nullptr) stats->counters[i] = v;
            }));
}

void nio_reset_stats(NioStatusRecord* status) {
  if (!qlx::nio::BeginCall(status)) return;
  NioProcess& process = NioProcess::get();
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) return SetStatus(status, kNioServerFailure);
  qlx::com::Variant errors;
  const HRESULT hr = server->SetPropertyData(0, *process.statistics_names(),
                                             *process.statistics_zeros(), errors.put());
  if (FAILED(hr)) {
    process.server_call_failed(hr, server.get());
    return SetStatus(status, kNioServerFailure);
  }
  // An empty variant lacks VT_ARRAY, so WalkItems checks the errors alone and does not call the
  // callback.
  qlx::com::Variant no_values;
  SetStatus(status, WalkItems(no_values.ref(), errors.ref(), [](uint32_t, uint16_t) {}));
}

HRESULT nio_enable_options(NioStatusRecord* status) {
  NioProcess& process = NioProcess::get();
  if (!process.started()) {
    SetStatus(status, kNioServerFailure);
    return E_FAIL;
  }
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) {
    SetStatus(status, kNioServerFailure);
    return E_FAIL;
  }
  // connect_locked sets this same property to 1 to attach the process. The outcome of the call is
  // in the returned HRESULT; the status record is written just when the library or the connection
  // is missing.
  const HRESULT hr = server->put_NioRef(kScanAlarmCallerCode);
  if (FAILED(hr)) process.server_call_failed(hr, server.get());
  return hr;
}

void nio_CleanUp(NioStatusRecord* status) {
  if (!qlx::nio::BeginCall(status)) return;
  // The connection is dropped even if the detach fails, which gives 510; with no connection held
  // this succeeds. A later call that needs the server connects again.
  if (!NioProcess::get().clean_up()) SetStatus(status, kNioServerFailure);
}

// Returns 0 even when start-up failed; the status record alone shows 510.
int32_t nio_reset(NioStatusRecord* status) {
  (void)qlx::nio::BeginCall(status);
  return 0;
}
int32_t nio_tick_enable(NioStatusRecord* status) {
  return nio_reset(status);
}
int32_t nio_tick_disable(NioStatusRecord* status) {
  return nio_reset(status);
}
void nio_getsub() {}
void nio_tick() {}
void nio_reload_dit() {}

int32_t ConvertHMXTypeToOLEType(uint32_t type, VARTYPE* vt, int32_t* isSigned) {
  // These values stand if the call below leaves them alone; either output pointer may be null.
  VARTYPE converted = VT_I2;
  bool is_signed = false;
  qlx::nio::BlockTypeToVariantType(type, &converted, &is_signed);
  if (vt != nullptr) *vt = converted;
  if (isSigned != nullptr) *isSigned = is_signed ? 1 : 0;
  return 0;
}

}  // extern "C"
