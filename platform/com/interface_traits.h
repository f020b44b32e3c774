#pragma once
// InterfaceTraits<Itf>: the compile-time facts of an interface type: its identifier and its base
// interface. The interface definitions (interface_definition.h) specialise it for every
// interface they describe; IUnknown is the root.
#include <type_traits>

#include "platform/com/unknown.h"

namespace qlx::com {

struct InterfaceInfo;

template <class Itf>
struct InterfaceTraits;

template <>
struct InterfaceTraits<IUnknown> {
  using base = void;
  static constexpr const IID& iid = IID_IUnknown;
  static const InterfaceInfo& info();
};

template <class Itf>
inline constexpr const IID& iid_of = InterfaceTraits<Itf>::iid;

// Traits of an in-process interface declared by hand (no interface definition): identifier
// IID_<Itf>, base `Base`.
#define QLX_COM_INTERFACE_TRAITS(Itf, Base)      \
  template <>                                    \
  struct qlx::com::InterfaceTraits<Itf> {        \
    using base = Base;                           \
    static constexpr const IID& iid = IID_##Itf; \
  }

// Whether `iid` names Itf or one of its base interfaces.
template <class Itf>
constexpr bool implements(REFIID iid) {
  if (IsEqualIID(iid, InterfaceTraits<Itf>::iid)) return true;
  using Base = typename InterfaceTraits<Itf>::base;
  if constexpr (std::is_void_v<Base>) {
    return false;
  } else {
    return implements<Base>(iid);
  }
}

}  // namespace qlx::com
