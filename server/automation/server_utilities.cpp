/*
 * Turns the outcomes of array, registry and text calls into the HRESULT, bool or string the server
 * object's callers use; the functions share no state and can be called in any order.
 */
#include "server/automation/server_utilities.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/os/registry_handle.h"
#include "platform/os/registry_store.h"
#include "platform/os/win_error.h"

HRESULT CreateVariantArray(uint32_t count, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = SafeArrayCreateVector(VT_VARIANT, 0, count);
  return *out ? S_OK : E_OUTOFMEMORY;
}

bool SetClassesRootKey(const char* key, const char* subKey, const char* text) {
  if (!key) return false;
  std::string path = key;
  // The key "A" with the subkey "B" opens "A\B".
  if (subKey) path += std::string("\\") + subKey;
  HKEY opened = nullptr;
  if (qlx::os::reg_create_key(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) {
    return false;
  }
  bool written = false;
  if (text) {
    // The terminating zero is part of the stored value, as the registry keeps REG_SZ texts.
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text),
                                        std::char_traits<char>::length(text) + 1);
    written = qlx::os::reg_set_value(opened, "", REG_SZ, data) == ERROR_SUCCESS;
  }
  // Reached whether or not the write succeeded, so the opened key is not leaked. With a null text
  // the key has been created, but the answer is still false.
  qlx::os::reg_close_key(opened);
  return written;
}

HRESULT WideToAnsi(const char16_t* wide, std::string* out) {
  if (!wide || !out) return E_FAIL;
  const std::u16string_view text(wide);
  // Checked before converting, so that a failure leaves *out as it was.
  if (!qlx::com::is_well_formed_utf16(text)) return E_FAIL;
  *out = qlx::com::utf16_to_utf8(text);
  return S_OK;
}

std::u16string AnsiToWide(std::string_view text) {
  return qlx::com::utf8_to_utf16(text);
}

// The buffer holds "0x", two digits for each byte of a pointer and the ending zero: 19 characters
// for 8-byte pointers.
std::string AddressText(const void* address) {
  // Not "%p": its form is the C library's choice (glibc already writes the "0x").
  char text[2 + 2 * sizeof(uintptr_t) + 1];
  std::snprintf(text, sizeof text, "0x%jx",
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(address)));
  return text;
}
