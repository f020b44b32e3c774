#pragma once
// The simulated controller's memory, one set of areas per station number, made on first use
// and shared by every port. Bit areas "I", "O", "F" hold 65536 bits each; register areas "C",
// "R", "T" hold 65536 elements of 4 bytes in controller (big-endian) order; "P" holds one
// 4-byte element and "K" the 8 clock bytes. All calls are safe from any thread.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace qlx::plcsim {

enum Area : int32_t { kI = 0, kO, kF, kC, kR, kT, kP, kK };
inline constexpr int32_t kAreaCount = 8;
inline constexpr uint32_t kElementCount = 65536;

// Elements of an area: 65536 for bit and register areas, 1 for "P", 8 (bytes) for "K".
uint32_t AreaElements(int32_t area);
// The area of a letter (I O F C R T P K, either case), or nothing.
std::optional<int32_t> AreaFromLetter(char letter);

class PlcMemory {
 public:
  // Element values: bits 0/1, register and "P" elements as 32-bit numbers, clock bytes 0-255.
  // False when the range leaves the area or a value does not fit an element.
  bool set(uint8_t station, int32_t area, uint32_t address, std::span<const uint32_t> values);
  bool get(uint8_t station, int32_t area, uint32_t address, uint32_t count,
           std::vector<uint32_t>* values);

  // The payload of a read answer: bits of start .. start+count-1 packed from bit 0 of the
  // first byte, 4 bytes per register element, the "P" element or the clock bytes.
  bool read_payload(uint8_t station, int32_t area, uint32_t start, uint32_t count,
                    std::vector<uint8_t>* payload);
  bool write_bit(uint8_t station, int32_t area, uint32_t address, bool value);
  // Register bytes from element address on (a last partial element keeps its other bytes).
  bool write_register_bytes(uint8_t station, int32_t area, uint32_t address,
                            std::span<const uint8_t> bytes);
  void write_clock(uint8_t station, const std::array<uint8_t, 8>& clock);

 private:
  struct Station {
    std::array<std::vector<uint8_t>, 3> bits;       // I O F: 8192 bytes each
    std::array<std::vector<uint8_t>, 3> registers;  // C R T: 262144 bytes each
    std::array<uint8_t, 4> display{};
    std::array<uint8_t, 8> clock{};
  };
  Station& station_locked(uint8_t station);

  std::mutex mutex_;
  std::map<uint8_t, std::unique_ptr<Station>> stations_;
};

}  // namespace qlx::plcsim
