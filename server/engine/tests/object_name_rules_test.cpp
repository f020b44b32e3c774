/*
 * Checks the rules for object names: how a given text is accepted, cut or refused, how two names
 * compare, and how a free name is made from a base and a running number. GenerateObjectName offers
 * candidates to a callback whose result code steers it: success ends the search, a name in use
 * leads to the next number, a bad name to the second base. The caller owns the counter, which
 * carries the next number from one call to the next.
 */
#include "server/engine/object_name_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/interfaces/server_hresults.h"

namespace qlx::server {
namespace {

struct NameCase {
  const char* text;
  int32_t code;
  const char* stored;
};

TEST(ObjectNameRules, TableOfNames) {
  // Leading blanks are dropped, while one inside or at the end makes the name bad. The 40-letter
  // name is not refused but cut to 30: 26 capitals and abcd.
  const NameCase cases[] = {
      {"Pump1", QLX_S_ITEM_OK, "Pump1"},
      {"   Pump1", QLX_S_ITEM_OK, "Pump1"},
      {"\tPump_1-A", QLX_S_ITEM_OK, "Pump_1-A"},
      {"", QLX_E_BAD_VALUE, ""},
      {"    ", QLX_E_BAD_VALUE, ""},
      {"Line 1", QLX_E_BAD_VALUE, ""},
      {"a:b", QLX_E_BAD_VALUE, ""},
      {"a;b", QLX_E_BAD_VALUE, ""},
      {"a,b", QLX_E_BAD_VALUE, ""},
      {"a.b", QLX_E_BAD_VALUE, ""},
      {"a/b", QLX_E_BAD_VALUE, ""},
      {"a\\b", QLX_E_BAD_VALUE, ""},
      {"a\nb", QLX_E_BAD_VALUE, ""},
      {"Pump1 ", QLX_E_BAD_VALUE, ""},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", QLX_S_ITEM_OK, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd"},
      // 31 two-byte characters: cut after the 30th, never inside one.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9",
       QLX_S_ITEM_OK,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const NameCase& c : cases) {
    // Fresh for each row, so a refused name is compared with an empty string and not with the row
    // before.
    std::string name = "";
    EXPECT_EQ(NormalizeObjectName(c.text, &name), c.code) << c.text;
    EXPECT_EQ(name, c.stored) << c.text;
  }
}

TEST(ObjectNameRules, ComparesWithoutLetterCase) {
  EXPECT_TRUE(ObjectNamesEqual("Alpha", "ALPHA"));
  EXPECT_FALSE(ObjectNamesEqual("Alpha", "Alpha1"));
  EXPECT_FALSE(ObjectNamesEqual("Alpha", "Alphb"));
}

// The base gives way, not the number, to stay within 30 characters: 123 leaves 27 of the base, and
// the sign of -5 takes a place too, leaving 28.
TEST(ObjectNameGeneration, ShortensTheBaseToFitTheNumber) {
  EXPECT_EQ(GeneratedObjectName("Channel", 0), "Channel0");
  const std::string base(30, 'B');
  EXPECT_EQ(GeneratedObjectName(base, 7), std::string(29, 'B') + "7");
  EXPECT_EQ(GeneratedObjectName(base, 123), std::string(27, 'B') + "123");
  EXPECT_EQ(GeneratedObjectName(base, -5), std::string(28, 'B') + "-5");
}

// Channel0 is taken, so 1 is tried and kept; the counter ends at 2, one past the number used.
TEST(ObjectNameGeneration, TakesTheNextNumberPastNamesInUse) {
  std::set<std::string> in_use = {"Channel0"};
  int32_t counter = 0;
  std::string stored;
  const int32_t code =
      GenerateObjectName("Channel", "Channel", &counter, 100, [&](const std::string& candidate) {
        if (in_use.count(candidate)) return QLX_E_NAME_IN_USE;
        stored = candidate;
        return QLX_S_ITEM_OK;
      });
  EXPECT_EQ(code, QLX_S_ITEM_OK);
  EXPECT_EQ(stored, "Channel1");
  EXPECT_EQ(counter, 2);
}

// "Bad Base4" fails on its blank, so DataBlock is tried with the same 4 before the counter moves
// to 5.
TEST(ObjectNameGeneration, FallsBackToTheKindsBaseWithTheSameNumber) {
  int32_t counter = 4;
  std::string stored;
  const int32_t code =
      GenerateObjectName("Bad Base", "DataBlock", &counter, 100, [&](const std::string& candidate) {
        std::string name;
        const int32_t result = NormalizeObjectName(candidate, &name);
        if (result == QLX_S_ITEM_OK) stored = name;
        return result;
      });
  EXPECT_EQ(code, QLX_S_ITEM_OK);
  EXPECT_EQ(stored, "DataBlock4");
  EXPECT_EQ(counter, 5);
}

TEST(ObjectNameGeneration, ThirtyCharacterBaseTerminatesWithDistinctNames) {
  // If the number were cut off instead of the base, each candidate would be the same 30 letters.
  // As it is, the names run from 29 X's and 0 to 27 X's and 199.
  const std::string base(30, 'X');
  std::set<std::string> taken;
  int32_t counter = 0;
  for (int i = 0; i < 200; ++i) {
    const std::size_t attempts = NameGenerationAttempts(taken.size());
    const int32_t code =
        GenerateObjectName(base, "Channel", &counter, attempts, [&](const std::string& candidate) {
          std::string name;
          const int32_t result = NormalizeObjectName(candidate, &name);
          if (result != QLX_S_ITEM_OK) return result;
          if (taken.count(name)) return QLX_E_NAME_IN_USE;
          taken.insert(name);
          return QLX_S_ITEM_OK;
        });
    ASSERT_EQ(code, QLX_S_ITEM_OK);
  }
  EXPECT_EQ(taken.size(), 200u);
  for (const std::string& name : taken) EXPECT_LE(name.size(), 30u);
}

// Without a bound, a callback that reports each name as in use would keep the search going. Here
// it gives up after 25 calls and returns the callback's code.
TEST(ObjectNameGeneration, EndsAfterTheBoundWhenEveryNameIsTaken) {
  int32_t counter = 0;
  int tries = 0;
  const int32_t code =
      GenerateObjectName("Device", "Device", &counter, 25, [&](const std::string&) {
        ++tries;
        return QLX_E_NAME_IN_USE;
      });
  EXPECT_EQ(code, QLX_E_NAME_IN_USE);
  EXPECT_EQ(tries, 25);
}

// The largest number is still used. Adding 1 to it would overflow a signed integer, so the counter
// goes on from 0.
TEST(ObjectNameGeneration, CounterWrapsToZero) {
  int32_t counter = INT32_MAX;
  std::string stored;
  GenerateObjectName("D", "D", &counter, 5, [&](const std::string& candidate) {
    stored = candidate;
    return QLX_S_ITEM_OK;
  });
  EXPECT_EQ(stored, "D2147483647");
  EXPECT_EQ(counter, 0);
}

}  // namespace
}  // namespace qlx::server
