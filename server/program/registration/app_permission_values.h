#pragma once
// The AppID's "AccessPermission" and "LaunchPermission" as registration sets them (payload:
// platform/com/app_security.h): a value that is missing or malformed starts anew with the
// registering user as owner and primary group, allowed, and the system account and the interactive
// user allowed; then every entry of the product group "qlx" (this platform's Distributed COM
// Users) is replaced by one with the COM execute right.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qlx::server::registration {

std::vector<uint8_t> UpdatedAppPermissions(std::optional<std::span<const uint8_t>> existing,
                                           uint32_t registering_uid, uint32_t registering_gid);

}  // namespace qlx::server::registration
