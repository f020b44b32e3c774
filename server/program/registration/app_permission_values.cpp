/*
 * Brings a stored permission value up to date: decode it or start from a default list, swap the
 * product group's entries for a single fresh one, and encode the result. The registering ids
 * matter only for the default list.
 */
#include "server/program/registration/app_permission_values.h"

#include <algorithm>

#include "platform/com/app_security.h"

namespace qlx::server::registration {

using qlx::com::AppPrincipal;
using qlx::com::COM_RIGHTS_EXECUTE;

std::vector<uint8_t> UpdatedAppPermissions(std::optional<std::span<const uint8_t>> existing,
                                           uint32_t registering_uid, uint32_t registering_gid) {
  std::optional<qlx::com::AppPermissions> permissions;
  // A value that can't be decoded leaves the optional empty, just like a missing one, so both get
  // the default list.
  if (existing) permissions = qlx::com::decode_app_permissions(*existing);
  if (!permissions) {
    permissions =
        qlx::com::AppPermissions{registering_uid,
                                 registering_gid,
                                 {{AppPrincipal::kUser, registering_uid, COM_RIGHTS_EXECUTE},
                                  {AppPrincipal::kSystem, 0, COM_RIGHTS_EXECUTE},
                                  {AppPrincipal::kInteractive, 0, COM_RIGHTS_EXECUTE}}};
  }
  auto& entries = permissions->entries;
  // Removing the old group entries first keeps repeated registrations from piling up duplicates,
  // and may already free the place needed below.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.kind == AppPrincipal::kProductGroup; }),
                entries.end());
  // Room for the product group's entry in a full list.
  if (entries.size() >= qlx::com::kMaxAppPermissionEntries) entries.pop_back();
  entries.push_back({AppPrincipal::kProductGroup, 0, COM_RIGHTS_EXECUTE});
  return qlx::com::encode_app_permissions(*permissions);
}

}  // namespace qlx::server::registration
