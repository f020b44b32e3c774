#pragma once
// The way from a host address record to its block in the common memory, shared by reads,
// writes and registrations: the block's owner checked against the record (the address resolved
// again when they differ), and the point's element, bit and byte inside the block with the
// record's offset applied. Everything read from the store is checked before use.
#include <cstdint>

#include "nio/nio_records.h"
#include "nio/point_place.h"
#include "platform/com/variant.h"
#include "platform/memory30/common_memory.h"

namespace qlx::nio {

// The result of making sure that a record names a live block.
struct BlockRef {
  CCommonMemory* store = nullptr;
  uint16_t number = 0;
  uint32_t owner = 0;
  BlockStatusWord status = 0;
};

enum class Attach {
  kOk,          // the record names the block `ref`
  kRefused,     // no text to resolve, or the resolution answered `code`
  kStillOther,  // resolved, but the block still has another owner
};

// Reads the owner of the record's block; when the record's handle is 0 or differs, resolves its
// text again (as nio_paddr). `code` receives 510 or 514 for kRefused.
Attach AttachBlock(NioAddressRecord* rec, int16_t mode_word, BlockRef* ref, uint16_t* code);

// The packed address of a placed point, with bits 24-31 of the block's internal address.
uint32_t PlacedAddress(const PointPlace& place);

// Elements of a block's area that `bytes` image bytes from the start hold.
uint32_t ElementsForBytes(uint32_t area, uint32_t bytes);

// BlockTypeCode -> VARIANT type and sign, as ConvertHMXTypeToOLEType. (Inline: every point read
// asks.)
inline void BlockTypeToVariantType(uint32_t type, VARTYPE* vt, bool* is_signed) {
  *is_signed = false;
  switch (static_cast<BlockTypeCode>(type)) {
    case BlockTypeCode::SInt:
      *vt = VT_I2;
      *is_signed = true;
      return;
    case BlockTypeCode::UInt:
      *vt = VT_UI2;
      return;
    case BlockTypeCode::Float:
    case BlockTypeCode::IEEE32:
      *vt = VT_R4;
      return;
    case BlockTypeCode::Digital:
      *vt = VT_BOOL;
      return;
    case BlockTypeCode::Time:
      *vt = VT_BSTR;
      return;
    case BlockTypeCode::Long:
      *vt = VT_UI4;
      return;
    case BlockTypeCode::SLong:
      *vt = VT_I4;
      *is_signed = true;
      return;
    case BlockTypeCode::Ascii:
      break;
  }
  *vt = VT_I2;
}

// The value type of a point: the option's type (signed by bit 31), or for 0 the block's type
// word (1 VT_I2 signed, 3/8 VT_R4, 4 VT_BOOL, 5 VT_BSTR, 6 VT_I4, 7 VT_I4 signed, else VT_I2).
inline void PointValueType(int16_t type, uint32_t option_word, uint16_t block_type, VARTYPE* vt,
                           bool* is_signed) {
  if (type != 0) {
    *vt = static_cast<VARTYPE>(type);
    *is_signed = (option_word & kNioOptionSigned) != 0;
    return;
  }
  BlockTypeToVariantType(block_type, vt, is_signed);
  // The host's own reads and writes know no unsigned types: UInt and Long come as VT_I2/VT_I4.
  if (*vt == VT_UI2) *vt = VT_I2;
  if (*vt == VT_UI4) *vt = VT_I4;
}

// SetPropertyData of one property of a block through the shared connection (E_FAIL when it
// cannot be made).
HRESULT SetBlockProperty(uint32_t handle, const char* name, const VARIANT& value);

}  // namespace qlx::nio
