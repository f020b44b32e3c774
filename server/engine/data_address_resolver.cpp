/*
 * Turns an address text into ids and handles of the configuration tree, and turns such an answer
 * back into text. The text is parsed first; a control address then becomes a lookup by object
 * name, while a data point goes through its device to a block. For a point, a block that already
 * holds the element is preferred, then one that can grow, then a new one, and the last two are
 * tried only when the driver allows automatic creation. The way back starts from the handle and
 * reads the names as they are at that moment.
 */
#include "server/engine/data_address_resolver.h"

#include <memory>
#include <vector>

#include "platform/com/variant_holder.h"
#include "platform/memory30/packed_address.h"
#include "server/engine/channel.h"
#include "server/engine/data_address_text.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"

namespace qlx::server {
namespace {

// The device of a point: the one whose id is device_id (when not 0), else the one of the name.
CDevice* find_device(const CDriver& driver, std::string_view name, uint32_t device_id) {
  CDevice* taken = nullptr;
  CDevice* named = nullptr;
  driver.ForEachChannel([&](CChannel& channel) {
    channel.ForEachDevice([&](CDevice& device) {
      // Leaves only this visit: the walk still goes through the remaining devices, each of which
      // returns here once a device is taken.
      if (taken != nullptr) return;
      if (device_id != 0 && device.DeviceId() == device_id) {
        taken = &device;
      } else if (named == nullptr && device.HasName(name)) {
        // With an id given, a name match is only kept in reserve, since a device further on may
        // carry the id. With id 7 and the name "B", a later device with id 7 wins over an earlier
        // "B".
        named = &device;
        if (device_id == 0) taken = &device;
      }
    });
  });
  return taken != nullptr ? taken : named;
}

// The device's blocks in list order. Taken out of the device's lock, because growing a block
// asks the device about its siblings.
std::vector<CDataBlock*> blocks_of(const CDevice& device) {
  std::vector<CDataBlock*> blocks;
  device.ForEachDataBlock([&](CDataBlock& block) { blocks.push_back(&block); });
  return blocks;
}

bool holds(const CDataBlock& block, int32_t io_type, uint32_t element) {
  // The area has to match as well, because the same element number can occur in blocks of
  // different areas. The element is tested as a range that starts and ends on itself.
  return block.IOType() == io_type && RangesShareElement(block.Range(), {element, element, 1});
}

bool set_property(CDataBlock& block, std::string_view name, const qlx::com::Variant& value) {
  qlx::com::Variant error;
  return block.SetPropertyData(name, value.ref(), error.get()) == S_OK;
}

// A new block of just the point's element, linked to the device and enabled; null when the
// device refuses it, which gives the generated name's numbers back.
CDataBlock* link_new_block(CDriver& driver, CDevice& device, const DataPointText& point) {
  // Read before the block is constructed, so that a refusal can put the counter back to its value
  // from before the generated name.
  const int32_t name_counter = driver.DataBlockNameCounter();
  auto block = std::make_unique<CDataBlock>(driver);
  // Kept as a plain pointer because the unique_ptr is empty once the block has been moved into the
  // device.
  CDataBlock* linked = block.get();
  // IOType clears the range, so the block holds exactly the one element.
  if (!set_property(*block, "IOType", qlx::com::Variant(static_cast<int16_t>(point.io_type))) ||
      !set_property(*block, "StartAddress", qlx::com::Variant(std::to_string(point.element))) ||
      device.AddDataBlock(std::move(block), false) != S_OK) {
    driver.DataBlockNameCounter() = name_counter;
    return nullptr;
  }
  set_property(*linked, "Enabled", qlx::com::Variant(int16_t{1}));
  return linked;
}

std::optional<ResolvedAddress> resolve_point(CDriver& driver, const DataPointText& point,
                                             uint32_t device_id,
                                             const std::function<void()>& mark_modified) {
  CDevice* device = find_device(driver, point.device, device_id);
  if (device == nullptr) return std::nullopt;
  ResolvedAddress answer;
  answer.device_id = device->DeviceId();
  answer.packed = PackedPointAddress(point);
  // Called only once the block is settled, after any growing or linking, so the handle and number
  // are those of the final block. The device id and packed address are the same whichever block
  // answers.
  const auto answer_with = [&answer](const CDataBlock& block) {
    answer.handle = block.Handle();
    answer.block_number = block.BlockNumber();
    return answer;
  };
  const std::vector<CDataBlock*> blocks = blocks_of(*device);
  // A full pass before any growing: with blocks 1 to 10 and 20 to 30, element 25 goes to the
  // second, even if the first could be extended to it.
  for (const CDataBlock* block : blocks) {
    if (holds(*block, point.io_type, point.element)) return answer_with(*block);
  }
  // Zero rules out growing a block as well as making one, so the tree stays untouched.
  if (driver.DriverAutoCreate() == 0) return std::nullopt;
  for (CDataBlock* block : blocks) {
    if (block->CanExtendTo(point.io_type, point.element)) {
      block->ExtendTo(point.io_type, point.element);
      if (mark_modified) mark_modified();
      return answer_with(*block);
    }
  }
  const CDataBlock* created = link_new_block(driver, *device, point);
  if (created == nullptr) return std::nullopt;
  if (mark_modified) mark_modified();
  return answer_with(*created);
}

std::optional<ResolvedAddress> resolve_control(const CDriver& driver,
                                               const ControlAddressText& control,
                                               uint32_t device_id) {
  uint32_t handle = kDriverHandle;
  // A name that leads to the driver itself is refused too, because DataAddressText answers
  // kDriverHandle with the template text and the control word would be lost on the way back.
  if (!driver.FindObjectByName(control.object_name, &handle) || handle == kDriverHandle) {
    return std::nullopt;
  }
  ResolvedAddress answer;
  answer.device_id = device_id;
  answer.control = control.control;
  answer.handle = handle;
  return answer;
}

// The name of the channel, device or data block of the tree that the handle names.
std::optional<std::string> object_name(const CDriver& driver, uint32_t handle) {
  const ObjectHandleTable& handles = driver.Handles();
  // The kind is settled before the lookup, so each Find is asked only for a handle of its own kind
  // and its result is used without a null test.
  switch (driver.GetObjectKind(handle)) {
    case ObjectKind::kChannel:
      return handles.FindChannel(handle)->Name();
    case ObjectKind::kDevice:
      return handles.FindDevice(handle)->Name();
    case ObjectKind::kDataBlock:
      return handles.FindDataBlock(handle)->Name();
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<ResolvedAddress> ResolveDataAddress(CDriver* driver, std::string_view text,
                                                  int16_t mode, uint32_t device_id,
                                                  const std::function<void()>& mark_modified) {
  const auto parsed = ParseAddressText(text, mode);
  if (!parsed) return std::nullopt;
  switch (parsed->kind) {
    case ParsedAddressText::Kind::kNone:
      // Answered before the driver is looked at, so a text of this kind resolves even with a null
      // driver.
      return ResolvedAddress{};
    case ParsedAddressText::Kind::kControl:
      if (driver == nullptr) return std::nullopt;
      return resolve_control(*driver, parsed->control, device_id);
    case ParsedAddressText::Kind::kDataPoint:
      if (driver == nullptr) return std::nullopt;
      return resolve_point(*driver, parsed->point, device_id, mark_modified);
  }
  return std::nullopt;
}

std::optional<std::string> DataAddressText(const CDriver* driver, uint32_t packed, int32_t control,
                                           uint32_t handle, int16_t mode) {
  // Tested ahead of the control number, so this handle gives the template text whatever control
  // holds.
  if (handle == kDriverHandle) return std::string(kAddressTemplateText);
  if (control != 0) {
    const std::string_view word = ControlWord(control);
    if (word.empty() || driver == nullptr) return std::nullopt;
    const auto name = object_name(*driver, handle);
    if (!name) return std::nullopt;
    return std::string(word) + ":" + *name;
  }
  if (driver == nullptr || driver->GetObjectKind(handle) != ObjectKind::kDataBlock) {
    return std::string(kAddressTemplateText);
  }
  // The test above has established that the handle names a data block, which makes the lookup
  // usable directly. The text takes the device's current name, so it follows a rename.
  const CDevice* device = driver->Handles().FindDataBlock(handle)->Device();
  return CanonicalPointText(device->Name(), packed, mode);
}

// Compares area and element only. The device plays no part, so the same packed address can match
// blocks on several devices, and the caller has to know which device it means.
bool BlockHoldsPoint(const CDataBlock& block, uint32_t packed) {
  const PackedAddress address{packed};
  return address.IsWellFormed() &&
         holds(block, static_cast<int32_t>(address.IOType()), address.Element());
}

}  // namespace qlx::server
