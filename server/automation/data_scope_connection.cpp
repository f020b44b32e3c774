#include "server/automation/data_scope_connection.h"

#include <cstdio>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/marshal_stream.h"
#include "platform/os/clock.h"
#include "server/log/server_msg.h"

namespace qlx::server {

CDataScopeConnect::CDataScopeConnect(IUnknown* controlling, CServerMsg* log)
    : DualPart<IDataScopeConnect, IDataScopeConnect>(controlling), log_(log) {
  if (log_) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%p", static_cast<void*>(this));
    log_->Log(CServerMsg::kDebug3,
              std::string("Creating new CDataScopeConnect Object (") + address + ") at " +
                  std::to_string(qlx::os::system_clock().tick_ms()) + " ms\n",
              false, 0, {});
  }
}

CDataScopeConnect::~CDataScopeConnect() {
  StopThread();
}

bool CDataScopeConnect::Init(ITypeLib* library) {
  if (LoadTypeInfo(library)) return true;
  if (log_) {
    const std::string text = "Failed to load type information for interface IDataScopeConnect";
    log_->Log(CServerMsg::kFatal, text, true, 40023, text);
  }
  return false;
}

void CDataScopeConnect::StopThread() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cancel = cancel_calls_;
  }
  wake_.notify_all();
  // The sink call in progress fails at once: the sink may never answer, or its client may be
  // the caller this thread is serving.
  if (cancel) cancel();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  cancel_calls_ = nullptr;
}

HRESULT CDataScopeConnect::Advise(IUnknown* sink, int32_t, int32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_INVALIDARG;
  {
    std::lock_guard lock(mutex_);
    if (advised_ && !stop_) return E_UNEXPECTED;
  }
  qlx::com::ComPtr<IDataScopeSink> typed;
  if (FAILED(sink->QueryInterface(IID_IDataScopeSink, typed.put_void())) || !typed) return E_FAIL;
  IStream* stream = nullptr;
  if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDataScopeSink, typed.get(), &stream))) {
    return E_FAIL;
  }
  // The thread of an earlier sink has been told to stop; it ends before the next one starts.
  StopThread();
  const auto caller = qlx::com::current_caller();
  {
    std::lock_guard lock(mutex_);
    advised_ = true;
    client_ = caller ? std::optional(caller->peer) : std::nullopt;
    stop_ = false;
    frames_.clear();
  }
  try {
    thread_ = std::thread([this, stream] { DataScopeThread(stream); });
  } catch (...) {
    std::lock_guard lock(mutex_);
    advised_ = false;
    stream->Release();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CDataScopeConnect::Unadvise(int32_t cookie) {
  {
    std::lock_guard lock(mutex_);
    if (cookie != 0 || !advised_ || stop_) return E_UNEXPECTED;
    stop_ = true;
  }
  wake_.notify_all();
  return S_OK;
}

void CDataScopeConnect::ClientVanished(const qlx::com::PeerId& peer) {
  {
    std::lock_guard lock(mutex_);
    if (!advised_ || stop_ || client_ != peer) return;
  }
  StopThread();
}

void CDataScopeConnect::PostScopeFrame(const uint8_t* bytes, uint16_t length, int direction) {
  if (!bytes || length == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (!advised_ || stop_) return;
    if (frames_.size() >= kMaxQueuedFrames) {
      frames_.pop_front();
      ++dropped_;
    }
    frames_.push_back({std::string(reinterpret_cast<const char*>(bytes), length), direction});
  }
  wake_.notify_one();
}

bool CDataScopeConnect::Advised() const {
  std::lock_guard lock(mutex_);
  return advised_ && !stop_;
}

uint64_t CDataScopeConnect::DroppedFrames() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void CDataScopeConnect::DataScopeThread(IStream* stream) {
  qlx::com::ComPtr<IDataScopeSink> sink;
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    bool stopped = false;
    {
      // From here on a stop cancels this apartment's calls; a stop that came earlier ends the
      // thread before it calls anyone.
      std::lock_guard lock(mutex_);
      cancel_calls_ = qlx::com::apartment_call_canceller();
      stopped = stop_;
    }
    if (stopped) {
      stream->Release();
    } else if (SUCCEEDED(
                   CoGetInterfaceAndReleaseStream(stream, IID_IDataScopeSink, sink.put_void()))) {
      DeliverFrames(sink.get());
    }
    sink.reset();
    CoUninitialize();
  } else {
    stream->Release();
  }
  // Detached on every way out.
  std::lock_guard lock(mutex_);
  advised_ = false;
  frames_.clear();
}

void CDataScopeConnect::DeliverFrames(IDataScopeSink* sink) {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || !frames_.empty(); });
    // Frames are taken out in order and delivered without the lock, so posting never waits
    // for the sink; a stop request drops what has not been delivered yet.
    while (!stop_ && !frames_.empty()) {
      Frame frame = std::move(frames_.front());
      frames_.pop_front();
      lock.unlock();
      qlx::com::Bstr bytes = qlx::com::Bstr::attach(
          SysAllocStringByteLen(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size())));
      HRESULT hr = S_OK;
      if (bytes.get()) {
        hr = frame.direction == kScopeSent ? sink->OnTransmitFrame(bytes.get())
                                           : sink->OnReceiveFrame(bytes.get());
      }
      lock.lock();
      // A sink whose process is gone ends the delivery (the monitor is detached).
      if (qlx::com::is_disconnected(hr)) return;
    }
  }
}

}  // namespace qlx::server
