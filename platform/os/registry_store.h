#pragma once
// The registry store: hives of keys holding typed values, kept in one SQLite database that
// several processes share. Key and value names are compared without regard to ASCII letter case
// and keep the case they were created with. Every operation answers a Win32 error number
// (platform/os/win_error.h): 0 success, 2 key or value not found, 5 refused (a key that still has
// subkeys, a hive root, a read-only database; a database, side file or folder that users outside
// its owner and group could write, or a database or side file named by a symbolic link:
// registry_file.h), 87 invalid name, 259 end of an enumeration,
// 1009 damaged database, 1011/1012/1013 database cannot be opened/read/written.
//
// Paths are relative to a hive, components separated by "\" (empty components are ignored, so
// "" names the hive root). A key name has at most 255 characters and a key lies at most 512
// levels below its hive (so walks of a tree are bounded); a value name has at most 16383
// characters; the empty value name is the key's default value.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

namespace qlx::os {

enum class Hive : uint32_t { LocalMachine, ClassesRoot };

inline constexpr uint32_t kMaxKeyNameLength = 255;
inline constexpr uint32_t kMaxKeyDepth = 512;
inline constexpr uint32_t kMaxValueNameLength = 16383;

struct RegistryValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // Creates the key and every missing parent in one step; `created` (optional) tells whether
  // the key itself was new. An existing key is success.
  virtual uint32_t create_key(Hive hive, std::string_view path, bool* created = nullptr) = 0;
  // 0 when the key exists, 2 when it does not. Never creates anything.
  virtual uint32_t key_exists(Hive hive, std::string_view path) = 0;
  // Deletes a key that has no subkeys, with its values: 2 when missing, 5 when it has subkeys
  // or is the hive root.
  virtual uint32_t delete_key(Hive hive, std::string_view path) = 0;
  // Name of the subkey at `index`, subkeys sorted without regard to letter case; 259 past the end.
  virtual uint32_t enum_subkey(Hive hive, std::string_view path, uint32_t index,
                               std::string* name) = 0;
  // 2 when the key or the value is missing.
  virtual uint32_t query_value(Hive hive, std::string_view path, std::string_view name,
                               RegistryValue* value) = 0;
  // Creates or replaces the value; the key must exist (2 otherwise).
  virtual uint32_t set_value(Hive hive, std::string_view path, std::string_view name, uint32_t type,
                             std::span<const uint8_t> data) = 0;
  virtual uint32_t delete_value(Hive hive, std::string_view path, std::string_view name) = 0;
  // Value at `index` in the order the values were first set; 259 past the end.
  virtual uint32_t enum_value(Hive hive, std::string_view path, uint32_t index, std::string* name,
                              RegistryValue* value) = 0;

  // Deletes the key with all its subkeys (deepest first). The hive root itself is refused (5).
  uint32_t delete_tree(Hive hive, std::string_view path);
};

// Opens (creating when missing) the store database at `path`. The database is opened on first
// use, so an unusable path shows as the error of each operation; never null.
std::unique_ptr<RegistryStore> open_registry_store(const std::string& path);

// The process-wide store: $QLX_REGISTRY, default /var/lib/qlx/registry.db, read at first use.
RegistryStore& local_registry();
std::shared_ptr<RegistryStore> local_registry_shared();
std::string local_registry_path();
// Replaces the process-wide store (a fake, or a store on a test database); nullptr makes the next
// use open $QLX_REGISTRY afresh. No reference obtained from local_registry() may outlive this.
void set_local_registry(std::shared_ptr<RegistryStore> store);

// Reaching another computer's registry. `connect_registry` answers the local store for an empty
// name, ".", "localhost" and this host's name (a leading "\\" is ignored); any other name goes
// to the installed connector, which by default answers 53 (network path not found).
using RemoteRegistryConnector =
    std::function<uint32_t(std::string_view computer, std::shared_ptr<RegistryStore>* store)>;
void set_remote_registry_connector(RemoteRegistryConnector connector);  // empty: the default
uint32_t connect_registry(std::string_view computer, std::shared_ptr<RegistryStore>* store);
bool is_local_computer_name(std::string_view computer);

}  // namespace qlx::os
