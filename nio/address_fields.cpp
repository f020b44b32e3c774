// Address fields: the point's address text resolved by the I/O server into the address record,
// and the record given back as the server's canonical text, through the shared connection.
#include <strings.h>

#include <string>

#include "nio/nio_call.h"
#include "nio/nio_fields.h"
#include "nio/qlx_stsr_exports.h"
#include "platform/com/bstr.h"
#include "platform/com/server_gone.h"
#include "platform/os/win_error.h"

namespace qlx::nio {
namespace {

// Turns address text into the numeric fields of the host's record with one server call, and turns
// those fields back into text with a second. ParseAddress makes both calls and keeps the resulting
// text in the record; ResolveAgain feeds it the text already there; nio_daddr makes the first call
// just when the record's block no longer matches the shared store. Resolve checks an answer before
// Store writes it, and Store must run before CanonicalText, which reads the fields from the
// record.
constexpr int32_t kLargestAddressKind = 4;

struct Resolved {
  int32_t hint = 0;
  int32_t packed = 0;
  int32_t kind = 0;
  int32_t handle = 0;
  int32_t number = 0;
};

// The status of a failed resolution call: 510 when the server is gone (the connection is
// dropped), else 514.
uint16_t FailedCall(HRESULT hr, IQLXDriver* server) {
  // The server pointer goes along so that a connection another thread has made meanwhile is not
  // dropped in its place. A failure from a live server leaves the connection as it is.
  NioProcess::get().server_call_failed(hr, server);
  return qlx::com::is_server_gone(hr) ? kNioServerFailure : kNioAddressRefused;
}

// SetDataAddress of `text`; the answer is checked before the record takes it. The status code.
uint16_t Resolve(IQLXDriver* server, const std::string& text, int16_t mode_word, int32_t hint,
                 Resolved* out) {
  BSTR address = qlx::com::to_bstr(text);
  if (address == nullptr) return kNioAddressRefused;
  Resolved r;
  // The hint goes in and comes back through the same pointer, so the one stored later is whatever
  // the call left here.
  r.hint = hint;
  const HRESULT hr =
      server->SetDataAddress(address, mode_word, &r.hint, &r.packed, &r.kind, &r.handle, &r.number);
  SysFreeString(address);
  if (FAILED(hr)) return FailedCall(hr, server);
  // Kind must be 0 to 4 and number 0 to 65535. Store narrows number to 16 bits, where an unchecked
  // 65536 would turn into block 0.
  if (r.kind < 0 || r.kind > kLargestAddressKind || r.number < 0 || r.number > 0xFFFF ||
      !PackedAddress{static_cast<uint32_t>(r.packed)}.IsWellFormed()) {
    return kNioAddressRefused;
  }
  *out = r;
  return kNioOk;
}

void Store(NioDriverPart* driver, NioTextPart* text_part, const Resolved& r) {
  driver->packedAddress = static_cast<uint32_t>(r.packed);
  driver->blockHandle = static_cast<uint32_t>(r.handle);
  driver->deviceHint = static_cast<uint32_t>(r.hint);
  text_part->addressKind = static_cast<uint32_t>(r.kind);
  text_part->blockNumber = static_cast<uint16_t>(r.number);
}

// GetDataAddress of the record's fields; the status code.
uint16_t CanonicalText(IQLXDriver* server, const NioDriverPart* driver,
                       const NioTextPart* text_part, int16_t mode_word, std::string* text) {
  BSTR canonical = nullptr;
  const HRESULT hr = server->GetDataAddress(
      static_cast<int32_t>(driver->packedAddress), static_cast<int32_t>(text_part->addressKind),
      static_cast<int32_t>(driver->blockHandle), mode_word, &canonical);
  if (FAILED(hr)) {
    SysFreeString(canonical);
    return FailedCall(hr, server);
  }
  *text = qlx::com::to_utf8(canonical);
  SysFreeString(canonical);
  return kNioOk;
}

// The whole of nio_paddr for `text`.
uint16_t ParseAddress(NioAddressRecord* rec, int16_t mode_word, const std::string& text) {
  NioDriverPart* driver = DriverPart(rec);
  NioTextPart* text_part = TextPart(rec);
  if (driver == nullptr || text_part == nullptr) return kNioAddressRefused;
  qlx::com::ComPtr<IQLXDriver> server = NioProcess::get().shared_server();
  if (!server) return kNioServerFailure;
  // The device found last time is a hint only for the same text.
  const int32_t hint = strcasecmp(text.c_str(), StoredAddressText(text_part).c_str()) == 0
                           ? static_cast<int32_t>(driver->deviceHint)
                           : 0;
  Resolved resolved;
  if (const uint16_t code = Resolve(server.get(), text, mode_word, hint, &resolved);
      code != kNioOk) {
    return code;
  }
  Store(driver, text_part, resolved);
  std::string canonical;
  if (const uint16_t code = CanonicalText(server.get(), driver, text_part, mode_word, &canonical);
      code != kNioOk) {
    return code;
  }
  // The next hint comparison runs against this text, cut to the field if longer: a call with the
  // canonical form in any letter case passes deviceHint, another spelling passes 0.
  CopyToHost(text_part->addressText, sizeof text_part->addressText, canonical);
  return kNioOk;
}

}  // namespace

// The stored text equals itself, so the last device is passed as the hint. A null record or text
// part gives an empty string here and is refused in ParseAddress.
uint16_t ResolveAgain(NioAddressRecord* rec, int16_t mode_word) {
  return ParseAddress(rec, mode_word, StoredAddressText(TextPart(rec)));
}

}  // namespace qlx::nio

