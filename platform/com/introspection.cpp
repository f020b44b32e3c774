/*
 * Builds D-Bus introspection XML by appending to strings, walking the same descriptions and
 * operation table that define the calls. introspection_xml assembles a whole node: the doctype,
 * the standard interfaces, then for an exported object the runtime's own operations and each of
 * its interfaces, and finally the child nodes. interface_xml can also be used alone for a single
 * interface. The order of the arguments matters, because on D-Bus it defines the message signature
 * that readers of the XML will use.
 */
#include "platform/com/introspection.h"

#include "platform/com/object_operations.h"

namespace qlx::com {
namespace {

constexpr const char* kDoctype =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

constexpr const char* kStandardInterfaces =
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\">\n"
    "   <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "  <method name=\"Ping\"/>\n"
    "  <method name=\"GetMachineId\">\n"
    "   <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n";

void arg(std::string& xml, const std::string& indent, const std::string& name,
         const std::string& type, const char* direction) {
  xml += indent + "  <arg name=\"" + name + "\" type=\"" + type + "\" direction=\"" + direction +
         "\"/>\n";
}

// The runtime's object operations, from their table.
std::string object_interface_xml() {
  std::string xml = std::string(" <interface name=\"") + kObjectInterface + "\">\n";
  for (const auto& operation : kObjectOperations) {
    xml += std::string("  <method name=\"") + operation.name + "\">\n";
    // An operation without a peer argument has a null pointer here, and its request then starts
    // with the count.
    if (operation.peer_argument) arg(xml, " ", operation.peer_argument, "s", "in");
    arg(xml, " ", "count", "u", "in");
    if (operation.answered) {
      arg(xml, " ", "result", "i", "out");
      arg(xml, " ", "interfaces", "ay", "out");
    } else {
      // Without this annotation a generic D-Bus client would expect a method return that the
      // operation does not give.
      xml += "   <annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>\n";
    }
    xml += "  </method>\n";
  }
  return xml + " </interface>\n";
}

}  // namespace

std::string interface_xml(const InterfaceInfo& info, const std::string& indent) {
  std::string xml = indent + "<interface name=\"" + info.bus_name + "\">\n";
  xml += indent + " <annotation name=\"Kelvrad.Com.IID\" value=\"" + guid_to_string(info.iid) +
         "\"/>\n";
  for (const auto& m : info.methods) {
    xml += indent + " <method name=\"" + m.name + "\">\n";
    const std::string inner = indent + " ";
    // Every request starts with the bit mask that marks null pointer arguments, so it is listed
    // even for methods without parameters.
    arg(xml, inner, "null_pointers", "u", "in");
    for (const auto& p : m.params) {
      if (!p.in_signature.empty()) arg(xml, inner, p.name, p.in_signature, "in");
    }
    arg(xml, inner, "result", "i", "out");
    // A second pass over the parameters, because one that travels both ways needs an entry in each
    // direction: in_signature "(a(qv)ai)" with out_signature "a(qv)" yields one "in" and one "out"
    // argument. Replies put the result first and the error information last, around the out
    // values.
    for (const auto& p : m.params) {
      if (!p.out_signature.empty()) arg(xml, inner, p.name, p.out_signature, "out");
    }
    arg(xml, inner, "error_info", std::string(kErrorInfoSignature), "out");
    xml += indent + " </method>\n";
  }
  xml += indent + "</interface>\n";
  return xml;
}

std::string introspection_xml(const ExportedObject* object,
                              const std::vector<std::string>& children) {
  std::string xml = kDoctype;
  xml += "<node>\n";
  xml += kStandardInterfaces;
  // With a null object the node shows just the standard interfaces and its children, which is
  // enough for a client to browse further down.
  if (object) {
    xml += object_interface_xml();
    for (const auto& [info, pointer] : object->interfaces) xml += interface_xml(*info, " ");
  }
  for (const auto& child : children) xml += " <node name=\"" + child + "\"/>\n";
  xml += "</node>\n";
  return xml;
}

}  // namespace qlx::com
