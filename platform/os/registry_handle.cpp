/*
 * Maps key handles to a store, hive and path, and forwards each registry operation to that store.
 * Opening or connecting puts a KeyState in the process-wide HandleTable and hands out its token.
 * Later calls go through key_state, which checks the recorded access and also accepts the
 * predefined roots, which need no table entry. Only the path is remembered, not a database row, so
 * a key deleted through one handle makes operations through its other handles fail in the SQLite
 * store with ERROR_FILE_NOT_FOUND.
 */
#include "platform/os/registry_handle.h"

#include "platform/os/registry_path.h"
#include "platform/os/win_error.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace qlx::os {
namespace {

constexpr uint32_t kLocalMachineId = 0x80000002u;
constexpr uint32_t kClassesRootId = 0x80000000u;

// Never changed once it is in the table, so callers may read it without the table's lock. The
// shared store pointer keeps the store alive while a key uses it.
struct KeyState {
  std::shared_ptr<RegistryStore> store;
  Hive hive;
  std::string path;
  uint32_t access;
};

// Opened keys: a handle is valid while it is in this table. A handle is a token that is never
// reused (so a closed handle never names a later key) and never a valid object address (odd), so
// it is never taken for a predefined root.
class HandleTable {
 public:
  HKEY add(std::shared_ptr<const KeyState> state) {
    std::lock_guard lock(mutex_);
    // The counter moves up before the low bit is set: 1 gives token 3, 2 gives token 5. The low
    // bit is what is_token tests.
    const auto key = reinterpret_cast<HKEY>(static_cast<uintptr_t>((next_++ << 1) | 1));
    open_.emplace(key, std::move(state));
    return key;
  }
  // Returns shared ownership, so an operation already under way keeps its state when another
  // thread closes the handle.
  std::shared_ptr<const KeyState> find(HKEY key) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(key);
    return it == open_.end() ? nullptr : it->second;
  }
  bool remove(HKEY key) {
    std::lock_guard lock(mutex_);
    return open_.erase(key) != 0;
  }
  static bool is_token(HKEY key) { return (reinterpret_cast<uintptr_t>(key) & 1) != 0; }

 private:
  std::mutex mutex_;
  uint64_t next_ = 1;
  std::unordered_map<HKEY, std::shared_ptr<const KeyState>> open_;
};

// Never destroyed: keys may still be closed by objects that outlive static destruction.
HandleTable& handles() {
  static auto* table = new HandleTable;
  return *table;
}

// Which hive a predefined root names. A copy of the roots from another module is recognised by
// its identifier; anything else that is not an opened key is no key.
bool predefined_hive(HKEY key, Hive* hive) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
    *hive = key == HKEY_LOCAL_MACHINE ? Hive::LocalMachine : Hive::ClassesRoot;
    return true;
  }
  // This must come before the read of key->predefined: a token, open or closed, is not an address,
  // and dereferencing it would be undefined. An even, non-null value is taken as a pointer to a
  // root object.
  if (key == nullptr || HandleTable::is_token(key)) return false;
  if (key->predefined == kLocalMachineId || key->predefined == kClassesRootId) {
    *hive = key->predefined == kLocalMachineId ? Hive::LocalMachine : Hive::ClassesRoot;
    return true;
  }
  return false;
}

// Finds the state behind a handle and checks that it carries the needed rights. A predefined root
// gets a fresh state with an empty path and full access on each call. `state` is written only on
// success.
uint32_t key_state(HKEY key, uint32_t needed_access, std::shared_ptr<const KeyState>* state) {
  if (auto opened = handles().find(key)) {
    // Every needed bit must be present: a key opened with KEY_READ (0x20019) lacks KEY_SET_VALUE
    // (0x0002) and is refused, while a needed access of 0 passes for any open key.
    if ((opened->access & needed_access) != needed_access) return ERROR_ACCESS_DENIED;
    *state = std::move(opened);
    return ERROR_SUCCESS;
  }
  Hive hive{};
  if (!predefined_hive(key, &hive)) return ERROR_INVALID_HANDLE;
  *state = std::make_shared<const KeyState>(
      KeyState{local_registry_shared(), hive, std::string(), KEY_ALL_ACCESS});
  return ERROR_SUCCESS;
}

