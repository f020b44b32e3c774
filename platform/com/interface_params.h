#pragma once
// Parameter kinds of the interface definitions and what each one means to a proxy (write the
// request, take the reply), to a stub (read the request, call, write the reply) and to
// IDispatch::Invoke (coerce the argument, write back). The kinds:
//   In<T>          T in (GUID as REFIID; VARIANT by value)
//   Out<T>         T* out (the callee fills it; the caller frees it)
//   InOut<T>       T* in and out
//   OutObject<N>   void** out, an interface of the identifier given by parameter N
//   InNames<N>     LPOLESTR* in, parameter N names
//   OutDispIds<N>  DISPID* out, parameter N identifiers
//   InOutDispParams, OutExcepInfo, OutTypeInfo: the arguments of IDispatch
// A null pointer (out, in/out and arrays) travels as a bit of the request's first value, so the
// callee sees null exactly where the caller passed it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"
#include "platform/com/vartype_info.h"
#include "platform/com/wire.h"

namespace qlx::com::dsl {

template <class T>
struct In {};
template <class T>
struct Out {};
template <class T>
struct InOut {};
template <size_t IidParam>
struct OutObject {};
template <size_t CountParam>
struct InNames {};
template <size_t CountParam>
struct OutDispIds {};
struct InOutDispParams {};
struct OutExcepInfo {};
struct OutTypeInfo {};

template <class... T>
struct TypeList {};

template <class Tag>
struct Param;
template <class Tag>
using arg_t = typename Param<Tag>::arg;

// Whether `a` is a null pointer of a pointer kind.
template <class Tag, class A>
bool is_null(const A& a) {
  if constexpr (Param<Tag>::pointer) {
    return a == nullptr;
  } else {
    return false;
  }
}

// --- Automation: how a value type meets VARIANT in IDispatch::Invoke ---

template <class T, class Enable = void>
struct Automation {
  static constexpr bool supported = false;
};

template <class T, VARTYPE Vt, T VARIANT::*Member>
struct AutomationScalar {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = Vt;
  static void take(VARIANT& v, T* out) {
    *out = v.*Member;
    VariantInit(&v);
  }
  static void give(T& value, VARIANT* out) {
    VariantInit(out);
    out->vt = Vt;
    out->*Member = value;
    value = T{};
  }
};

template <>
struct Automation<int16_t> : AutomationScalar<int16_t, VT_I2, &VARIANT::iVal> {};
template <>
struct Automation<uint16_t> : AutomationScalar<uint16_t, VT_UI2, &VARIANT::uiVal> {};
template <>
struct Automation<int32_t> : AutomationScalar<int32_t, VT_I4, &VARIANT::lVal> {};
template <>
struct Automation<uint32_t> : AutomationScalar<uint32_t, VT_UI4, &VARIANT::ulVal> {};
template <>
struct Automation<float> : AutomationScalar<float, VT_R4, &VARIANT::fltVal> {};
template <>
struct Automation<double> : AutomationScalar<double, VT_R8, &VARIANT::dblVal> {};
template <>
struct Automation<uint8_t> : AutomationScalar<uint8_t, VT_UI1, &VARIANT::bVal> {};
template <>
struct Automation<BSTR> : AutomationScalar<BSTR, VT_BSTR, &VARIANT::bstrVal> {};

template <>
struct Automation<char> {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = VT_I1;
  static void take(VARIANT& v, char* out) {
    *out = static_cast<char>(v.cVal);
    VariantInit(&v);
  }
  static void give(char& value, VARIANT* out) {
    VariantInit(out);
    out->vt = VT_I1;
    out->cVal = static_cast<int8_t>(value);
    value = 0;
  }
};

template <>
struct Automation<VARIANT> {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = VT_VARIANT;
  static void take(VARIANT& v, VARIANT* out) {
    *out = v;
    VariantInit(&v);
  }
  static void give(VARIANT& value, VARIANT* out) {
    *out = value;
    VariantInit(&value);
  }
};

template <class Itf>
struct Automation<Itf*, std::enable_if_t<std::is_base_of_v<IUnknown, Itf>>> {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = std::is_same_v<Itf, IDispatch> ? VT_DISPATCH : VT_UNKNOWN;
  static void take(VARIANT& v, Itf** out) {
    *out = nullptr;
    IUnknown* p = v.punkVal;
    VariantInit(&v);
    if (!p) return;
    if constexpr (std::is_same_v<Itf, IUnknown> || std::is_same_v<Itf, IDispatch>) {
      *out = static_cast<Itf*>(p);
    } else {
      if (FAILED(p->QueryInterface(InterfaceTraits<Itf>::iid, reinterpret_cast<void**>(out)))) {
        *out = nullptr;
      }
      p->Release();
    }
  }
  static void give(Itf*& value, VARIANT* out) {
    VariantInit(out);
    out->vt = vt;
    out->punkVal = value;
    value = nullptr;
  }
};

// The argument `arg` converted to T (a VT_BYREF argument is read through). An object argument
// is never asked for its value: that would call back into the caller (or a third process) from
// inside this call, and a caller that does not answer would stall the apartment.
template <class T>
HRESULT from_argument(const VARIANTARG* arg, T* out) {
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopyInd(&copy, arg);
  if (FAILED(hr)) return hr;
  if constexpr (Automation<T>::vt != VT_VARIANT) {
    hr = VariantChangeType(&copy, &copy, VARIANT_NOVALUEPROP, Automation<T>::vt);
    if (FAILED(hr)) {
      VariantClear(&copy);
      return hr;
    }
  }
  Automation<T>::take(copy, out);
  return S_OK;
}

// Size of a value of type `vt` (no VT_BYREF) behind a reference.
uint32_t value_size(VARTYPE vt);
// Frees what the reference `arg` points at (a BSTR, an interface, an array) before it is
// overwritten.
void clear_referenced(const VARIANTARG& arg);

// Writes `value` (moved) into the by-reference argument `arg`, or into *result.
template <class T>
void to_argument(T& value, VARIANTARG* arg, VARIANT* result) {
  VARIANT v;
  Automation<T>::give(value, &v);
  if (!arg) {
    if (result) {
      VariantClear(result);
      *result = v;
    } else {
      VariantClear(&v);
    }
  } else if (arg->vt == (VT_BYREF | VT_VARIANT)) {
    VariantClear(arg->pvarVal);
    *arg->pvarVal = v;
  } else {
    clear_referenced(*arg);
    std::memcpy(arg->byref, &v.lVal, value_size(v.vt));
  }
}

// Whether `arg` is a reference that an out value of type T can be written into.
template <class T>
bool is_out_argument(const VARIANTARG* arg) {
  if (!arg || !(arg->vt & VT_BYREF) || !arg->byref) return false;
  return arg->vt == (VT_BYREF | VT_VARIANT) ||
         (Automation<T>::vt != VT_VARIANT && arg->vt == (VT_BYREF | Automation<T>::vt));
}

// --- parameter kinds ---

// What every kind does when it has nothing to do in a step.
struct ParamBase {
  struct Nothing {};
  using reply = Nothing;
  static constexpr bool pointer = false;
  static constexpr bool in = false;
  static constexpr bool out = false;
  static constexpr bool dispatchable = false;
  static void in_signature(std::string&) {}
  static void out_signature(std::string&) {}
  template <class Args>
  static HRESULT read_reply(wire::Reader&, Nothing&, const Args&) {
    return S_OK;
  }
  template <class A, class Args>
  static void commit(Nothing&, A, const Args&) {}
  static void discard(Nothing&) {}
  template <class A>
  static void zero(A) {}
  template <class S, class St>
  static HRESULT prepare(S&, St&, bool) {
    return S_OK;
  }
  template <class S, class St>
  static HRESULT write_reply(wire::Writer&, S&, St&, bool) {
    return S_OK;
  }
  template <class A, class Args>
  static HRESULT write_request(wire::Writer&, A, const Args&, bool) {
    return S_OK;
  }
  template <class S, class St>
  static HRESULT read_request(wire::Reader&, S&, St&, bool) {
    return S_OK;
  }
};

template <class T>
using in_arg_t = std::conditional_t<std::is_same_v<T, GUID>, const GUID&, T>;

template <class T>
struct Param<In<T>> : ParamBase {
  using arg = in_arg_t<T>;
  using storage = T;
  static constexpr bool in = true;
  static constexpr bool dispatchable = Automation<T>::supported;
  static void in_signature(std::string& s) { s += wire::Codec<T>::signature; }
  template <class Args>
  static HRESULT write_request(wire::Writer& w, arg a, const Args&, bool) {
    return wire::Codec<T>::write(w, a);
  }
  template <class St>
  static HRESULT read_request(wire::Reader& r, storage& s, St&, bool) {
    return wire::Codec<T>::read(r, &s);
  }
  static arg pass(storage& s, bool) { return s; }
  static void destroy(storage& s) { wire::Codec<T>::clear(&s); }
  static HRESULT from_dispatch(VARIANTARG* a, storage& s) {
    if constexpr (dispatchable) {
      return a ? from_argument(a, &s) : DISP_E_PARAMNOTOPTIONAL;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  }
  static void to_dispatch(storage&, VARIANTARG*, VARIANT*) {}
};

// Out and in/out values share everything but the request.
template <class T, bool In>
struct PointerParam : ParamBase {
  using arg = T*;
  using storage = T;
  using reply = T;
  static constexpr bool pointer = true;
  static constexpr bool in = In;
  static constexpr bool out = true;
  static constexpr bool dispatchable = Automation<T>::supported;
  static void in_signature(std::string& s) {
    if (In) s += wire::Codec<T>::signature;
  }
  static void out_signature(std::string& s) { s += wire::Codec<T>::signature; }
  template <class Args>
  static HRESULT write_request(wire::Writer& w, arg a, const Args&, bool null) {
    if (!In) return S_OK;
    if (null) return wire::Codec<T>::write(w, T{});
    return wire::Codec<T>::write(w, *a);
  }
  template <class Args>
  static HRESULT read_reply(wire::Reader& r, reply& v, const Args&) {
    return wire::Codec<T>::read(r, &v);
  }
  template <class Args>
  static void commit(reply& v, arg a, const Args&) {
    if (!a) {
      wire::Codec<T>::clear(&v);
      return;
    }
    if (In) wire::Codec<T>::clear(a);
    *a = v;
    v = T{};
  }
  static void discard(reply& v) { wire::Codec<T>::clear(&v); }
  static void zero(arg a) {
    if (a && !In) *a = T{};
  }
  template <class St>
  static HRESULT read_request(wire::Reader& r, storage& s, St&, bool null) {
    if (!In) return S_OK;
    const HRESULT hr = wire::Codec<T>::read(r, &s);
    if (SUCCEEDED(hr) && null) wire::Codec<T>::clear(&s);
    return hr;
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : &s; }
  template <class St>
  static HRESULT write_reply(wire::Writer& w, storage& s, St&, bool) {
    return wire::Codec<T>::write(w, s);
  }
  static void destroy(storage& s) { wire::Codec<T>::clear(&s); }
  static HRESULT from_dispatch(VARIANTARG* a, storage& s) {
    if constexpr (dispatchable) {
      if (!a) return S_OK;  // the return value
      if (!is_out_argument<T>(a)) return DISP_E_TYPEMISMATCH;
      if (In) return from_argument(a, &s);
      return S_OK;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  }
  static void to_dispatch(storage& s, VARIANTARG* a, VARIANT* result) {
    if constexpr (dispatchable) to_argument(s, a, result);
  }
};

template <class T>
struct Param<Out<T>> : PointerParam<T, false> {};
template <class T>
struct Param<InOut<T>> : PointerParam<T, true> {};

// void** typed by the identifier in parameter IidParam (IClassFactory::CreateInstance).
template <size_t IidParam>
struct Param<OutObject<IidParam>> : ParamBase {
  using arg = void**;
  using storage = IUnknown*;
  using reply = IUnknown*;
  static constexpr bool pointer = true;
  static constexpr bool out = true;
  static void out_signature(std::string& s) { s += wire::kInterfaceSignature; }
  template <class Args>
  static HRESULT read_reply(wire::Reader& r, reply& v, const Args& args) {
    const GUID& iid = std::get<IidParam>(args);
    return wire::read_interface(r, iid, reinterpret_cast<void**>(&v));
  }
  template <class Args>
  static void commit(reply& v, arg a, const Args&) {
    if (a) {
      *a = v;
    } else if (v) {
      v->Release();
    }
    v = nullptr;
  }
  static void discard(reply& v) { wire::Codec<IUnknown*>::clear(&v); }
  static void zero(arg a) {
    if (a) *a = nullptr;
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : reinterpret_cast<void**>(&s); }
  template <class St>
  static HRESULT write_reply(wire::Writer& w, storage& s, St&, bool) {
    // The callee stored an interface of the asked type; every interface starts with IUnknown.
    return wire::write_interface(w, s);
  }
  static void destroy(storage& s) { wire::Codec<IUnknown*>::clear(&s); }
};

// GetIDsOfNames: the names (UTF-8 on the wire) and the identifiers.
struct NameList {
  std::vector<std::u16string> names;
  std::vector<LPOLESTR> pointers;
};

template <size_t CountParam>
struct Param<InNames<CountParam>> : ParamBase {
  using arg = LPOLESTR*;
  using storage = NameList;
  static constexpr bool pointer = true;
  static constexpr bool in = true;
  static void in_signature(std::string& s) { s += "as"; }
  template <class Args>
  static HRESULT write_request(wire::Writer& w, arg a, const Args& args, bool null) {
    const uint32_t count = null ? 0 : static_cast<uint32_t>(std::get<CountParam>(args));
    HRESULT hr = w.open('a', "s");
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
      const std::string name = a[i] ? utf16_to_utf8(a[i]) : std::string();
      hr = w.basic('s', name.c_str());
    }
    if (SUCCEEDED(hr)) hr = w.close();
    return hr;
  }
  template <class St>
  static HRESULT read_request(wire::Reader& r, storage& s, St&, bool) {
    HRESULT hr = r.enter('a', "s");
    while (SUCCEEDED(hr) && !r.at_end()) {
      const char* name = nullptr;
      hr = r.basic('s', &name);
      if (SUCCEEDED(hr)) s.names.push_back(utf8_to_utf16(name));
    }
    if (SUCCEEDED(hr)) hr = r.exit();
    return hr;
  }
  template <class St>
  static HRESULT prepare(storage& s, St& all, bool null) {
    if (!null && s.names.size() != static_cast<size_t>(std::get<CountParam>(all))) {
      return RPC_E_INVALID_DATAPACKET;
    }
    for (auto& n : s.names) s.pointers.push_back(n.data());
    return S_OK;
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : s.pointers.data(); }
  static void destroy(storage&) {}
};

template <size_t CountParam>
struct Param<OutDispIds<CountParam>> : ParamBase {
  using arg = DISPID*;
  using storage = std::vector<DISPID>;
  using reply = std::vector<DISPID>;
  static constexpr bool pointer = true;
  static constexpr bool out = true;
  static void out_signature(std::string& s) { s += "ai"; }
  template <class Args>
  static HRESULT read_reply(wire::Reader& r, reply& v, const Args& args) {
    const void* data = nullptr;
    size_t size = 0;
    const int rr = sd_bus_message_read_array(r.message(), 'i', &data, &size);
    if (rr < 0) return wire::from_errno(rr);
    const size_t count = static_cast<size_t>(std::get<CountParam>(args));
    if (size != 0 && size != count * sizeof(DISPID)) return RPC_E_INVALID_DATAPACKET;
    v.resize(size / sizeof(DISPID));
    if (size) std::memcpy(v.data(), data, size);
    return S_OK;
  }
  template <class Args>
  static void commit(reply& v, arg a, const Args&) {
    if (a && !v.empty()) std::memcpy(a, v.data(), v.size() * sizeof(DISPID));
  }
  static void discard(reply&) {}
  static void zero(arg) {}
  // Most identifiers one request may ask for.
  static constexpr uint32_t kMaxIds = 4096;
  template <class St>
  static HRESULT prepare(storage& s, St& all, bool null) {
    const uint32_t count = static_cast<uint32_t>(std::get<CountParam>(all));
    if (count > kMaxIds) return RPC_E_INVALID_DATAPACKET;
    if (!null) s.assign(count, DISPID_UNKNOWN);
    return S_OK;
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : s.data(); }
  template <class St>
  static HRESULT write_reply(wire::Writer& w, storage& s, St&, bool) {
    return w.fixed_array('i', s.empty() ? static_cast<const void*>("") : s.data(),
                         s.size() * sizeof(DISPID));
  }
  static void destroy(storage&) {}
};

// Invoke's arguments: by value or by reference; references are written back.
struct DispParamsStorage {
  std::vector<VARIANT> values;   // owned values (the referred-to values of references)
  std::vector<VARIANTARG> args;  // what the callee sees
  std::vector<DISPID> named;
  DISPPARAMS params{};
};

HRESULT write_dispparams(wire::Writer& w, const DISPPARAMS* params);
HRESULT read_dispparams(wire::Reader& r, DispParamsStorage& s);
HRESULT write_dispparams_reply(wire::Writer& w, const DispParamsStorage& s);
// Reads the written-back references into `values` (one per reference argument, in order).
HRESULT read_dispparams_reply(wire::Reader& r, std::vector<VARIANT>& values);
// Stores the written-back values into the caller's references.
void commit_dispparams(std::vector<VARIANT>& values, DISPPARAMS* params);
void clear_dispparams(DispParamsStorage& s);
void clear_values(std::vector<VARIANT>& values);

template <>
struct Param<InOutDispParams> : ParamBase {
  using arg = DISPPARAMS*;
  using storage = DispParamsStorage;
  using reply = std::vector<VARIANT>;
  static constexpr bool pointer = true;
  static constexpr bool in = true;
  static constexpr bool out = true;
  static void in_signature(std::string& s) { s += "(a(qv)ai)"; }
  static void out_signature(std::string& s) { s += "a(qv)"; }
  template <class Args>
  static HRESULT write_request(wire::Writer& w, arg a, const Args&, bool null) {
    return write_dispparams(w, null ? nullptr : a);
  }
  template <class Args>
  static HRESULT read_reply(wire::Reader& r, reply& v, const Args&) {
    return read_dispparams_reply(r, v);
  }
  template <class Args>
  static void commit(reply& v, arg a, const Args&) {
    commit_dispparams(v, a);
  }
  static void discard(reply& v) { clear_values(v); }
  static void zero(arg) {}
  template <class St>
  static HRESULT read_request(wire::Reader& r, storage& s, St&, bool) {
    return read_dispparams(r, s);
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : &s.params; }
  template <class St>
  static HRESULT write_reply(wire::Writer& w, storage& s, St&, bool) {
    return write_dispparams_reply(w, s);
  }
  static void destroy(storage& s) { clear_dispparams(s); }
};

HRESULT write_excepinfo(wire::Writer& w, EXCEPINFO& e);
HRESULT read_excepinfo(wire::Reader& r, EXCEPINFO* e);
void clear_excepinfo(EXCEPINFO* e);

template <>
struct Param<OutExcepInfo> : ParamBase {
  using arg = EXCEPINFO*;
  using storage = EXCEPINFO;
  using reply = EXCEPINFO;
  static constexpr bool pointer = true;
  static constexpr bool out = true;
  static void out_signature(std::string& s) { s += "(qq(bay)(bay)(bay)ui)"; }
  template <class Args>
  static HRESULT read_reply(wire::Reader& r, reply& v, const Args&) {
    return read_excepinfo(r, &v);
  }
  template <class Args>
  static void commit(reply& v, arg a, const Args&) {
    if (a) {
      *a = v;
      v = EXCEPINFO{};
    } else {
      clear_excepinfo(&v);
    }
  }
  static void discard(reply& v) { clear_excepinfo(&v); }
  static void zero(arg a) {
    if (a) *a = EXCEPINFO{};
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : &s; }
  template <class St>
  static HRESULT write_reply(wire::Writer& w, storage& s, St&, bool) {
    return write_excepinfo(w, s);
  }
  static void destroy(storage& s) { clear_excepinfo(&s); }
};

// GetTypeInfo: the identifier of the described interface travels; the caller's side makes its
// own type information from the interface definitions it was built with.
HRESULT write_type_info(wire::Writer& w, ITypeInfo* info);
HRESULT read_type_info(wire::Reader& r, ITypeInfo** info);

template <>
struct Param<OutTypeInfo> : ParamBase {
  using arg = ITypeInfo**;
  using storage = ITypeInfo*;
  using reply = ITypeInfo*;
  static constexpr bool pointer = true;
  static constexpr bool out = true;
  static void out_signature(std::string& s) { s += "ay"; }
  template <class Args>
  static HRESULT read_reply(wire::Reader& r, reply& v, const Args&) {
    return read_type_info(r, &v);
  }
  template <class Args>
  static void commit(reply& v, arg a, const Args&) {
    if (a) {
      *a = v;
    } else if (v) {
      v->Release();
    }
    v = nullptr;
  }
  static void discard(reply& v) {
    if (v) v->Release();
    v = nullptr;
  }
  static void zero(arg a) {
    if (a) *a = nullptr;
  }
  static arg pass(storage& s, bool null) { return null ? nullptr : &s; }
  template <class St>
  static HRESULT write_reply(wire::Writer& w, storage& s, St&, bool) {
    return write_type_info(w, s);
  }
  static void destroy(storage& s) {
    if (s) s->Release();
    s = nullptr;
  }
};

}  // namespace qlx::com::dsl
