#pragma once
// Where the configuration files may be: the configuration root, an installation setting
// ($QLX_CONFIG_ROOT, set by the installed unit or activation file; default /var/lib/qlx/config).
// A relative path is taken in a base folder (the root, unless said otherwise); a path whose
// canonical form (symbolic links of its existing part resolved, "." and ".." removed) lies
// outside the root is refused unless the caller is root or the server's own user. Calls within
// the server's process have no separate caller and are the server's own. Members of the group
// `qlx` manage configurations but do not get the server's rights over the file system.
//
// Paths that the server takes on its own, from its settings (the default configuration file and
// folder in the registry, which members of `qlx` may write) or kept from earlier (the file saved
// when the SCADA host lets go), must lie within the root whoever asks: outside the root the
// server goes only at the request of a caller who may go there, for that request.
#include <optional>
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

// Resolves a path that the server takes on its own as ConfineClientPath does, but one outside
// the root is refused (E_ACCESSDENIED) whoever the caller is.
HRESULT ConfineStoredPath(std::string_view path, std::string* resolved);

// Whether the current caller may go outside the root (root, the server's own user, or the
// server's own process).
bool CallerMayLeaveRoot();

// An absolute, lexically normal path within the root: the root as the path names it (as
// configured or in its canonical form) and the part of the path below it ("" for the root).
struct PathInRoot {
  std::string root;
  std::string below;
};
// Nothing when the path lies outside the root (compared name by name, links not resolved).
std::optional<PathInRoot> WithinRoot(std::string_view path);

}  // namespace qlx::server
