#pragma once
// Writes to one hive of the registry store that stop at the first failure and keep its error
// number, so that a sequence of writes reads as a list and is checked once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/registry_store.h"

namespace qlx::server::registration {

class RegistryWriter {
 public:
  RegistryWriter(qlx::os::RegistryStore& store, qlx::os::Hive hive) : store_(store), hive_(hive) {}

  // Creates the key when missing and sets the value.
  void Text(std::string_view key, std::string_view name, std::string_view text);
  void Number(std::string_view key, std::string_view name, uint32_t number);
  void Binary(std::string_view key, std::string_view name, std::span<const uint8_t> bytes);
  void Texts(std::string_view key, std::string_view name, const std::vector<std::string>& texts);
  // A value or key that is missing is no error; a key is deleted with its subkeys.
  void DeleteValue(std::string_view key, std::string_view name);
  void DeleteKey(std::string_view key);

  // 0 while every step succeeded, else the first failure's Win32 error number.
  uint32_t error() const { return error_; }
  // Records a failure that happened elsewhere (nothing when one is already recorded).
  void Fail(uint32_t error) {
    if (error_ == 0) error_ = error;
  }

 private:
  void Set(std::string_view key, std::string_view name, uint32_t type,
           std::span<const uint8_t> data);

  qlx::os::RegistryStore& store_;
  qlx::os::Hive hive_;
  uint32_t error_ = 0;
};

// The system's text of a Win32 error number of the registry store, ending in a line feed.
std::string RegistryErrorText(uint32_t error);

}  // namespace qlx::server::registration
