/*
 * These tests fix the text form of GUIDs and the numeric layout of HRESULTs. One sample GUID is
 * written out, read back and compared, and malformed texts must be refused while the caller's
 * output keeps its old value. The HRESULT test works on constants alone and shares nothing with
 * the GUID tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace qlx::com {
namespace {

// No two bytes of the sample are equal, so a swapped byte or a misplaced field changes the text.
constexpr GUID kSample = {
    0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

TEST(Guid, WritesTheRegistryForm) {
  EXPECT_EQ(guid_to_string(kSample), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  char16_t text[39];
  // The form takes 38 characters: 32 digits, 4 hyphens and 2 braces. With the terminating null
  // that makes 39, which is also the count returned; room for 38 gives 0.
  ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
  EXPECT_EQ(guid_to_string(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
}

TEST(Guid, ReadsTheRegistryFormInEitherCase) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kSample));
  // Passing true admits the form without braces; by default the same text is refused.
  EXPECT_EQ(parse_guid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true), kSample);
  EXPECT_FALSE(parse_guid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9").has_value());
}

TEST(Guid, RefusesMalformedText) {
  const char16_t* bad[] = {
      u"",
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",    // short
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x",  // trailing
      u"{0A1B2C3D-4E5F-6071-8293_A4B5C6D7E8F9}",   // separator
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",   // digit
      u"(0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9)",   // braces
  };
  for (const char16_t* text : bad) {
    // Both outputs start as the sample, so a parser that wrote fields before finding the error
    // would show in the check on clsid. The two functions share the bad input but answer with
    // different codes.
    CLSID clsid = kSample;
    IID iid = kSample;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(clsid, kSample));  // untouched
  }
  EXPECT_EQ(CLSIDFromString(nullptr, nullptr), E_INVALIDARG);
}

TEST(Hresult, Win32ErrorsBecomeWin32Facility) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(87), E_INVALIDARG);
  // This value already has the failure bit set, so it passes through unchanged, whereas a plain
  // code such as 5 becomes 0x80070005.
  EXPECT_EQ(HRESULT_FROM_WIN32(0x80004005u), E_FAIL);
  EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87u);
  EXPECT_EQ(HRESULT_FACILITY(DISP_E_OVERFLOW), FACILITY_DISPATCH);
  EXPECT_TRUE(FAILED(DISP_E_BADINDEX));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
}  // namespace qlx::com
