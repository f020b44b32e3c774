#pragma once
// Proxies: the client side of an object in another process (or another apartment). A proxy
// manager stands for the remote object (its identity, its reference); for each interface asked
// of it, it makes one interface proxy, generated from the interface definition: every method
// writes its in values into a request, waits for the reply and takes the HRESULT, the out values
// and the error information from it.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/com/interface_params.h"
#include "platform/com/interface_traits.h"
#include "platform/com/wire.h"

namespace qlx::com {

class ProxyManager;

// Identity and reference counting of interface proxies go to their manager.
HRESULT proxy_manager_query(ProxyManager& manager, REFIID iid, void** object);
uint32_t proxy_manager_add_ref(ProxyManager& manager);
uint32_t proxy_manager_release(ProxyManager& manager);

// One interface proxy, owned and deleted by its manager.
class ProxyObject {
 public:
  virtual ~ProxyObject() = default;
  // The proxy as a pointer of its interface.
  virtual IUnknown* interface_pointer() = 0;
};

// One call through a proxy manager. The request is built and the reply read while the
// connection is held; invoke() lets it go while it waits.
class OutgoingCall {
 public:
  OutgoingCall(ProxyManager& manager, const std::string& interface, const char* member);
  ~OutgoingCall();
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;

  HRESULT status() const { return status_; }
  wire::Writer& request() { return *request_writer_; }
  // Sends the request and waits for the reply; a transport failure or an error reply becomes
  // the HRESULT. On success reply() reads the reply body.
  HRESULT invoke();
  wire::Reader& reply() { return *reply_reader_; }
  // Reads the error information at the end of the reply and makes it the thread's.
  HRESULT take_error_info();

 private:
  struct State;
  State* state_;
  HRESULT status_ = S_OK;
  wire::Writer* request_writer_ = nullptr;
  wire::Reader* reply_reader_ = nullptr;
};

namespace detail {

template <class... Tags, class... A, size_t... I>
HRESULT remote_call(ProxyManager& manager, const std::string& interface, const char* member,
                    std::index_sequence<I...>, A... a) {
  using namespace dsl;
  [[maybe_unused]] const auto args = std::forward_as_tuple(a...);
  uint32_t nulls = 0;
  ((nulls |= is_null<Tags>(a) ? (1u << I) : 0u), ...);
  OutgoingCall call(manager, interface, member);
  HRESULT hr = call.status();
  if (SUCCEEDED(hr)) hr = call.request().basic('u', nulls);
  if (SUCCEEDED(hr)) {
    (void)((SUCCEEDED(
               hr = Param<Tags>::write_request(call.request(), a, args, (nulls >> I) & 1u))) &&
           ...);
  }
  if (SUCCEEDED(hr)) hr = call.invoke();
  if (FAILED(hr)) {
    (Param<Tags>::zero(a), ...);
    return hr;
  }
  HRESULT result = S_OK;
  std::tuple<typename Param<Tags>::reply...> replies{};
  hr = call.reply().basic('i', &result);
  if (SUCCEEDED(hr)) {
    (void)((SUCCEEDED(hr = Param<Tags>::read_reply(call.reply(), std::get<I>(replies), args))) &&
           ...);
  }
  if (SUCCEEDED(hr)) hr = call.take_error_info();
  if (FAILED(hr)) {
    (Param<Tags>::discard(std::get<I>(replies)), ...);
    (Param<Tags>::zero(a), ...);
    return hr;
  }
  (Param<Tags>::commit(std::get<I>(replies), a, args), ...);
  return result;
}

template <class... Tags, class... A>
HRESULT remote_call_of(ProxyManager& manager, const std::string& interface, const char* member,
                       dsl::TypeList<Tags...>*, A... a) {
  static_assert(sizeof...(Tags) == sizeof...(A));
  static_assert(sizeof...(Tags) <= 32);
  return remote_call<Tags...>(manager, interface, member, std::index_sequence_for<Tags...>{}, a...);
}

}  // namespace detail

// The root of every generated interface proxy: identity goes to the manager; `Leaf` is the
// interface the proxy stands for (its bus interface carries every call).
template <class Itf, class Leaf>
class ProxyImpl;

template <class Leaf>
class ProxyImpl<IUnknown, Leaf> : public Leaf, public ProxyObject {
 public:
  explicit ProxyImpl(ProxyManager& manager) : manager_(manager) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return proxy_manager_query(manager_, iid, object);
  }
  uint32_t AddRef() override { return proxy_manager_add_ref(manager_); }
  uint32_t Release() override { return proxy_manager_release(manager_); }
  IUnknown* interface_pointer() override { return static_cast<Leaf*>(this); }

 protected:
  template <class Desc, class... A>
  HRESULT remote_call(A... a) {
    return detail::remote_call_of(manager_, InterfaceTraits<Leaf>::info().bus_name, Desc::name,
                                  static_cast<typename Desc::params*>(nullptr), a...);
  }

 private:
  ProxyManager& manager_;
};

}  // namespace qlx::com
