/*
 * Turns one host value into an OutputRecord and hands it to the block store's output queue, or
 * merges it into the block image when simulation is on. WritePoint is the entry: it checks the
 * arguments, attaches the block, sends control addresses to the server, and for data points
 * settles kind and place before one of the three record builders runs. A builder reports through
 * Built, and its record is used only when the code is kNioOk. The order matters: the server run is
 * taken before the block is attached, and a synchronous write is announced before it is queued.
 */
#include "nio/write_path.h"

#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "common/plc_float.h"
#include "nio/nio_call.h"
#include "nio/point_access.h"
#include "platform/com/bstr.h"
#include "platform/com/variant_holder.h"
#include "platform/os/big_endian.h"
#include "platform/os/win_error.h"

namespace qlx::nio {
namespace {

constexpr int32_t kRaw16 = static_cast<int32_t>(qlx::sigcond::kRaw16Bit);
constexpr int32_t kRaw32 = static_cast<int32_t>(qlx::sigcond::kRaw32Bit);
constexpr int32_t kRawSigned = static_cast<int32_t>(qlx::sigcond::kRawSigned);

// The conversion results that mean the value itself is at fault; DigitalRecord answers them with
// kNioValueDoesNotFit for OPC writes and treats other failures as server failures.
bool DoesNotFit(HRESULT hr) {
  return hr == DISP_E_OVERFLOW || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_BADVARTYPE;
}

// A copy of `value` converted to `vt`.
HRESULT Converted(const VARIANT* value, VARTYPE vt, qlx::com::Variant* out) {
  return VariantChangeType(out->put(), value, 0, vt);
}

// The record has meaning only while code is kNioOk; on failure the builders return it
// default-initialised.
struct Built {
  uint16_t code = kNioOk;
  OutputRecord record{};
};

// Switch and Poll act on the handle alone and ignore the value; the two property kinds pass it on,
// so value must not be null. WritePoint has checked that before calling.
uint16_t ControlWrite(uint32_t kind, uint32_t handle, const VARIANT* value) {
  NioProcess& process = NioProcess::get();
  qlx::com::ComPtr<IQLXDriver> server = process.shared_server();
  if (!server) return kNioServerFailure;
  HRESULT hr = E_FAIL;
  switch (kind) {
    case kNioAddressSwitch:
      hr = server->Switch(static_cast<int32_t>(handle));
      break;
    case kNioAddressPoll:
      hr = server->Poll(static_cast<int32_t>(handle));
      break;
    case kNioAddressEnable:
      hr = SetBlockProperty(handle, "Enabled", *value);
      break;
    case kNioAddressSendBlockWrites:
      hr = SetBlockProperty(handle, "SendBlockWrites", *value);
      break;
    default:
      return kNioServerFailure;
  }
  if (FAILED(hr)) {
    // The failing pointer goes along with the error, so the process object knows which server the
    // failure belongs to.
    process.server_call_failed(hr, server.get());
    return kNioServerFailure;
  }
  return kNioOk;
}

// Bytes of the range [at, at + bytes) that lie within the block's bytes in use.
uint32_t BytesInUseFrom(const BlockRef& ref, uint32_t at, uint32_t bytes) {
  // The scratch buffer receives the probed bytes, so a caller may not ask for more than
  // kDataImageSize.
  uint8_t scratch[kDataImageSize];
  // Finds the length by trial: if 10 bytes are asked for and 6 are in use, the reads of 10, 9, 8
  // and 7 fail and 6 is returned. A store that refuses every read gives 0.
  while (bytes > 0 && ref.store->GetDataBlock(ref.number, bytes, scratch, at, 0) != ERROR_SUCCESS) {
    --bytes;
  }
  return bytes;
}

// Simulation: the record merged straight into the block image, within its bytes in use.
uint16_t WriteBlockDirect(const BlockRef& ref, const PointPlace& place, const OutputRecord& r,
                          uint16_t block_type) {
  const auto area = static_cast<IOTypeCode>(place.area);
  if (area == IOTypeCode::O || area == IOTypeCode::F) {
    uint8_t byte = 0;
    // For these two areas k counts bits: k = 13 is byte 1, mask 0x20. The byte is read first so
    // that its other seven bits survive the write.
    const uint32_t at = place.k / 8;
    if (ref.store->GetDataBlock(ref.number, 1, &byte, at, 0) != ERROR_SUCCESS) {
      return kNioAddressRefused;
    }
    const auto mask = static_cast<uint8_t>(1u << (place.k % 8));
    byte = r.data[0] != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    return ref.store->SetDataBlock(ref.number, 1, &byte, at) == ERROR_SUCCESS ? kNioOk
                                                                              : kNioAddressRefused;
  }
  if (!IsRegisterArea(place.area)) return kNioOk;  // "I", "P" and "K" are not written
  // In register areas k counts four-byte elements, so k = 3 starts at byte 12.
  const uint32_t at = 4 * place.k;
  uint8_t bytes[4] = {};
  switch (r.modeKind) {
    case ModeKind::Digital: {
      if (ref.store->GetDataBlock(ref.number, 4, bytes, at, 0) != ERROR_SUCCESS) {
        return kNioAddressRefused;
      }
      // Elements are stored big-endian, so the bit is set in the decoded number: bit 9 is mask
      // 0x200 and ends up in the third byte. Setting it in a host-order integer would hit another
      // byte on a little-endian machine.
      uint32_t element = qlx::os::read_be32(bytes);
      const uint32_t mask = 1u << place.bit;
      element = r.data[0] != 0 ? (element | mask) : (element & ~mask);
      qlx::os::write_be32(bytes, element);
      break;
    }
    case ModeKind::Analog:
      switch (EffectiveValueCode(r.valueCode)) {
        case ValueCode::I2:
          qlx::os::write_be32(bytes, r.Raw16());
          break;
        case ValueCode::I4:
          qlx::os::write_be32(bytes, r.Raw32());
          break;
        case ValueCode::R4:
          // Only IEEE32 blocks hold the float's IEEE bits; every other block type gets the PLC's
          // own float format. Hence the block type is a parameter.
          qlx::os::write_be32(bytes, block_type == static_cast<uint16_t>(BlockTypeCode::IEEE32)
                                         ? std::bit_cast<uint32_t>(r.Single())
                                         : IeeeToPlcFloat(r.Single()));
          break;
        default:
          break;
      }
      // An element is written whole or not at all: with 3 of its 4 bytes in use the write is
      // refused.
      if (BytesInUseFrom(ref, at, 4) != 4) return kNioAddressRefused;
      break;
    case ModeKind::Text: {
      // Text, unlike numbers, is cut to the bytes in use: 10 bytes aimed at a place with 6 left
      // write the first 6. The min also keeps the probe within its scratch buffer.
      const uint32_t length = BytesInUseFrom(ref, at, std::min(r.dataLength, kDataImageSize - at));
      // Empty text has nothing to write and succeeds; text with no byte in use at its place is
      // refused.
      if (length == 0) return r.dataLength == 0 ? kNioOk : kNioAddressRefused;
      return ref.store->SetDataBlock(ref.number, length, r.data, at) == ERROR_SUCCESS
                 ? kNioOk
                 : kNioAddressRefused;
    }
  }
  return ref.store->SetDataBlock(ref.number, 4, bytes, at) == ERROR_SUCCESS ? kNioOk
                                                                            : kNioAddressRefused;
}

// Text: the value as text in the host code page, at most 256 bytes.
Built TextRecord(const VARIANT* value, uint32_t packed, uint32_t handle) {
  Built b;
  qlx::com::Variant text;
  if (FAILED(Converted(value, VT_BSTR, &text))) {
    b.code = kNioServerFailure;
    return b;
  }
  const std::string utf8 = qlx::com::to_utf8(text.ref().bstrVal);
  // The limit counts encoded bytes, not characters: 200 characters of two bytes each make 400
  // bytes and do not fit. Too long a text is refused, not cut.
  if (utf8.size() > kOutputDataSize) {
    b.code = kNioValueDoesNotFit;
    return b;
  }
  b.record = OutputRecord::Text(PackedAddress{packed}, handle, utf8);
  return b;
}

// The two conversions differ on purpose-relevant values: for OPC a number such as 2 first becomes
// a boolean, so the byte is 0xFF, while the other calls keep the byte 2.
Built DigitalRecord(const WriteArgs& args, const VARIANT* value, uint32_t packed, uint32_t handle) {
  Built b;
  uint8_t byte = 0;
  if (args.api == WriteApi::kOpc) {
    qlx::com::Variant flag;
    const HRESULT hr = Converted(value, VT_BOOL, &flag);
    if (FAILED(hr)) {
      b.code = DoesNotFit(hr) ? kNioValueDoesNotFit : kNioServerFailure;
      return b;
    }
    byte = static_cast<uint8_t>(flag.ref().boolVal & 0xFF);
  } else {
    qlx::com::Variant small;
    if (FAILED(Converted(value, VT_UI1, &small))) {
      b.code = kNioServerFailure;
      return b;
    }
    // A true boolean narrowed to a byte is 0xFF and is sent as 1. A number that does not fit a
    // byte fails the conversion above.
    byte = small.ref().bVal == 0xFF ? 1 : small.ref().bVal;
  }
  b.record = OutputRecord::Digital(PackedAddress{packed}, handle, false);
  // The byte is stored directly because the record's constructor function takes only a bool, which
  // could not carry values such as 2 or 0xFF.
  b.record.data[0] = byte;
  return b;
}

Built AnalogRecord(const WriteArgs& args, NioDriverPart* driver, const VARIANT* value,
                   uint32_t packed, uint32_t handle, uint16_t block_type, uint16_t* quality) {
  Built b;
  VARTYPE vt = VT_I2;
  bool is_signed = false;
  if (args.api == WriteApi::kOpc) {
    // The OPC item's own VARIANT type; the signed integer types are signed.
    vt = static_cast<VARTYPE>(args.target_type);
    is_signed = vt == VT_I2 || vt == VT_I4;
  } else {
    // For the other calls the type comes from three sources together: the caller's type argument,
    // the option word of the address and the type of the block.
    PointValueType(args.type, driver->optionWord, block_type, &vt, &is_signed);
  }
  const SigCondApi* api = NioProcess::get().sigcond();
  // Tested before the float branch, so even a VT_R4 point, which needs no conditioning, is refused
  // while the conditioning library is absent.
  if (api == nullptr) {
    driver->sigCondType = 0;
    b.code = kNioSigCondError;
    return b;
  }
  const bool opc = args.api == WriteApi::kOpc;
  // A float point takes the value as it is: low, span and the conditioning type play no part, and
  // quality keeps what WritePoint put there.
  if (vt == VT_R4) {
    qlx::com::Variant single;
    const HRESULT hr = Converted(value, VT_R4, &single);
    if (FAILED(hr)) {
      // Narrower than DoesNotFit: only an overflow in an OPC write counts as not fitting, while a
      // type mismatch is a server failure here.
      b.code = opc && hr == DISP_E_OVERFLOW ? kNioValueDoesNotFit : kNioServerFailure;
      return b;
    }
    b.record = OutputRecord::AnalogSingle(PackedAddress{packed}, handle, single.ref().fltVal);
    return b;
  }
  const bool wide = vt == VT_I4 || (opc && vt == VT_UI4);
  // An OPC VT_UI4 gives kRaw32 alone, VT_I4 adds kRawSigned, and VT_I2 gives kRaw16 with
  // kRawSigned.
  const int32_t flags = (wide ? kRaw32 : kRaw16) | (is_signed ? kRawSigned : 0);
  // Going through uint16_t stops sign extension: a type of -1 is passed as 65535, not as
  // 4294967295.
  const auto sig = static_cast<uint32_t>(static_cast<uint16_t>(driver->sigCondType));
  uint16_t cq = 0xC0;
  int64_t raw = 0;
  const bool single_precision = args.api == WriteApi::kEx;
  qlx::com::Variant number;
  const HRESULT hr = Converted(value, single_precision ? VT_R4 : VT_R8, &number);
  if (FAILED(hr)) {
    b.code = opc && hr == DISP_E_OVERFLOW ? kNioValueDoesNotFit : kNioServerFailure;
    return b;
  }
  if (single_precision) {
    int32_t raw32 = 0;
    api->output32(sig, static_cast<float>(args.low), static_cast<float>(args.span),
                  number.ref().fltVal, &raw32, flags, &cq);
    raw = raw32;
  } else {
    long long raw64 = 0;
    api->output64(sig, args.low, args.span, number.ref().dblVal, &raw64, flags, &cq);
    raw = raw64;
  }
  // Replaces the whole word, including the caller's bits that WritePoint had kept.
  if (quality != nullptr) *quality = cq;
  // The narrowing cast keeps the two's complement bits: a raw value of -2 is queued as 0xFFFE in a
  // 16-bit record.
  b.record =
      wide ? OutputRecord::Analog32(PackedAddress{packed}, handle, static_cast<uint32_t>(raw))
           : OutputRecord::Analog16(PackedAddress{packed}, handle, static_cast<uint16_t>(raw));
  return b;
}

}  // namespace

void WritePoint(NioStatusRecord* status, NioAddressRecord* rec, const WriteArgs& args,
                uint16_t* quality, const VARIANT* value) {
  if (!BeginCall(status)) return;
  // Only sets bits: a caller's 0x03 becomes 0xC3. This happens before the address checks, so
  // refused writes change it as well.
  if (quality != nullptr) *quality |= 0xC0u;
  NioDriverPart* driver = DriverPart(rec);
  NioTextPart* text = TextPart(rec);
  if (driver == nullptr || text == nullptr) return SetStatus(status, kNioAddressRefused);
  if (value == nullptr) return SetStatus(status, kNioServerFailure);

  // A write is queued only into the store of the server held for this process, which sends it
  // or logs it as not sent. Its run is taken before the record is checked against the store: a
  // store replaced meanwhile refuses the record.
  NioProcess& process = NioProcess::get();
  const bool simulation = process.simulation_mode() != 0;
  uint64_t held_run = 0;
  if (!simulation && !process.shared_server(&held_run)) {
    return SetStatus(status, kNioServerFailure);
  }

  // A record whose block is gone is resolved again; when that fails nothing is written. A
  // control address names a channel, device or block of the server and no block of the store:
  // once its text resolved, the server is called.
  BlockRef ref;
  uint16_t code = kNioOk;
  const Attach attached = AttachBlock(rec, args.mode_word, &ref, &code);
  if (attached == Attach::kRefused ||
      (attached == Attach::kStillOther && text->addressKind == kNioAddressDataPoint)) {
    return SetStatus(status, kNioAddressRefused);
  }
  // Read only after AttachBlock, since resolving the record again may change the handle.
  const uint32_t handle = driver->blockHandle;
  if (text->addressKind != kNioAddressDataPoint) {
    return SetStatus(status, ControlWrite(text->addressKind, handle, value));
  }

  uint8_t kind = args.kind != nullptr ? *args.kind : 0;
  // For OPC the target type overrules the caller's mode: VT_BOOL is digital, VT_BSTR keeps the
  // mode's kind, and everything else is analog. The result is stored back before the point is
  // placed, so the caller sees it even if the write is refused later.
  if (args.api == WriteApi::kOpc) {
    if (args.target_type == VT_BOOL) {
      kind = static_cast<uint8_t>(ModeKind::Digital);
    } else if (args.target_type != VT_BSTR) {
      kind = static_cast<uint8_t>(ModeKind::Analog);
    }
    if (args.kind != nullptr) *args.kind = kind;
  }
  PointPlace place;
  uint32_t internal = 0;
  if (ref.store->GetInternalAddress(ref.number, &internal, nullptr) != ERROR_SUCCESS ||
      PlacePoint(*driver, kind == static_cast<uint8_t>(ModeKind::Digital), internal, &place) !=
          kNioOk) {
    return SetStatus(status, kNioAddressRefused);
  }
  const uint32_t packed = PlacedAddress(place);
  uint16_t block_type = 0;
  (void)ref.store->GetDataBlock(ref.number, 2, &block_type, kImageTypeCodeOffset, 1);

  // The server attaches the synchronous-write event to this write: named before it is queued.
  const auto announce_synchronous = [&] {
    if (args.api != WriteApi::kOpc || !args.synchronous) return;
    VARIANT address;
    VariantInit(&address);
    address.vt = VT_I4;
    // The packed address identifies the write to the server and is the same number the record
    // carries, so both must come from the one PlacedAddress result.
    address.lVal = static_cast<int32_t>(packed);
    (void)SetBlockProperty(handle, "SyncIOWrite", address);
  };

  Built built;
  switch (kind) {
    case static_cast<uint8_t>(ModeKind::Text):
      built = TextRecord(value, packed, handle);
      if (built.code == kNioOk) announce_synchronous();
      break;
    case static_cast<uint8_t>(ModeKind::Digital):
      built = DigitalRecord(args, value, packed, handle);
      if (built.code == kNioOk) announce_synchronous();
      break;
    case static_cast<uint8_t>(ModeKind::Analog):
      announce_synchronous();
      built = AnalogRecord(args, driver, value, packed, handle, block_type, quality);
      break;
    default:
      built.code = kNioServerFailure;
      break;
  }
  if (built.code != kNioOk) return SetStatus(status, built.code);
  // Simulation ends here: nothing is queued, and held_run, still 0, is not used.
  if (simulation) return SetStatus(status, WriteBlockDirect(ref, place, built.record, block_type));
  // On success no status is set, so the caller keeps what BeginCall stored. The run number is what
  // lets a store replaced since then refuse the record.
  if (ref.store->AddOutput(&built.record, held_run) != ERROR_SUCCESS) {
    return SetStatus(status, kNioServerFailure);
  }
}

}  // namespace qlx::nio
