/*
 * Checks the HRESULT and the value that VariantChangeType gives for conversions between VARIANT
 * types. The table tests hand rows to run_cases, which converts the source of a row into an empty
 * Variant, compares the HRESULT with the expected one and then compares the result's type and
 * payload. The tests after the tables call VariantChangeType or Variant::change_type directly,
 * because they need a destination that already holds a value, a source that is its own
 * destination, a hand-built VARIANT or thousands of generated values. The tests share constants
 * and helpers but no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/com/tests/counted_object.h"
#include "platform/com/variant.h"
#include "platform/com/variant_holder.h"

namespace qlx::com {
namespace {

// The string_view takes its length from the terminating NUL, so utf8 must not be null and a row
// cannot hold text with an embedded NUL.
Variant text(const char* utf8) {
  return Variant(std::string_view(utf8));
}
// VT_BOOL stores true as -1, not 1, which is why rows that convert boolean(true) to numbers expect
// -1 or all bits set.
Variant boolean(bool value) {
  return Variant(value);
}
Variant empty() {
  return Variant();
}
Variant error(SCODE code) {
  return Variant::error(code);
}
// The whole part counts days from 1899-12-30 and the fraction is the time of day by magnitude,
// also below zero: -1.25 is 12/29/1899 at 6:00 AM, not 6 PM on 12/28.
Variant date(double value) {
  return Variant::date(value);
}

// A value that only failures expect: the result is not looked at.
Variant none() {
  return Variant();
}

// Builds the text for failure messages. The union member read must be the one that belongs to vt,
// so a type without a case here, such as VT_EMPTY or any reference, prints its number alone.
std::string describe(const VARIANT& v) {
  std::string out = "vt=" + std::to_string(v.vt) + " ";
  switch (v.vt) {
    case VT_I1:
      return out + std::to_string(v.cVal);
    case VT_I2:
      return out + std::to_string(v.iVal);
    case VT_I4:
    case VT_INT:
      return out + std::to_string(v.lVal);
    case VT_I8:
      return out + std::to_string(v.llVal);
    case VT_UI1:
      return out + std::to_string(v.bVal);
    case VT_UI2:
      return out + std::to_string(v.uiVal);
    case VT_UI4:
    case VT_UINT:
      return out + std::to_string(v.ulVal);
    case VT_UI8:
      return out + std::to_string(v.ullVal);
    // std::to_string prints six decimals, so 1e-10f shows as 0.000000 and a failing row can print
    // the same digits for what it got and what it wanted.
    case VT_R4:
      return out + std::to_string(v.fltVal);
    case VT_R8:
    case VT_DATE:
      return out + std::to_string(v.dblVal);
    case VT_BOOL:
      return out + std::to_string(v.boolVal);
    case VT_ERROR:
      return out + std::to_string(v.scode);
    case VT_BSTR:
      return out + "\"" + to_utf8(v.bstrVal) + "\"";
    default:
      return out;
  }
}

bool same_value(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      // The two BSTRs are separate allocations, so their contents have to be compared; the
      // pointers in the union would differ even for equal text.
      return bstr_equal(a.bstrVal, b.bstrVal);
    case VT_R4:
      // Looks at the four bytes of the float alone, so whatever lies in the upper half of the
      // eight-byte slot has no effect.
      return std::bit_cast<uint32_t>(a.fltVal) == std::bit_cast<uint32_t>(b.fltVal);
    default:
      // Covers the full eight bytes for narrow types too: two VT_I2 values match only if the six
      // bytes after iVal are also the same in both.
      return std::memcmp(&a.llVal, &b.llVal, sizeof(a.llVal)) == 0;
  }
}

// One table row. The expected value is read only when result is a success code, so failing rows
// fill it with none(). Rows come from an initializer list and are copied into the vector, which
// means that each source has already gone through Variant's copy constructor.
struct Case {
  Variant source;
  VARTYPE target;
  uint16_t flags;
  HRESULT result;
  Variant expected;
};

// ASSERT_EQ returns from this function at the first wrong HRESULT, so the later rows of that table
// do not run. A wrong value under the right HRESULT is an EXPECT failure, and the loop goes on to
// the next row.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failure is reported at a line in this loop, whichever row caused it. The trace adds the
    // source, the target type and the flags so that the row can be found.
    SCOPED_TRACE(describe(c.source.ref()) + " -> vt " + std::to_string(c.target) + " flags " +
                 std::to_string(c.flags));
    // Declared inside the loop so that every row starts from VT_EMPTY. The check for failed
    // conversions depends on it: a result kept from an earlier row would look like a changed
    // output.
    Variant out;
    ASSERT_EQ(VariantChangeType(out.get(), c.source.get(), c.flags, c.target), c.result);
    if (SUCCEEDED(c.result)) {
      EXPECT_TRUE(same_value(out.ref(), c.expected.ref()))
          << "got " << describe(out.ref()) << ", want " << describe(c.expected.ref());
    } else {
      EXPECT_EQ(out.vt(), VT_EMPTY) << "a failed conversion left its output changed";
    }
  }
}

// 2003-01-02 and its time of day 16:05:06 as DATE.
constexpr double kJan2 = 37623.0;
// 57906 of the day's 86400 seconds, about 0.6702. Added to kJan2 it gives the date and time
// together, which works because kJan2 is positive.
constexpr double kFourPm = (16 * 3600 + 5 * 60 + 6) / 86400.0;

// An empty source acts as the zero of the target type: 0, false, an empty string or date 0.
// VT_NULL is accepted as well and gives a null, while VT_ERROR is refused.
TEST(VariantChangeType, FromEmpty) {
  run_cases({
      {empty(), VT_I1, 0, S_OK, Variant(int8_t{0})},
      {empty(), VT_I2, 0, S_OK, Variant(int16_t{0})},
      {empty(), VT_I4, 0, S_OK, Variant(int32_t{0})},
      {empty(), VT_UI1, 0, S_OK, Variant(uint8_t{0})},
      {empty(), VT_UI2, 0, S_OK, Variant(uint16_t{0})},
      {empty(), VT_UI4, 0, S_OK, Variant(uint32_t{0})},
      {empty(), VT_R4, 0, S_OK, Variant(0.0f)},
      {empty(), VT_R8, 0, S_OK, Variant(0.0)},
      {empty(), VT_BOOL, 0, S_OK, boolean(false)},
      {empty(), VT_BSTR, 0, S_OK, text("")},
      {empty(), VT_DATE, 0, S_OK, date(0)},
      {empty(), VT_ERROR, 0, DISP_E_TYPEMISMATCH, none()},
      {empty(), VT_NULL, 0, S_OK, Variant::null()},
  });
}

// Null and error values convert to their own type and are a type mismatch for the other targets
// listed, even VT_EMPTY. The last rows show the opposite direction: the integer 5 converts to
// VT_EMPTY and the text "x" to VT_NULL, since neither target has a payload to fill.
TEST(VariantChangeType, FromNullAndError) {
  run_cases({
      {Variant::null(), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_UI1, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_R8, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_BOOL, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_EMPTY, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant::null(), VT_NULL, 0, S_OK, Variant::null()},
      {error(5), VT_ERROR, 0, S_OK, error(5)},
      {error(5), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_I2, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_UI4, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_R8, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_BOOL, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_BSTR, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_EMPTY, 0, DISP_E_TYPEMISMATCH, none()},
      {error(5), VT_NULL, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant(int32_t{5}), VT_ERROR, 0, DISP_E_TYPEMISMATCH, none()},
      {text("5"), VT_ERROR, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant(int32_t{5}), VT_EMPTY, 0, S_OK, empty()},
      {text("x"), VT_NULL, 0, S_OK, Variant::null()},
  });
}

// The value decides, not the width or the bits. An int16 of 255 fits VT_UI1 and 256 overflows; an
// int8 of -1 overflows VT_UI4 instead of wrapping to 4294967295. Rows sit on both sides of a limit
// so that an off-by-one in a range check shows up.
TEST(VariantChangeType, BetweenIntegers) {
  run_cases({
      {Variant(int8_t{-128}), VT_I2, 0, S_OK, Variant(int16_t{-128})},
      {Variant(int8_t{-1}), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {Variant(int8_t{127}), VT_UI1, 0, S_OK, Variant(uint8_t{127})},
      {Variant(int8_t{-1}), VT_UI4, 0, DISP_E_OVERFLOW, none()},
      {Variant(int16_t{128}), VT_I1, 0, DISP_E_OVERFLOW, none()},
      {Variant(int16_t{-129}), VT_I1, 0, DISP_E_OVERFLOW, none()},
      {Variant(int16_t{-128}), VT_I1, 0, S_OK, Variant(int8_t{-128})},
      {Variant(int16_t{255}), VT_UI1, 0, S_OK, Variant(uint8_t{255})},
      {Variant(int16_t{256}), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {Variant(int16_t{-1}), VT_UI2, 0, DISP_E_OVERFLOW, none()},
      {Variant(int16_t{-32768}), VT_I4, 0, S_OK, Variant(int32_t{-32768})},
      {Variant(int32_t{32768}), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {Variant(int32_t{-32768}), VT_I2, 0, S_OK, Variant(int16_t{-32768})},
      {Variant(int32_t{-32769}), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {Variant(int32_t{65535}), VT_UI2, 0, S_OK, Variant(uint16_t{65535})},
      {Variant(int32_t{65536}), VT_UI2, 0, DISP_E_OVERFLOW, none()},
      {Variant(int32_t{-1}), VT_UI4, 0, DISP_E_OVERFLOW, none()},
      {Variant(int32_t{INT32_MAX}), VT_UI4, 0, S_OK, Variant(uint32_t{INT32_MAX})},
      {Variant(int32_t{INT32_MIN}), VT_I8, 0, S_OK, Variant(int64_t{INT32_MIN})},
      {Variant(uint8_t{255}), VT_I1, 0, DISP_E_OVERFLOW, none()},
      {Variant(uint8_t{200}), VT_I2, 0, S_OK, Variant(int16_t{200})},
      {Variant(uint16_t{65535}), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {Variant(uint16_t{65535}), VT_I4, 0, S_OK, Variant(int32_t{65535})},
      {Variant(uint16_t{256}), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {Variant(uint32_t{UINT32_MAX}), VT_I4, 0, DISP_E_OVERFLOW, none()},
      {Variant(uint32_t{INT32_MAX}), VT_I4, 0, S_OK, Variant(int32_t{INT32_MAX})},
      {Variant(uint32_t{70000}), VT_UI2, 0, DISP_E_OVERFLOW, none()},
      {Variant(uint64_t{UINT64_MAX}), VT_I8, 0, DISP_E_OVERFLOW, none()},
      {Variant(int64_t{INT64_MIN}), VT_I8, 0, S_OK, Variant(int64_t{INT64_MIN})},
      {Variant(int64_t{INT64_MIN}), VT_UI8, 0, DISP_E_OVERFLOW, none()},
  });
}

// Lost precision is not an error: 16777217 is 2^24 + 1, one bit more than a float's significand
// holds, so it becomes 16777216 with S_OK. Dates do have limits, from -657434 (1 January 100) to
// 2958465 (31 December 9999), and one day beyond either end overflows.
TEST(VariantChangeType, IntegersToRealsTextBoolAndDate) {
  run_cases({
      {Variant(int32_t{16777217}), VT_R4, 0, S_OK, Variant(16777216.0f)},
      {Variant(int32_t{-7}), VT_R8, 0, S_OK, Variant(-7.0)},
      {Variant(uint32_t{UINT32_MAX}), VT_R8, 0, S_OK, Variant(4294967295.0)},
      {Variant(int8_t{-5}), VT_BSTR, 0, S_OK, text("-5")},
      {Variant(uint8_t{255}), VT_BSTR, 0, S_OK, text("255")},
      {Variant(int16_t{-32768}), VT_BSTR, 0, S_OK, text("-32768")},
      {Variant(int32_t{INT32_MIN}), VT_BSTR, 0, S_OK, text("-2147483648")},
      {Variant(uint32_t{UINT32_MAX}), VT_BSTR, 0, S_OK, text("4294967295")},
      {Variant(int32_t{0}), VT_BOOL, 0, S_OK, boolean(false)},
      {Variant(int32_t{7}), VT_BOOL, 0, S_OK, boolean(true)},
      {Variant(uint8_t{1}), VT_BOOL, 0, S_OK, boolean(true)},
      {Variant(int16_t{-3}), VT_BOOL, 0, S_OK, boolean(true)},
      {Variant(int32_t{2}), VT_DATE, 0, S_OK, date(2)},
      {Variant(int32_t{-657434}), VT_DATE, 0, S_OK, date(-657434)},
      {Variant(int32_t{-657435}), VT_DATE, 0, DISP_E_OVERFLOW, none()},
      {Variant(int32_t{2958465}), VT_DATE, 0, S_OK, date(2958465)},
      {Variant(int32_t{2958466}), VT_DATE, 0, DISP_E_OVERFLOW, none()},
  });
}

TEST(VariantChangeType, RealsRoundHalfToEven) {
  run_cases({
      {Variant(2.5f), VT_I2, 0, S_OK, Variant(int16_t{2})},
      {Variant(3.5f), VT_I2, 0, S_OK, Variant(int16_t{4})},
      {Variant(-2.5f), VT_I4, 0, S_OK, Variant(int32_t{-2})},
      {Variant(-3.5f), VT_I4, 0, S_OK, Variant(int32_t{-4})},
      {Variant(2.4999f), VT_I4, 0, S_OK, Variant(int32_t{2})},
      {Variant(2.5001), VT_I4, 0, S_OK, Variant(int32_t{3})},
      {Variant(0.5), VT_I1, 0, S_OK, Variant(int8_t{0})},
      {Variant(1.5), VT_I1, 0, S_OK, Variant(int8_t{2})},
      {Variant(-0.5f), VT_UI1, 0, S_OK, Variant(uint8_t{0})},
      {Variant(-0.6), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {Variant(254.5f), VT_UI1, 0, S_OK, Variant(uint8_t{254})},
      {Variant(255.5f), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {Variant(65535.4), VT_UI2, 0, S_OK, Variant(uint16_t{65535})},
      {Variant(65535.5), VT_UI2, 0, DISP_E_OVERFLOW, none()},
      {Variant(32767.5), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {Variant(-32768.5), VT_I2, 0, S_OK, Variant(int16_t{-32768})},
      {Variant(-32768.6), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {Variant(127.5f), VT_I1, 0, DISP_E_OVERFLOW, none()},
      {Variant(2147483647.4), VT_I4, 0, S_OK, Variant(int32_t{INT32_MAX})},
      {Variant(2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, none()},
      {Variant(4294967295.0), VT_UI4, 0, S_OK, Variant(uint32_t{UINT32_MAX})},
      {Variant(4294967295.5), VT_UI4, 0, DISP_E_OVERFLOW, none()},
      {Variant(1e10f), VT_I4, 0, DISP_E_OVERFLOW, none()},
      {Variant(std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, none()},
      {Variant(std::numeric_limits<double>::infinity()), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {date(kJan2 + 0.5), VT_I4, 0, S_OK, Variant(int32_t{37624})},
      {date(37624.5), VT_I4, 0, S_OK, Variant(int32_t{37624})},
  });
}

// Narrowing to float fails when the value is too large, as 1e300 is, but 1e-60 quietly becomes 0.
// Only zero of either sign is false, so NaN is true. The date -657434.5 passes although it is
// below -657434: it means noon on the earliest day, and the limit applies to the day.
TEST(VariantChangeType, BetweenRealsBoolAndDate) {
  run_cases({
      {Variant(0.1f), VT_R8, 0, S_OK, Variant(static_cast<double>(0.1f))},
      {Variant(1e300), VT_R4, 0, DISP_E_OVERFLOW, none()},
      {Variant(-1e300), VT_R4, 0, DISP_E_OVERFLOW, none()},
      {Variant(static_cast<double>(FLT_MAX)), VT_R4, 0, S_OK, Variant(FLT_MAX)},
      {Variant(0.1), VT_R4, 0, S_OK, Variant(0.1f)},
      {Variant(1e-60), VT_R4, 0, S_OK, Variant(0.0f)},
      {Variant(1.5f), VT_BOOL, 0, S_OK, boolean(true)},
      {Variant(0.0f), VT_BOOL, 0, S_OK, boolean(false)},
      {Variant(-0.0), VT_BOOL, 0, S_OK, boolean(false)},
      {Variant(std::nan("")), VT_BOOL, 0, S_OK, boolean(true)},
      {Variant(kJan2), VT_DATE, 0, S_OK, date(kJan2)},
      {Variant(2958466.0), VT_DATE, 0, DISP_E_OVERFLOW, none()},
      {Variant(-657435.0), VT_DATE, 0, DISP_E_OVERFLOW, none()},
      {Variant(-657434.5), VT_DATE, 0, S_OK, date(-657434.5)},
      {Variant(std::nan("")), VT_DATE, 0, DISP_E_OVERFLOW, none()},
      {Variant(1.5f), VT_DATE, 0, S_OK, date(1.5)},
      {date(kJan2 + 0.25), VT_R8, 0, S_OK, Variant(kJan2 + 0.25)},
      {date(0.5), VT_R4, 0, S_OK, Variant(0.5f)},
      {date(0), VT_BOOL, 0, S_OK, boolean(false)},
      {date(kJan2), VT_BOOL, 0, S_OK, boolean(true)},
      {boolean(true), VT_R4, 0, S_OK, Variant(-1.0f)},
      {boolean(true), VT_R8, 0, S_OK, Variant(-1.0)},
      {boolean(false), VT_R8, 0, S_OK, Variant(0.0)},
      {boolean(true), VT_DATE, 0, S_OK, date(-1)},
  });
}

// True converts to unsigned types as all ones, 0xFF for VT_UI1, without a range error. An int16 of
// -1 has the same bits as a true boolVal but overflows VT_UI2 in BetweenIntegers, so booleans
// cannot share the checked integer path.
TEST(VariantChangeType, BoolToIntegersKeepsItsBits) {
  run_cases({
      {boolean(true), VT_I1, 0, S_OK, Variant(int8_t{-1})},
      {boolean(true), VT_I2, 0, S_OK, Variant(int16_t{-1})},
      {boolean(true), VT_I4, 0, S_OK, Variant(int32_t{-1})},
      {boolean(true), VT_UI1, 0, S_OK, Variant(uint8_t{0xFF})},
      {boolean(true), VT_UI2, 0, S_OK, Variant(uint16_t{0xFFFF})},
      {boolean(true), VT_UI4, 0, S_OK, Variant(uint32_t{0xFFFFFFFF})},
      {boolean(false), VT_UI1, 0, S_OK, Variant(uint8_t{0})},
      {boolean(false), VT_I4, 0, S_OK, Variant(int32_t{0})},
  });
}

// VARIANT_ALPHABOOL chooses between "True" and "-1" when writing; when reading, the words are
// accepted in any letter case, with or without the flag. Other text must be a number, and nonzero
// means true: "0.001" is not rounded to 0 first, and "1e999" is true although no double can hold
// it. An empty string is a mismatch, unlike an empty VARIANT, which gives false.
TEST(VariantChangeType, BoolText) {
  run_cases({
      {boolean(true), VT_BSTR, 0, S_OK, text("-1")},
      {boolean(false), VT_BSTR, 0, S_OK, text("0")},
      {boolean(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, text("True")},
      {boolean(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, text("False")},
      {boolean(true), VT_BSTR, VARIANT_NOUSEROVERRIDE, S_OK, text("-1")},
      {text("True"), VT_BOOL, 0, S_OK, boolean(true)},
      {text("true"), VT_BOOL, 0, S_OK, boolean(true)},
      {text(" TRUE "), VT_BOOL, 0, S_OK, boolean(true)},
      {text("False"), VT_BOOL, 0, S_OK, boolean(false)},
      {text("fAlSe"), VT_BOOL, VARIANT_ALPHABOOL, S_OK, boolean(false)},
      {text("-1"), VT_BOOL, 0, S_OK, boolean(true)},
      {text("0"), VT_BOOL, 0, S_OK, boolean(false)},
      {text("0.0"), VT_BOOL, 0, S_OK, boolean(false)},
      {text("2"), VT_BOOL, 0, S_OK, boolean(true)},
      {text("0.001"), VT_BOOL, 0, S_OK, boolean(true)},
      {text("1e999"), VT_BOOL, 0, S_OK, boolean(true)},
      {text("yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, none()},
      {text("Truex"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, none()},
      {text(""), VT_BOOL, 0, DISP_E_TYPEMISMATCH, none()},
  });
}

// Text that is not a plain decimal number is a type mismatch; a well-formed number that does not
// fit, even "1e400", is an overflow. Blanks around the number are skipped, but group separators,
// hex and inner blanks are refused. Rounding is half to even, as for reals. "18446744073709551615"
// needs all 64 bits, so a detour through a double, with 53, would round it to 2^64 and fail. With
// ".5" added it is a tie that rounds up to 2^64 and overflows.
TEST(VariantChangeType, TextToIntegers) {
  run_cases({
      {text("12"), VT_I2, 0, S_OK, Variant(int16_t{12})},
      {text(" 12 "), VT_I2, 0, S_OK, Variant(int16_t{12})},
      {text("\t+7\n"), VT_I4, 0, S_OK, Variant(int32_t{7})},
      {text("-32768"), VT_I2, 0, S_OK, Variant(int16_t{-32768})},
      {text("32768"), VT_I2, 0, DISP_E_OVERFLOW, none()},
      {text("2.5"), VT_I2, 0, S_OK, Variant(int16_t{2})},
      {text("3.5"), VT_I2, 0, S_OK, Variant(int16_t{4})},
      {text("-2.5"), VT_I4, 0, S_OK, Variant(int32_t{-2})},
      {text("2.500001"), VT_I4, 0, S_OK, Variant(int32_t{3})},
      {text("0.5"), VT_I4, 0, S_OK, Variant(int32_t{0})},
      {text(".5e1"), VT_I4, 0, S_OK, Variant(int32_t{5})},
      {text("1e3"), VT_I2, 0, S_OK, Variant(int16_t{1000})},
      {text("1E-1"), VT_I2, 0, S_OK, Variant(int16_t{0})},
      {text("-128"), VT_I1, 0, S_OK, Variant(int8_t{-128})},
      {text("128"), VT_I1, 0, DISP_E_OVERFLOW, none()},
      {text("255"), VT_UI1, 0, S_OK, Variant(uint8_t{255})},
      {text("255.5"), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {text("-1"), VT_UI1, 0, DISP_E_OVERFLOW, none()},
      {text("-0.4"), VT_UI1, 0, S_OK, Variant(uint8_t{0})},
      {text("65535"), VT_UI2, 0, S_OK, Variant(uint16_t{65535})},
      {text("4294967295"), VT_UI4, 0, S_OK, Variant(uint32_t{UINT32_MAX})},
      {text("4294967296"), VT_UI4, 0, DISP_E_OVERFLOW, none()},
      {text("9223372036854775807"), VT_I8, 0, S_OK, Variant(int64_t{INT64_MAX})},
      {text("18446744073709551615"), VT_UI8, 0, S_OK, Variant(uint64_t{UINT64_MAX})},
      {text("18446744073709551615.5"), VT_UI8, 0, DISP_E_OVERFLOW, none()},
      {text("99999999999999999999999"), VT_I4, 0, DISP_E_OVERFLOW, none()},
      {text("1e400"), VT_I4, 0, DISP_E_OVERFLOW, none()},
      {text("abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text(""), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("   "), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("- 1"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1 2"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1,000"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("."), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1e"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("\xEF\xBC\x91"), VT_I4, 0, DISP_E_TYPEMISMATCH, none()},  // fullwidth digit
  });
}

// For reals, too large is an overflow and too small becomes 0. "NaN" is refused here even though a
// NaN is written as that text. Dates are read month first, so "13/1/2003" is refused rather than
// swapped. A time without a date falls on day 0, and "13:00 PM" mixes two clocks and fails. A bare
// "37623" is no date, although the same number as VT_R8 converts.
TEST(VariantChangeType, TextToRealsAndDates) {
  run_cases({
      {text("0.1"), VT_R4, 0, S_OK, Variant(0.1f)},
      {text(" -1.5e-3 "), VT_R8, 0, S_OK, Variant(-1.5e-3)},
      {text("3.4028235e38"), VT_R4, 0, S_OK, Variant(FLT_MAX)},
      {text("1e39"), VT_R4, 0, DISP_E_OVERFLOW, none()},
      {text("1e-50"), VT_R4, 0, S_OK, Variant(0.0f)},
      {text("1e400"), VT_R8, 0, DISP_E_OVERFLOW, none()},
      {text("NaN"), VT_R8, 0, DISP_E_TYPEMISMATCH, none()},
      {text("inf"), VT_R4, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1/2/2003"), VT_DATE, 0, S_OK, date(kJan2)},
      {text("1/2/2003 4:05:06 PM"), VT_DATE, 0, S_OK, date(kJan2 + kFourPm)},
      {text(" 01/02/2003  16:05:06 "), VT_DATE, 0, S_OK, date(kJan2 + kFourPm)},
      {text("1-2-2003 4:05:06 pm"), VT_DATE, 0, S_OK, date(kJan2 + kFourPm)},
      {text("4:05:06 PM"), VT_DATE, 0, S_OK, date(kFourPm)},
      {text("12:00 AM"), VT_DATE, 0, S_OK, date(0)},
      {text("12:00 PM"), VT_DATE, 0, S_OK, date(0.5)},
      {text("12/30/1899"), VT_DATE, 0, S_OK, date(0)},
      {text("12/29/1899 6:00:00 AM"), VT_DATE, 0, S_OK, date(-1.25)},
      {text("1/2/03"), VT_DATE, 0, S_OK, date(kJan2)},
      {text("13/1/2003"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {text("2/30/2003"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1/2/2003 25:00"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1/2/2003 13:00 PM"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {text("1/2/2003x"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {text("soon"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
      {text("37623"), VT_DATE, 0, DISP_E_TYPEMISMATCH, none()},
  });
}

// Reals print the shortest digits that identify the value in its own type, so 0.1f gives "0.1".
// Exponents have at least two digits and start at 1E-06 for small doubles, at 1E+15 for large ones
// and, for floats, between 1234567 and 16777216. Negative zero loses its sign. Dates leave out a
// midnight time, and day 0 leaves out the date, so date(0), which is both, still prints "12:00:00
// AM".
TEST(VariantChangeType, RealsAndDatesToText) {
  run_cases({
      {Variant(0.1f), VT_BSTR, 0, S_OK, text("0.1")},
      {Variant(-2.5f), VT_BSTR, 0, S_OK, text("-2.5")},
      {Variant(1234567.0f), VT_BSTR, 0, S_OK, text("1234567")},
      {Variant(16777216.0f), VT_BSTR, 0, S_OK, text("1.6777216E+07")},
      {Variant(1e-10f), VT_BSTR, 0, S_OK, text("1E-10")},
      {Variant(FLT_MAX), VT_BSTR, 0, S_OK, text("3.4028235E+38")},
      {Variant(0.0f), VT_BSTR, 0, S_OK, text("0")},
      {Variant(-0.0f), VT_BSTR, 0, S_OK, text("0")},
      {Variant(std::numeric_limits<float>::infinity()), VT_BSTR, 0, S_OK, text("Infinity")},
      {Variant(-std::numeric_limits<double>::infinity()), VT_BSTR, 0, S_OK, text("-Infinity")},
      {Variant(std::nan("")), VT_BSTR, 0, S_OK, text("NaN")},
      {Variant(0.1), VT_BSTR, 0, S_OK, text("0.1")},
      {Variant(1.0 / 3), VT_BSTR, 0, S_OK, text("0.3333333333333333")},
      {Variant(1e15), VT_BSTR, 0, S_OK, text("1E+15")},
      {Variant(123456789012345.0), VT_BSTR, 0, S_OK, text("123456789012345")},
      {Variant(1e-5), VT_BSTR, 0, S_OK, text("0.00001")},
      {Variant(1e-6), VT_BSTR, 0, S_OK, text("1E-06")},
      {Variant(-1.5e-300), VT_BSTR, 0, S_OK, text("-1.5E-300")},
      {date(kJan2), VT_BSTR, 0, S_OK, text("1/2/2003")},
      {date(kJan2 + kFourPm), VT_BSTR, 0, S_OK, text("1/2/2003 4:05:06 PM")},
      {date(kJan2 + 0.5), VT_BSTR, 0, S_OK, text("1/2/2003 12:00:00 PM")},
      {date(0.25), VT_BSTR, 0, S_OK, text("6:00:00 AM")},
      {date(0), VT_BSTR, 0, S_OK, text("12:00:00 AM")},
      {date(-1.25), VT_BSTR, 0, S_OK, text("12/29/1899 6:00:00 AM")},
      {date(3e6), VT_BSTR, 0, DISP_E_OVERFLOW, none()},
  });
}

// Two kinds of refusal must stay apart: a target type that cannot be converted to gives
// DISP_E_BADVARTYPE, while a reference or array of a supported type gives DISP_E_TYPEMISMATCH. An
// unknown flag bit is E_INVALIDARG even when source and target types are the same.
TEST(VariantChangeType, UnsupportedAndInvalidTypes) {
  run_cases({
      {Variant(int32_t{1}), VT_CY, 0, DISP_E_BADVARTYPE, none()},
      {Variant(int32_t{1}), VT_DECIMAL, 0, DISP_E_BADVARTYPE, none()},
      {Variant(int32_t{1}), VT_VARIANT, 0, DISP_E_BADVARTYPE, none()},
      {Variant(int32_t{1}), VT_RECORD, 0, DISP_E_BADVARTYPE, none()},
      {Variant(int32_t{1}), 15, 0, DISP_E_BADVARTYPE, none()},
      {Variant(int32_t{1}), 0x0FFF, 0, DISP_E_BADVARTYPE, none()},
      {text("1"), VT_VOID, 0, DISP_E_BADVARTYPE, none()},
      {Variant(int32_t{1}), VT_BYREF | VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant(int32_t{1}), VT_ARRAY | VT_I4, 0, DISP_E_TYPEMISMATCH, none()},
      {Variant(int32_t{1}), VT_I4, 0x100, E_INVALIDARG, none()},
  });
  // The rows above vary the target; here the type of the source is the invalid one, with a target
  // that is supported.
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 15;
  Variant out;
  EXPECT_EQ(VariantChangeType(out.get(), &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  // A null destination and a null source are both reported as E_INVALIDARG, so neither pointer may
  // be read before it is checked.
  EXPECT_EQ(VariantChangeType(nullptr, out.get(), 0, VT_I4), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(out.get(), nullptr, 0, VT_I4), E_INVALIDARG);
}

// Writes a float as text and reads it back, expecting the same number. This fails if the writer
// drops a digit that matters or the reader rounds to a neighbouring float.
TEST(VariantChangeType, SingleTextRoundTrips) {
  // Hand-picked edges: both extremes, the smallest normal and subnormal values, fractions without
  // an exact binary form, and numbers near the switch to exponent notation. The literal
  // 16777217.0f is already rounded to 16777216 when it is stored.
  std::vector<float> values = {0.1f,         1.0f / 3,    FLT_MAX, -FLT_MAX, FLT_MIN,
                               FLT_TRUE_MIN, 16777217.0f, 1e-7f,   123.456f, 9.999999e-5f};
  // The fixed seed and the standard's exact definition of mt19937 give the same values in each
  // run, so a failure can be repeated.
  std::mt19937 bits(12345);
  while (values.size() < 20000) {
    const uint32_t pattern = bits();
    float f = 0;
    // Random bits, unlike random numbers from a range, spread over all exponents, so tiny and huge
    // floats turn up equally often.
    std::memcpy(&f, &pattern, sizeof(f));
    // Infinities and NaNs are dropped because their text is not meant to read back. Dropped
    // patterns do not count, so the loop ends with exactly 20000 values.
    if (std::isfinite(f)) values.push_back(f);
  }
  for (float f : values) {
    Variant v(f);
    ASSERT_EQ(v.change_type(VT_BSTR), S_OK);
    // Taken before the next conversion, which replaces the BSTR in v with a float; the failure
    // messages below still need the text.
    const std::string shown = to_utf8(v.get()->bstrVal);
    ASSERT_EQ(v.change_type(VT_R4), S_OK) << shown;
    // Compares with ==, not by bits, because -0.0 is written as "0" and comes back as 0.0.
    ASSERT_EQ(v.get()->fltVal, f) << shown;
  }
}

// The same round trip for doubles. A pattern that is not finite uses up its turn here, about 1 in
// 2048, so slightly fewer than 20000 values are checked.
TEST(VariantChangeType, DoubleTextRoundTrips) {
  std::mt19937_64 bits(6789);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t pattern = bits();
    double d = 0;
    std::memcpy(&d, &pattern, sizeof(d));
    if (!std::isfinite(d)) continue;
    Variant v(d);
    ASSERT_EQ(v.change_type(VT_BSTR), S_OK);
    const std::string shown = to_utf8(v.get()->bstrVal);
    ASSERT_EQ(v.change_type(VT_R8), S_OK) << shown;
    ASSERT_EQ(v.get()->dblVal, d) << shown;
  }
}

// The text holds whole seconds, so the result may be off by up to half a second, 0.5 / 86400 of a
// day. The last value, 45000.99998, is 86398.27 seconds into its day; it prints as 11:59:58 PM and
// comes back 0.27 seconds lower. The others cover a day before the epoch, a time without a date
// and both ends of the date range.
TEST(VariantChangeType, DateTextRoundTripsToTheSecond) {
  for (double d : {kJan2 + kFourPm, -1.25, 0.75, 2958465.5, -657434.0, 45000.99998}) {
    Variant v = date(d);
    ASSERT_EQ(v.change_type(VT_BSTR), S_OK);
    const std::string shown = to_utf8(v.get()->bstrVal);
    ASSERT_EQ(v.change_type(VT_DATE), S_OK) << shown;
    EXPECT_NEAR(v.get()->date, d, 0.5 / 86400) << shown;
  }
}

// Source and destination are the same VARIANT, so the old BSTR has to be read in full before the
// result overwrites it.
TEST(VariantChangeType, ConvertsInPlace) {
  Variant v = text(" 42 ");
  ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt(), VT_I4);
  EXPECT_EQ(v.get()->lVal, 42);
  ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(to_utf8(v.get()->bstrVal), "42");

  // A failure leaves the value as it was.
  Variant junk = text("junk");
  EXPECT_EQ(VariantChangeType(junk.get(), junk.get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(junk.vt(), VT_BSTR);
  EXPECT_EQ(to_utf8(junk.get()->bstrVal), "junk");
}

// Starts from a destination that already owns a BSTR, where the tables start from an empty one.
// The old text must give way to the new.
TEST(VariantChangeType, ReplacesAndFreesThePreviousDestination) {
  Variant out = text("old value");
  Variant source(int16_t{7});
  ASSERT_EQ(VariantChangeType(out.get(), source.get(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(to_utf8(out.get()->bstrVal), "7");
}

TEST(VariantChangeType, ReadsThroughReferences) {
  int32_t value = 1234;
  VARIANT ref;
  VariantInit(&ref);
  // ref holds the address of a local and owns nothing, so it needs no clearing as long as value
  // outlives it.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &value;
  Variant out;
  ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(to_utf8(out.get()->bstrVal), "1234");

  Variant inner = text("-3");
  VARIANT ref_variant;
  VariantInit(&ref_variant);
  // Two steps lead to the value here: the reference gives the inner VARIANT, and its text "-3" is
  // then parsed. out still holds "1234" from the conversion above and is overwritten.
  ref_variant.vt = VT_BYREF | VT_VARIANT;
  ref_variant.pvarVal = inner.get();
  ASSERT_EQ(VariantChangeType(out.get(), &ref_variant, 0, VT_I2), S_OK);
  EXPECT_EQ(out.vt(), VT_I2);
  EXPECT_EQ(out.get()->iVal, -3);
  EXPECT_EQ(inner.vt(), VT_BSTR);  // the referenced value is untouched

  // Converting a reference in place replaces the reference by the value.
  ASSERT_EQ(VariantChangeType(&ref, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(ref.vt, VT_I4);
  EXPECT_EQ(ref.lVal, 1234);
}

// Follows an object through conversions by value and by interface. CountedObject reports how often
// its value was read and how many references are held, which shows the path a conversion took.
TEST(VariantChangeType, ObjectsUseTheirValuePropertyUnlessTold) {
  testing::CountedObject object;
  const Variant seven(int32_t{7});
  object.set_value(seven.ref());
  {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    // v is filled in by hand without AddRef and is not cleared, so the count reflects only what
    // out holds.
    v.pdispVal = &object;
    Variant out;
    ASSERT_EQ(VariantChangeType(out.get(), &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(to_utf8(out.get()->bstrVal), "7");
    EXPECT_EQ(object.value_reads(), 1);
    // VARIANT_NOVALUEPROP must refuse before asking the object, so the number of reads stays at 1.
    EXPECT_EQ(VariantChangeType(out.get(), &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.value_reads(), 1);

    // Going to VT_UNKNOWN asks for an interface, not for a value, so it works under the same flag.
    // out then holds the single reference, which ends with this block.
    ASSERT_EQ(VariantChangeType(out.get(), &v, VARIANT_NOVALUEPROP, VT_UNKNOWN), S_OK);
    EXPECT_EQ(out.get()->punkVal, static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.references(), 1);
  }
  EXPECT_EQ(object.references(), 0);

  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  Variant out;
  // The object does have a value, but a VT_UNKNOWN source is not asked for it; only a VT_DISPATCH
  // source is.
  EXPECT_EQ(VariantChangeType(out.get(), &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(out.get(), &unknown, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.get()->pdispVal, static_cast<IDispatch*>(&object));
  // Called for its side effect: it releases the interface out holds. Without it the failed
  // conversion below would leave that reference in place and the final count would be 1.
  out.put();
  // From here the object denies IDispatch, and its E_NOINTERFACE is passed on instead of becoming
  // a type mismatch.
  object.set_dispatch(false);
  EXPECT_EQ(VariantChangeType(out.get(), &unknown, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(object.references(), 0);
}

}  // namespace
}  // namespace qlx::com
