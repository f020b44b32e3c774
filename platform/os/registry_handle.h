#pragma once
// Registry key handles over the registry store: the predefined roots HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT, and keys opened under them (on this computer or, through connect, on
// another). A handle remembers its store, hive, path and the access it was opened with;
// operations the access does not allow answer 5. Unknown or closed handles answer 6.
// Handles may be used from any thread; each function answers a Win32 error number.
#include "platform/os/registry_store.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A registry key. The predefined roots are objects of this type; an opened key is a token that
// the functions below hand out and take back (never dereference an HKEY).
struct HKEY__ {
  uint32_t predefined;  // 0x80000002 local machine, 0x80000000 classes root
};
using HKEY = HKEY__*;

namespace qlx::os::detail {
inline HKEY__ local_machine_root{0x80000002u};
inline HKEY__ classes_root_root{0x80000000u};
}  // namespace qlx::os::detail

inline constexpr HKEY HKEY_LOCAL_MACHINE = &qlx::os::detail::local_machine_root;
inline constexpr HKEY HKEY_CLASSES_ROOT = &qlx::os::detail::classes_root_root;

// Access rights.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

namespace qlx::os {

// Connects to `computer`'s registry (see connect_registry) and opens the root `predefined` there.
// The result is an opened key: close it with reg_close_key.
uint32_t reg_connect(std::string_view computer, HKEY predefined, HKEY* result);
// Opens `sub_key` under `parent`, creating it (and missing parents) when it does not exist.
// `created` (optional) tells whether it was new.
uint32_t reg_create_key(HKEY parent, std::string_view sub_key, uint32_t access, HKEY* result,
                        bool* created = nullptr);
// Opens an existing key; 2 when it does not exist.
uint32_t reg_open_key(HKEY parent, std::string_view sub_key, uint32_t access, HKEY* result);
// Closes an opened key; the predefined roots need no closing (closing them is success).
uint32_t reg_close_key(HKEY key);

uint32_t reg_enum_key(HKEY key, uint32_t index, std::string* name);
uint32_t reg_enum_value(HKEY key, uint32_t index, std::string* name, RegistryValue* value);
uint32_t reg_query_value(HKEY key, std::string_view name, RegistryValue* value);
uint32_t reg_set_value(HKEY key, std::string_view name, uint32_t type,
                       std::span<const uint8_t> data);
uint32_t reg_delete_value(HKEY key, std::string_view name);
// Deletes `sub_key` under `key` when it has no subkeys (5 when it has).
uint32_t reg_delete_key(HKEY key, std::string_view sub_key);

}  // namespace qlx::os
