#pragma once
// Copying or moving a device into a channel under a new name.
//
// A copy is a new device with the device's configurable properties (addresses, timing, enabled
// state...) and the new name, holding a copy of each of its data blocks: the blocks' configurable
// properties with generated names (names are unique over the whole tree), new handles and blocks
// of their own in the common memory; counters and status start afresh. A move renames the device
// and relinks it, with its blocks, handles and images, at the end of the channel's list (its old
// channel's threads let go of it first); an enabled device is enabled again afterwards.
//
// Automation thread only. The new name follows the name rules and must be free; its refusal (the
// Name property's item code) is answered, and nothing is changed. A copy refused on the way is
// destroyed unlinked.
#include <string_view>

#include "platform/com/hresult.h"

class CChannel;
class CDevice;

namespace qlx::server {

HRESULT CopyDevice(CDevice& device, std::string_view new_name, CChannel& channel, bool move);

}  // namespace qlx::server