// Shared by create and open. The requested access is recorded in the new handle and takes effect
// when later calls pass through key_state. `result` is left alone on failure.
uint32_t open_under(HKEY parent, std::string_view sub_key, uint32_t access, bool create,
                    HKEY* result, bool* created) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(parent, 0, &state)) return rc;
  // The new path starts at the hive root, not at the parent: "A" with "B\C" gives "A\B\C". An
  // empty sub_key gives a second, independent handle to the parent's own key.
  std::string path = join_registry_path(state->path, sub_key);
  const uint32_t rc = create ? state->store->create_key(state->hive, path, created)
                             : state->store->key_exists(state->hive, path);
  if (rc != ERROR_SUCCESS) return rc;
  *result = handles().add(std::make_shared<const KeyState>(
      KeyState{state->store, state->hive, std::move(path), access}));
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t reg_connect(std::string_view computer, HKEY predefined, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  Hive hive{};
  // Only a root is accepted here, since an opened key's token is rejected by predefined_hive.
  if (!predefined_hive(predefined, &hive)) return ERROR_INVALID_HANDLE;
  std::shared_ptr<RegistryStore> store;
  if (const uint32_t rc = connect_registry(computer, &store)) return rc;
  *result = handles().add(std::make_shared<const KeyState>(
      KeyState{std::move(store), hive, std::string(), KEY_ALL_ACCESS}));
  return ERROR_SUCCESS;
}

uint32_t reg_create_key(HKEY parent, std::string_view sub_key, uint32_t access, HKEY* result,
                        bool* created) {
  return open_under(parent, sub_key, access, true, result, created);
}

uint32_t reg_open_key(HKEY parent, std::string_view sub_key, uint32_t access, HKEY* result) {
  return open_under(parent, sub_key, access, false, result, nullptr);
}

uint32_t reg_close_key(HKEY key) {
  // The table is tried first. Closing the same token twice gives ERROR_INVALID_HANDLE the second
  // time, because a removed token is not a root either.
  if (handles().remove(key)) return ERROR_SUCCESS;
  Hive hive{};
  return predefined_hive(key, &hive) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t reg_enum_key(HKEY key, uint32_t index, std::string* name) {
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(key, KEY_ENUMERATE_SUB_KEYS, &state)) return rc;
  return state->store->enum_subkey(state->hive, state->path, index, name);
}

uint32_t reg_enum_value(HKEY key, uint32_t index, std::string* name, RegistryValue* value) {
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(key, KEY_QUERY_VALUE, &state)) return rc;
  // Null outputs are passed on; the SQLite store skips the ones that are null.
  return state->store->enum_value(state->hive, state->path, index, name, value);
}

uint32_t reg_query_value(HKEY key, std::string_view name, RegistryValue* value) {
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(key, KEY_QUERY_VALUE, &state)) return rc;
  return state->store->query_value(state->hive, state->path, name, value);
}

uint32_t reg_set_value(HKEY key, std::string_view name, uint32_t type,
                       std::span<const uint8_t> data) {
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(key, KEY_SET_VALUE, &state)) return rc;
  return state->store->set_value(state->hive, state->path, name, type, data);
}

uint32_t reg_delete_value(HKEY key, std::string_view name) {
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(key, KEY_SET_VALUE, &state)) return rc;
  return state->store->delete_value(state->hive, state->path, name);
}

uint32_t reg_delete_key(HKEY key, std::string_view sub_key) {
  std::shared_ptr<const KeyState> state;
  if (const uint32_t rc = key_state(key, 0, &state)) return rc;
  // An empty sub_key names `key` itself; for a hive root the SQLite store answers
  // ERROR_ACCESS_DENIED.
  return state->store->delete_key(state->hive, join_registry_path(state->path, sub_key));
}

}  // namespace qlx::os
