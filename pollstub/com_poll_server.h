#pragma once
// The poll stub's server: the I/O server's automation object (IQLXDriver) in this thread's
// single-threaded apartment.
#include <memory>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/com_ptr.h"
#include "pollstub/poll_server.h"

namespace qlx::pollstub {

class ComPollServer : public PollServer {
 public:
  // Initialises COM on this thread (apartment-threaded) and attaches. Null, with COM left as it
  // was, when initialisation does not answer S_OK or the attachment fails.
  static std::unique_ptr<ComPollServer> connect();
  ~ComPollServer() override;

  HRESULT attach() override;
  HRESULT get_running(int16_t* running) override;
  HRESULT start() override;
  HRESULT stop() override;
  void detach() override;

 private:
  ComPollServer() = default;

  com::ComPtr<IQLXDriver> driver_;
  bool com_initialised_ = false;
};

}  // namespace qlx::pollstub
