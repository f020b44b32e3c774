#include "sigcond/sig_cond_table.h"

#include <cstring>

namespace qlx::sigcond {
namespace {

bool fits(const char* buffer, const uint32_t* length, size_t text_length) {
  return buffer != nullptr && length != nullptr && text_length < *length;
}

void copy_text(const char* text, size_t text_length, char* buffer, uint32_t* length) {
  std::memcpy(buffer, text, text_length + 1);
  *length = static_cast<uint32_t>(text_length);
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

uint32_t copy_entry(uint32_t index, char* name, uint32_t* nameLen, char* desc, uint32_t* descLen) {
  const SigCondEntry& entry = SigCondTable[index];
  const size_t name_length = std::strlen(entry.name);
  const size_t desc_length = std::strlen(entry.description);
  if (!fits(name, nameLen, name_length) || !fits(desc, descLen, desc_length)) {
    return kSigCondBufferTooSmall;
  }
  copy_text(entry.name, name_length, name, nameLen);
  copy_text(entry.description, desc_length, desc, descLen);
  return kSigCondOk;
}

std::optional<uint32_t> find_entry(const char* text) {
  for (uint32_t index = 0; index < kSigCondCount; ++index) {
    if (equals_ignoring_case(text, SigCondTable[index].name)) return index;
  }
  return std::nullopt;
}

}  // namespace qlx::sigcond
