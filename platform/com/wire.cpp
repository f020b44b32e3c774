/*
 * Carries floats, GUIDs, BSTRs, interface pointers and VARIANTs over D-Bus messages through a
 * Writer and a Reader built on sd-bus. A VARIANT travels as "(qv)": its VARTYPE as a tag, then a
 * D-Bus variant whose signature follows from that tag. Writing resolves references first and then
 * emits tag and value; reading validates the tag before letting it choose the signature to enter.
 * Nested VARIANTs come back into the same codec, and interface pointers are handed to the context
 * of the Writer or Reader. Containers must be closed or left in the reverse order of opening.
 */
#include "platform/com/wire.h"

#include <cerrno>
#include <cstring>

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "platform/com/vartype_info.h"
#include "platform/com/wire_detail.h"
#include "platform/os/big_endian.h"

namespace qlx::com::wire {

HRESULT from_errno(int error) {
  // sd-bus reports errors as negative errno values; apart from lack of memory they all count as a
  // malformed packet.
  if (error == -ENOMEM) return E_OUTOFMEMORY;
  return RPC_E_INVALID_DATAPACKET;
}

// --- scalars, GUID, BSTR ---

HRESULT Codec<float>::write(Writer& w, const float& v) {
  uint32_t bits = 0;
  // D-Bus has no 32-bit float, so the bit pattern travels as an unsigned integer: 1.0f goes out as
  // 0x3F800000.
  std::memcpy(&bits, &v, sizeof bits);
  return w.basic('u', bits);
}

HRESULT Codec<float>::read(Reader& r, float* v) {
  uint32_t bits = 0;
  const HRESULT hr = r.basic('u', &bits);
  if (SUCCEEDED(hr)) std::memcpy(v, &bits, sizeof bits);
  return hr;
}

void guid_to_wire(const GUID& v, uint8_t b[16]) {
  // The integer fields are big-endian on every host and Data4 is already a byte sequence, so the
  // 16 bytes follow the order of the GUID's printed form.
  qlx::os::write_be32(std::span(b, 4), v.Data1);
  qlx::os::write_be16(std::span(b + 4, 2), v.Data2);
  qlx::os::write_be16(std::span(b + 6, 2), v.Data3);
  std::memcpy(b + 8, v.Data4, 8);
}

GUID guid_from_wire(const uint8_t b[16]) {
  GUID v;
  v.Data1 = qlx::os::read_be32(std::span(b, 4));
  v.Data2 = qlx::os::read_be16(std::span(b + 4, 2));
  v.Data3 = qlx::os::read_be16(std::span(b + 6, 2));
  std::memcpy(v.Data4, b + 8, 8);
  return v;
}

HRESULT Codec<GUID>::write(Writer& w, const GUID& v) {
  uint8_t b[16];
  guid_to_wire(v, b);
  return w.bytes(b, sizeof b);
}

HRESULT Codec<GUID>::read(Reader& r, GUID* v) {
  const void* data = nullptr;
  size_t size = 0;
  const HRESULT hr = r.bytes(&data, &size);
  if (FAILED(hr)) return hr;
  // The length comes from the message, and guid_from_wire reads 16 bytes without checking.
  if (size != 16) return RPC_E_INVALID_DATAPACKET;
  *v = guid_from_wire(static_cast<const uint8_t*>(data));
  return S_OK;
}

HRESULT Codec<BSTR>::write(Writer& w, const BSTR& v) {
  HRESULT hr = w.open('r', "bay");
  // The flag keeps a null BSTR apart from an empty one, since both have zero bytes.
  if (SUCCEEDED(hr)) hr = w.basic('b', static_cast<int>(v != nullptr));
  // The length is counted in bytes, so embedded NULs and odd lengths survive.
  if (SUCCEEDED(hr))
    hr = w.bytes(v ? static_cast<const void*>(v) : "", v ? SysStringByteLen(v) : 0);
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

HRESULT Codec<BSTR>::read(Reader& r, BSTR* v) {
  HRESULT hr = r.enter('r', "bay");
  int present = 0;
  if (SUCCEEDED(hr)) hr = r.basic('b', &present);
  const void* data = nullptr;
  size_t size = 0;
  if (SUCCEEDED(hr)) {
    // An empty array reads as 0 ("nothing"), which is fine here.
    const int rr = sd_bus_message_read_array(r.message(), 'y', &data, &size);
    if (rr < 0) hr = from_errno(rr);
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  if (FAILED(hr)) return hr;
  // A null string must carry no bytes. The output is not written in this case, so it keeps what
  // the caller put there.
  if (!present) return size == 0 ? S_OK : RPC_E_INVALID_DATAPACKET;
  if (size > kBstrMaxBytes) return RPC_E_INVALID_DATAPACKET;
  // The data still lies inside the message, so the BSTR needs its own copy.
  BSTR b = SysAllocStringByteLen(static_cast<const char*>(data), static_cast<uint32_t>(size));
  if (!b) return E_OUTOFMEMORY;
  *v = b;
  return S_OK;
}

void Codec<BSTR>::clear(BSTR* v) {
  // SysFreeString accepts null, so together with the reset below a second clear does nothing.
  SysFreeString(*v);
  *v = nullptr;
}

// --- interfaces ---

HRESULT write_interface(Writer& w, IUnknown* object) {
  // Null has a fixed form that needs no context: an empty string, the path "/" (a D-Bus object
  // path cannot be empty) and no bytes.
  if (!object) {
    HRESULT hr = w.open('r', "soay");
    if (SUCCEEDED(hr)) hr = w.basic('s', "");
    if (SUCCEEDED(hr)) hr = w.basic('o', "/");
    if (SUCCEEDED(hr)) hr = w.bytes("", 0);
    if (SUCCEEDED(hr)) hr = w.close();
    return hr;
  }
  if (!w.context()) return E_NOTIMPL;
  return w.context()->write_interface(w, object);
}

HRESULT read_interface(Reader& r, REFIID iid, void** object) {
  *object = nullptr;
  if (!r.context()) return E_NOTIMPL;
  IUnknown* identity = nullptr;
  const HRESULT hr = r.context()->read_interface(r, &identity);
  // A null identity returns here with the context's success code and a null output.
  if (FAILED(hr) || !identity) return hr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *object = identity;
    return S_OK;
  }
  // An object that lacks the requested interface is not an error: the caller gets null with S_OK.
  // On success the query added its own reference, so the identity is released either way.
  if (FAILED(identity->QueryInterface(iid, object))) *object = nullptr;
  identity->Release();
  return S_OK;
}

// --- VARIANT ---

namespace detail {

std::string_view scalar_signature(VARTYPE vt) {
  // An empty result means the type has no wire form. VT_EMPTY and VT_NULL still need a byte,
  // because a D-Bus variant must contain a value, and VT_I1 shares "y" because D-Bus has no signed
  // byte.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
      return "y";
    case VT_I2:
    case VT_BOOL:
      return "n";
    case VT_UI2:
      return "q";
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return "i";
    case VT_UI4:
    case VT_UINT:
    case VT_R4:
      return "u";
    case VT_I8:
    case VT_CY:
      return "x";
    case VT_UI8:
      return "t";
    case VT_R8:
    case VT_DATE:
      return "d";
    case VT_BSTR:
      return "(bay)";
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return kInterfaceSignature;
    case VT_DECIMAL:
      return "(qyyut)";
    case VT_VARIANT:
      return "(qv)";
    default:
      return {};
  }
}

// Fixed-size element types whose memory image is their wire image: (wire type, size).
bool fixed_wire_type(VARTYPE vt, char* type) {
  // Must agree with scalar_signature: a value is entered under that signature and then read with
  // the type chosen here.
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      *type = 'y';
      return true;
    case VT_I2:
    case VT_BOOL:
      *type = 'n';
      return true;
    case VT_UI2:
      *type = 'q';
      return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      *type = 'i';
      return true;
    case VT_UI4:
    case VT_UINT:
    case VT_R4:
      *type = 'u';
      return true;
    case VT_I8:
    case VT_CY:
      *type = 'x';
      return true;
    case VT_UI8:
      *type = 't';
      return true;
    case VT_R8:
    case VT_DATE:
      *type = 'd';
      return true;
    default:
      return false;
  }
}

namespace {

HRESULT write_decimal(Writer& w, const DECIMAL& d) {
  // Written field by field, so the wire order does not depend on the layout of DECIMAL;
  // read_decimal must follow the same order.
  HRESULT hr = w.open('r', "qyyut");
  if (SUCCEEDED(hr)) hr = w.basic('q', d.wReserved);
  if (SUCCEEDED(hr)) hr = w.basic('y', d.scale);
  if (SUCCEEDED(hr)) hr = w.basic('y', d.sign);
  if (SUCCEEDED(hr)) hr = w.basic('u', d.Hi32);
  if (SUCCEEDED(hr)) hr = w.basic('t', d.Lo64);
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

HRESULT read_decimal(Reader& r, DECIMAL* d) {
  HRESULT hr = r.enter('r', "qyyut");
  if (SUCCEEDED(hr)) hr = r.basic('q', &d->wReserved);
  if (SUCCEEDED(hr)) hr = r.basic('y', &d->scale);
  if (SUCCEEDED(hr)) hr = r.basic('y', &d->sign);
  if (SUCCEEDED(hr)) hr = r.basic('u', &d->Hi32);
  if (SUCCEEDED(hr)) hr = r.basic('t', &d->Lo64);
  if (SUCCEEDED(hr)) hr = r.exit();
  return hr;
}

}  // namespace

// One element of a non-fixed type (BSTR, interface, VARIANT, DECIMAL) at `element`.
HRESULT write_element(Writer& w, VARTYPE vt, const void* element) {
  switch (vt) {
    case VT_BSTR:
      return Codec<BSTR>::write(w, *static_cast<const BSTR*>(element));
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // IDispatch derives from IUnknown, so both pointer types can be written through the base.
      return write_interface(w, *static_cast<IUnknown* const*>(element));
    case VT_VARIANT:
      return Codec<VARIANT>::write(w, *static_cast<const VARIANT*>(element));
    case VT_DECIMAL:
      return write_decimal(w, *static_cast<const DECIMAL*>(element));
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT read_element(Reader& r, VARTYPE vt, void* element) {
  // The slot must start out null or empty, because reading a null BSTR succeeds without writing to
  // it.
  switch (vt) {
    case VT_BSTR:
      return Codec<BSTR>::read(r, static_cast<BSTR*>(element));
    case VT_UNKNOWN:
      return read_interface(r, IID_IUnknown, static_cast<void**>(element));
    case VT_DISPATCH:
      return read_interface(r, IID_IDispatch, static_cast<void**>(element));
    case VT_VARIANT:
      return Codec<VARIANT>::read(r, static_cast<VARIANT*>(element));
    case VT_DECIMAL:
      return read_decimal(r, static_cast<DECIMAL*>(element));
    default:
      return DISP_E_BADVARTYPE;
  }
}

namespace {

// Reads the value of type `vt` (contents of the "v") into the value field of `v`.
HRESULT read_variant_value(Reader& r, VARTYPE vt, VARIANT* v) {
  // The value members of the VARIANT share one address, so this pointer serves each scalar type.
  void* value = &v->lVal;
  if (vt & VT_ARRAY) return read_array(r, vt & VT_TYPEMASK, &v->parray);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: {
      uint8_t zero = 0;
      // The placeholder byte is consumed and dropped; the tag says it all.
      return r.basic('y', &zero);
    }
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return read_element(r, vt, value);
    default: {
      char fixed = 0;
      if (!fixed_wire_type(vt, &fixed)) return DISP_E_BADVARTYPE;
      return r.basic(fixed, value);
    }
  }
}

}  // namespace

HRESULT read_tagged_value(Reader& r, VARTYPE base, VARIANT* out) {
  // Nesting is bounded so that a deeply nested message cannot exhaust the stack.
  if (r.depth >= Reader::kMaxDepth) return RPC_E_INVALID_DATAPACKET;
  if (!is_valid_variant_type(base) || (base & VT_BYREF)) return RPC_E_INVALID_DATAPACKET;
  const std::string_view sig = variant_value_signature(base);
  if (sig.empty()) return RPC_E_INVALID_DATAPACKET;
  HRESULT hr = r.enter('v', sig.data());
  if (FAILED(hr)) return hr;
  VARIANT v;
  VariantInit(&v);
  ++r.depth;
  hr = read_variant_value(r, base, &v);
  // Lowered before the result is tested, so the count stays balanced when the read fails.
  --r.depth;
  if (SUCCEEDED(hr)) {
    // The type is set only once the value is complete. After a failed read VariantClear therefore
    // sees VT_EMPTY and does not touch a half-read value; if only the exit fails, it releases the
    // value.
    v.vt = base;
    hr = r.exit();
  }
  if (FAILED(hr)) {
    VariantClear(&v);
    return hr;
  }
  *out = v;
  return S_OK;
}

HRESULT resolve(const VARIANT& v, VARTYPE* vt, const void** value, int depth) {
  if (v.vt == (VT_BYREF | VT_VARIANT)) {
    // The depth limit also ends the walk through a VARIANT that refers to itself.
    if (!v.pvarVal || depth > 4) return E_INVALIDARG;
    return resolve(*v.pvarVal, vt, value, depth + 1);
  }
  if (!is_valid_variant_type(v.vt)) return DISP_E_BADVARTYPE;
  // Both branches give the address of the value, so an array arrives as a SAFEARRAY** with or
  // without VT_BYREF. The address is borrowed and lasts only as long as the VARIANT or the
  // variable it refers to.
  if (v.vt & VT_BYREF) {
    if (!v.byref) return E_INVALIDARG;
    *vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    *value = v.byref;
  } else {
    *vt = v.vt;
    *value = &v.lVal;
  }
  return S_OK;
}

}  // namespace detail

namespace {

using detail::read_tagged_value;
using detail::resolve;

// Reads "(qv)". With `allow_byref` the tag may carry VT_BYREF (reported in *tag); a reference
// to a VARIANT wraps that VARIANT's own "(qv)".
HRESULT read_tagged(Reader& r, VARTYPE* tag, VARIANT* out, bool allow_byref) {
  if (r.depth >= Reader::kMaxDepth) return RPC_E_INVALID_DATAPACKET;
  HRESULT hr = r.enter('r', "qv");
  VARTYPE vt = VT_EMPTY;
  if (SUCCEEDED(hr)) hr = r.basic('q', &vt);
  if (FAILED(hr)) return hr;
  VARIANT value;
  VariantInit(&value);
  if (allow_byref && vt == (VT_BYREF | VT_VARIANT)) {
    hr = r.enter('v', "(qv)");
    VARTYPE inner = VT_EMPTY;
    // The inner tag may not carry VT_BYREF, so references do not nest. The output receives the
    // inner VARIANT itself, and only the outer tag records the reference.
    if (SUCCEEDED(hr)) hr = read_tagged(r, &inner, &value, false);
    if (SUCCEEDED(hr)) hr = r.exit();
  } else {
    // With references allowed, the flag is removed for reading and survives only in the reported
    // tag; otherwise a flagged tag is passed on and rejected there.
    hr = read_tagged_value(r, allow_byref ? static_cast<VARTYPE>(vt & ~VT_BYREF) : vt, &value);
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *out = value;
  *tag = vt;
  return S_OK;
}

}  // namespace

std::string_view variant_value_signature(VARTYPE vt) {
  if (vt & VT_BYREF) return {};
  if (vt & VT_ARRAY) return detail::array_signature(vt & VT_TYPEMASK);
  // These two have a wire form only as array elements, not as the direct value of a VARIANT.
  if (vt == VT_VARIANT || vt == VT_DECIMAL) return {};
  return detail::scalar_signature(vt);
}

HRESULT write_variant_value(Writer& w, VARTYPE vt, const void* value) {
  const std::string_view sig = variant_value_signature(vt);
  if (sig.empty()) return DISP_E_BADVARTYPE;
  // Signatures are NUL-terminated (wire_detail.h).
  HRESULT hr = w.open('v', sig.data());
  if (FAILED(hr)) return hr;
  if (vt & VT_ARRAY) {
    hr = detail::write_array(w, vt & VT_TYPEMASK, *static_cast<SAFEARRAY* const*>(value));
  } else if (vt == VT_EMPTY || vt == VT_NULL) {
    hr = w.basic('y', uint8_t{0});
  } else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    hr = detail::write_element(w, vt, value);
  } else {
    char fixed = 0;
    if (!detail::fixed_wire_type(vt, &fixed)) return DISP_E_BADVARTYPE;
    // The value's memory is appended as the wire type, so a VT_R4 goes out as the same "u" bits
    // that the float codec writes.
    hr = w.check(sd_bus_message_append_basic(w.message(), fixed, value));
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

namespace {

// The two types differ at most in VT_BYREF: wire_vt is the tag the reader sees, while vt selects
// the signature, which does not exist for a reference.
HRESULT write_tagged(Writer& w, VARTYPE wire_vt, VARTYPE vt, const void* value) {
  HRESULT hr = w.open('r', "qv");
  if (SUCCEEDED(hr)) hr = w.basic('q', wire_vt);
  if (SUCCEEDED(hr)) hr = write_variant_value(w, vt, value);
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

}  // namespace

HRESULT Codec<VARIANT>::write(Writer& w, const VARIANT& v) {
  VARTYPE vt = VT_EMPTY;
  const void* value = nullptr;
  // References are flattened: a VT_BYREF | VT_I4 that points to 5 is sent as a plain VT_I4 with
  // the value 5.
  const HRESULT hr = resolve(v, &vt, &value);
  if (FAILED(hr)) return hr;
  return write_tagged(w, vt, vt, value);
}

HRESULT Codec<VARIANT>::read(Reader& r, VARIANT* v) {
  VARTYPE vt = VT_EMPTY;
  // The tag equals the type already stored in the VARIANT, so it is dropped.
  return read_tagged(r, &vt, v, false);
}

void Codec<VARIANT>::clear(VARIANT* v) {
  VariantClear(v);
}

HRESULT write_argument(Writer& w, const VARIANT& v) {
  // Handled before resolve, which would follow the reference and lose the fact that there was one.
  // The target is written as a complete "(qv)" inside the outer variant.
  if (v.vt == (VT_BYREF | VT_VARIANT)) {
    if (!v.pvarVal) return E_INVALIDARG;
    HRESULT hr = w.open('r', "qv");
    if (SUCCEEDED(hr)) hr = w.basic('q', v.vt);
    if (SUCCEEDED(hr)) hr = w.open('v', "(qv)");
    if (SUCCEEDED(hr)) hr = Codec<VARIANT>::write(w, *v.pvarVal);
    if (SUCCEEDED(hr)) hr = w.close();
    if (SUCCEEDED(hr)) hr = w.close();
    return hr;
  }
  VARTYPE vt = VT_EMPTY;
  const void* value = nullptr;
  const HRESULT hr = resolve(v, &vt, &value);
  if (FAILED(hr)) return hr;
  // Puts back the flag that resolve removed, so the receiver can tell a by-reference argument from
  // a plain one.
  return write_tagged(w, (v.vt & VT_BYREF) ? static_cast<VARTYPE>(vt | VT_BYREF) : vt, vt, value);
}

HRESULT read_argument(Reader& r, VARTYPE* vt, VARIANT* value) {
  // The tag keeps VT_BYREF, while the VARIANT holds the referenced data under its plain type.
  return read_tagged(r, vt, value, true);
}

}  // namespace qlx::com::wire
