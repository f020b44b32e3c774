/*
 * Copies table texts out and finds entries by name. Both buffers are checked before either is
 * written, so a refused entry leaves buffers and lengths as they were.
 */
#include "sigcond/sig_cond_table.h"

#include <cstring>

#include "platform/os/ascii_case.h"

namespace qlx::sigcond {
namespace {

bool fits(const char* buffer, const uint32_t* length, size_t text_length) {
  // Strictly less leaves room for the terminator: "None" has 4 characters and needs a length of at
  // least 5.
  return buffer != nullptr && length != nullptr && text_length < *length;
}

void copy_text(const char* text, size_t text_length, char* buffer, uint32_t* length) {
  // The extra byte is the terminator, which the stored length leaves out.
  std::memcpy(buffer, text, text_length + 1);
  *length = static_cast<uint32_t>(text_length);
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
    if (qlx::os::ascii_equal_no_case(text, SigCondTable[index].name)) return index;
  }
  return std::nullopt;
}

}  // namespace qlx::sigcond
