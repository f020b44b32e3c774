#pragma once
// The one write path of the five write exports: a data point's value becomes one OutputRecord
// in the output queue (or, with SimulationMode, goes straight into the block image); control
// addresses go to the server.
#include <cstdint>

#include "nio/nio_records.h"
#include "platform/com/variant.h"

namespace qlx::nio {

enum class WriteApi {
  kEx,   // nio_sendEx: single-precision conditioning
  kEx3,  // nio_sendEx3 / nio_sendEx2: double precision
  kOpc,  // nio_OPCsend: the target type decides, values that do not fit answer 530
};

struct WriteArgs {
  WriteApi api = WriteApi::kEx;
  uint8_t* kind = nullptr;  // the caller's mode kind (nio_OPCsend writes it)
  double low = 0;
  double span = 0;
  int16_t mode_word = 0;
  int16_t type = 0;
  int16_t target_type = 0;
  bool synchronous = false;
};

void WritePoint(NioStatusRecord* status, NioAddressRecord* rec, const WriteArgs& args,
                uint16_t* quality, const VARIANT* value);

}  // namespace qlx::nio
