/*
 * Checks how a shortened control word is matched against a blank-separated list. A match replaces
 * the caller's word with the full entry and stores its one-based position; a miss leaves the index
 * alone and the word in upper case without its leading blanks.
 */
#include "server/engine/control_word.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kControlWords = " !Switch !Poll !Mode !Send";

struct WordCase {
  const char* word;
  bool match;
  const char* result;
  int index;  // 0: left unchanged
};

class ControlWordTable : public ::testing::TestWithParam<WordCase> {};

TEST_P(ControlWordTable, MatchesTheFirstEntryItBegins) {
  const WordCase& c = GetParam();
  std::string word = c.word;
  int index = 0;
  EXPECT_EQ(MatchControlWord(word, kControlWords, 2, &index), c.match) << c.word;
  EXPECT_EQ(word, c.result);
  EXPECT_EQ(index, c.index);
}

// The minimum length is 2, so "!" misses. "!S" begins both "!Switch" and "!Send" and takes the
// earlier one, while "!Se" reaches entry 4.
INSTANTIATE_TEST_SUITE_P(
    Words, ControlWordTable,
    ::testing::Values(WordCase{"!S", true, "!Switch", 1}, WordCase{"!Se", true, "!Send", 4},
                      WordCase{"!pol", true, "!Poll", 2}, WordCase{"  !mode", true, "!Mode", 3},
                      WordCase{"!SWITCH", true, "!Switch", 1}, WordCase{"!send", true, "!Send", 4},
                      WordCase{"!", false, "!", 0}, WordCase{" !", false, "!", 0},
                      WordCase{"!x", false, "!X", 0}, WordCase{"!Switches", false, "!SWITCHES", 0},
                      WordCase{"Poll", false, "POLL", 0}, WordCase{"!S P", false, "!S P", 0},
                      WordCase{"", false, "", 0}));

TEST(MatchControlWord, IndexIsOptional) {
  std::string word = "!m";
  EXPECT_TRUE(MatchControlWord(word, kControlWords, 2, nullptr));
  EXPECT_EQ(word, "!Mode");
}

// With a minimum of 1, "!" begins all four entries and the first wins.
TEST(MatchControlWord, MinimumLengthOfOneAcceptsOneCharacter) {
  std::string word = "!";
  int index = 0;
  EXPECT_TRUE(MatchControlWord(word, kControlWords, 1, &index));
  EXPECT_EQ(word, "!Switch");
  EXPECT_EQ(index, 1);
}

}  // namespace
