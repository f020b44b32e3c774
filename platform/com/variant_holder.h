#pragma once
// Variant: owns one VARIANT and clears it when it goes; copies are VariantCopy copies.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/variant.h"

namespace qlx::com {

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  explicit Variant(bool value) : Variant() {
    set(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  explicit Variant(int8_t value) : Variant() { set(VT_I1).cVal = value; }
  explicit Variant(uint8_t value) : Variant() { set(VT_UI1).bVal = value; }
  explicit Variant(int16_t value) : Variant() { set(VT_I2).iVal = value; }
  explicit Variant(uint16_t value) : Variant() { set(VT_UI2).uiVal = value; }
  explicit Variant(int32_t value) : Variant() { set(VT_I4).lVal = value; }
  explicit Variant(uint32_t value) : Variant() { set(VT_UI4).ulVal = value; }
  explicit Variant(int64_t value) : Variant() { set(VT_I8).llVal = value; }
  explicit Variant(uint64_t value) : Variant() { set(VT_UI8).ullVal = value; }
  explicit Variant(float value) : Variant() { set(VT_R4).fltVal = value; }
  explicit Variant(double value) : Variant() { set(VT_R8).dblVal = value; }
  // Text as VT_BSTR (stays VT_EMPTY when out of memory).
  explicit Variant(std::string_view utf8) : Variant() { set_bstr(to_bstr(utf8)); }
  explicit Variant(const char* utf8) : Variant(std::string_view(utf8)) {}
  explicit Variant(std::u16string_view text) : Variant() { set_bstr(to_bstr(text)); }

  static Variant date(DATE value) {
    Variant v;
    v.set(VT_DATE).date = value;
    return v;
  }
  static Variant error(SCODE code) {
    Variant v;
    v.set(VT_ERROR).scode = code;
    return v;
  }
  static Variant null() {
    Variant v;
    v.v_.vt = VT_NULL;
    return v;
  }
  // Adopts `value` (which the holder then clears).
  static Variant attach(const VARIANT& value) {
    Variant v;
    v.v_ = value;
    return v;
  }

  Variant(const Variant& other) : Variant() { VariantCopy(&v_, &other.v_); }
  Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
  ~Variant() { VariantClear(&v_); }
  Variant& operator=(const Variant& other) {
    if (this != &other) Variant(other).swap(*this);
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) Variant(std::move(other)).swap(*this);
    return *this;
  }

  // Gives up the value without clearing it; the holder becomes VT_EMPTY.
  VARIANT detach() {
    VARIANT out = v_;
    VariantInit(&v_);
    return out;
  }
  // Clears the value and gives the VARIANT for an out-parameter.
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }
  void swap(Variant& other) noexcept { std::swap(v_, other.v_); }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  const VARIANT& ref() const { return v_; }
  VARTYPE vt() const { return v_.vt; }

  // Converts the held value in place (VariantChangeType).
  HRESULT change_type(VARTYPE vt, uint16_t flags = 0) {
    return VariantChangeType(&v_, &v_, flags, vt);
  }

 private:
  VARIANT& set(VARTYPE vt) {
    v_.vt = vt;
    return v_;
  }
  void set_bstr(BSTR b) {
    if (b) set(VT_BSTR).bstrVal = b;
  }

  VARIANT v_;
};

}  // namespace qlx::com
