#pragma once
// Registers a class served by a local server program in this process's registry, as a server's
// registration does: HKCR\CLSID\{clsid} with its description, LocalServer32 (the command line)
// and VersionIndependentProgID, and HKCR\<progid>\CLSID.
#include <cstdint>
#include <string>

#include "platform/com/guid.h"
#include "platform/os/registry_store.h"

namespace qlx::com::testing {

// Answers whether every entry was written.
inline bool register_local_server_class(REFCLSID clsid, const std::string& progid,
                                        const std::string& description,
                                        const std::string& command_line) {
  auto& store = qlx::os::local_registry();
  const auto set = [&](const std::string& key, const std::string& text) {
    return store.create_key(qlx::os::Hive::ClassesRoot, key) == 0 &&
           store.set_value(qlx::os::Hive::ClassesRoot, key, "", REG_SZ,
                           {reinterpret_cast<const uint8_t*>(text.data()), text.size()}) == 0;
  };
  const std::string key = "CLSID\\" + guid_to_string(clsid);
  return set(key, description) && set(key + "\\LocalServer32", command_line) &&
         set(key + "\\VersionIndependentProgID", progid) &&
         set(progid + "\\CLSID", guid_to_string(clsid));
}

}  // namespace qlx::com::testing
