#pragma once
// The runtime's own operations on an exported object (internal), described once: connections
// send and run them by this table, and introspection lists them from it. Each takes a count of
// references (`u`), after the bus name of a peer (`s`) for those that name one.
#include <string_view>

namespace qlx::com {

// The bus interface of the operations.
inline constexpr const char* kObjectInterface = "Kelvrad.Com.Object";

struct ObjectOperation {
  const char* name;
  // The argument naming a peer before the count, or null: the receiver a reference is granted
  // to (AddRefFor), the granter of a grant given back (ReleaseGrant).
  const char* peer_argument;
  // Answered with the HRESULT (`i`) and the object's interface identifiers (`ay`); the others
  // travel without a reply.
  bool answered;
  // Only lowers the sender's own counts, so it passes no access control.
  bool gives_back;

  constexpr const char* in_signature() const { return peer_argument ? "su" : "u"; }
};

inline constexpr ObjectOperation kObjectOperations[] = {
    {"AddRef", nullptr, true, false},
    {"AddRefFor", "peer", false, false},
    {"Release", nullptr, false, true},
    {"ReleaseGrant", "granter", false, true},
};

// The operation named `name`; null when there is none.
constexpr const ObjectOperation* find_object_operation(std::string_view name) {
  for (const auto& operation : kObjectOperations) {
    if (name == operation.name) return &operation;
  }
  return nullptr;
}

}  // namespace qlx::com
