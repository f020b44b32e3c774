#include "nio/read_path.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/plc_float.h"
#include "nio/nio_call.h"
#include "nio/nio_fields.h"
#include "nio/point_access.h"
#include "platform/com/bstr.h"
#include "platform/os/big_endian.h"
#include "platform/os/clock.h"
#include "platform/os/win_error.h"

namespace qlx::nio {
namespace {

constexpr uint32_t kMaxTextRead = 249;
constexpr uint32_t kClockBytes = 8;
constexpr int32_t kRaw16 = static_cast<int32_t>(qlx::sigcond::kRaw16Bit);
constexpr int32_t kRaw32 = static_cast<int32_t>(qlx::sigcond::kRaw32Bit);
constexpr int32_t kRawSigned = static_cast<int32_t>(qlx::sigcond::kRawSigned);

bool IsGood(uint16_t q) {
  return (q & 0xC0u) == 0xC0u;
}
bool IsLastKnown(uint16_t q) {
  return (q & 0x3Cu) == 0x14u;
}

void SetR4(VARIANT* value, float f) {
  value->vt = VT_R4;
  value->fltVal = f;
}
void SetR8(VARIANT* value, double d) {
  value->vt = VT_R8;
  value->dblVal = d;
}
void SetBool(VARIANT* value, bool b) {
  value->vt = VT_BOOL;
  value->boolVal = b ? 1 : 0;  // the host's exports keep 0 and 1
}
void SetText(VARIANT* value, std::string_view text) {
  value->vt = VT_BSTR;
  value->bstrVal = qlx::com::to_bstr(text);
}

enum class Fetch { kOk, kGrown, kRefused };

// A read within the bytes in use of the block's view; past them the block is grown to cover
// the point.
class PointReader {
 public:
  PointReader(const CCommonMemory::BlockView& view, const PointPlace& place, uint32_t handle)
      : view_(view), place_(place), handle_(handle) {}

  Fetch read(uint32_t at, uint32_t bytes, void* out) const {
    if (at + bytes > place_.area_bytes || at + bytes > kDataImageSize) return Fetch::kRefused;
    if (at + bytes <= view_.bytesInUse) {
      std::memcpy(out, view_.data + at, bytes);
      return Fetch::kOk;
    }
    // Past the bytes in use: the block grows to cover the whole point from the next poll on.
    // A text covers several elements; any other point its own.
    const uint32_t element_bytes = IsBitArea(place_.area) ? 1 : 4;
    const uint32_t elements =
        bytes > element_bytes ? std::max(place_.k + 1, ElementsForBytes(place_.area, at + bytes))
                              : place_.k + 1;
    VARIANT length;
    VariantInit(&length);
    length.vt = VT_I4;
    length.lVal = static_cast<int32_t>(elements);
    (void)SetBlockProperty(handle_, "Length", length);
    return Fetch::kGrown;
  }

