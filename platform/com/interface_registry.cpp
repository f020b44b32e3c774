// The process-wide table of interface descriptions, and what every description shares.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/interface_definition.h"
#include "platform/os/ascii_case.h"

namespace qlx::com {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const InterfaceInfo*> all;
  // The transparent comparator lets find_interface look up a string_view without building a
  // std::string. The map owns copies of the names, while the values point at descriptions that
  // belong to whoever registered them.
  std::map<std::string, const InterfaceInfo*, std::less<>> by_bus_name;
};

Registry& registry() {
  // Allocated on first use and never freed, so static initialisers in other files can register in
  // whatever order they run, and lookups during process exit still find a live table.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

const InterfaceInfo& InterfaceTraits<IUnknown>::info() {
  static const InterfaceInfo info = [] {
    InterfaceInfo i;
    i.iid = IID_IUnknown;
    i.name = "IUnknown";
    i.bus_name = "Kelvrad.Com.IUnknown";
    return i;
  }();
  return info;
}

const MethodInfo* InterfaceInfo::find_member(std::string_view member) const {
  for (const auto& m : methods) {
    if (m.name == member) return &m;
  }
  return nullptr;
}

bool register_interface(const InterfaceInfo& info) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const InterfaceInfo* known : r.all) {
    // The first description of an identifier stays. A repeat is ignored, its bus name included,
    // and still reports success.
    if (IsEqualIID(known->iid, info.iid)) return true;
  }
  r.all.push_back(&info);
  // Only the address is stored, so `info` must live as long as the process. emplace keeps an
  // earlier entry if the bus name is already taken.
  r.by_bus_name.emplace(info.bus_name, &info);
  return true;
}

const InterfaceInfo* find_interface(REFIID iid) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const InterfaceInfo* known : r.all) {
    if (IsEqualIID(known->iid, iid)) return known;
  }
  return nullptr;
}

const InterfaceInfo* find_interface(std::string_view bus_name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.by_bus_name.find(bus_name);
  return it == r.by_bus_name.end() ? nullptr : it->second;
}

std::vector<const InterfaceInfo*> registered_interfaces() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Returns a copy made under the lock, so the caller can iterate while others register.
  return r.all;
}

namespace detail {

void assign_dispatch_ids(InterfaceInfo& info) {
  if (!info.dual) return;
  std::vector<std::string> names;
  for (auto& m : info.methods) {
    // IUnknown's and IDispatch's own methods are not reachable through Invoke.
    if (m.slot < 7 || !m.dispatch) continue;
    std::string_view name = m.name;
    if (name.starts_with("get_") && m.has_retval && m.params.size() == 1) {
      m.kind = MemberKind::PropertyGet;
      name.remove_prefix(4);
    } else if (name.starts_with("put_") && m.params.size() >= 1 && !m.params.back().out) {
      m.kind = MemberKind::PropertyPut;
      name.remove_prefix(4);
    }
    m.dispatch_name = std::string(name);
    // A name's identifier is its first position in `names` plus one, compared without ASCII case.
    // For get_Count, put_Count, Reset the result is 1, 1, 2: both accessors share one identifier.
    // Starting at 1 avoids 0, which is DISPID_VALUE. Reordering methods can change the numbers.
    size_t index = 0;
    while (index < names.size() && !os::ascii_equal_no_case(names[index], m.dispatch_name)) ++index;
    if (index == names.size()) names.push_back(m.dispatch_name);
    m.dispid = static_cast<DISPID>(index + 1);
  }
}

}  // namespace detail
}  // namespace qlx::com
