#pragma once
// Writes that are not sent because a user disabled their channel, device or data block, or
// stopped the driver or the device, or because the driver ended (the server shut down, or
// another configuration replaced it): refused when they arrive, or discarded from the queues when
// the stop comes. They are logged by episode, so that a client writing into a disabled device
// does not flood the log: the first write of an episode is logged with its block and address,
// and the number of writes of the episode when it ends. An episode is one block's run of writes
// not sent for one reason; it ends when a write of the block is accepted, when a write is not
// sent for another reason, or when the block, its device or its channel starts again. Each data
// block keeps one episode (WriteRefusalEpisode), so the state stays bounded by the tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::server {

enum class WriteRefusal : uint8_t {
  kNone,
  kChannelDisabled,
  kDeviceDisabled,
  kBlockDisabled,
  kDeviceStopped,
  kDriverStopped,
  kDriverClosed,
};

// "channel disabled", "device disabled", ...; empty for kNone.
std::string_view WriteRefusalText(WriteRefusal refusal);

// One data block's current episode (the caller guards it with the block's lock).
class WriteRefusalEpisode {
 public:
  // A write of `block` to element `address` is not sent for `refusal` (not kNone): the log texts
  // to write, in order (the end of the episode before, the first write of a new one).
  std::vector<std::string> NotSent(std::string_view block, uint32_t address, WriteRefusal refusal);
  // The episode ends: its closing text, or empty when none is open.
  std::string End(std::string_view block);
  bool Open() const { return refusal_ != WriteRefusal::kNone; }

 private:
  WriteRefusal refusal_ = WriteRefusal::kNone;
  uint32_t count_ = 0;
};

}  // namespace qlx::server
