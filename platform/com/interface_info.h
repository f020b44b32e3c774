#pragma once
// The run-time description of an interface that the interface definitions generate: its
// identifier, bus interface name, base and method table (the slot order of the C++ class), with
// per method the bus signatures, the stub that runs an incoming call and, for dual interfaces,
// the dispatch entry that IDispatch::Invoke uses. Every described interface is registered in a
// process-wide table, so the runtime can find it by identifier or by bus interface name.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace qlx::com {

namespace wire {
class Reader;
class Writer;
}  // namespace wire

class ProxyManager;
class ProxyObject;
struct MethodInfo;

// An IDispatch::Invoke call mapped onto one method's parameters.
struct DispatchCall {
  static constexpr uint32_t kMaxParams = 16;
  // Per parameter: the argument (null for the return value) and its index in rgvarg.
  VARIANTARG* args[kMaxParams] = {};
  uint32_t positions[kMaxParams] = {};
  VARIANT* result = nullptr;  // where the return value goes (may be null)
  uint32_t* arg_error = nullptr;
  bool called = false;  // the method ran (its HRESULT is the answer)
};

// Runs an incoming call: reads the request, calls the method through `itf` (a pointer of the
// described interface), writes the HRESULT and the out values. A failure means a malformed
// request (nothing was called).
using StubFunction = HRESULT (*)(IUnknown* itf, wire::Reader& request, wire::Writer& reply);
// Runs a mapped IDispatch::Invoke call; answers the method's HRESULT or a DISP_E_* code.
using DispatchFunction = HRESULT (*)(IUnknown* itf, DispatchCall& call);

enum class MemberKind : uint8_t { Method, PropertyGet, PropertyPut };

struct ParamInfo {
  std::string name;
  bool in = false;
  bool out = false;
  std::string in_signature;   // what the request carries for it
  std::string out_signature;  // what the reply carries for it
};

struct MethodInfo {
  std::string name;           // the C++ and bus member name ("get_Name")
  std::string dispatch_name;  // the name IDispatch knows ("Name")
  uint32_t slot = 0;
  DISPID dispid = DISPID_UNKNOWN;  // DISPID_UNKNOWN: not reachable through IDispatch
  MemberKind kind = MemberKind::Method;
  std::vector<ParamInfo> params;
  std::string in_signature;   // "u" (null pointers) + the in values
  std::string out_signature;  // "i" (HRESULT) + the out values + error information
  StubFunction stub = nullptr;
  DispatchFunction dispatch = nullptr;
  // The last parameter is an out value that Invoke may give as its result.
  bool has_retval = false;
};

// Reply tail: the error information of a failed call, none or one entry.
inline constexpr std::string_view kErrorInfoSignature = "a(ay(bay)(bay)(bay)u)";

struct InterfaceInfo {
  IID iid{};
  std::string name;      // "IDriver"
  std::string bus_name;  // "Kelvrad.QLXDrv.IDriver"
  const InterfaceInfo* base = nullptr;
  bool dual = false;                // derives from IDispatch
  std::vector<MethodInfo> methods;  // slots 3 and up, inherited ones first
  ProxyObject* (*make_proxy)(ProxyManager&) = nullptr;

  const MethodInfo* find_member(std::string_view member) const;
  // Methods reachable through IDispatch (those declared below IDispatch).
  bool dispatchable(const MethodInfo& m) const { return m.dispid != DISPID_UNKNOWN; }
};

// Registers `info` (by identifier and bus name); answers true so that it can initialise a
// variable. Registering the same interface twice is harmless.
bool register_interface(const InterfaceInfo& info);
const InterfaceInfo* find_interface(REFIID iid);
const InterfaceInfo* find_interface(std::string_view bus_name);
// Every registered interface, in registration order.
std::vector<const InterfaceInfo*> registered_interfaces();

}  // namespace qlx::com
