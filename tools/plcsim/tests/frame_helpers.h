#pragma once
// Requests and answers for the simulator's tests: hex texts, and request frames numbered and
// sealed as the channel sends them.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "server/frames/plc_frames.h"

namespace qlx::plcsim::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string item;
  while (in >> item) bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
  return bytes;
}

// Numbers and seals a frame built by a builder that answered length.
inline Bytes Seal(Bytes frame, uint32_t length, uint16_t sequence) {
  frame.resize(length);
  qlx::server::SetFrameSequenceNumber(frame, sequence);
  qlx::server::SetFrameCheckWord(frame, length);
  return frame;
}

inline Bytes ReadRequest(int32_t area, uint32_t start, uint32_t count, uint8_t station,
                         uint16_t sequence) {
  Bytes frame(qlx::server::kMaxFrameLength);
  const uint32_t length = qlx::server::BuildReadRequest(frame, area, start, count, station);
  return Seal(std::move(frame), length, sequence);
}

inline Bytes BitWrite(int32_t area, uint32_t element, bool value, uint8_t station,
                      uint16_t sequence) {
  Bytes frame(qlx::server::kMaxFrameLength);
  const uint32_t length = qlx::server::BuildBitWrite(frame, area, element, value, station);
  return Seal(std::move(frame), length, sequence);
}

inline Bytes BlockWrite(int32_t area, uint32_t element, const Bytes& data, uint8_t station,
                        uint16_t sequence) {
  Bytes frame(qlx::server::kMaxFrameLength);
  const uint32_t length = qlx::server::BuildBlockWrite(frame, area, element, data, station);
  return Seal(std::move(frame), length, sequence);
}

}  // namespace qlx::plcsim::testing
