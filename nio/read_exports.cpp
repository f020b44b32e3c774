// The five read exports over the one read path.
#include <cstring>

#include "nio/nio_call.h"
#include "nio/qlx_stsr_exports.h"
#include "nio/read_path.h"
#include "platform/com/bstr.h"

extern "C" {

void nio_readEx(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode, FILETIME* time,
                uint16_t* quality, uint32_t length, VARIANT* value, int16_t type) {
  qlx::nio::ReadArgs args = qlx::nio::ArgsFromMode<qlx::nio::ReadArgs>(mode);
  // kEx delivers analog values in single precision: an unconditioned 32-bit 16777217 arrives as
  // 16777216.
  args.api = qlx::nio::ReadApi::kEx;
  args.length = length;
  args.type = type;
  qlx::nio::ReadPoint(status, rec, args, time, quality, value);
}

void nio_readEx3(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecordEx* mode,
                 FILETIME* time, uint16_t* quality, uint32_t length, VARIANT* value,
                 int16_t resultType, int16_t type, const void*, const void*) {
  qlx::nio::ReadArgs args = qlx::nio::ArgsFromMode<qlx::nio::ReadArgs>(mode);
  args.api = qlx::nio::ReadApi::kEx3;
  args.length = length;
  args.type = type;
  // ReadPoint converts an analog value whose type differs from this one. An unconditioned signed
  // 16-bit 0xFFFF first becomes VT_I4 -1, then VT_R8 -1.0 by default.
  args.result_type = resultType == 0 ? VARTYPE{VT_R8} : static_cast<VARTYPE>(resultType);
  qlx::nio::ReadPoint(status, rec, args, time, quality, value);
}

void nio_readEx2(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                 FILETIME* time, uint16_t* quality, uint32_t length, VARIANT* value,
                 int16_t resultType, int16_t type) {
  NioModeRecordEx extended{};
  // A failed conversion returns before time, quality and value are touched.
  if (mode != nullptr &&
      ModeToExtendedMode(reinterpret_cast<const char*>(mode), nullptr, &extended) != 0) {
    return qlx::nio::SetStatus(status, kNioServerFailure);
  }
  // A null mode stays null and is not replaced by the zeroed record. `extended` is local, so
  // nothing may keep a pointer into it after this call.
  nio_readEx3(status, rec, mode != nullptr ? &extended : nullptr, time, quality, length, value,
              resultType, type, nullptr, nullptr);
}

void nio_OPCread(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecordEx* mode,
                 FILETIME* time, uint16_t* quality, uint32_t length, VARIANT* value, const void*,
                 VARTYPE* blockType) {
  qlx::nio::ReadArgs args = qlx::nio::ArgsFromMode<qlx::nio::ReadArgs>(mode);
  args.api = qlx::nio::ReadApi::kOpc;
  args.length = length;
  // Receives the block's variant type first, then VT_R8 if signal conditioning produced a double.
  args.block_type = blockType;
  qlx::nio::ReadPoint(status, rec, args, time, quality, value);
}

void nio_read(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
              NioValueRecord* value) {
  // Checked here because `typeSize` is read before ReadPoint gets to make its own null check.
  if (value == nullptr) return qlx::nio::SetStatus(status, kNioServerFailure);
  const NioDriverPart* driver = qlx::nio::DriverPart(rec);
  const auto type =
      static_cast<int16_t>(driver != nullptr ? driver->optionWord & kNioOptionTypeMask : 0);
  // 0x1400 asks for 20 characters, and `storage` then needs 21 bytes. ReadPoint caps a text at
  // 249.
  const uint32_t text_length = value->typeSize >> 8;
  const bool text_mode = mode != nullptr && mode->kind == static_cast<uint8_t>(ModeKind::Text);
  VARIANT result;
  // ReadPoint clears the old content of the value it is given, so `vt` must be valid beforehand.
  VariantInit(&result);
  // Stays 0 if the read stops early, which gives host error 4297 and the 0.0 below.
  uint16_t quality = 0;
  nio_readEx(status, rec, mode, nullptr, &quality, text_mode ? text_length : 1, &result, type);
  value->hostError = qlx::nio::HostErrorCode(quality);
  // Good or last known counts as usable. The uncertain 0x56 passes too, as 0x56 & 0x3C is 0x14, so
  // its value is stored although `hostError` is 4163.
  const bool usable = (quality & 0xC0u) == 0xC0u || (quality & 0x3Cu) == 0x14u;
  auto* storage = static_cast<uint8_t*>(value->storage);
  // Testing `usable` first stores an unusable text or digital point as a float as well, so
  // `storage` needs four bytes for those too.
  if (!usable || result.vt == VT_R4) {
    // The high byte is the number of bytes stored: 4 here, 8 for a double, 1 for a boolean.
    value->typeSize = 0x0403;
    const float f = usable ? result.fltVal : 0.0f;
    if (storage != nullptr) std::memcpy(storage, &f, sizeof f);
  } else if (result.vt == VT_R8) {
    value->typeSize = 0x0808;
    if (storage != nullptr) std::memcpy(storage, &result.dblVal, sizeof result.dblVal);
  } else if (result.vt == VT_BOOL) {
    value->typeSize = 0x0104;
    if (storage != nullptr) storage[0] = result.boolVal != 0 ? 1 : 0;
  } else if (result.vt == VT_BSTR) {
    // Keeps the requested length in the high byte, not the length of the text found.
    value->typeSize = static_cast<uint16_t>(value->typeSize & 0xFF00u);
    // The record's text length counts characters; the storage holds the terminator beyond them.
    qlx::nio::CopyToHost(reinterpret_cast<char*>(storage), int64_t{text_length} + 1,
                         qlx::com::to_utf8(result.bstrVal));
  }
  // Frees the string of a text result, which has been copied out by now.
  VariantClear(&result);
}

}  // extern "C"
