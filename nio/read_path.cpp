#include "nio/read_path.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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
// The latched value of a block whose reads fail: bad, last known. An uncertain quality with the
// same sub-status bits (a range alarm, 0x56) belongs to a current value.
bool IsLatchedValue(uint16_t q) {
  return (q & 0xC0u) == 0 && IsLastKnown(q);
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

// Widens `text` into `to` (text.size() code units) in one pass, looking at the characters all at
// once: false when one is not ASCII (`to` then holds no text).
bool WidenAscii(std::string_view text, char16_t* to) {
  uint64_t high = 0;
  size_t i = 0;
  // Eight at a time through local copies, which the compiler turns into vector instructions.
  for (; i + 8 <= text.size(); i += 8) {
    uint8_t in[8];
    char16_t out[8];
    std::memcpy(in, text.data() + i, sizeof in);
    uint64_t word = 0;
    std::memcpy(&word, in, sizeof word);
    high |= word;
    for (size_t j = 0; j < 8; ++j) out[j] = in[j];
    std::memcpy(to + i, out, sizeof out);
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    high |= c;
    to[i] = c;
  }
  return (high & 0x8080808080808080u) == 0;
}

// Clears the caller's value. A text it held is kept for the new text: a host reads the same text
// points again and again, and a text of the same length is rewritten in place.
class ClearedValue {
 public:
  explicit ClearedValue(VARIANT* value) {
    if (value->vt == VT_BSTR) {
      spare_ = value->bstrVal;
      value->vt = VT_EMPTY;
    } else if (value->vt <= VT_DATE) {
      value->vt = VT_EMPTY;  // nothing to free
    } else {
      VariantClear(value);
    }
  }
  ~ClearedValue() {
    if (spare_ != nullptr) SysFreeString(spare_);
  }
  ClearedValue(const ClearedValue&) = delete;
  ClearedValue& operator=(const ClearedValue&) = delete;

  void set_text(VARIANT* value, std::string_view text) {
    value->vt = VT_BSTR;
    // Compared by bytes: a text of an odd number of bytes would keep its last byte, unterminated.
    if (spare_ != nullptr && SysStringByteLen(spare_) == 2 * text.size() &&
        WidenAscii(text, spare_)) {
      value->bstrVal = std::exchange(spare_, nullptr);
      return;
    }
    value->bstrVal = qlx::com::to_bstr(text);
  }

 private:
  BSTR spare_ = nullptr;
};

enum class Fetch { kOk, kGrown, kRefused };

// The bytes of a point in its block's image: where they start and how many.
struct Window {
  uint32_t at = 0;
  uint32_t bytes = 0;
};

// The bytes a point of `kind` reads (none for a digital point on P or K and for an empty text).
Window PointWindow(uint8_t kind, const PointPlace& place, uint32_t length) {
  const auto area = static_cast<IOTypeCode>(place.area);
  switch (kind) {
    case static_cast<uint8_t>(ModeKind::Analog):
      return {place.byte, 4};
    case static_cast<uint8_t>(ModeKind::Digital):
      if (area == IOTypeCode::P || area == IOTypeCode::K) return {};
      return {place.byte, IsBitArea(place.area) ? 1u : 4u};
    case static_cast<uint8_t>(ModeKind::Text):
      if (area == IOTypeCode::K) return {0, kClockBytes};
      return {place.byte, std::min(length, kMaxTextRead)};
    default:
      return {};
  }
}

// Copies the few bytes of a point in words: a string instruction's start-up would cost more
// than the copy.
void CopyShort(uint8_t* to, const uint8_t* from, uint32_t bytes) {
  uint32_t i = 0;
  for (; i + 8 <= bytes; i += 8) std::memcpy(to + i, from + i, 8);
  if (i + 4 <= bytes) {
    std::memcpy(to + i, from + i, 4);
    i += 4;
  }
  for (; i < bytes; ++i) to[i] = from[i];
}

// What a read takes from its block in one look: the block's words and its image's
// tail, and, for a block of the record's owner, the point's place and its bytes when they lie
// within the bytes in use.
struct BlockSnapshot {
  bool owned = false;
  BlockStatusWord status = 0;
  uint64_t generation = 0;
  FILETIME stamp{};
  uint16_t type = 0;
  uint16_t place_code = kNioAddressRefused;
  PointPlace place;
  uint8_t kind = 0;  // the point's kind, as nio_OPCread decides it from the block's type
  VARTYPE opc_type = VT_EMPTY;
  Fetch fetch = Fetch::kRefused;
  Window window;  // the point's bytes, copied into `data` when fetch is kOk
  std::array<uint8_t, kMaxTextRead> data;  // only the bytes copied are looked at

  // May be called again with a newer look: every field that a look decides is set anew.
  void take(const CCommonMemory::BlockLook& look, const NioDriverPart& driver, const ReadArgs& args,
            uint8_t mode_kind) {
    place_code = kNioAddressRefused;
    opc_type = VT_EMPTY;
    fetch = Fetch::kRefused;
    status = look.status;
    generation = look.runGeneration;
    owned = driver.blockHandle != 0 && look.owner == driver.blockHandle;
    if (!owned) return;
    if (look.size == kDataBlockSize) {
      std::memcpy(&stamp, look.data + kImageTimeStampOffset, sizeof stamp);
      std::memcpy(&type, look.data + kImageTypeCodeOffset, sizeof type);
    } else {
      // A block smaller than a data block: the tail's missing bytes read as zero.
      uint8_t tail[kDataBlockSize - kDataImageSize] = {};
      if (look.size > kDataImageSize) {
        std::memcpy(tail, look.data + kDataImageSize, look.size - kDataImageSize);
      }
      std::memcpy(&stamp, tail + (kImageTimeStampOffset - kDataImageSize), sizeof stamp);
      std::memcpy(&type, tail + (kImageTypeCodeOffset - kDataImageSize), sizeof type);
    }
    kind = mode_kind;
    place_code = PlacePoint(driver, kind == static_cast<uint8_t>(ModeKind::Digital),
                            look.internalAddress, &place);
    if (place_code != kNioOk) return;
    if (args.api == ReadApi::kOpc) {
      bool is_signed = false;
      BlockTypeToVariantType(type, &opc_type, &is_signed);
      if (kind == static_cast<uint8_t>(ModeKind::Digital) && IsRegisterArea(place.area)) {
        opc_type = VT_BOOL;
      }
      // Any other type is read as an analog point of length 1 (an analog window is its element).
      if (opc_type != VT_BSTR && opc_type != VT_BOOL) kind = static_cast<uint8_t>(ModeKind::Analog);
    }
    window = PointWindow(kind, place, args.length);
    const uint32_t end = window.at + window.bytes;
    if (end > place.area_bytes || end > kDataImageSize) {
      fetch = Fetch::kRefused;
    } else if (end > look.bytesInUse) {
      fetch = Fetch::kGrown;
    } else {
      fetch = Fetch::kOk;
      CopyShort(data.data(), look.data + window.at, window.bytes);
    }
  }
};

// The point's bytes from the snapshot; past the bytes in use the block is grown to cover the
// point.
class PointReader {
 public:
  PointReader(const BlockSnapshot& snapshot, uint32_t handle)
      : snapshot_(snapshot), handle_(handle) {}

  // `bytes` receives where the point's bytes are; they are the point's when the result is kOk.
  Fetch read(const uint8_t** bytes) const {
    *bytes = snapshot_.data.data();
    if (snapshot_.fetch == Fetch::kGrown) grow();
    return snapshot_.fetch;
  }

 private:
  // The block grows to cover the whole point from the next poll on. A text covers several
  // elements; any other point its own.
  void grow() const {
    const PointPlace& place = snapshot_.place;
    const uint32_t element_bytes = IsBitArea(place.area) ? 1 : 4;
    const Window& window = snapshot_.window;
    const uint32_t end = window.at + window.bytes;
    const uint32_t elements = window.bytes > element_bytes
                                  ? std::max(place.k + 1, ElementsForBytes(place.area, end))
                                  : place.k + 1;
    VARIANT length;
    VariantInit(&length);
    length.vt = VT_I4;
    length.lVal = static_cast<int32_t>(elements);
    (void)SetBlockProperty(handle_, "Length", length);
  }

  const BlockSnapshot& snapshot_;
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
  NioProcess& process;
  ClearedValue& cleared;
};

// Replaces the point's quality by a conditioning quality that is not good.
void TakeConditioningQuality(uint16_t conditioning, uint16_t* q) {
  if (!IsGood(conditioning)) *q = conditioning;
}

uint16_t ReadAnalog(Point& p) {
  const SigCondApi* api = p.process.sigcond();
  const bool single = p.args.api == ReadApi::kEx;
  if (api == nullptr) return kNioSigCondError;
  VARTYPE vt = VT_I2;
  bool is_signed = false;
  if (p.args.api == ReadApi::kOpc) {
    BlockTypeToVariantType(p.block_type, &vt, &is_signed);
  } else {
    PointValueType(p.args.type, p.driver.optionWord, p.block_type, &vt, &is_signed);
  }
  const uint8_t* bytes = nullptr;
  const Fetch fetched = p.reader.read(&bytes);
  if (fetched == Fetch::kRefused) return kNioAddressRefused;
  if (fetched == Fetch::kGrown) {
    *p.q &= 0xFF03u;
    SetR4(p.value, 0.0f);
    return kNioOk;
  }
  const uint32_t raw = qlx::os::read_be32(std::span<const uint8_t>(bytes, 4));
  const auto sig = static_cast<uint32_t>(static_cast<uint16_t>(p.driver.sigCondType));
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
    // 16-bit values always pass the conditioning library (a site may name its own); type 0 of
    // ours leaves the raw value.
    float f = 0;
    api->input32(sig, static_cast<float>(p.args.low), static_cast<float>(p.args.span),
                 static_cast<int32_t>(number), &f, flags, &cq);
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
  const uint8_t* bytes = nullptr;
  const Fetch fetched = p.reader.read(&bytes);
  if (fetched == Fetch::kRefused) return kNioAddressRefused;
  if (fetched == Fetch::kGrown) {
    *p.q &= 0xFF03u;
    SetBool(p.value, false);
    return kNioOk;
  }
  if (bits) {
    SetBool(p.value, ((bytes[0] >> (p.place.k % 8)) & 1u) != 0);
  } else {
    SetBool(p.value,
            ((qlx::os::read_be32(std::span<const uint8_t>(bytes, 4)) >> p.place.bit) & 1u) != 0);
  }
  return kNioOk;
}

uint16_t ReadText(Point& p) {
  if (static_cast<IOTypeCode>(p.place.area) == IOTypeCode::K) {
    const uint8_t* bytes = nullptr;
    const Fetch fetched = p.reader.read(&bytes);
    if (fetched == Fetch::kRefused) return kNioAddressRefused;
    if (fetched == Fetch::kGrown) {
      *p.q &= 0xFF03u;
      p.cleared.set_text(p.value, "");
      return kNioOk;
    }
    std::array<uint8_t, kClockBytes> clock{};
    std::memcpy(clock.data(), bytes, clock.size());
    p.cleared.set_text(p.value, ClockText(clock, p.place.bit));
    return kNioOk;
  }
  const uint32_t length = std::min(p.args.length, kMaxTextRead);
  const uint8_t* bytes = nullptr;
  if (length > 0) {
    const Fetch fetched = p.reader.read(&bytes);
    if (fetched == Fetch::kRefused) return kNioAddressRefused;
    if (fetched == Fetch::kGrown) {
      *p.q &= 0xFF03u;
      p.cleared.set_text(p.value, "");
      return kNioOk;
    }
  }
  const auto* text = reinterpret_cast<const char*>(bytes);
  p.cleared.set_text(
      p.value, length > 0 ? std::string_view(text, strnlen(text, length)) : std::string_view());
  return kNioOk;
}

// The read itself: the value into `value`, the quality into `q`; answers the status code.
[[gnu::always_inline]] inline uint16_t ReadInto(NioAddressRecord* rec, const ReadArgs& args,
                                                FILETIME* time, VARIANT* value, uint16_t& q) {
  if (time != nullptr) *time = qlx::os::system_clock().now_utc();
  if (value == nullptr) return kNioServerFailure;
  ClearedValue cleared(value);
  const uint8_t kind = args.kind != nullptr ? *args.kind : 0;
  NioDriverPart* driver = DriverPart(rec);
  NioTextPart* text = TextPart(rec);
  if (driver == nullptr || text == nullptr) return kNioAddressRefused;

  // Control addresses have no value of their own.
  if (text->addressKind != kNioAddressDataPoint) {
    q = static_cast<uint16_t>((q & 0xFFC3u) | 0xC0u);
    if (kind == static_cast<uint8_t>(ModeKind::Digital)) {
      SetBool(value, false);
    } else if (kind == static_cast<uint8_t>(ModeKind::Text)) {
      cleared.set_text(value, "");
    } else {
      SetR4(value, 0.0f);
    }
    return kNioOk;
  }

  // One store operation gives the block's status, owner, place and the point's bytes; a record
  // whose block has another owner is resolved again first.
  NioProcess& process = NioProcess::get();
  CCommonMemory* store = process.memory();
  BlockSnapshot snapshot;
  const auto look = [&] {
    snapshot.owned = false;
    if (store == nullptr || store->ReadBlock(text->blockNumber, driver->blockHandle,
                                             [&](const CCommonMemory::BlockLook& block) {
                                               snapshot.take(block, *driver, args, kind);
                                             }) != ERROR_SUCCESS) {
      return false;
    }
    process.note_generation(snapshot.generation);
    return snapshot.owned;
  };
  uint16_t code = kNioOk;
  if (!look()) {
    if (StoredAddressText(text).empty()) {
      q &= 0xFF03u;
      return kNioAddressRefused;
    }
    if (code = ResolveAgain(rec, args.mode_word); code != kNioOk) {
      q &= 0xFF03u;
      return code;
    }
    if (!look()) {
      q &= 0xFF03u;
      return kNioOk;
    }
  }
  if (driver->blockHandle == 0) return kNioAddressRefused;

  q = snapshot.status;
  if (time != nullptr) *time = snapshot.stamp;
  if (process.simulation_mode() == 1) q |= 0xC0u;
  if (args.api != ReadApi::kOpc && !IsGood(q) && !IsLastKnown(q)) {
    SetR4(value, 0.0f);
    return kNioOk;
  }
  if (snapshot.place_code != kNioOk) {
    q &= 0xFF03u;
    return kNioAddressRefused;
  }
  const uint8_t point_kind = snapshot.kind;
  if (args.api == ReadApi::kOpc) {
    // A point read as analog: its kind goes back into the caller's mode record.
    if (snapshot.opc_type != VT_BSTR && snapshot.opc_type != VT_BOOL && args.kind != nullptr) {
      *args.kind = point_kind;
    }
    if (args.block_type != nullptr) *args.block_type = snapshot.opc_type;
  }
  const PointReader reader(snapshot, driver->blockHandle);
  Point point{args, *driver, snapshot.place, reader, snapshot.type, &q, value, process, cleared};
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
  return code;
}

}  // namespace

void ReadPoint(NioStatusRecord* status, NioAddressRecord* rec, const ReadArgs& args, FILETIME* time,
               uint16_t* quality, VARIANT* value) {
  if (status != nullptr) status->lastKnown = 0;
  if (!BeginCall(status)) return;
  uint16_t q = quality != nullptr ? *quality : 0;
  const uint16_t code = ReadInto(rec, args, time, value, q);
  if (quality != nullptr) *quality = q;
  SetStatus(status, code);
  if (code == kNioOk && status != nullptr && IsLatchedValue(q)) status->lastKnown = 1;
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
