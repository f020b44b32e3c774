#pragma once
// CDataScopeConnect: the traffic monitor's connection on the server object. A client advises one
// IDataScopeSink; the channel threads post every frame of a monitored data block without
// waiting (PostScopeFrame), and a delivery thread of its own, in its own single-threaded
// apartment, hands the frames in order to the sink as byte BSTRs (OnTransmitFrame for sent,
// OnReceiveFrame for received frames). The queue is bounded: when a slow sink lets it fill,
// the oldest frames are dropped and counted. Stopping the thread cancels the sink call it waits
// for, so that neither a sink that stops answering nor a client that re-advises from inside a
// delivery holds up the server's thread. The client that advised is remembered: when its
// process goes away (or a sink call finds it gone) the sink is let go.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/call_context.h"
#include "platform/com/marshal_stream.h"
#include "server/automation/driver_app_parts.h"
#include "server/engine/driver.h"

namespace qlx::server {

class CDataScopeConnect final : public DualPart<IDataScopeConnect, IDataScopeConnect>,
                                public ScopeFrameSink {
 public:
  static constexpr size_t kMaxQueuedFrames = 4096;

  // `controlling`: the server object's controlling IUnknown; `log` may be null.
  CDataScopeConnect(IUnknown* controlling, CServerMsg* log);
  // Detaches the sink and joins the delivery thread.
  ~CDataScopeConnect() override;

  // Takes the type information of IDataScopeConnect (message 40023 at the fatal level when the
  // library has none).
  bool Init(ITypeLib* library);

  // E_POINTER for a null cookie, E_INVALIDARG for a null sink, E_UNEXPECTED while a sink is
  // advised; E_FAIL when the sink is no IDataScopeSink or cannot be handed to the thread. The
  // thread of an earlier sink is stopped (its call cancelled) and joined first.
  HRESULT Advise(IUnknown* sink, int32_t reserved, int32_t* cookie) override;
  // Cookie 0 while advised: the delivery thread lets the sink go; otherwise E_UNEXPECTED.
  HRESULT Unadvise(int32_t cookie) override;

  // The client process `peer` went away: when it advised the sink, the sink is let go (the
  // delivery thread is stopped and joined). Called on the thread that serves the object.
  void ClientVanished(const qlx::com::PeerId& peer);

  // Queues a copy of the frame for the sink (nothing when none is advised or for length 0).
  void PostScopeFrame(const uint8_t* bytes, uint16_t length, int direction) override;

  bool Advised() const;
  // Frames dropped because the queue was full.
  uint64_t DroppedFrames() const;

 private:
  struct Frame {
    std::string bytes;
    int direction = 0;
  };
  void DataScopeThread(IStream* stream);
  // Hands queued frames to the sink until a stop or until the sink's process is gone.
  void DeliverFrames(IDataScopeSink* sink);
  // Tells the thread to stop, cancels the sink call it waits for and joins it.
  void StopThread();

  CServerMsg* log_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Frame> frames_;
  // Cancels the calls of the thread's apartment (set by the thread once it has one).
  std::function<void()> cancel_calls_;
  bool advised_ = false;
  // The client process that advised (none for a call from within this process).
  std::optional<qlx::com::PeerId> client_;
  bool stop_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace qlx::server
