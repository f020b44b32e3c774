#include "platform/com/sink_delivery.h"

#include "platform/com/apartment.h"
#include "platform/com/com_ptr.h"
#include "platform/com/marshal_stream.h"

namespace qlx::com {

SinkDeliveryThread::SinkDeliveryThread(const IID& iid, size_t max_queued)
    : iid_(iid), max_queued_(max_queued) {}

SinkDeliveryThread::~SinkDeliveryThread() = default;

HRESULT SinkDeliveryThread::start_thread(IUnknown* sink) {
  if (!sink) return E_POINTER;
  IStream* stream = nullptr;
  const HRESULT hr = CoMarshalInterThreadInterfaceInStream(iid_, sink, &stream);
  if (FAILED(hr)) return hr;
  // The thread of an earlier sink ends before the next one starts (its queue dropped).
  stop();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    ended_ = false;
  }
  try {
    thread_ = std::thread([this, stream] { run(stream); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stream->Release();
    return E_FAIL;
  }
  return S_OK;
}

bool SinkDeliveryThread::request_stop() {
  bool was_delivering = false;
  {
    std::lock_guard lock(mutex_);
    was_delivering = accepting_locked();
    stop_ = true;
    clear_locked();
  }
  wake_.notify_all();
  return was_delivering;
}

void SinkDeliveryThread::stop() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    clear_locked();
    cancel = cancel_calls_;
  }
  wake_.notify_all();
  // The sink call in progress fails at once: the sink may never answer, or its client may be
  // the caller the owner's thread is serving.
  if (cancel) cancel();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  cancel_calls_ = nullptr;
}

bool SinkDeliveryThread::delivering() const {
  std::lock_guard lock(mutex_);
  return accepting_locked();
}

size_t SinkDeliveryThread::queued() const {
  std::lock_guard lock(mutex_);
  return size_locked();
}

uint64_t SinkDeliveryThread::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void SinkDeliveryThread::make_room_locked() {
  if (max_queued_ == 0 || size_locked() < max_queued_) return;
  drop_first_locked();
  ++dropped_;
}

void SinkDeliveryThread::run(IStream* stream) {
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    bool stopped = false;
    {
      // From here on a stop cancels this apartment's calls; one that came earlier ends the
      // thread before it calls anyone.
      std::lock_guard lock(mutex_);
      cancel_calls_ = apartment_call_canceller();
      stopped = stop_;
    }
    void* raw = nullptr;
    if (stopped) {
      stream->Release();
    } else if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, iid_, &raw))) {
      // Every interface pointer is an IUnknown pointer.
      ComPtr<IUnknown> sink = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(raw));
      deliver_all(sink.get());
    }
    CoUninitialize();
  } else {
    stream->Release();
  }
  // Every way out ends the delivery: nothing queued is delivered any more.
  std::lock_guard lock(mutex_);
  ended_ = true;
  clear_locked();
}

void SinkDeliveryThread::deliver_all(IUnknown* sink) {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || size_locked() != 0; });
    while (!stop_ && size_locked() != 0) {
      // A sink whose process is gone ends the delivery.
      if (is_disconnected(deliver_first(sink, lock))) return;
    }
  }
}

}  // namespace qlx::com
