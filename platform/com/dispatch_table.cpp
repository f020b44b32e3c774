// IDispatch over an interface's method table: names to dispatch identifiers, and Invoke with its
// arguments mapped onto the method's parameters (positional ones last first, named ones by
// parameter index, a property's new value named DISPID_PROPERTYPUT), coerced by the
// parameters' kinds.
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/interface_info.h"
#include "platform/com/type_info.h"
#include "platform/os/ascii_case.h"

namespace qlx::com {
namespace {

// Methods and property reads accept each other's flag, since many automation clients cannot tell
// `x.Name` from a call without arguments. Property writes stay separate, which lets a getter and a
// setter share one dispatch identifier.
bool accepts(const MethodInfo& m, uint16_t flags) {
  switch (m.kind) {
    case MemberKind::PropertyGet:
      return (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
    case MemberKind::PropertyPut:
      return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    case MemberKind::Method:
      return (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
  }
  return false;
}

// Fills `call` with the argument of every parameter; answers a DISP_E_* code on a mismatch.
HRESULT map_arguments(const MethodInfo& m, DISPPARAMS* params, DispatchCall& call) {
  const uint32_t n = static_cast<uint32_t>(m.params.size());
  const uint32_t given = params->cArgs;
  const uint32_t named = params->cNamedArgs;
  // This bound also protects the code below: a named argument implies n >= 1, so `n - 1` cannot
  // wrap, and every index stays inside the fixed arrays of `call`.
  if (given > n || n > DispatchCall::kMaxParams) return DISP_E_BADPARAMCOUNT;
  bool set[DispatchCall::kMaxParams] = {};
  for (uint32_t i = 0; i < named; ++i) {
    const DISPID id = params->rgdispidNamedArgs[i];
    uint32_t index = 0;
    if (id == DISPID_PROPERTYPUT && m.kind == MemberKind::PropertyPut) {
      // The new value is the last parameter. For an indexed property with n = 2, rgvarg holds {new
      // value, index}: the named entry 0 goes to args[1], and the positional one to args[0] from
      // rgvarg[2 - 1 - 0].
      index = n - 1;
    } else if (id >= 0 && static_cast<uint32_t>(id) < n) {
      index = static_cast<uint32_t>(id);
    } else {
      // Named arguments occupy the front of rgvarg in the order of their identifiers, so `i` is
      // also the argument's rgvarg index.
      if (call.arg_error) *call.arg_error = i;
      return DISP_E_PARAMNOTFOUND;
    }
    if (set[index]) {
      if (call.arg_error) *call.arg_error = i;
      return DISP_E_PARAMNOTFOUND;
    }
    set[index] = true;
    call.args[index] = &params->rgvarg[i];
    // Remembers which rgvarg entry filled the parameter, the same numbering that arg_error uses.
    call.positions[index] = i;
  }
  // Positional arguments fill the parameters from the first on (rgvarg holds them last first).
  const uint32_t positional = given - named;
  for (uint32_t k = 0; k < positional; ++k) {
    // A named argument already took this parameter, for example identifier 0 given together with
    // one positional argument.
    if (set[k]) return DISP_E_BADPARAMCOUNT;
    set[k] = true;
    // With three arguments of which one is named with identifier 2, rgvarg[0] goes to args[2],
    // then rgvarg[2] to args[0] and rgvarg[1] to args[1].
    call.args[k] = &params->rgvarg[given - 1 - k];
    call.positions[k] = given - 1 - k;
  }
  // Every parameter has its argument, but the last out value may be the result.
  for (uint32_t k = 0; k < n; ++k) {
    if (set[k]) continue;
    // A null entry marks the return value the caller did not pass as an argument. A property write
    // is excluded because its last parameter is the new value, which must be given.
    if (k == n - 1 && m.has_retval && m.kind != MemberKind::PropertyPut) {
      call.args[k] = nullptr;
      continue;
    }
    return DISP_E_BADPARAMCOUNT;
  }
  return S_OK;
}

// A failed method's HRESULT as DISP_E_EXCEPTION with its error object in `exception`.
HRESULT to_exception(HRESULT hr, EXCEPINFO* exception) {
  // Without a place for the details the method's own code is returned, and the thread's error
  // object is left where it is.
  if (!exception) return hr;
  *exception = EXCEPINFO{};
  // The structure was overwritten without freeing, so it must not own strings on entry. The
  // original code survives here, as the return value becomes DISP_E_EXCEPTION.
  exception->scode = hr;
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the object off the thread, and it answers S_FALSE, also a success code,
  // when there is none; hence the comparison with S_OK.
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->GetHelpFile(&exception->bstrHelpFile);
    info->GetHelpContext(&exception->dwHelpContext);
  }
  return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT dispatch_type_info_count(uint32_t* count) {
  if (!count) return E_INVALIDARG;
  *count = 1;
  return S_OK;
}

HRESULT dispatch_type_info(REFIID iid, uint32_t index, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  // dispatch_type_info_count reports one entry, so zero is the sole valid index.
  if (index != 0) return DISP_E_BADINDEX;
  *info = type_info_for(iid);
  return *info ? S_OK : E_FAIL;
}

// names[0] is the member and the rest are its parameters, whose identifiers are their zero-based
// positions, as map_arguments expects them. For a member with parameters (a, b), the names
// {member, "B"} give {dispid, 1}.
HRESULT dispatch_ids_of_names(const InterfaceInfo& info, LPOLESTR* names, uint32_t count,
                              DISPID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  if (count == 0) return S_OK;
  // Every entry starts as unknown, so the array is fully set whichever way the function returns.
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const std::string member = names[0] ? utf16_to_utf8(names[0]) : std::string();
  const MethodInfo* found = nullptr;
  for (const auto& m : info.methods) {
    if (info.dispatchable(m) && os::ascii_equal_no_case(m.dispatch_name, member)) {
      found = &m;
      break;
    }
  }
  if (!found) return DISP_E_UNKNOWNNAME;
  ids[0] = found->dispid;
  HRESULT hr = S_OK;
  for (uint32_t i = 1; i < count; ++i) {
    const std::string name = names[i] ? utf16_to_utf8(names[i]) : std::string();
    for (size_t p = 0; p < found->params.size(); ++p) {
      if (os::ascii_equal_no_case(found->params[p].name, name)) ids[i] = static_cast<DISPID>(p);
    }
    // One unknown parameter name fails the call, but the loop goes on, so the other names still
    // get their identifiers.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT dispatch_invoke(const InterfaceInfo& info, IUnknown* itf, DISPID id, uint16_t flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        uint32_t* arg_error) {
  if (!params || !itf) return E_INVALIDARG;
  // map_arguments relies on these checks: it indexes both arrays without testing them and
  // subtracts the named count from the total.
  if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs && !params->rgdispidNamedArgs)) {
    return E_INVALIDARG;
  }
  const MethodInfo* method = nullptr;
  for (const auto& m : info.methods) {
    // The flags take part in the search because several methods may carry the same identifier,
    // such as the getter and setter of a property.
    if (info.dispatchable(m) && m.dispid == id && accepts(m, flags)) {
      method = &m;
      break;
    }
  }
  if (!method || !method->dispatch) return DISP_E_MEMBERNOTFOUND;
  DispatchCall call;
  call.result = result;
  call.arg_error = arg_error;
  HRESULT hr = map_arguments(*method, params, call);
  if (FAILED(hr)) return hr;
  hr = method->dispatch(itf, call);
  // Only a failure of the method itself becomes an exception. An error raised before the method
  // was called, with call.called unset, goes back unchanged.
  if (call.called && FAILED(hr)) return to_exception(hr, exception);
  return hr;
}

}  // namespace qlx::com
