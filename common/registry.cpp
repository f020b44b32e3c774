/*
 * Wraps the registry calls around one open key, which the value and enumeration methods work on,
 * so OpenKey has to succeed before them. OpenKey and DeleteKey start from the effective root: the
 * remote root while a connection exists, otherwise the configured root. The object owns the open
 * key and the remote root and closes both, but it does not close the configured root. Errors from
 * the platform calls are passed on as they come, beside a few codes set here.
 */
#include "common/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Building a string_view from a null pointer is undefined, so null becomes an empty name.
std::string_view value_name(const char* name) {
  return name != nullptr ? name : "";
}

// A REG_DWORD's number from its little-endian bytes; missing bytes count as zero.
uint32_t dword_from(const std::vector<uint8_t>& data) {
  uint32_t number = 0;
  // Bytes past the fourth are ignored, which also keeps the shift below 32. The bytes 34 12 give
  // 0x1234.
  for (size_t i = 0; i < std::min<size_t>(data.size(), 4); ++i) {
    number |= static_cast<uint32_t>(data[i]) << (8 * i);
  }
  return number;
}

}  // namespace

CRegistry::CRegistry() = default;

// Because the handles are closed here, a copied object would close them a second time; this is why
// copying is deleted.
CRegistry::~CRegistry() {
  CloseKey();
}

uint32_t CRegistry::OpenKey(const char* subKey, const char* computer, uint32_t access) {
  // The old key goes first, so when any later step fails no key is open and the value methods
  // answer ERROR_INVALID_HANDLE.
  close_open_key();
  enum_index_ = 0;
  // The level is stored before the other arguments are checked, so it stays in force even when
  // this call fails.
  if (access != KEY_READ) access_level_ = access;
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  if (computer != nullptr && *computer != '\0') {
    HKEY remote = nullptr;
    // The connection starts from the configured root, not from a remote root already held. That
    // older connection is closed only after the new one succeeds, so a failed connect leaves it in
    // use for later calls.
    if (const uint32_t rc = qlx::os::reg_connect(computer, root_key_, &remote)) return rc;
    close_remote_root();
    remote_root_ = remote;
  }
  HKEY opened = nullptr;
  // The access level takes effect here, at opening; a later SetAccessLevel does not alter the key
  // already open.
  const uint32_t rc = qlx::os::reg_create_key(effective_root(), subKey, access_level_, &opened);
  if (rc == ERROR_SUCCESS) open_key_ = opened;
  return rc;
}

uint32_t CRegistry::NextKeyName(char* name) {
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  std::string found;
  uint32_t rc = open_key_ != nullptr ? qlx::os::reg_enum_key(open_key_, enum_index_, &found)
                                     : ERROR_INVALID_HANDLE;
  // A name of 511 characters just fits with its terminator; one of 512 is treated as a failure.
  if (rc == ERROR_SUCCESS && found.size() >= kKeyNameBufferSize) rc = ERROR_MORE_DATA;
  if (rc != ERROR_SUCCESS) {
    name[0] = '\0';
    // Any failure, the normal end of the list included, rewinds the enumeration.
    enum_index_ = 0;
    return rc;
  }
  std::memcpy(name, found.c_str(), found.size() + 1);
  // The index moves on only after a name was delivered, and OpenKey sets it back to 0.
  ++enum_index_;
  return ERROR_SUCCESS;
}

uint32_t CRegistry::DeleteKey(const char* subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  // No key needs to be open for this, but while a connection to another computer exists the
  // deletion happens there.
  return qlx::os::reg_delete_key(effective_root(), subKey);
}

void CRegistry::CloseKey() {
  close_open_key();
  close_remote_root();
}

uint32_t CRegistry::ReadValue(const char* name, char* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  // No room even for the terminator.
  if (*length < 1) return ERROR_MORE_DATA;
  // The whole buffer is cleared before the remaining checks, so each failure after this point
  // leaves empty text.
  std::memset(buffer, 0, *length);
  if (open_key_ == nullptr) return ERROR_INVALID_HANDLE;
  qlx::os::RegistryValue value;
  if (const uint32_t rc = qlx::os::reg_query_value(open_key_, value_name(name), &value)) return rc;
  // One byte is kept for the terminator: a length of 5 admits 4 data bytes, a length of 2000 is
  // capped at 1024. The subtraction cannot wrap, as a length of 0 was turned away above. The limit
  // counts stored bytes whatever the type, so a four-byte number needs a length of at least 5 even
  // if its text is short.
  const uint32_t limit = std::min(*length - 1, kReadBufferSize);
  if (value.data.size() > limit) return ERROR_MORE_DATA;
  const auto size = static_cast<uint32_t>(value.data.size());
  switch (value.type) {
    case REG_SZ:
    case REG_NONE:
      std::copy(value.data.begin(), value.data.end(), buffer);
      // The stored data need not end in a terminator, as WriteValue leaves it out; the limit above
      // guarantees room for this byte.
      buffer[size] = '\0';
      *length = size;
      return ERROR_SUCCESS;
    case REG_DWORD: {
      // Eight hexadecimal digits and the terminator, enough for the largest value, "ffffffff".
      char hex[9];
      // There is no prefix and no padding: 255 becomes "ff".
      const int digits = std::snprintf(hex, sizeof hex, "%x", dword_from(value.data));
      // The text and its terminator must fit the caller's buffer.
      if (digits < 0 || static_cast<uint32_t>(digits) + 1 > *length) return ERROR_MORE_DATA;
      std::memcpy(buffer, hex, static_cast<size_t>(digits) + 1);
      *length = size;
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

uint32_t CRegistry::ReadValue(const char* name, uint32_t* value) {
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  if (open_key_ == nullptr) return ERROR_INVALID_HANDLE;
  qlx::os::RegistryValue stored;
  if (const uint32_t rc = qlx::os::reg_query_value(open_key_, value_name(name), &stored)) return rc;
  if (stored.type != REG_DWORD) return ERROR_INVALID_PARAMETER;
  // Only longer data is refused; shorter data is accepted and its missing high bytes read as zero.
  if (stored.data.size() > sizeof(uint32_t)) return ERROR_MORE_DATA;
  *value = dword_from(stored.data);
  return ERROR_SUCCESS;
}

uint32_t CRegistry::WriteValue(const char* name, const char* text) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  if (open_key_ == nullptr) return ERROR_INVALID_HANDLE;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  return qlx::os::reg_set_value(open_key_, value_name(name), REG_SZ,
                                std::span<const uint8_t>(bytes, std::strlen(text)));
}

uint32_t CRegistry::WriteValue(const char* name, uint32_t value) {
  if (open_key_ == nullptr) return ERROR_INVALID_HANDLE;
  // The bytes are laid out low byte first whatever the host's order, matching dword_from: 0x1234
  // is stored as 34 12 00 00.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return qlx::os::reg_set_value(open_key_, value_name(name), REG_DWORD, bytes);
}

void CRegistry::SetRootKey(HKEY root) {
  // Without this the remote root would keep precedence over the new root in effective_root. A key
  // that is already open stays open; the new root counts from the next OpenKey or DeleteKey.
  close_remote_root();
  root_key_ = root;
}

void CRegistry::close_open_key() {
  if (open_key_ != nullptr) qlx::os::reg_close_key(open_key_);
  // Clearing the handle makes repeated calls harmless, for instance CloseKey followed by the
  // destructor.
  open_key_ = nullptr;
}

void CRegistry::close_remote_root() {
  if (remote_root_ != nullptr) qlx::os::reg_close_key(remote_root_);
  // Once this is null, effective_root falls back to the configured root.
  remote_root_ = nullptr;
}
