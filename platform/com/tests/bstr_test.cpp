#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace qlx::com {
namespace {

// Five bytes: 'A', 0, 0, 0, 'B' - embedded zeros and an odd length.
constexpr char kOddBytes[] = {'A', 0, 0, 0, 'B'};

TEST(Bstr, KeepsEmbeddedZerosAndOddByteLength) {
  Bstr b = Bstr::from_bytes(kOddBytes, sizeof(kOddBytes));
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(b.byte_length(), 5u);
  EXPECT_EQ(b.length(), 2u);
  EXPECT_EQ(std::memcmp(b.get(), kOddBytes, 5), 0);
  // Terminated by a zero character after the last byte, also at an odd length.
  const auto* bytes = reinterpret_cast<const unsigned char*>(b.get());
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(bytes[6], 0);
  EXPECT_EQ(b.get()[3], 0);
}

TEST(Bstr, CopiesAndComparesExactly) {
  const Bstr original = Bstr::from_bytes(kOddBytes, sizeof(kOddBytes));
  const Bstr copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_NE(copy.get(), original.get());
  EXPECT_EQ(copy.byte_length(), 5u);
  EXPECT_TRUE(copy == original);

  // Through a VARIANT copy and through a SAFEARRAY element.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = original.get();
  VARIANT v_copy;
  VariantInit(&v_copy);
  ASSERT_EQ(VariantCopy(&v_copy, &v), S_OK);
  EXPECT_TRUE(bstr_equal(v_copy.bstrVal, original.get()));
  EXPECT_EQ(SysStringByteLen(v_copy.bstrVal), 5u);
  VariantClear(&v_copy);

  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
  const int32_t index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, original.get()), S_OK);
  BSTR element = nullptr;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &element), S_OK);
  EXPECT_TRUE(bstr_equal(element, original.get()));
  EXPECT_EQ(SysStringByteLen(element), 5u);
  SysFreeString(element);
  SafeArrayDestroy(array);

  // One byte less, or one byte different, is not equal.
  EXPECT_FALSE(Bstr::from_bytes(kOddBytes, 4) == original);
  const char other[] = {'A', 0, 0, 0, 'C'};
  EXPECT_FALSE(Bstr::from_bytes(other, 5) == original);
}

TEST(Bstr, NullIsTheEmptyText) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  Bstr empty(std::string_view(""));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_TRUE(bstr_equal(nullptr, empty.get()));
  EXPECT_EQ(to_utf8(nullptr), "");
}

TEST(Bstr, AllocatesFromTextLengthAndNothing) {
  BSTR b = SysAllocString(u"hello");
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  EXPECT_EQ(std::u16string(b), u"hello");
  SysFreeString(b);

  b = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(bstr_view(b), std::u16string_view(u"a\0b", 3));
  SysFreeString(b);

  b = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(bstr_view(b), std::u16string_view(u"\0\0\0\0", 4));
  SysFreeString(b);

  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFF), nullptr);  // beyond the limit
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFF), nullptr);
}

TEST(Bstr, Reallocates) {
  BSTR b = SysAllocString(u"first");
  ASSERT_EQ(SysReAllocString(&b, u"second text"), 1);
  EXPECT_EQ(bstr_view(b), u"second text");
  // From a part of itself.
  ASSERT_EQ(SysReAllocString(&b, b + 7), 1);
  EXPECT_EQ(bstr_view(b), u"text");
  ASSERT_EQ(SysReAllocStringLen(&b, b + 1, 2), 1);
  EXPECT_EQ(bstr_view(b), u"ex");
  // Null text keeps the old characters and zero-fills the rest.
  ASSERT_EQ(SysReAllocStringLen(&b, nullptr, 4), 1);
  EXPECT_EQ(bstr_view(b), std::u16string_view(u"ex\0\0", 4));
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
  SysFreeString(b);
}

TEST(Bstr, ConvertsUtf8BothWays) {
  const std::string text =
      "Temp \xC2\xB0"
      "C \xE2\x82\xAC \xF0\x9F\x98\x80";  // °, €, emoji
  Bstr b(text);
  EXPECT_EQ(b.length(), 12u);  // the emoji takes a surrogate pair
  EXPECT_EQ(b.utf8(), text);
  EXPECT_EQ(Bstr(std::string_view("a\0b", 3)).length(), 3u);
}

TEST(Bstr, ReplacesInvalidSequences) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},                          // truncated in the middle
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
  }
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
}

TEST(Bstr, PrefixNeverSplitsASurrogatePair) {
  const std::u16string pair = u"\U0001F600";
  const std::u16string lone_high(1, char16_t{0xD800});
  struct Case {
    std::u16string text;
    size_t max_units;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"abc", 5, u"abc"},
      {u"abc", 3, u"abc"},
      {u"abc", 2, u"ab"},
      {u"abc", 0, u""},
      {u"a" + pair, 2, u"a"},                          // the cut would fall inside the pair
      {u"a" + pair, 3, u"a" + pair},                   // the whole pair fits
      {pair + u"b", 1, u""},                           // nothing but half a pair would fit
      {u"a" + lone_high + u"b", 2, u"a" + lone_high},  // a lone surrogate is a unit of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_prefix(c.text, c.max_units), c.expected) << c.max_units;
  }
}

TEST(Bstr, HolderOwnsItsString) {
  Bstr a("one");
  Bstr b = std::move(a);
  EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(b.utf8(), "one");
  BSTR raw = b.detach();
  EXPECT_EQ(b.get(), nullptr);
  Bstr c = Bstr::attach(raw);
  *c.put() = SysAllocString(u"two");
  EXPECT_EQ(c.utf8(), "two");
}

}  // namespace
}  // namespace qlx::com
