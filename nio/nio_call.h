#pragma once
// What every export shares: the status record's start, copies into host buffers, the host's
// address record taken apart with its pointers checked, and the mode word.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "nio/nio_process.h"
#include "nio/nio_records.h"

namespace qlx::nio {

// Sets status word 0 to 0, or to 510 when the library could not start (then false).
inline bool BeginCall(NioStatusRecord* status) {
  const bool started = NioProcess::get().started();
  if (status != nullptr) status->status = started ? kNioOk : kNioServerFailure;
  return started;
}

inline void SetStatus(NioStatusRecord* status, uint16_t code) {
  if (status != nullptr) status->status = code;
}

// Copies `text` into a host buffer of `length` bytes: at most length - 1 characters and always
// a terminating zero within the length; nothing for a null buffer or a length below 1.
inline void CopyToHost(char* buffer, int64_t length, std::string_view text) {
  if (buffer == nullptr || length < 1) return;
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The address text of a text part, bounded by its field.
inline std::string StoredAddressText(const NioTextPart* text) {
  if (text == nullptr) return {};
  return std::string(text->addressText, strnlen(text->addressText, sizeof text->addressText));
}

// The mode word passed to address resolution: bytes 0-1 of the mode record, little-endian.
inline int16_t ModeWord(const void* mode) {
  if (mode == nullptr) return 0;
  uint8_t bytes[2];
  std::memcpy(bytes, mode, 2);
  return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
}

// A read's or write's arguments with the fields taken from the host's short or extended mode
// record (none when it is null): the kind, the engineering range and the mode word.
template <typename Args, typename Mode>
Args ArgsFromMode(Mode* mode) {
  Args args;
  if (mode != nullptr) {
    args.kind = &mode->kind;
    args.low = mode->scaled.low;
    args.span = mode->scaled.span;
    args.mode_word = ModeWord(mode);
  }
  return args;
}

inline NioDriverPart* DriverPart(NioAddressRecord* rec) {
  return rec != nullptr ? rec->driver : nullptr;
}
inline NioTextPart* TextPart(NioAddressRecord* rec) {
  return rec != nullptr ? rec->text : nullptr;
}

}  // namespace qlx::nio
