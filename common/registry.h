#pragma once
// CRegistry: one key of the registry (on this computer or another) with the product's rules for
// reading and writing settings. Results are Win32 error numbers (0 = success). An object is used
// by one thread at a time; the store serialises different objects and processes.
#include "platform/os/registry_handle.h"
#include "platform/os/win_error.h"

#include <cstdint>

class CRegistry {
 public:
  // Size of the buffer NextKeyName fills, in characters, terminator included.
  static constexpr uint32_t kKeyNameBufferSize = 512;
  // Largest value the text ReadValue reads, in bytes.
  static constexpr uint32_t kReadBufferSize = 1024;

  CRegistry();
  ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // Opens `subKey` under the root key, creating it when missing; closes the key opened before.
  // A non-empty `computer` first connects to that computer's registry under the root key, and
  // later OpenKey/DeleteKey calls work there until CloseKey. `access` other than KEY_READ
  // becomes the stored access level; KEY_READ keeps the stored level.
  uint32_t OpenKey(const char* subKey, const char* computer, uint32_t access);
  // Next subkey name of the open key (sorted without regard to letter case) into `name`, which
  // holds at least kKeyNameBufferSize characters. At the end (259) or on failure `name` is empty
  // and the next call starts again at the first subkey.
  uint32_t NextKeyName(char* name);
  // Deletes `subKey` relative to the root key (not the open key); it must have no subkeys.
  uint32_t DeleteKey(const char* subKey);
  // Closes the open key and a connection to another computer.
  void CloseKey();

  // Text form. `length` in: size of `buffer` in bytes; out: size of the data read. REG_SZ and
  // REG_NONE data are copied with a terminator behind; REG_DWORD data becomes lower-case
  // hexadecimal text. Data that does not fit (with the terminator) answers 234 and leaves
  // `buffer` empty; other types answer 87.
  uint32_t ReadValue(const char* name, char* buffer, uint32_t* length);
  // Number form: REG_DWORD only (87 otherwise, `value` unchanged); longer than 4 bytes: 234.
  uint32_t ReadValue(const char* name, uint32_t* value);
  // REG_SZ, stored without the terminator.
  uint32_t WriteValue(const char* name, const char* text);
  // REG_DWORD.
  uint32_t WriteValue(const char* name, uint32_t value);

  void SetAccessLevel(uint32_t access) { access_level_ = access; }
  uint32_t GetAccessLevel() { return access_level_; }
  // The open key (nullptr when none).
  HKEY GetKeyValue() { return open_key_; }
  // Sets the root key; a connection to another computer made under the old root is closed.
  void SetRootKey(HKEY root);
  HKEY GetRootKey() { return root_key_; }

 private:
  HKEY effective_root() const { return remote_root_ != nullptr ? remote_root_ : root_key_; }
  void close_open_key();
  void close_remote_root();

  HKEY root_key_ = HKEY_LOCAL_MACHINE;
  uint32_t access_level_ = KEY_READ;
  HKEY open_key_ = nullptr;
  uint32_t enum_index_ = 0;
  // Root on another computer while connected; owned, apart from the configured root key.
  HKEY remote_root_ = nullptr;
};
