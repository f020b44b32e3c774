#pragma once
// ComObject<Interfaces...>: reference counting and QueryInterface for an object that implements
// the given interfaces (each described by InterfaceTraits, so its base interfaces answer too).
// The object is created with one reference (make_object) and deletes itself at the last
// Release. The identity (IUnknown) is the first interface.
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/interface_traits.h"

namespace qlx::com {

template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = identity();
    } else {
      (void)(find<Interfaces>(iid, object) || ...);
      if (!*object) *object = query_more(iid);
      if (!*object) return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  IUnknown* identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  ComObject() = default;
  ~ComObject() override = default;
  // Further interfaces (tear-offs, aggregates): a pointer without a reference added, or null.
  virtual void* query_more(REFIID) { return nullptr; }

 private:
  template <class... T>
  struct FirstOf;
  template <class T, class... Rest>
  struct FirstOf<T, Rest...> {
    using type = T;
  };
  using First = typename FirstOf<Interfaces...>::type;

  template <class Itf>
  bool find(REFIID iid, void** object) {
    if (!implements<Itf>(iid)) return false;
    *object = static_cast<Itf*>(this);
    return true;
  }

  std::atomic<uint32_t> refs_{1};
};

// Creates T with one reference, owned by the result.
template <class T, class... A>
ComPtr<T> make_object(A&&... args) {
  return ComPtr<T>::attach(new T(std::forward<A>(args)...));
}

}  // namespace qlx::com
