#pragma once
// Bus introspection data made from the interface descriptions (internal): what Introspect
// answers for an exported object (its interfaces with every member and argument, and the
// child nodes below its path), and the XML of one interface (also used for type libraries).
#include <string>
#include <vector>

#include "platform/com/export_table.h"

namespace qlx::com {

std::string interface_xml(const InterfaceInfo& info, const std::string& indent);
// `object` may be null (a path that only leads to objects further down).
std::string introspection_xml(const ExportedObject* object,
                              const std::vector<std::string>& children);

}  // namespace qlx::com
