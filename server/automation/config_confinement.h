#pragma once
// Where the file commands of clients may reach: the configuration root, an installation setting
// ($QLX_CONFIG_ROOT, set by the installed unit or activation file; default /var/lib/qlx/config).
// A relative path is taken in a base folder (the root, unless said otherwise); a path whose
// canonical form (symbolic links of its existing part resolved, "." and ".." removed) lies
// outside the root is refused unless the caller is root or the server's own user. Calls within
// the server's process have no separate caller and are the server's own. Members of the group
// `qlx` manage configurations but do not get the server's rights over the file system.
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace qlx::server {

// The configuration root: absolute and lexically normal, without a final "/".
std::string ConfigurationRoot();

// Resolves a client's `path` for the current caller: S_OK with the canonical path in
// *resolved; E_ACCESSDENIED when it lies outside the root and the caller may not go there;
// E_INVALIDARG for a path with an embedded zero or one that cannot be resolved. `base` (absolute)
// is where a relative path is taken; empty means the root.
HRESULT ConfineClientPath(std::string_view path, std::string_view base, std::string* resolved);

}  // namespace qlx::server
