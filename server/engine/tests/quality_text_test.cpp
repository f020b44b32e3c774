/*
 * Checks the text that QualityToText builds from a quality word: the main quality, then a
 * substatus and a limit where there is one to name. The table gives the expected answer and text
 * for chosen words, and the other tests cover a null pointer and the size of the buffer.
 */
#include "server/engine/quality_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct QualityCase {
  uint16_t quality;
  int answer;
  const char* text;  // null: nothing written
};

class QualityTextTable : public ::testing::TestWithParam<QualityCase> {};

TEST_P(QualityTextTable, WritesTheQualityText) {
  const QualityCase& c = GetParam();
  // The known content shows whether a call that answers 0 left the buffer alone.
  char text[kQualityTextSize] = "untouched";
  EXPECT_EQ(QualityToText(&c.quality, text), c.answer);
  EXPECT_STREQ(text, c.text != nullptr ? c.text : "untouched");
}

// In 0x56 the top two bits give Uncertain, the middle four the exceeded units and the low two the
// high limit. The high byte is ignored, so 0xFF1B reads like 0x1B. A substatus without a text is
// left out, as in 0xC4 and 0x20, while top bits of 10, as in 0x80, answer 0 and write nothing.
INSTANTIATE_TEST_SUITE_P(
    Qualities, QualityTextTable,
    ::testing::Values(QualityCase{0xC0, 1, "Good"}, QualityCase{0xD8, 1, "Good, Local override"},
                      QualityCase{0xC4, 1, "Good"}, QualityCase{0x18, 1, "Bad, Comm failure"},
                      QualityCase{0x00, 1, "Bad"}, QualityCase{0x04, 1, "Bad, Config error"},
                      QualityCase{0x08, 1, "Bad, Input not connected"},
                      QualityCase{0x0C, 1, "Bad, Device failure"},
                      QualityCase{0x10, 1, "Bad, Sensor failure"},
                      QualityCase{0x14, 1, "Bad, Data latched"},
                      QualityCase{0x1C, 1, "Bad, Out of service"}, QualityCase{0x20, 1, "Bad"},
                      QualityCase{0x56, 1, "Uncertain, EGU units exceeded, Pegged to high limit"},
                      QualityCase{0x44, 1, "Uncertain, Last usable value"},
                      QualityCase{0x50, 1, "Uncertain, Sensor not accurate"},
                      QualityCase{0x58, 1, "Uncertain, Sub-normal"},
                      QualityCase{0x48, 1, "Uncertain"},
                      QualityCase{0xC1, 1, "Good, Pegged to low limit"},
                      QualityCase{0x03, 1, "Bad, Limit cannot move"},
                      QualityCase{0xFF1B, 1, "Bad, Comm failure, Limit cannot move"},
                      QualityCase{0x80, 0, nullptr}, QualityCase{0x9B, 0, nullptr}));

// A null quality also answers 0 but does write a text, unlike a quality word that has none.
TEST(QualityToText, NullQualityWritesUnknown) {
  char text[kQualityTextSize] = {};
  EXPECT_EQ(QualityToText(nullptr, text), 0);
  EXPECT_STREQ(text, "Unknown");
}

TEST(QualityToText, LongestTextFillsTheBufferExactly) {
  size_t longest = 0;
  for (uint32_t q = 0; q <= 0xFF; ++q) {
    char text[kQualityTextSize + 8];
    // The filler covers the spare bytes behind the buffer, so a write just past kQualityTextSize
    // changes the byte checked below.
    std::memset(text, 0x7F, sizeof text);
    const uint16_t quality = static_cast<uint16_t>(q);
    if (QualityToText(&quality, text) == 1) {
      longest = std::max(longest, std::strlen(text));
      EXPECT_EQ(text[kQualityTextSize], 0x7F);  // nothing written past the buffer
    }
  }
  // The longest text and its terminator fill the buffer exactly, so a longer text needs a larger
  // kQualityTextSize.
  EXPECT_EQ(longest, kQualityTextSize - 1);
  // This word gives the longest text, 52 characters, one more than the text of 0x56 in the table.
  const uint16_t q = 0x52;
  char text[kQualityTextSize];
  QualityToText(&q, text);
  EXPECT_STREQ(text, "Uncertain, Sensor not accurate, Pegged to high limit");
}

}  // namespace