 private:
  const CCommonMemory::BlockView& view_;
  const PointPlace& place_;
  uint32_t handle_;
};

std::string ClockText(const std::array<uint8_t, kClockBytes>& c, uint32_t form) {
  char text[40] = {};
  switch (form) {
    case 0:
      std::snprintf(text, sizeof text, "%02X,%02X %02X-%02X-%02X %02X:%02X:%02X", c[0], c[1], c[2],
                    c[3], c[4], c[5], c[6], c[7]);
      break;
    case 1:
      std::snprintf(text, sizeof text, "%02X-%02X-%02X %02X:%02X:%02X", c[2], c[3], c[4], c[5],
                    c[6], c[7]);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%02X-%02X-%02X", c[2], c[3], c[4]);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%02X:%02X:%02X", c[5], c[6], c[7]);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%02X,%02X", c[0], c[1]);
      break;
    default:
      break;
  }
  return text;
}

struct Point {
  const ReadArgs& args;
  const NioDriverPart& driver;
  const PointPlace& place;
  const PointReader& reader;
  uint16_t block_type;
  uint16_t* q;
  VARIANT* value;
};

// Replaces the point's quality by a conditioning quality that is not good.
void TakeConditioningQuality(uint16_t conditioning, uint16_t* q) {
  if (!IsGood(conditioning)) *q = conditioning;
}

uint16_t ReadAnalog(Point& p) {
  const SigCondApi* api = NioProcess::get().sigcond();
  const bool single = p.args.api == ReadApi::kEx;
  if (api == nullptr) return kNioSigCondError;
  VARTYPE vt = VT_I2;
  bool is_signed = false;
  if (p.args.api == ReadApi::kOpc) {
    BlockTypeToVariantType(p.block_type, &vt, &is_signed);
  } else {
    PointValueType(p.args.type, p.driver.optionWord, p.block_type, &vt, &is_signed);
  }
  uint8_t bytes[4] = {};
  const Fetch fetched = p.reader.read(p.place.byte, 4, bytes);
  if (fetched == Fetch::kRefused) return kNioAddressRefused;
  if (fetched == Fetch::kGrown) {
    *p.q &= 0xFF03u;
    SetR4(p.value, 0.0f);
    return kNioOk;
  }
  const uint32_t raw = qlx::os::read_be32(bytes);
  const auto sig = static_cast<uint32_t>(static_cast<uint16_t>(p.driver.sigCondType));
  const auto low = static_cast<float>(p.args.low);
  const auto span = static_cast<float>(p.args.span);
  uint16_t cq = 0xC0;
  if (vt == VT_R4) {
    const float f = p.block_type == static_cast<uint16_t>(BlockTypeCode::IEEE32)
                        ? std::bit_cast<float>(raw)
                        : PlcFloatToIeee(raw);
    if (!IsValidFloat(f)) {
      SetR4(p.value, 0.0f);
      *p.q = static_cast<uint16_t>((*p.q & 0xFF1Fu) | 0x1Fu);
    } else {
      SetR4(p.value, f);
    }
    return kNioOk;
  }
  const bool wide = vt == VT_I4 || (p.args.api == ReadApi::kOpc && vt == VT_UI4);
  const int32_t flags = (wide ? kRaw32 : kRaw16) | (is_signed ? kRawSigned : 0);
  int64_t number = 0;
  if (wide) {
    number = is_signed ? static_cast<int64_t>(static_cast<int32_t>(raw)) : raw;
  } else {
    const auto low16 = static_cast<uint16_t>(raw);
    number = is_signed ? static_cast<int64_t>(static_cast<int16_t>(low16)) : low16;
  }
  if (single) {
    if (wide && sig == 0) {
      SetR4(p.value, static_cast<float>(number));
      return kNioOk;
    }
    float f = 0;
    // 16-bit values always pass the conditioning; type 0 leaves the raw value.
    api->input32(sig, low, span, static_cast<int32_t>(number), &f, flags, &cq);
    TakeConditioningQuality(cq, p.q);
    SetR4(p.value, f);
    return kNioOk;
  }
  if (sig != 0) {
    double d = 0;
    api->input64(sig, p.args.low, p.args.span, number, &d, flags, &cq);
    TakeConditioningQuality(cq, p.q);
    SetR8(p.value, d);
    if (p.args.block_type != nullptr) *p.args.block_type = VT_R8;
    return kNioOk;
  }
  if (p.args.api == ReadApi::kEx3) {
    if (wide && !is_signed) {
      p.value->vt = VT_UI4;
      p.value->ulVal = raw;
    } else {
      p.value->vt = VT_I4;
      p.value->lVal = static_cast<int32_t>(number);
    }
    return kNioOk;
  }
  // nio_OPCread without conditioning: the block's own type.
  p.value->vt = vt;
  switch (vt) {
    case VT_UI4:
      p.value->ulVal = raw;
      break;
    case VT_I4:
      p.value->lVal = static_cast<int32_t>(raw);
      break;
    case VT_UI2:
      p.value->uiVal = static_cast<uint16_t>(raw);
      break;
    default:
      p.value->vt = VT_I2;
      p.value->iVal = static_cast<int16_t>(static_cast<uint16_t>(raw));
      break;
  }
  return kNioOk;
}

uint16_t ReadDigital(Point& p) {
  const auto area = static_cast<IOTypeCode>(p.place.area);
  if (area == IOTypeCode::P || area == IOTypeCode::K) {
    SetBool(p.value, false);
    return kNioOk;
  }
  const bool bits = IsBitArea(p.place.area);
  uint8_t bytes[4] = {};
  const Fetch fetched = p.reader.read(p.place.byte, bits ? 1 : 4, bytes);
  if (fetched == Fetch::kRefused) return kNioAddressRefused;
  if (fetched == Fetch::kGrown) {
    *p.q &= 0xFF03u;
    SetBool(p.value, false);
    return kNioOk;
  }
  if (bits) {
    SetBool(p.value, ((bytes[0] >> (p.place.k % 8)) & 1u) != 0);
  } else {
    SetBool(p.value, ((qlx::os::read_be32(bytes) >> p.place.bit) & 1u) != 0);
  }
  return kNioOk;
}

uint16_t ReadText(Point& p) {
  if (static_cast<IOTypeCode>(p.place.area) == IOTypeCode::K) {
    std::array<uint8_t, kClockBytes> clock{};
    const Fetch fetched = p.reader.read(0, kClockBytes, clock.data());
    if (fetched == Fetch::kRefused) return kNioAddressRefused;
    if (fetched == Fetch::kGrown) {
      *p.q &= 0xFF03u;
      SetText(p.value, "");
      return kNioOk;
    }
    SetText(p.value, ClockText(clock, p.place.bit));
    return kNioOk;
  }
  const uint32_t length = std::min(p.args.length, kMaxTextRead);
  std::array<char, kMaxTextRead> text;  // only the bytes read are looked at
  if (length > 0) {
    const Fetch fetched = p.reader.read(p.place.byte, length, text.data());
    if (fetched == Fetch::kRefused) return kNioAddressRefused;
    if (fetched == Fetch::kGrown) {
      *p.q &= 0xFF03u;
      SetText(p.value, "");
      return kNioOk;
    }
  }
  SetText(p.value, std::string_view(text.data(), strnlen(text.data(), length)));
  return kNioOk;
}

}  // namespace