using qlx::nio::BeginCall;
using qlx::nio::SetStatus;

extern "C" {

void nio_paddr(NioStatusRecord* status, NioAddressRecord* rec, const NioModeRecord* mode,
               const char* text) {
  if (!BeginCall(status)) return;
  SetStatus(status, qlx::nio::ParseAddress(rec, qlx::nio::ModeWord(mode),
                                           text != nullptr ? std::string(text) : std::string()));
}

void nio_daddr(NioStatusRecord* status, NioAddressRecord* rec, const NioModeRecord* mode,
               char* buffer, int16_t length) {
  if (!BeginCall(status)) return;
  NioDriverPart* driver = qlx::nio::DriverPart(rec);
  NioTextPart* text_part = qlx::nio::TextPart(rec);
  // A negative length is refused, while 0 passes and leaves the buffer untouched in CopyToHost.
  if (driver == nullptr || text_part == nullptr || length < 0) {
    return SetStatus(status, kNioAddressRefused);
  }
  qlx::nio::NioProcess& process = qlx::nio::NioProcess::get();
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) return SetStatus(status, kNioServerFailure);
  const int16_t mode_word = qlx::nio::ModeWord(mode);
  const std::string stored = qlx::nio::StoredAddressText(text_part);
  BlockStatusWord block_status = 0;
  uint32_t owner = 0;
  CCommonMemory* memory = process.store();
  // The record is current if the owner the store gives for its block equals blockHandle. Owner
  // starts at 0, so the test for a non-zero handle keeps an unresolved record from matching it.
  const bool current =
      memory != nullptr &&
      memory->GetDataBlockStatus(text_part->blockNumber, &block_status, &owner) == ERROR_SUCCESS &&
      driver->blockHandle != 0 && driver->blockHandle == owner;
  if (!current && !stored.empty()) {
    qlx::nio::Resolved resolved;
    const int32_t hint = static_cast<int32_t>(driver->deviceHint);
    // Failing to resolve again is no error here: the host gets the stored text and keeps the
    // status 0 from BeginCall.
    if (qlx::nio::Resolve(server.get(), stored, mode_word, hint, &resolved) != kNioOk) {
      return qlx::nio::CopyToHost(buffer, length, stored);
    }
    qlx::nio::Store(driver, text_part, resolved);
  }
  std::string canonical;
  if (const uint16_t code =
          qlx::nio::CanonicalText(server.get(), driver, text_part, mode_word, &canonical);
      code != kNioOk) {
    return SetStatus(status, code);
  }
  qlx::nio::CopyToHost(buffer, length, canonical);
}

}  // extern "C"
