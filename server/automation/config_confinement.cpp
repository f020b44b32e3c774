/*
 * Turns a configuration path into its canonical form and decides whether it may be used.
 * ConfineClientPath and ConfineStoredPath share confine and differ only in whether the caller's
 * rights can lift the root's limit. WithinRoot instead splits a path that is already absolute and
 * normal, without resolving its links. The root is worked out from the environment at each call,
 * not cached.
 */
#include "server/automation/config_confinement.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/com/call_context.h"

namespace qlx::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultConfigurationRoot = "/var/lib/qlx/config";

bool lies_within(const fs::path& path, const fs::path& root) {
  // Compares whole path components, so /var/lib/qlx/config2 is not within /var/lib/qlx/config, as
  // a plain string prefix test would have it. A path shorter than the root runs out first and is
  // outside.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The root's canonical form (links in its own path resolved); as configured when that fails.
fs::path canonical_root(const std::string& root_text) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(root_text, ec);
  return ec ? fs::path(root_text) : root;
}

HRESULT confine(std::string_view path, std::string_view base, bool may_leave_root,
                std::string* resolved) {
  // File calls that take C strings would stop at the zero and see another path than the one
  // checked here.
  if (path.find('\0') != std::string_view::npos) return E_INVALIDARG;
  const std::string root_text = ConfigurationRoot();
  const fs::path given(path);
  const fs::path full =
      given.is_absolute() ? given : fs::path(base.empty() ? root_text : base) / given;
  std::error_code ec;
  // The weak form accepts a tail that does not exist yet, so a file about to be created can be
  // resolved too.
  const fs::path canonical = fs::weakly_canonical(full, ec);
  if (ec) return E_INVALIDARG;
  if (!lies_within(canonical, canonical_root(root_text)) && !may_leave_root) {
    return E_ACCESSDENIED;
  }
  *resolved = canonical.string();
  return S_OK;
}

}  // namespace

std::string ConfigurationRoot() {
  const char* configured = std::getenv("QLX_CONFIG_ROOT");
  fs::path root = configured != nullptr && configured[0] == '/'
                      ? fs::path(configured)
                      : fs::path(kDefaultConfigurationRoot);
  // Normalizing keeps a final slash, which would count as an empty last component and make
  // lies_within fail for everything below the root. The loop leaves "/" itself alone.
  std::string text = root.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool CallerMayLeaveRoot() {
  const auto caller = qlx::com::current_caller();
  return !caller || caller->uid == 0 || caller->uid == static_cast<uint32_t>(geteuid());
}

HRESULT ConfineClientPath(std::string_view path, std::string_view base, std::string* resolved) {
  return confine(path, base, CallerMayLeaveRoot(), resolved);
}

HRESULT ConfineStoredPath(std::string_view path, std::string* resolved) {
  return confine(path, {}, false, resolved);
}

std::optional<PathInRoot> WithinRoot(std::string_view path) {
  const fs::path given(path);
  const std::string configured = ConfigurationRoot();
  // When the configured root /a is a link to /b, the path /b/x.cfg fails against /a but matches
  // /b, giving root "/b" and below "x.cfg".
  for (const fs::path& root : {fs::path(configured), canonical_root(configured)}) {
    if (!lies_within(given, root)) continue;
    std::string below = given.lexically_relative(root).string();
    if (below == ".") below.clear();
    return PathInRoot{root.string(), below};
  }
  return std::nullopt;
}

}  // namespace qlx::server