void ReadPoint(NioStatusRecord* status, NioAddressRecord* rec, const ReadArgs& args, FILETIME* time,
               uint16_t* quality, VARIANT* value) {
  if (status != nullptr) status->lastKnown = 0;
  if (!BeginCall(status)) return;
  uint16_t q = quality != nullptr ? *quality : 0;
  const auto finish = [&](uint16_t code) {
    if (quality != nullptr) *quality = q;
    SetStatus(status, code);
    if (code == kNioOk && status != nullptr && IsLastKnown(q) && !IsGood(q)) {
      status->lastKnown = 1;
    }
  };
  if (time != nullptr) *time = qlx::os::system_clock().now_utc();
  if (value == nullptr) return finish(kNioServerFailure);
  VariantClear(value);
  const uint8_t kind = args.kind != nullptr ? *args.kind : 0;
  NioDriverPart* driver = DriverPart(rec);
  NioTextPart* text = TextPart(rec);
  if (driver == nullptr || text == nullptr) return finish(kNioAddressRefused);

  // Control addresses have no value of their own.
  if (text->addressKind != kNioAddressDataPoint) {
    q = static_cast<uint16_t>((q & 0xFFC3u) | 0xC0u);
    if (kind == static_cast<uint8_t>(ModeKind::Digital)) {
      SetBool(value, false);
    } else if (kind == static_cast<uint8_t>(ModeKind::Text)) {
      SetText(value, "");
    } else {
      SetR4(value, 0.0f);
    }
    return finish(kNioOk);
  }

  // One store operation gives the block's status, owner, addresses and bytes; a record whose
  // block has another owner is resolved again first.
  NioProcess& process = NioProcess::get();
  CCommonMemory* store = process.memory();
  CCommonMemory::BlockView view;
  const auto look = [&] {
    if (store == nullptr ||
        store->GetBlockView(text->blockNumber, driver->blockHandle, &view) != ERROR_SUCCESS) {
      return false;
    }
    process.note_generation(view.runGeneration);
    return driver->blockHandle != 0 && view.owner == driver->blockHandle;
  };
  uint16_t code = kNioOk;
  if (!look()) {
    if (StoredAddressText(text).empty()) {
      q &= 0xFF03u;
      return finish(kNioAddressRefused);
    }
    if (code = ResolveAgain(rec, args.mode_word); code != kNioOk) {
      q &= 0xFF03u;
      return finish(code);
    }
    if (!look()) {
      q &= 0xFF03u;
      return finish(kNioOk);
    }
  }
  if (driver->blockHandle == 0) return finish(kNioAddressRefused);

  struct {
    FILETIME stamp;
    uint16_t type;
  } tail{};
  std::memcpy(&tail.stamp, view.data + kImageTimeStampOffset, sizeof tail.stamp);
  std::memcpy(&tail.type, view.data + kImageTypeCodeOffset, sizeof tail.type);
  q = view.status;
  if (time != nullptr) *time = tail.stamp;
  VARTYPE opc_type = VT_EMPTY;
  if (args.api == ReadApi::kOpc) {
    bool is_signed = false;
    BlockTypeToVariantType(tail.type, &opc_type, &is_signed);
  }
  if (process.simulation_mode() == 1) q |= 0xC0u;
  if (args.api != ReadApi::kOpc && !IsGood(q) && !IsLastKnown(q)) {
    SetR4(value, 0.0f);
    return finish(kNioOk);
  }

  uint8_t point_kind = kind;
  PointPlace place;
  if (PlacePoint(*driver, point_kind == static_cast<uint8_t>(ModeKind::Digital),
                 view.internalAddress, &place) != kNioOk) {
    q &= 0xFF03u;
    return finish(kNioAddressRefused);
  }
  ReadArgs local = args;
  if (args.api == ReadApi::kOpc) {
    if (point_kind == static_cast<uint8_t>(ModeKind::Digital) && IsRegisterArea(place.area)) {
      opc_type = VT_BOOL;
    }
    if (opc_type != VT_BSTR && opc_type != VT_BOOL) {
      point_kind = static_cast<uint8_t>(ModeKind::Analog);
      local.length = 1;
      if (args.kind != nullptr) *args.kind = point_kind;
    }
    if (args.block_type != nullptr) *args.block_type = opc_type;
  }
  const PointReader reader(view, place, driver->blockHandle);
  Point point{local, *driver, place, reader, tail.type, &q, value};
  switch (point_kind) {
    case static_cast<uint8_t>(ModeKind::Analog):
      code = ReadAnalog(point);
      if (code == kNioSigCondError) driver->sigCondType = 0;
      break;
    case static_cast<uint8_t>(ModeKind::Digital):
      code = ReadDigital(point);
      break;
    case static_cast<uint8_t>(ModeKind::Text):
      code = ReadText(point);
      break;
    default:
      code = kNioServerFailure;
      break;
  }
  if (code == kNioAddressRefused) q &= 0xFF03u;
  if (code == kNioOk && args.api == ReadApi::kEx3 &&
      point_kind == static_cast<uint8_t>(ModeKind::Analog) && value->vt != args.result_type) {
    if (FAILED(VariantChangeType(value, value, 0, args.result_type))) {
      VariantClear(value);
      code = kNioServerFailure;
    }
  }
  finish(code);
}

uint16_t HostErrorCode(uint16_t q) {
  const uint32_t quality = (q >> 6) & 3u;
  const uint32_t sub = (q >> 2) & 0xFu;
  const uint32_t limit = q & 3u;
  if (quality == 3) return 0;
  if (quality == 1) return sub == 5 && limit == 1 ? 4162 : 4163;
  if (quality == 2) return 4297;
  if ((sub & 8u) != 0) return 4293;
  if (sub == 0 || sub == 1) return 4297;
  if (sub == 3 || sub == 4) return 4292;
  if (sub == 7) return limit == 3 ? 2185 : 4297;
  return 4293;
}

}  // namespace qlx::nio
