/*
 * Keeps one optional access list for the process, read from an AppID's AccessPermission registry
 * value, and decides from it whether a caller is admitted. Loading decodes the bytes completely
 * before it takes the lock, so a missing or malformed value leaves the list in force as it was.
 * Checks work on a copy taken under that lock. Entries can only grant: a caller that matches none
 * is refused. The encoder and decoder share one byte layout and have to change together.
 */
#include "platform/com/app_security.h"

#include <algorithm>
#include <mutex>

#include "platform/com/call_scope.h"
#include "platform/os/registry_store.h"

namespace qlx::com {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'S', 'D', '1'};
// The header is the magic, then owner at 4, group at 8 and entry count at 12. Each entry is kind,
// id and rights, four bytes apiece, so two entries make 16 + 2 * 12 = 40 bytes.
constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 12;

// Lowest byte first: 01 02 00 00 reads as 1 + (2 << 8) = 513. There is no bounds check, so the
// caller must have made sure that at + 3 lies inside the span.
uint32_t load_u32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void store_u32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// A range test, which holds only while the enumerators run without gaps from kSystem to
// kProductGroup. A new kind outside that range would be rejected on decoding.
bool known_kind(uint32_t kind) {
  return kind >= static_cast<uint32_t>(AppPrincipal::kSystem) &&
         kind <= static_cast<uint32_t>(AppPrincipal::kProductGroup);
}

bool in_group(const CallerCredentials& caller, uint32_t gid) {
  // The primary group is tested by itself because the list of further groups need not repeat it.
  return caller.gid == gid ||
         std::find(caller.groups.begin(), caller.groups.end(), gid) != caller.groups.end();
}

struct InForce {
  std::mutex mutex;
  std::optional<AppPermissions> permissions;
};

InForce& in_force() {
  // Never deleted, so checks made while the process exits still find a valid mutex.
  static InForce* f = new InForce;
  return *f;
}

}  // namespace

std::optional<AppPermissions> decode_app_permissions(std::span<const uint8_t> bytes) {
  // The size test has to come first: the magic comparison and the count at offset 12 both read
  // from the header.
  if (bytes.size() < kHeaderSize || !std::equal(kMagic, kMagic + 4, bytes.begin())) {
    return std::nullopt;
  }
  const uint32_t count = load_u32(bytes, 12);
  // The size must match exactly, so trailing bytes are refused as well as missing ones, and the
  // entry loads below stay in range.
  if (count == 0 || count > kMaxAppPermissionEntries ||
      bytes.size() != kHeaderSize + kEntrySize * count) {
    return std::nullopt;
  }
  AppPermissions p;
  p.owner = load_u32(bytes, 4);
  p.group = load_u32(bytes, 8);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + kEntrySize * i;
    const uint32_t kind = load_u32(bytes, at);
    // One unknown kind rejects the whole list instead of being skipped.
    if (!known_kind(kind)) return std::nullopt;
    p.entries.push_back(
        {static_cast<AppPrincipal>(kind), load_u32(bytes, at + 4), load_u32(bytes, at + 8)});
  }
  return p;
}

std::vector<uint8_t> encode_app_permissions(const AppPermissions& permissions) {
  // The same count limits as in decoding. The empty vector is the failure answer; a successful
  // encoding has at least 28 bytes.
  if (permissions.entries.empty() || permissions.entries.size() > kMaxAppPermissionEntries) {
    return {};
  }
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  store_u32(&out, permissions.owner);
  store_u32(&out, permissions.group);
  store_u32(&out, static_cast<uint32_t>(permissions.entries.size()));
  for (const auto& e : permissions.entries) {
    store_u32(&out, static_cast<uint32_t>(e.kind));
    store_u32(&out, e.id);
    store_u32(&out, e.rights);
  }
  return out;
}

bool app_permissions_allow(const AppPermissions& permissions, const CallerCredentials& caller,
                           uint32_t server_uid, std::optional<uint32_t> product_gid) {
  for (const auto& e : permissions.entries) {
    // An entry without the execute right is passed over, not treated as a denial: a later entry
    // can still admit the same caller. The order of entries therefore does not affect the answer.
    if (!(e.rights & COM_RIGHTS_EXECUTE)) continue;
    switch (e.kind) {
      case AppPrincipal::kSystem:
        if (caller.uid == 0) return true;
        break;
      case AppPrincipal::kInteractive:
        if (caller.uid == server_uid) return true;
        break;
      case AppPrincipal::kUser:
        if (caller.uid == e.id) return true;
        break;
      case AppPrincipal::kGroup:
        if (in_group(caller, e.id)) return true;
        break;
      case AppPrincipal::kProductGroup:
        // Without a known product group the entry matches nobody.
        if (product_gid && in_group(caller, *product_gid)) return true;
        break;
    }
  }
  return false;
}

HRESULT use_app_id_access_permission(REFCLSID app_id) {
  qlx::os::RegistryValue value;
  const uint32_t error = qlx::os::local_registry().query_value(
      qlx::os::Hive::ClassesRoot, "AppID\\" + guid_to_string(app_id), "AccessPermission", &value);
  // Any failure to read the value is reported as a missing key; a value of the wrong type or with
  // undecodable contents gives E_INVALIDARG.
  if (error != 0) return REGDB_E_KEYMISSING;
  if (value.type != REG_BINARY) return E_INVALIDARG;
  auto permissions = decode_app_permissions(value.data);
  if (!permissions) return E_INVALIDARG;
  auto& f = in_force();
  std::lock_guard lock(f.mutex);
  f.permissions = std::move(permissions);
  return S_OK;
}

void clear_app_id_access_permission() {
  auto& f = in_force();
  std::lock_guard lock(f.mutex);
  f.permissions.reset();
}

std::optional<AppPermissions> app_id_access_permission() {
  auto& f = in_force();
  std::lock_guard lock(f.mutex);
  // Returned by value, so the caller can evaluate the list without the lock while another thread
  // replaces or clears it.
  return f.permissions;
}

// False has two meanings, so look at `decided` first: when it is false no list is in force and the
// return value says nothing about the caller.
bool app_id_admits(const CallerCredentials& caller, uint32_t server_uid, bool* decided) {
  const auto permissions = app_id_access_permission();
  *decided = permissions.has_value();
  if (!*decided) return false;
  // The group is looked up (a read of the group database) only when an entry names it.
  const bool names_group = std::any_of(
      permissions->entries.begin(), permissions->entries.end(),
      [](const AppPermissionEntry& e) { return e.kind == AppPrincipal::kProductGroup; });
  return app_permissions_allow(*permissions, caller, server_uid,
                               names_group ? product_group_id() : std::nullopt);
}

}  // namespace qlx::com
