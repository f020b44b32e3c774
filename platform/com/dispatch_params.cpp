// The wire forms of IDispatch's own arguments: DISPPARAMS (by-reference arguments are written
// back), EXCEPINFO and the type information of GetTypeInfo.
#include <cstring>

#include "platform/com/interface_params.h"
#include "platform/com/safearray.h"
#include "platform/com/type_info.h"

namespace qlx::com::dsl {
// The array flag is tested first because the element type stays in the low bits: VT_ARRAY | VT_I4
// is one pointer wide, not the four bytes of a VT_I4. Both callers pass a type without VT_BYREF.
uint32_t value_size(VARTYPE vt) {
  if (vt & VT_ARRAY) return sizeof(void*);  // a SAFEARRAY pointer
  return element_size(vt);
}

// Frees what the caller's variable holds by copying its bits into a local VARIANT of the same type
// and clearing that. The variable keeps its stale bits, so it has to be overwritten right
// afterwards, as commit_dispparams does.
void clear_referenced(const VARIANTARG& arg) {
  const VARTYPE vt = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
  VARIANT old;
  VariantInit(&old);
  old.vt = vt;
  std::memcpy(&old.lVal, arg.byref, value_size(vt));
  VariantClear(&old);
}

HRESULT write_dispparams(wire::Writer& w, const DISPPARAMS* params) {
  HRESULT hr = w.open('r', "a(qv)ai");
  if (SUCCEEDED(hr)) hr = w.open('a', "(qv)");
  // A null `params` or a null rgvarg goes out as zero arguments, so the reader meets the same
  // structure either way.
  const uint32_t count = params && params->rgvarg ? params->cArgs : 0;
  for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    hr = wire::write_argument(w, params->rgvarg[i]);
  }
  if (SUCCEEDED(hr)) hr = w.close();
  const uint32_t named = params && params->rgdispidNamedArgs ? params->cNamedArgs : 0;
  if (SUCCEEDED(hr)) {
    hr = w.fixed_array('i', named ? static_cast<const void*>(params->rgdispidNamedArgs) : "",
                       named * sizeof(DISPID));
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

// Reads the values first and builds the argument array over them afterwards. `s` must arrive
// empty, because `tags` is indexed by position in s.values. After a failure the values already
// stored stay in `s`, for clear_dispparams to free.
HRESULT read_dispparams(wire::Reader& r, DispParamsStorage& s) {
  std::vector<VARTYPE> tags;
  HRESULT hr = r.enter('r', "a(qv)ai");
  if (SUCCEEDED(hr)) hr = r.enter('a', "(qv)");
  while (SUCCEEDED(hr) && !r.at_end()) {
    VARTYPE tag = VT_EMPTY;
    VARIANT value;
    VariantInit(&value);
    hr = wire::read_argument(r, &tag, &value);
    if (SUCCEEDED(hr)) {
      s.values.push_back(value);
      tags.push_back(tag);
    }
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  const void* named = nullptr;
  size_t size = 0;
  if (SUCCEEDED(hr)) {
    const int rr = sd_bus_message_read_array(r.message(), 'i', &named, &size);
    if (rr < 0) hr = wire::from_errno(rr);
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  if (FAILED(hr)) return hr;
  // The array must hold whole identifiers, and no more of them than there are arguments: 10 bytes
  // fail the first test, and 12 bytes (three names) with two values fail the second.
  if (size % sizeof(DISPID) != 0 || size / sizeof(DISPID) > s.values.size()) {
    return RPC_E_INVALID_DATAPACKET;
  }
  s.named.resize(size / sizeof(DISPID));
  // sd-bus hands out a pointer into the message, so the identifiers are copied to outlive it.
  if (size) std::memcpy(s.named.data(), named, size);
  // The arguments built here point into s.values, so this waits until that vector has its final
  // size; growing it later would leave them dangling.
  s.args.resize(s.values.size());
  for (size_t i = 0; i < s.values.size(); ++i) {
    VARIANTARG& a = s.args[i];
    VariantInit(&a);
    if (tags[i] == (VT_BYREF | VT_VARIANT)) {
      a.vt = tags[i];
      // A VARIANT by reference exposes the whole value, so the callee may change its type too. The
      // other by-reference types expose the payload alone, and the value keeps the type it was
      // read with.
      a.pvarVal = &s.values[i];
    } else if (tags[i] & VT_BYREF) {
      a.vt = tags[i];
      a.byref = &s.values[i].lVal;
    } else {
      a = s.values[i];  // a view: the values own it
    }
  }
  s.params.rgvarg = s.args.empty() ? nullptr : s.args.data();
  s.params.cArgs = static_cast<uint32_t>(s.args.size());
  s.params.rgdispidNamedArgs = s.named.empty() ? nullptr : s.named.data();
  s.params.cNamedArgs = static_cast<uint32_t>(s.named.size());
  return S_OK;
}

HRESULT write_dispparams_reply(wire::Writer& w, const DispParamsStorage& s) {
  HRESULT hr = w.open('a', "(qv)");
  for (size_t i = 0; SUCCEEDED(hr) && i < s.args.size(); ++i) {
    // The callee wrote through the pointers set up by read_dispparams, so its results are already
    // in s.values. By-value arguments are left out, and the order alone tells the caller which
    // value belongs where.
    if (s.args[i].vt & VT_BYREF) hr = wire::Codec<VARIANT>::write(w, s.values[i]);
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

// Values read before a failure stay in `values`, which the caller then has to clear.
HRESULT read_dispparams_reply(wire::Reader& r, std::vector<VARIANT>& values) {
  HRESULT hr = r.enter('a', "(qv)");
  while (SUCCEEDED(hr) && !r.at_end()) {
    VARIANT v;
    VariantInit(&v);
    hr = wire::Codec<VARIANT>::read(r, &v);
    if (SUCCEEDED(hr)) values.push_back(v);
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  return hr;
}

// Pairs the reply with the by-reference arguments in order. With arguments (by-ref VT_I4, VT_BSTR,
// by-ref VT_BSTR), values[0] goes to argument 0 and values[1] to argument 2. A value whose type
// differs from its argument's uses up its turn but is not stored.
void commit_dispparams(std::vector<VARIANT>& values, DISPPARAMS* params) {
  size_t next = 0;
  const uint32_t count = params && params->rgvarg ? params->cArgs : 0;
  for (uint32_t i = 0; i < count && next < values.size(); ++i) {
    VARIANTARG& arg = params->rgvarg[i];
    if (!(arg.vt & VT_BYREF) || !arg.byref) continue;
    VARIANT& value = values[next++];
    if (arg.vt == (VT_BYREF | VT_VARIANT)) {
      VariantClear(arg.pvarVal);
      *arg.pvarVal = value;
      // The caller's variable now owns the contents, so the value is emptied without freeing;
      // otherwise clear_values below would free them a second time.
      VariantInit(&value);
    } else if (value.vt == (arg.vt & ~VT_BYREF)) {
      clear_referenced(arg);
      std::memcpy(arg.byref, &value.lVal, value_size(value.vt));
      VariantInit(&value);
    }
  }
  // Frees what was not handed over: values of the wrong type and any surplus.
  clear_values(values);
}

void clear_values(std::vector<VARIANT>& values) {
  for (auto& v : values) VariantClear(&v);
  values.clear();
}

// Only the values are freed. The entries of s.args borrow from them, and clearing those as well
// would free the same strings and arrays twice.
void clear_dispparams(DispParamsStorage& s) {
  clear_values(s.values);
  s.args.clear();
  s.named.clear();
  s.params = DISPPARAMS{};
}

HRESULT write_excepinfo(wire::Writer& w, EXCEPINFO& e) {
  if (e.pfnDeferredFillIn) {
    auto fill = e.pfnDeferredFillIn;
    // The callback is reset before it runs, so writing the same structure again does not call it
    // twice. It has to run before the fields are written, since it supplies them.
    e.pfnDeferredFillIn = nullptr;
    fill(&e);
  }
  HRESULT hr = w.open('r', "qq(bay)(bay)(bay)ui");
  if (SUCCEEDED(hr)) hr = w.basic('q', e.wCode);
  if (SUCCEEDED(hr)) hr = w.basic('q', e.wReserved);
  if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::write(w, e.bstrSource);
  if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::write(w, e.bstrDescription);
  if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::write(w, e.bstrHelpFile);
  if (SUCCEEDED(hr)) hr = w.basic('u', e.dwHelpContext);
  if (SUCCEEDED(hr)) hr = w.basic('i', e.scode);
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

// The order of fields mirrors write_excepinfo. A failure midway can leave some strings set, so the
// structure still needs clear_excepinfo.
HRESULT read_excepinfo(wire::Reader& r, EXCEPINFO* e) {
  HRESULT hr = r.enter('r', "qq(bay)(bay)(bay)ui");
  if (SUCCEEDED(hr)) hr = r.basic('q', &e->wCode);
  if (SUCCEEDED(hr)) hr = r.basic('q', &e->wReserved);
  if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::read(r, &e->bstrSource);
  if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::read(r, &e->bstrDescription);
  if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::read(r, &e->bstrHelpFile);
  if (SUCCEEDED(hr)) hr = r.basic('u', &e->dwHelpContext);
  if (SUCCEEDED(hr)) hr = r.basic('i', &e->scode);
  if (SUCCEEDED(hr)) hr = r.exit();
  return hr;
}

void clear_excepinfo(EXCEPINFO* e) {
  SysFreeString(e->bstrSource);
  SysFreeString(e->bstrDescription);
  // SysFreeString accepts null, and resetting the structure afterwards makes a second clear
  // harmless.
  SysFreeString(e->bstrHelpFile);
  *e = EXCEPINFO{};
}

// Type information travels as its GUID alone, from which the receiver looks up its own object. A
// null `info` or a failed GetTypeAttr is sent as an empty array rather than as an error.
HRESULT write_type_info(wire::Writer& w, ITypeInfo* info) {
  uint8_t bytes[16];
  size_t size = 0;
  TYPEATTR* attr = nullptr;
  if (info && SUCCEEDED(info->GetTypeAttr(&attr)) && attr) {
    // The GUID is copied out before ReleaseTypeAttr, after which `attr` may no longer be read.
    wire::guid_to_wire(attr->guid, bytes);
    size = sizeof bytes;
    info->ReleaseTypeAttr(attr);
  }
  return w.bytes(size ? static_cast<const void*>(bytes) : "", size);
}

HRESULT read_type_info(wire::Reader& r, ITypeInfo** info) {
  *info = nullptr;
  const void* data = nullptr;
  size_t size = 0;
  const int rr = sd_bus_message_read_array(r.message(), 'y', &data, &size);
  if (rr < 0) return wire::from_errno(rr);
  // An empty array is the sender's way of saying there is no type information, so it succeeds with
  // null.
  if (size == 0) return S_OK;
  if (size != 16) return RPC_E_INVALID_DATAPACKET;
  *info = type_info_for(wire::guid_from_wire(static_cast<const uint8_t*>(data)));
  return S_OK;
}

}  // namespace qlx::com::dsl
