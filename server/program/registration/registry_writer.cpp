/*
 * Encodes values as registry bytes and passes them to the store, one hive per writer. Each typed
 * method builds its data and ends in Set, which creates the key before setting the value. The
 * error number is shared state: after a failure the later writes and deletes return at once, so a
 * caller may check error() after a whole run of calls.
 */
#include "server/program/registration/registry_writer.h"

#include "platform/os/win_error.h"

namespace qlx::server::registration {

void RegistryWriter::Set(std::string_view key, std::string_view name, uint32_t type,
                         std::span<const uint8_t> data) {
  if (error_ != 0) return;
  error_ = store_.create_key(hive_, key);
  if (error_ == 0) error_ = store_.set_value(hive_, key, name, type, data);
}

void RegistryWriter::Text(std::string_view key, std::string_view name, std::string_view text) {
  // The terminating NUL belongs to REG_SZ data, so "7.2" is stored as four bytes; readers have to
  // strip it again.
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  Set(key, name, REG_SZ, data);
}

void RegistryWriter::Number(std::string_view key, std::string_view name, uint32_t number) {
  // Lowest byte first, whatever the machine's own order: 0x10 becomes 10 00 00 00.
  const uint8_t data[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                           static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  Set(key, name, REG_DWORD, data);
}

void RegistryWriter::Binary(std::string_view key, std::string_view name,
                            std::span<const uint8_t> bytes) {
  Set(key, name, REG_BINARY, bytes);
}

// Each text gets its own NUL and the list one more: {"/Service"} gives 8 + 1 + 1 = 10 bytes, an
// empty list a single NUL. An empty text inside the list would read as its end.
void RegistryWriter::Texts(std::string_view key, std::string_view name,
                           const std::vector<std::string>& texts) {
  std::vector<uint8_t> data;
  for (const auto& text : texts) {
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
  }
  data.push_back(0);
  Set(key, name, REG_MULTI_SZ, data);
}

void RegistryWriter::DeleteValue(std::string_view key, std::string_view name) {
  if (error_ != 0) return;
  const uint32_t error = store_.delete_value(hive_, key, name);
  // What is already gone counts as deleted, so an unregistration can be repeated or finish a
  // partial one.
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) error_ = error;
}

void RegistryWriter::DeleteKey(std::string_view key) {
  if (error_ != 0) return;
  const uint32_t error = store_.delete_tree(hive_, key);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) error_ = error;
}

std::string RegistryErrorText(uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.\n";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.\n";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.\n";
    case ERROR_BADDB:
      return "The configuration registry database is corrupt.\n";
    case ERROR_CANTOPEN:
      return "The configuration registry key could not be opened.\n";
    case ERROR_CANTREAD:
      return "The configuration registry key could not be read.\n";
    case ERROR_CANTWRITE:
      return "The configuration registry key could not be written.\n";
    default:
      return "Registry error " + std::to_string(error) + ".\n";
  }
}

}  // namespace qlx::server::registration
