#pragma once
// The I/O server as the poll stub sees it: the few calls of its automation object that the stub
// makes. One implementation speaks to the server's object; tests put a fake in its place.
#include <cstdint>

#include "platform/com/hresult.h"

namespace qlx::pollstub {

class PollServer {
 public:
  virtual ~PollServer() = default;
  // Creates the server object (letting go of one held before) and counts the stub's attachment
  // (put_PollRef(1)).
  virtual HRESULT attach() = 0;
  virtual HRESULT get_running(int16_t* running) = 0;
  virtual HRESULT start() = 0;
  virtual HRESULT stop() = 0;
  // Ends the attachment (get_PollRef) and lets go of the server object.
  virtual void detach() = 0;
};

}  // namespace qlx::pollstub
