/*
 * Hands an interface pointer from one thread to another inside the process by storing a counted
 * reference in a stream object; the pointer is never turned into bytes.
 * CoMarshalInterThreadInterfaceInStream makes the stream, and CoGetInterfaceAndReleaseStream takes
 * the reference out and consumes the stream. A local object is simply queried for the wanted
 * interface. A proxy is bound again through the receiving apartment's own connection, so that
 * thread needs an initialised apartment.
 */
#include "platform/com/marshal_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/apartment_impl.h"
#include "platform/com/com_object.h"
#include "platform/com/proxy_manager.h"

namespace qlx::com {
namespace {

// A memory stream that also carries the marshalled interface.
class MarshalStream final : public ComObject<IStream> {
 public:
  MarshalStream(ComPtr<IUnknown> object, const IID& iid) : object_(std::move(object)), iid_(iid) {}

  HRESULT Read(void* data, uint32_t size, uint32_t* read) override {
    if (!data && size) return E_INVALIDARG;
    // position_ never passes the end of bytes_, so the subtraction cannot wrap. With 10 bytes,
    // position 8 and a request for 4, n is 2, the position becomes 10 and the call returns
    // S_FALSE.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, bytes_.size() - position_));
    if (n) std::memcpy(data, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* data, uint32_t size, uint32_t* written) override {
    if (!data && size) return E_INVALIDARG;
    const auto* p = static_cast<const uint8_t*>(data);
    // Writing always appends and leaves the read position alone, so written bytes can be read back
    // without seeking.
    bytes_.insert(bytes_.end(), p, p + size);
    if (written) *written = size;
    return S_OK;
  }

  ComPtr<IUnknown> take_object() { return std::move(object_); }
  const IID& iid() const { return iid_; }

 private:
  ComPtr<IUnknown> object_;
  IID iid_;
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// The same remote object through the calling apartment's connection to the same bus.
HRESULT rebind(ProxyManager& proxy, REFIID iid, void** object) {
  const auto apartment = current_apartment();
  if (!apartment) return CO_E_NOTINITIALIZED;
  std::shared_ptr<BusConnection> connection;
  HRESULT hr = apartment->connection(proxy.connection().computer(), &connection);
  if (FAILED(hr)) return hr;
  // The apartment already uses this very connection, so the existing proxy serves and no further
  // remote reference is needed.
  if (connection.get() == &proxy.connection()) return proxy.QueryInterface(iid, object);
  // Our own reference first (the answer proves it is counted), then the manager.
  hr = connection->object_operation(proxy.peer(), proxy.path(), "AddRef", 1);
  if (FAILED(hr)) return hr;
  ProxyManager* manager = nullptr;
  hr = connection->import(proxy.peer(), proxy.path(), proxy.iid_bytes(), true, &manager);
  if (FAILED(hr)) return hr;
  hr = manager->QueryInterface(iid, object);
  // Drops the reference that import returned; after a successful query `object` holds its own.
  manager->Release();
  return hr;
}

}  // namespace
}  // namespace qlx::com

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream) {
  if (!object || !stream) return E_INVALIDARG;
  *stream = nullptr;
  qlx::com::ComPtr<IUnknown> itf;
  // Querying first means an unsupported interface fails here, on the sending thread, with *stream
  // still null.
  HRESULT hr = object->QueryInterface(iid, itf.put_void());
  if (FAILED(hr)) return hr;
  auto s = qlx::com::make_object<qlx::com::MarshalStream>(std::move(itf), iid);
  *stream = s.detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // Accepts only streams made by the function above. A null or foreign stream is refused and not
  // released, so it stays with the caller.
  auto* s = dynamic_cast<qlx::com::MarshalStream*>(stream);
  if (!s) return E_INVALIDARG;
  qlx::com::ComPtr<IUnknown> itf = s->take_object();
  // Stays the result if the stream no longer holds an interface.
  HRESULT hr = E_UNEXPECTED;
  if (itf) {
    qlx::com::ComPtr<IUnknown> identity;
    // The proxy test uses the IUnknown identity, which COM requires to be the same pointer
    // whichever interface was marshalled.
    hr = itf->QueryInterface(IID_IUnknown, identity.put_void());
    qlx::com::ProxyManager* proxy = qlx::com::as_proxy_manager(identity.get());
    if (SUCCEEDED(hr))
      hr = proxy ? qlx::com::rebind(*proxy, iid, object) : itf->QueryInterface(iid, object);
  }
  itf.reset();
  // From here the stream is released even if the query or rebinding failed, so the caller must not
  // touch it again or retry with it.
  stream->Release();
  return hr;
}
