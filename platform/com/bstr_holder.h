#pragma once
// Bstr: owns one BSTR and frees it when it goes; copies duplicate the exact bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/bstr.h"

namespace qlx::com {

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : b_(to_bstr(utf8)) {}
  explicit Bstr(std::u16string_view text) : b_(to_bstr(text)) {}
  explicit Bstr(const char* utf8) : Bstr(std::string_view(utf8)) {}
  Bstr(const Bstr& other) : b_(copy_of(other.b_)) {}
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  ~Bstr() { SysFreeString(b_); }

  Bstr& operator=(const Bstr& other) {
    if (this != &other) Bstr(other).swap(*this);
    return *this;
  }
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) Bstr(std::move(other)).swap(*this);
    return *this;
  }

  // Exactly `length` bytes (zeros and an odd length kept).
  static Bstr from_bytes(const void* bytes, uint32_t length) {
    return attach(SysAllocStringByteLen(static_cast<const char*>(bytes), length));
  }
  // A copy of `b`, bytes for bytes.
  static Bstr copy(BSTR b) { return attach(copy_of(b)); }
  // Adopts `b` (which the holder then frees).
  static Bstr attach(BSTR b) {
    Bstr result;
    result.b_ = b;
    return result;
  }
  BSTR detach() { return std::exchange(b_, nullptr); }
  // Frees the current string and gives the slot for an out-parameter.
  BSTR* put() {
    SysFreeString(std::exchange(b_, nullptr));
    return &b_;
  }
  void swap(Bstr& other) noexcept { std::swap(b_, other.b_); }

  BSTR get() const { return b_; }
  uint32_t length() const { return SysStringLen(b_); }
  uint32_t byte_length() const { return SysStringByteLen(b_); }
  std::u16string_view view() const { return bstr_view(b_); }
  std::string utf8() const { return to_utf8(b_); }

  friend bool operator==(const Bstr& a, const Bstr& b) { return bstr_equal(a.b_, b.b_); }

 private:
  static BSTR copy_of(BSTR b) {
    return b ? SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b))
             : nullptr;
  }

  BSTR b_ = nullptr;
};

}  // namespace qlx::com
