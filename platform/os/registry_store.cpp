/*
 * Implements recursive key deletion on top of a store's own enum_subkey and delete_key, and keeps
 * the process-wide state that decides which store a caller gets. One mutex guards both the local
 * store and the remote connector. The local store is opened on first request and then shared until
 * set_local_registry swaps it.
 */
#include "platform/os/registry_store.h"

#include "platform/os/ascii_case.h"
#include "platform/os/registry_path.h"
#include "platform/os/win_error.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace qlx::os {
namespace {

constexpr const char* kDefaultRegistryPath = "/var/lib/qlx/registry.db";

struct ProcessRegistry {
  std::mutex mutex;
  std::shared_ptr<RegistryStore> local;
  RemoteRegistryConnector connector;
};

ProcessRegistry& process_registry() {
  static ProcessRegistry registry;
  return registry;
}

}  // namespace

uint32_t RegistryStore::delete_tree(Hive hive, std::string_view path) {
  std::vector<std::string_view> names;
  if (const uint32_t rc = split_registry_path(path, &names)) return rc;
  // Refused before the loop: delete_key would reject the root only after its subkeys were gone.
  if (names.empty()) return ERROR_ACCESS_DENIED;
  std::string child;
  for (;;) {
    // The index stays 0 because each pass removes the first subkey and the next moves up: with a
    // and b, the passes see a, b, then 259. An error stops the walk and leaves earlier deletions
    // in place.
    const uint32_t rc = enum_subkey(hive, path, 0, &child);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    if (const uint32_t deleted = delete_tree(hive, join_registry_path(path, child))) return deleted;
  }
  return delete_key(hive, path);
}

std::string local_registry_path() {
  const char* path = std::getenv("QLX_REGISTRY");
  return (path != nullptr && *path != '\0') ? std::string(path) : std::string(kDefaultRegistryPath);
}

std::shared_ptr<RegistryStore> local_registry_shared() {
  auto& registry = process_registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.local) registry.local = open_registry_store(local_registry_path());
  return registry.local;
}

RegistryStore& local_registry() {
  // The temporary shared_ptr ends here, so only registry.local keeps the returned reference valid.
  return *local_registry_shared();
}

void set_local_registry(std::shared_ptr<RegistryStore> store) {
  auto& registry = process_registry();
  std::lock_guard lock(registry.mutex);
  registry.local = std::move(store);
}

void set_remote_registry_connector(RemoteRegistryConnector connector) {
  auto& registry = process_registry();
  std::lock_guard lock(registry.mutex);
  registry.connector = std::move(connector);
}

bool is_local_computer_name(std::string_view computer) {
  if (computer.starts_with("\\\\")) computer.remove_prefix(2);
  if (computer.empty() || computer == "." || ascii_equal_no_case(computer, "localhost")) {
    return true;
  }
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a truncated name is still terminated.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  const std::string_view full(host);
  // Without a dot, find gives npos and the whole name is kept; "db1.lan" gives "db1".
  const std::string_view short_name = full.substr(0, full.find('.'));
  return ascii_equal_no_case(computer, full) || ascii_equal_no_case(computer, short_name);
}

uint32_t connect_registry(std::string_view computer, std::shared_ptr<RegistryStore>* store) {
  if (is_local_computer_name(computer)) {
    *store = local_registry_shared();
    return ERROR_SUCCESS;
  }
  if (computer.starts_with("\\\\")) computer.remove_prefix(2);
  RemoteRegistryConnector connector;
  {
    auto& registry = process_registry();
    std::lock_guard lock(registry.mutex);
    // Copied so that the call runs unlocked: a connector that uses local_registry() would
    // otherwise deadlock on this mutex.
    connector = registry.connector;
  }
  if (!connector) return ERROR_BAD_NETPATH;
  std::shared_ptr<RegistryStore> remote;
  const uint32_t rc = connector(computer, &remote);
  if (rc != ERROR_SUCCESS) return rc;
  if (!remote) return ERROR_BAD_NETPATH;
  *store = std::move(remote);
  return ERROR_SUCCESS;
}

}  // namespace qlx::os
