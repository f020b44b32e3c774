#pragma once
// The permission values of an AppID (HKCR\AppID\{appid}, "AccessPermission" and
// "LaunchPermission", REG_BINARY) and the access check that reads them.
//
// Payload, all numbers 32-bit little-endian:
//   offset 0   "QSD1"            magic
//   offset 4   owner uid         who wrote the payload first
//   offset 8   group gid         that user's primary group
//   offset 12  n                 number of entries, 1 to kMaxAppPermissionEntries
//   offset 16  n entries of 12 bytes: kind, id, rights
// Kinds: 1 the system account (root), 2 the interactive user (the user the server process runs
// as), 3 a user (id = uid), 4 a group (id = gid), 5 the product group "qlx" (looked up by name at
// each check; id unused, 0). Rights: bit 0 is the COM execute right; every entry allows, none
// denies. A payload of any other length, magic or kind is malformed.
//
// A server process that calls use_app_id_access_permission admits an incoming call only when an
// entry of its AppID's "AccessPermission" with the execute right matches the caller; without that
// call (or when the value is missing or malformed) the built-in rule of call_context.h applies.
// "LaunchPermission" is written with the same payload for the record; who may start the server
// is decided by the bus policy, which activates it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qlx::com {

struct CallerCredentials;

inline constexpr uint32_t COM_RIGHTS_EXECUTE = 1;
inline constexpr uint32_t kMaxAppPermissionEntries = 64;

enum class AppPrincipal : uint32_t {
  kSystem = 1,
  kInteractive = 2,
  kUser = 3,
  kGroup = 4,
  kProductGroup = 5,
};

struct AppPermissionEntry {
  AppPrincipal kind = AppPrincipal::kSystem;
  uint32_t id = 0;
  uint32_t rights = 0;
  friend bool operator==(const AppPermissionEntry&, const AppPermissionEntry&) = default;
};

struct AppPermissions {
  uint32_t owner = 0;
  uint32_t group = 0;
  std::vector<AppPermissionEntry> entries;
  friend bool operator==(const AppPermissions&, const AppPermissions&) = default;
};

// Nothing when the bytes are not a well-formed payload.
std::optional<AppPermissions> decode_app_permissions(std::span<const uint8_t> bytes);
// Empty when there are no entries or more than kMaxAppPermissionEntries.
std::vector<uint8_t> encode_app_permissions(const AppPermissions& permissions);

// Whether an entry with the execute right matches `caller`; `server_uid` is the interactive
// user, `product_gid` the group "qlx" (nothing when it does not exist).
bool app_permissions_allow(const AppPermissions& permissions, const CallerCredentials& caller,
                           uint32_t server_uid, std::optional<uint32_t> product_gid);

// Reads HKCR\AppID\{app_id} "AccessPermission" once and checks every later incoming call against
// it. REGDB_E_KEYMISSING when the value is missing, E_INVALIDARG when it is malformed (the
// built-in rule stays in force then).
HRESULT use_app_id_access_permission(REFCLSID app_id);
// Back to the built-in rule.
void clear_app_id_access_permission();
// The permissions in force, when an AppID's were taken.
std::optional<AppPermissions> app_id_access_permission();

}  // namespace qlx::com
