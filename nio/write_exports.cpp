// The five write exports over the one write path.
#include <cstring>
#include <string>

#include "nio/nio_call.h"
#include "nio/qlx_stsr_exports.h"
#include "nio/write_path.h"
#include "platform/com/bstr.h"
#include "platform/com/variant_holder.h"

namespace {

// The host's old-style value record as a VARIANT; false for a type it does not know.
bool ValueOfRecord(const NioValueRecord& record, qlx::com::Variant* out) {
  // typeSize packs two things: the low byte is the type code and the bits above it are the text
  // length, used by code 0 only.
  const auto* storage = static_cast<const uint8_t*>(record.storage);
  const uint8_t type = record.typeSize & 0xFF;
  if (storage == nullptr) return false;
  // Integer codes become single-precision floats, so 32-bit values beyond 2^24 are rounded:
  // 16777217 arrives as 16777216.
  const auto as_single = [&](auto number) {
    *out = qlx::com::Variant(static_cast<float>(number));
    return true;
  };
  switch (type) {
    case 0: {
      // A typeSize of 0x0500 is type 0 with length 5. strnlen stops at the first zero byte or
      // after 5 bytes, so the text need not be terminated.
      const size_t length = record.typeSize >> 8;
      const auto* text = reinterpret_cast<const char*>(storage);
      *out = qlx::com::Variant(std::string_view(text, strnlen(text, length)));
      return out->vt() == VT_BSTR;
    }
    case 1: {
      int16_t v = 0;
      // memcpy makes no demand on the alignment of the host's storage; a cast to int16_t* would.
      std::memcpy(&v, storage, sizeof v);
      return as_single(v);
    }
    case 2: {
      uint16_t v = 0;
      std::memcpy(&v, storage, sizeof v);
      return as_single(v);
    }
    case 3: {
      float v = 0;
      std::memcpy(&v, storage, sizeof v);
      return as_single(v);
    }
    case 6: {
      uint32_t v = 0;
      std::memcpy(&v, storage, sizeof v);
      return as_single(v);
    }
    case 7: {
      int32_t v = 0;
      std::memcpy(&v, storage, sizeof v);
      return as_single(v);
    }
    case 4:
      *out = qlx::com::Variant(storage[0] != 0);
      return true;
    case 8: {
      double v = 0;
      std::memcpy(&v, storage, sizeof v);
      *out = qlx::com::Variant(v);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" {

void nio_sendEx(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                uint16_t* quality, const void*, VARIANT* value, int16_t type) {
  qlx::nio::WriteArgs args = qlx::nio::ArgsFromMode<qlx::nio::WriteArgs>(mode);
  args.api = qlx::nio::WriteApi::kEx;
  args.type = type;
  qlx::nio::WritePoint(status, rec, args, quality, value);
}

void nio_sendEx3(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecordEx* mode,
                 uint16_t* quality, const void*, VARIANT* value, int16_t type, const void*,
                 const void*) {
  qlx::nio::WriteArgs args = qlx::nio::ArgsFromMode<qlx::nio::WriteArgs>(mode);
  args.api = qlx::nio::WriteApi::kEx3;
  args.type = type;
  qlx::nio::WritePoint(status, rec, args, quality, value);
}

void nio_sendEx2(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                 uint16_t* quality, const void*, VARIANT* value, int16_t type) {
  // The extended record lives on this stack frame only. That suffices because WritePoint stores
  // through args.kind for kOpc alone, so nothing has to be copied back into the caller's mode.
  NioModeRecordEx extended{};
  if (mode != nullptr &&
      ModeToExtendedMode(reinterpret_cast<const char*>(mode), nullptr, &extended) != 0) {
    return qlx::nio::SetStatus(status, kNioServerFailure);
  }
  // A null mode is passed on as null rather than as a zeroed record, so nio_sendEx3 handles it as
  // if called directly.
  nio_sendEx3(status, rec, mode != nullptr ? &extended : nullptr, quality, nullptr, value, type,
              nullptr, nullptr);
}

void nio_OPCsend(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecordEx* mode,
                 uint16_t* quality, const void*, VARIANT* value, int16_t type, int16_t targetType,
                 int32_t synchronous) {
  qlx::nio::WriteArgs args = qlx::nio::ArgsFromMode<qlx::nio::WriteArgs>(mode);
  args.api = qlx::nio::WriteApi::kOpc;
  args.type = type;
  // The target type, not the type argument, decides between digital and analog here and selects
  // the raw width of an analog value.
  args.target_type = targetType;
  args.synchronous = synchronous != 0;
  qlx::nio::WritePoint(status, rec, args, quality, value);
}

void nio_send(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
              NioValueRecord* value) {
  // This runs ahead of the conversion, so a call refused here never reads the value record.
  // WritePoint begins the call a second time.
  if (!qlx::nio::BeginCall(status)) return;
  qlx::com::Variant converted;
  if (value == nullptr || !ValueOfRecord(*value, &converted)) {
    return qlx::nio::SetStatus(status, kNioServerFailure);
  }
  // A missing driver part gives type 0 here and is not reported yet; WritePoint then refuses the
  // address.
  const NioDriverPart* driver = qlx::nio::DriverPart(rec);
  const auto type =
      static_cast<int16_t>(driver != nullptr ? driver->optionWord & kNioOptionTypeMask : 0);
  // This export has no quality argument, so the quality that conditioning produces ends in this
  // local.
  uint16_t quality = 0;
  nio_sendEx(status, rec, mode, &quality, nullptr, converted.get(), type);
  // Reached after a refused write too: the outcome is in status only.
  value->hostError = 0;
}

}  // extern "C"
