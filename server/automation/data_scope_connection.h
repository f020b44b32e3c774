#pragma once
// CDataScopeConnect: the traffic monitor's connection on the server object. A client advises one
// IDataScopeSink; the channel threads post every frame of a monitored data block without
// waiting (PostScopeFrame), and a delivery thread of its own (platform/com/sink_delivery.h)
// hands the frames in order to the sink as byte BSTRs (OnTransmitFrame for sent,
// OnReceiveFrame for received frames). The queue is bounded: when a slow sink lets it fill,
// the oldest frames are dropped and counted. Stopping the thread cancels the sink call it waits
// for, so that neither a sink that stops answering nor a client that re-advises from inside a
// delivery holds up the server's thread. The client that advised is remembered: when its
// process goes away (or a sink call finds it gone) the sink is let go.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/call_context.h"
#include "platform/com/sink_delivery.h"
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
    Frame(const uint8_t* data, uint16_t length, int sent_or_received)
        : bytes(reinterpret_cast<const char*>(data), length), direction(sent_or_received) {}
    std::string bytes;
    int direction = 0;
  };
  // One frame to the sink, on the delivery thread.
  static HRESULT Deliver(IDataScopeSink* sink, Frame& frame);

  CServerMsg* log_;
  // Until a stop or until the sink's process is gone.
  qlx::com::SinkDelivery<IDataScopeSink, Frame> delivery_;
  mutable std::mutex mutex_;
  // The client process that advised (none for a call from within this process).
  std::optional<qlx::com::PeerId> client_;
};

}  // namespace qlx::server
