/*
 * Ties a host address record to a live block by comparing the record's handle with the owner read
 * from the store, and resolves the address text again when they disagree. Small helpers turn a
 * placed point into a packed address and image bytes into elements. Property writes go through the
 * shared server connection instead of the store.
 */
#include "nio/point_access.h"

#include "nio/nio_call.h"
#include "nio/nio_fields.h"
#include "platform/com/variant_holder.h"
#include "platform/os/win_error.h"

namespace qlx::nio {
namespace {

bool ReadOwner(CCommonMemory* store, uint16_t number, BlockRef* ref) {
  ref->store = store;
  ref->number = number;
  return store != nullptr &&
         store->GetDataBlockStatus(number, &ref->status, &ref->owner) == ERROR_SUCCESS;
}

}  // namespace

Attach AttachBlock(NioAddressRecord* rec, int16_t mode_word, BlockRef* ref, uint16_t* code) {
  NioDriverPart* driver = DriverPart(rec);
  NioTextPart* text = TextPart(rec);
  *code = kNioAddressRefused;
  if (driver == nullptr || text == nullptr) return Attach::kRefused;
  CCommonMemory* store = NioProcess::get().store();
  const bool found = ReadOwner(store, text->blockNumber, ref);
  // Handle 0 means unresolved, so it must not match a block whose owner is also 0.
  if (found && driver->blockHandle != 0 && driver->blockHandle == ref->owner) return Attach::kOk;
  if (StoredAddressText(text).empty()) return Attach::kRefused;
  if (const uint16_t resolved = ResolveAgain(rec, mode_word); resolved != kNioOk) {
    *code = resolved;
    return Attach::kRefused;
  }
  // The status and owner read earlier may be stale after resolving, so both are read again.
  if (!ReadOwner(store, text->blockNumber, ref) || driver->blockHandle == 0 ||
      driver->blockHandle != ref->owner) {
    return Attach::kStillOther;
  }
  return Attach::kOk;
}

uint32_t PlacedAddress(const PointPlace& place) {
  return (place.internal & PackedAddress::kReservedMask) |
         PackedAddress::Make(place.area, static_cast<uint16_t>(place.element), place.bit).value;
}

uint32_t ElementsForBytes(uint32_t area, uint32_t bytes) {
  if (IsBitArea(area)) return bytes * 8;
  // A register element takes 4 bytes and a partial one counts as whole: 5 bytes give 2.
  if (IsRegisterArea(area)) return (bytes + 3) / 4;
  return 1;
}

HRESULT SetBlockProperty(uint32_t handle, const char* name, const VARIANT& value) {
  NioProcess& process = NioProcess::get();
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) return E_FAIL;
  qlx::com::Variant names(name);
  qlx::com::Variant errors;
  const HRESULT hr =
      server->SetPropertyData(static_cast<int32_t>(handle), names.ref(), value, errors.put());
  // Reporting the failure lets the process drop a connection whose server is gone.
  if (FAILED(hr)) process.server_call_failed(hr, server.get());
  return hr;
}

}  // namespace qlx::nio
