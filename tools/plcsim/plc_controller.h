#pragma once
// What the simulated controller answers to one request frame: reads from and writes into its
// memory, or an error answer (byte 8 = 2, the code in bytes 9-10) for a request it cannot
// carry out.
#include <cstdint>
#include <span>
#include <vector>

#include "tools/plcsim/plc_memory.h"
#include "tools/plcsim/write_record.h"

namespace qlx::plcsim {

// Controller error codes.
inline constexpr uint16_t kErrorUnknownFunction = 1;  // no area reads or writes with this code
inline constexpr uint16_t kErrorAddress = 2;          // the elements leave the area
inline constexpr uint16_t kErrorFrame = 3;            // length or byte 11 do not fit the request
inline constexpr uint16_t kErrorCheckWord = 4;        // the request's check word is wrong

// The whole answer frame to a request frame (whose length field is its size, as the frame
// assembler delivers it). Never empty. With `applied`, the elements a write changed are
// appended to it (clock writes aside).
std::vector<uint8_t> AnswerRequest(PlcMemory& memory, std::span<const uint8_t> request,
                                   std::vector<AppliedWrite>* applied = nullptr);

}  // namespace qlx::plcsim
