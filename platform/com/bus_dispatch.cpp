// Incoming calls: a queued method call is checked, its stub run on the exported object and its
// reply (or error) sent; Introspect is answered from the interface descriptions.
#include "platform/com/bus_connection.h"
#include "platform/com/bus_connection_internal.h"
#include "platform/com/call_scope.h"
#include "platform/com/class_table.h"
#include "platform/com/error_info.h"
#include "platform/com/introspection.h"

namespace qlx::com {

// --- incoming ---

void BusConnection::reply_error(sd_bus_message* call, const char* name, const std::string& text) {
  if (sd_bus_message_get_expect_reply(call) <= 0) return;
  // The text is passed through "%s" so that it is never read as a format itself.
  sd_bus_reply_method_errorf(call, name, "%s", text.c_str());
}

void BusConnection::reply_hresult(sd_bus_message* call, HRESULT hr) {
  if (sd_bus_message_get_expect_reply(call) <= 0) return;
  // The code travels as text in the error's message: E_ACCESSDENIED goes out as "0x80070005".
  sd_bus_reply_method_errorf(call, kErrorHResult, "0x%08X", static_cast<uint32_t>(hr));
}

void BusConnection::run_introspect(sd_bus_message* m, std::string_view path) {
  const auto object = exports_.find(path);
  // The object can be null here: a path with nothing exported at it is still answered, from its
  // child nodes, so that a client can walk down to the objects.
  const std::string xml = introspection_xml(object.get(), exports_.child_nodes(path));
  if (sd_bus_message_get_expect_reply(m) > 0) sd_bus_reply_method_return(m, "s", xml.c_str());
}

void BusConnection::execute(BusMessage&& message) {
  std::unique_lock lock(mutex_);
  // Dropped before the lock is let go.
  const BusMessage request = std::move(message);
  sd_bus_message* m = request.get();
  if (closed_ || !bus_) return;
  const std::string sender = text_of(sd_bus_message_get_sender(m));
  // Views of the request's own texts, which it keeps while it is held.
  const std::string_view path = view_of(sd_bus_message_get_path(m));
  const std::string_view iface = view_of(sd_bus_message_get_interface(m));
  const std::string_view member = view_of(sd_bus_message_get_member(m));
  // Taken before the admit below, because run_object_operation makes that check itself and leaves
  // it out for operations that give references back.
  if (iface == kObjectInterface) {
    run_object_operation(m, sender, std::string(member), lock);
    return;
  }
  CallerCredentials caller;
  if (!admit(m, sender, {iface, member, path}, &caller)) return;
  if (iface == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
    run_introspect(m, path);
    return;
  }
  const auto object = exports_.find(path);
  if (!object) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "No object at " + std::string(path));
    return;
  }
  const InterfaceInfo* info = find_interface(iface);
  IUnknown* itf = info ? object->interface_pointer(info) : nullptr;
  if (!itf) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_INTERFACE, "No interface " + std::string(iface));
    return;
  }
  const MethodInfo* method = info->find_member(member);
  if (!method) {
    reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD, "No method " + std::string(member));
    return;
  }
  // Zero means another signature and a negative value an error; both are refused before the stub
  // reads an argument, so "s" sent to a method that takes "su" does not reach it.
  if (sd_bus_message_has_signature(m, method->in_signature.c_str()) <= 0) {
    reply_error(m, SD_BUS_ERROR_INVALID_ARGS, "Signature is not " + method->in_signature);
    return;
  }
  ClassObjectCall class_object_call(id_, sender, std::string(path));
  const HRESULT refused = class_object_call.admit(member, m);
  if (FAILED(refused)) {
    reply_hresult(m, refused);
    return;
  }
  BusMessage reply;
  if (sd_bus_message_new_method_return(m, reply.put()) < 0) return;
  ConnectionMarshal marshal(*this, sender);
  marshal.set_call_lock(&lock);
  marshal.set_reply(m, reply.get());
  wire::Reader in(m, &marshal);
  wire::Writer out(reply.get(), &marshal);
  HRESULT hr = S_OK;
  {
    // The scope makes current_caller answer for this caller while the stub runs; it stores a
    // pointer, so caller has to outlive it. Error info left on the thread by earlier work is
    // cleared so that it is not taken for this call's.
    CallScope scope(caller);
    SetErrorInfo(0, nullptr);
    hr = method->stub(itf, in, out);
  }
  // A call gets one answer, so an error goes out only while the marshal has not sent the reply; a
  // failure after that goes on to ran. What the stub wrote is undone first.
  if (FAILED(hr) && !marshal.reply_sent()) {
    marshal.undo_written();
    if (hr == RPC_E_INVALID_DATAPACKET) {
      reply_error(m, SD_BUS_ERROR_INVALID_ARGS, "Malformed arguments");
    } else {
      reply_hresult(m, hr);
    }
    return;
  }
  class_object_call.ran(marshal.method_result());
}

}  // namespace qlx::com
