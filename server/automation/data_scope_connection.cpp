/*
 * Carries monitored frames from the threads that post them to one client sink, by way of a bounded
 * queue and a delivery thread. Advise starts the delivery and notes the calling process,
 * PostScopeFrame fills the queue, and Deliver runs for each frame taken from it. Whether a sink is
 * advised is asked of delivery_, not kept in a flag here; the mutex guards only client_.
 */
#include "server/automation/data_scope_connection.h"

#include "platform/com/bstr_holder.h"
#include "platform/os/clock.h"
#include "server/automation/server_utilities.h"
#include "server/log/server_msg.h"

namespace qlx::server {

CDataScopeConnect::CDataScopeConnect(IUnknown* controlling, CServerMsg* log)
    : DualPart<IDataScopeConnect, IDataScopeConnect>(controlling),
      log_(log),
      delivery_(Deliver, kMaxQueuedFrames) {
  if (log_) {
    log_->Log(CServerMsg::kDebug3,
              "Creating new CDataScopeConnect Object (" + AddressText(this) + ") at " +
                  std::to_string(qlx::os::system_clock().tick_ms()) + " ms\n",
              false, 0, {});
  }
}

CDataScopeConnect::~CDataScopeConnect() {
  delivery_.stop();
}

bool CDataScopeConnect::Init(ITypeLib* library) {
  if (LoadTypeInfo(library)) return true;
  if (log_) {
    log_->LogNumbered(CServerMsg::kFatal, 40023, "Failed to load type information for interface ",
                      "IDataScopeConnect");
  }
  return false;
}

HRESULT CDataScopeConnect::Advise(IUnknown* sink, int32_t, int32_t* cookie) {
  // The cookie handed out is 0 in every case, since there is at most one sink; Unadvise accepts no
  // other value.
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_INVALIDARG;
  if (delivery_.delivering()) return E_UNEXPECTED;
  qlx::com::ComPtr<IDataScopeSink> typed;
  if (FAILED(sink->QueryInterface(IID_IDataScopeSink, typed.put_void())) || !typed) return E_FAIL;
  // The thread of an earlier sink has been told to stop; it ends before the next one starts.
  if (FAILED(delivery_.start(typed.get()))) return E_FAIL;
  const auto caller = qlx::com::current_caller();
  std::lock_guard lock(mutex_);
  client_ = caller ? std::optional(caller->peer) : std::nullopt;
  return S_OK;
}

HRESULT CDataScopeConnect::Unadvise(int32_t cookie) {
  if (cookie != 0) return E_UNEXPECTED;
  // Only asks the thread to stop and does not wait for it, so a sink may call this from inside a
  // delivery. With nothing to stop the answer is E_UNEXPECTED.
  return delivery_.request_stop() ? S_OK : E_UNEXPECTED;
}

void CDataScopeConnect::ClientVanished(const qlx::com::PeerId& peer) {
  {
    std::lock_guard lock(mutex_);
    // An empty client_ differs from every peer, so a sink advised from within this process stays.
    // The lock ends with this block, so the join in stop() never happens while the mutex is held.
    if (client_ != peer) return;
  }
  // client_ is not cleared by Unadvise, so a match alone does not mean that a sink is still
  // advised.
  if (delivery_.delivering()) delivery_.stop();
}

void CDataScopeConnect::PostScopeFrame(const uint8_t* bytes, uint16_t length, int direction) {
  if (!bytes || length == 0) return;
  delivery_.emplace(bytes, length, direction);
}

bool CDataScopeConnect::Advised() const {
  return delivery_.delivering();
}

uint64_t CDataScopeConnect::DroppedFrames() const {
  return delivery_.dropped();
}

HRESULT CDataScopeConnect::Deliver(IDataScopeSink* sink, Frame& frame) {
  const qlx::com::Bstr bytes =
      qlx::com::Bstr::from_bytes(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()));
  // Without memory for the BSTR this frame is skipped, and S_OK keeps that from counting as a
  // failure of the sink.
  if (!bytes.get()) return S_OK;
  return frame.direction == kScopeSent ? sink->OnTransmitFrame(bytes.get())
                                       : sink->OnReceiveFrame(bytes.get());
}

}  // namespace qlx::server
