/*
 * Stores the memory areas of each station and converts between element values and the byte layouts
 * of the frames. The public calls check area and range, lock the one mutex and fetch the station
 * through station_locked(), which creates it zeroed on first use, even for a read. Bits are packed
 * with the lowest address in bit 0, and registers are kept as big-endian bytes, so register
 * payloads are copied without conversion. A refused call leaves the stored data as it was.
 */
#include "tools/plcsim/plc_memory.h"

#include <algorithm>

#include "platform/os/ascii_case.h"
#include "platform/os/big_endian.h"

namespace qlx::plcsim {
namespace {

// Relies on the order of Area: bit areas are 0 to 2 and index Station::bits directly.
constexpr bool IsBitArea(int32_t area) {
  return area >= kI && area <= kF;
}
// Values 3 to 5; subtracting kC gives the index into Station::registers.
constexpr bool IsRegisterArea(int32_t area) {
  return area >= kC && area <= kT;
}

// Byte offset of a register element.
constexpr size_t ElementOffset(uint32_t element) {
  return size_t{4} * element;
}

bool InRange(int32_t area, uint32_t address, uint32_t count) {
  const uint32_t elements = AreaElements(area);
  // Compares with the room left instead of adding, as address + count could wrap. Address 65530
  // allows a count of 6 but not 7. An unknown area has 0 elements, so it fails for any address.
  return count > 0 && address < elements && count <= elements - address;
}

}  // namespace

uint32_t AreaElements(int32_t area) {
  if (IsBitArea(area) || IsRegisterArea(area)) return kElementCount;
  if (area == kP) return 1;
  if (area == kK) return 8;
  return 0;
}

std::optional<int32_t> AreaFromLetter(char letter) {
  // The letters must stay in the order of Area, because the index is returned as the area.
  constexpr char kLetters[] = "IOFCRTPK";
  const char upper = qlx::os::ascii_upper(letter);
  for (int32_t area = 0; area < kAreaCount; ++area) {
    if (kLetters[area] == upper) return area;
  }
  return std::nullopt;
}

// The caller must hold mutex_, as this may insert into the map.
PlcMemory::Station& PlcMemory::station_locked(uint8_t station) {
  std::unique_ptr<Station>& slot = stations_[station];
  if (!slot) {
    slot = std::make_unique<Station>();
    // 65536 bits take 8192 bytes. Full sizing here lets the other methods index without further
    // checks once InRange() has passed.
    for (auto& bits : slot->bits) bits.assign(kElementCount / 8, 0);
    for (auto& registers : slot->registers) registers.assign(ElementOffset(kElementCount), 0);
  }
  return *slot;
}

bool PlcMemory::set(uint8_t station, int32_t area, uint32_t address,
                    std::span<const uint32_t> values) {
  if (!InRange(area, address, static_cast<uint32_t>(values.size()))) return false;
  const uint32_t limit = IsBitArea(area) ? 1u : area == kK ? 0xFFu : 0xFFFFFFFFu;
  // All values are tested before the first is stored, so a bad one cannot leave a half-done write.
  if (std::any_of(values.begin(), values.end(), [&](uint32_t v) { return v > limit; })) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Station& memory = station_locked(station);
  for (uint32_t i = 0; i < values.size(); ++i) {
    const uint32_t element = address + i;
    const uint32_t v = values[i];
    if (IsBitArea(area)) {
      // Element 10 is bit 2 of byte 1, mask 0x04; the other seven bits are kept.
      uint8_t& byte = memory.bits[area][element / 8];
      const uint8_t mask = static_cast<uint8_t>(1u << (element % 8));
      byte = v != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    } else if (area == kK) {
      memory.clock[element] = static_cast<uint8_t>(v);
    } else {
      // "P" has a single element, so InRange() has already forced the element to 0.
      uint8_t* bytes = area == kP ? memory.display.data()
                                  : memory.registers[area - kC].data() + ElementOffset(element);
      qlx::os::write_be32(std::span(bytes, 4), v);
    }
  }
  return true;
}

bool PlcMemory::get(uint8_t station, int32_t area, uint32_t address, uint32_t count,
                    std::vector<uint32_t>* values) {
  // On failure the caller's vector keeps its old contents; on success they are replaced.
  if (values == nullptr || !InRange(area, address, count)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Station& memory = station_locked(station);
  values->clear();
  for (uint32_t element = address; element < address + count; ++element) {
    if (IsBitArea(area)) {
      values->push_back((memory.bits[area][element / 8] >> (element % 8)) & 1u);
    } else if (area == kK) {
      values->push_back(memory.clock[element]);
    } else {
      const uint8_t* bytes = area == kP
                                 ? memory.display.data()
                                 : memory.registers[area - kC].data() + ElementOffset(element);
      values->push_back(qlx::os::read_be32(std::span(bytes, 4)));
    }
  }
  return true;
}

bool PlcMemory::read_payload(uint8_t station, int32_t area, uint32_t start, uint32_t count,
                             std::vector<uint8_t>* payload) {
  if (payload == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // These areas are delivered whole, whatever start and count say.
  if (area == kP || area == kK) {
    Station& memory = station_locked(station);
    if (area == kP) {
      payload->assign(memory.display.begin(), memory.display.end());
    } else {
      payload->assign(memory.clock.begin(), memory.clock.end());
    }
    return true;
  }
  if (!InRange(area, start, count)) return false;
  Station& memory = station_locked(station);
  if (IsBitArea(area)) {
    // Rounded up, so 9 bits take 2 bytes. Starting from zero leaves the unused high bits of the
    // last byte clear.
    payload->assign((count + 7) / 8, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t element = start + i;
      // The bits are shifted to begin at bit 0 of the payload whatever start is: with start 5 and
      // count 3, elements 5 to 7 land in bits 0 to 2.
      if ((memory.bits[area][element / 8] >> (element % 8)) & 1u) {
        (*payload)[i / 8] = static_cast<uint8_t>((*payload)[i / 8] | (1u << (i % 8)));
      }
    }
    return true;
  }
  const uint8_t* first = memory.registers[area - kC].data() + ElementOffset(start);
  payload->assign(first, first + ElementOffset(count));
  return true;
}

bool PlcMemory::write_bit(uint8_t station, int32_t area, uint32_t address, bool value) {
  if (!IsBitArea(area)) return false;
  const uint32_t v = value ? 1 : 0;
  // set() takes the mutex, which is not recursive, so it must not be held here.
  return set(station, area, address, std::span<const uint32_t>(&v, 1));
}

bool PlcMemory::write_register_bytes(uint8_t station, int32_t area, uint32_t address,
                                     std::span<const uint8_t> bytes) {
  // A partial element counts as a whole one for the range check: 5 bytes are 2 elements and are
  // refused at address 65535. No bytes means 0 elements, which InRange() refuses too.
  const uint32_t elements = static_cast<uint32_t>((bytes.size() + 3) / 4);
  if (!IsRegisterArea(area) || !InRange(area, address, elements)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Station& memory = station_locked(station);
  // Copies just the bytes given. With 2 bytes left for the last element, its high half is replaced
  // and its low half stays.
  std::copy(
      bytes.begin(), bytes.end(),
      memory.registers[area - kC].begin() + static_cast<std::ptrdiff_t>(ElementOffset(address)));
  return true;
}

void PlcMemory::write_clock(uint8_t station, const std::array<uint8_t, 8>& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The eight bytes change together under the lock, so a reader cannot see a mix of two clocks.
  station_locked(station).clock = clock;
}

}  // namespace qlx::plcsim
