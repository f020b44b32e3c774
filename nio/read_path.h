#pragma once
// The one read path of the five read exports: a data point straight from its block image in
// the common memory, with the block's quality and time stamp.
#include <cstdint>

#include "nio/nio_records.h"
#include "platform/com/variant.h"

namespace qlx::nio {

enum class ReadApi {
  kEx,   // nio_readEx: single-precision conditioning, always VT_R4
  kEx3,  // nio_readEx3 / nio_readEx2: double precision, converted to the result type
  kOpc,  // nio_OPCread: the block's own value type, no quality gate
};

struct ReadArgs {
  ReadApi api = ReadApi::kEx;
  uint8_t* kind = nullptr;  // the caller's mode kind (nio_OPCread may write 1 into it)
  double low = 0;
  double span = 0;
  int16_t mode_word = 0;  // the short form's bytes 0-1, for address resolution
  uint32_t length = 0;    // characters of a text point
  int16_t type = 0;       // the point's option type, 0: the block decides
  VARTYPE result_type = VT_R8;
  VARTYPE* block_type = nullptr;  // nio_OPCread
};

void ReadPoint(NioStatusRecord* status, NioAddressRecord* rec, const ReadArgs& args, FILETIME* time,
               uint16_t* quality, VARIANT* value);

// The host's error code for a quality word (nio_read).
uint16_t HostErrorCode(uint16_t quality);

}  // namespace qlx::nio
