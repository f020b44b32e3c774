#pragma once
// Resolution of address texts (data_address_text.h) against the configuration tree: a data
// point resolves to its device and to the data block that holds it, which may be grown or made
// for it; a control address to the object it names. And the way back, from a resolution's answer
// to its canonical text. Runs on the automation thread, the only one that adds, removes and
// destroys objects; growing and linking a block take the device's and the block's locks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class CDriver;
class CDataBlock;

namespace qlx::server {

// What a resolution answers: the device's id, the point's packed address, the control number
// (0 for a data point), the handle of the point's block or of the control address's object, and
// the block's number in the common memory (0 for a control address). All 0 for the empty text
// and the template text.
struct ResolvedAddress {
  uint32_t device_id = 0;
  uint32_t packed = 0;
  int32_t control = 0;
  uint32_t handle = 0;
  uint32_t block_number = 0;
};

// Resolves an address text for a point of the mode word's ModeKind. device_id is the id the
// caller got for the text before (0 when none): a device with that id is taken before the device
// of the text's name (channels and devices in list order; names without regard to case); a
// control address keeps device_id as it came. A point resolves to the device's first block of
// its area whose range holds the element. When none does and DriverAutoCreate is set, the first
// block that can grow to the element grows; failing that a new block of just that element (from
// the DataBlockDefaults template, with a generated name) is linked to the device and enabled;
// either change runs mark_modified. Nothing when the text is refused; a refusal leaves the tree
// and the name counter as they were. A null driver has no objects.
std::optional<ResolvedAddress> ResolveDataAddress(CDriver* driver, std::string_view text,
                                                  int16_t mode, uint32_t device_id,
                                                  const std::function<void()>& mark_modified);

// The canonical text of a resolution's answer for the mode word's ModeKind: the template text for
// handle 0, and for control 0 with a handle that names no data block of the tree; for control 0
// the point's text on the block's device; for control 1 to 4 the control word, ":" and the name
// of the channel, device or data block of the handle. Nothing for another control number or a
// control handle that names no object of the tree.
std::optional<std::string> DataAddressText(const CDriver* driver, uint32_t packed, int32_t control,
                                           uint32_t handle, int16_t mode);

// True when the point of packed lies in the block: bits 24-31 clear, the block's area, an
// element of its range.
bool BlockHoldsPoint(const CDataBlock& block, uint32_t packed);

}  // namespace qlx::server
