#pragma once
// The pieces of the wire form that wire.cpp (scalars, VARIANTs) and wire_array.cpp (SAFEARRAYs)
// share. Every signature they hand out is NUL-terminated, so it opens a container as it is.
#include <string>
#include <string_view>

#include "platform/com/safearray.h"
#include "platform/com/wire.h"

namespace qlx::com::wire::detail {

// Signature of one value of type `vt` (no VT_ARRAY, no VT_BYREF) as a "v"'s contents or an
// array element; empty for a type that has none.
std::string_view scalar_signature(VARTYPE vt);
// The basic bus type of a fixed-size value whose memory image is its wire image.
bool fixed_wire_type(VARTYPE vt, char* type);
// One value of a non-fixed type (BSTR, interface, VARIANT, DECIMAL) at `element`.
HRESULT write_element(Writer& w, VARTYPE vt, const void* element);
HRESULT read_element(Reader& r, VARTYPE vt, void* element);
// The type and value location of `v`, following VT_BYREF (and VT_BYREF|VT_VARIANT chains).
HRESULT resolve(const VARIANT& v, VARTYPE* vt, const void** value, int depth = 0);
// Reads the "v" of a value of type `base` into *out (VT_EMPTY on entry); counts one level of
// nesting against Reader::kMaxDepth.
HRESULT read_tagged_value(Reader& r, VARTYPE base, VARIANT* out);

// "(auai<elements>)" for an array of `element` (empty for a type that cannot be an element).
std::string_view array_signature(VARTYPE element);
HRESULT write_array(Writer& w, VARTYPE element, SAFEARRAY* array);
HRESULT read_array(Reader& r, VARTYPE element, SAFEARRAY** out);

}  // namespace qlx::com::wire::detail
