// The table functions: names and descriptions, lookup by name, the in-out length rule and the
// enumeration cursor.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "sigcond/sig_cond.h"

namespace {

using qlx::sigcond::kSigCondBufferTooSmall;
using qlx::sigcond::kSigCondCount;
using qlx::sigcond::kSigCondNameNotFound;
using qlx::sigcond::kSigCondNoSuchEntry;
using qlx::sigcond::kSigCondOk;

// One expected row of the table; its position in kEntries stands for the type number.
struct Entry {
  const char* name;
  const char* description;
};

// Position is meaning here: DisplaySigCond(19) has to give the last row, and ParseSigCond("Lin")
// has to give 5. Moving a row therefore changes what the lookup and enumeration tests expect.
constexpr std::array<Entry, kSigCondCount> kEntries{{
    {"None", "No Signal Conditioning"},
    {"12BN", "12 Bit Binary with No Alarming"},
    {"12AL", "12 Bit Binary with Alarming"},
    {"15BN", "15 Bit Binary with No Alarming"},
    {"15AL", "15 Bit Binary with Alarming"},
    {"Lin", "Linear Signal Conditioning"},
    {"3BCD", "3 Digit Binary Coded Decimal"},
    {"4BCD", "4 Digit Binary Coded Decimal"},
    {"13BN", "13 Bit Binary with No Alarming"},
    {"13AL", "13 Bit Binary with Alarming"},
    {"8BN", "8 Bit Binary with No Alarming"},
    {"8AL", "8 Bit Binary with Alarming"},
    {"MUL1", "Multiply by 10"},
    {"MUL2", "Multiply by 100"},
    {"MUL3", "Multiply by 1000"},
    {"MUL4", "Multiply by 10000"},
    {"DIV1", "Divide by 10"},
    {"DIV2", "Divide by 100"},
    {"DIV3", "Divide by 1000"},
    {"DIV4", "Divide by 10000"},
}};

// Caller buffers, filled with a marker so that an untouched buffer shows.
struct Buffers {
  char name[32];
  char desc[256];
  // The lengths go in as capacities and come back as text lengths, so a Buffers offers its full
  // room to one successful call only. After "None" name_len is 4, which no longer holds "None" and
  // its terminator. Most tests take a fresh one per call for this reason.
  uint32_t name_len = sizeof(name);
  uint32_t desc_len = sizeof(desc);

  Buffers() {
    std::memset(name, '#', sizeof(name));
    std::memset(desc, '#', sizeof(desc));
  }
  // Looks at every byte of both arrays, so even a lone terminator written by a refused call shows.
  // The lengths are not part of the answer.
  bool untouched() const {
    for (char c : name) {
      if (c != '#') return false;
    }
    for (char c : desc) {
      if (c != '#') return false;
    }
    return true;
  }
};

// The returned lengths leave out the terminator: "None" comes back as 4. Because the buffers start
// full of '#', the string comparisons also prove that a terminator was written.
void expect_entry(const Buffers& got, const Entry& want) {
  EXPECT_STREQ(got.name, want.name);
  EXPECT_STREQ(got.desc, want.description);
  EXPECT_EQ(got.name_len, std::strlen(want.name));
  EXPECT_EQ(got.desc_len, std::strlen(want.description));
}

TEST(SigCondTable, EnumerationGivesEveryEntryThenNoSuchEntry) {
  Buffers first;
  ASSERT_EQ(GetFirstSigCond(first.name, &first.name_len, first.desc, &first.desc_len), kSigCondOk);
  expect_entry(first, kEntries[0]);
  // Starts at 1 because GetFirstSigCond has already given entry 0 and left the cursor there.
  for (uint32_t index = 1; index < kSigCondCount; ++index) {
    Buffers next;
    ASSERT_EQ(GetNextSigCond(next.name, &next.name_len, next.desc, &next.desc_len), kSigCondOk);
    expect_entry(next, kEntries[index]);
  }
  // Asked repeatedly, since a cursor that wrapped round or kept moving after the end could still
  // answer correctly the first time.
  for (int call = 0; call < 3; ++call) {
    Buffers after;
    EXPECT_EQ(GetNextSigCond(after.name, &after.name_len, after.desc, &after.desc_len),
              kSigCondNoSuchEntry);
    EXPECT_TRUE(after.untouched());
  }
}

TEST(SigCondTable, GetFirstStartsOverAfterTheEnd) {
  Buffers b;
  GetFirstSigCond(b.name, &b.name_len, b.desc, &b.desc_len);
  // With 20 entries this makes 25 calls: 19 give the remaining entries and 6 run into the end, so
  // the restart below begins from an exhausted cursor.
  for (uint32_t call = 0; call < kSigCondCount + 5; ++call) {
    Buffers next;
    GetNextSigCond(next.name, &next.name_len, next.desc, &next.desc_len);
  }
  Buffers again;
  ASSERT_EQ(GetFirstSigCond(again.name, &again.name_len, again.desc, &again.desc_len), kSigCondOk);
  expect_entry(again, kEntries[0]);
  Buffers next;
  ASSERT_EQ(GetNextSigCond(next.name, &next.name_len, next.desc, &next.desc_len), kSigCondOk);
  expect_entry(next, kEntries[1]);
}

// The cursor moves before the copy is known to fit. A caller that gets kSigCondBufferTooSmall and
// simply repeats the call receives the following entry, here "12AL" instead of "12BN".
TEST(SigCondTable, EntryRefusedForSmallBufferIsSkipped) {
  Buffers b;
  ASSERT_EQ(GetFirstSigCond(b.name, &b.name_len, b.desc, &b.desc_len), kSigCondOk);
  Buffers small;
  small.name_len = 4;  // "12BN" needs 5 bytes with its terminator
  EXPECT_EQ(GetNextSigCond(small.name, &small.name_len, small.desc, &small.desc_len),
            kSigCondBufferTooSmall);
  EXPECT_TRUE(small.untouched());
  Buffers next;
  ASSERT_EQ(GetNextSigCond(next.name, &next.name_len, next.desc, &next.desc_len), kSigCondOk);
  expect_entry(next, kEntries[2]);
}

// Even a refused GetFirstSigCond puts the cursor on entry 0, so the next advance gives entry 1.
TEST(SigCondTable, GetFirstRefusedStillRestartsTheCursor) {
  Buffers b;
  GetFirstSigCond(b.name, &b.name_len, b.desc, &b.desc_len);
  // Takes the cursor off the start, without which the restart could not be told from no change. It
  // moves although name_len is now 4, too short for "12BN"; had the restart below not happened,
  // the last call would give entry 2.
  GetNextSigCond(b.name, &b.name_len, b.desc, &b.desc_len);
  Buffers small;
  small.desc_len = 0;
  EXPECT_EQ(GetFirstSigCond(small.name, &small.name_len, small.desc, &small.desc_len),
            kSigCondBufferTooSmall);
  Buffers next;
  ASSERT_EQ(GetNextSigCond(next.name, &next.name_len, next.desc, &next.desc_len), kSigCondOk);
  expect_entry(next, kEntries[1]);
}

// A buffer must hold the text and its terminator; otherwise nothing at all is copied and the
// lengths stay as they were.
TEST(SigCondTable, LengthsAreInOut) {
  struct Case {
    uint32_t name_len;
    uint32_t desc_len;
    uint32_t code;
  };
  const uint32_t name_needs = 5;   // "DIV4" and its terminator
  const uint32_t desc_needs = 16;  // "Divide by 10000" and its terminator
  // Each length is tried at its exact need and one byte below it. In the third case the name alone
  // would fit, so an untouched name shows that both lengths are checked before either text is
  // copied.
  for (const Case c : {Case{name_needs, desc_needs, kSigCondOk},
                       Case{name_needs - 1, desc_needs, kSigCondBufferTooSmall},
                       Case{name_needs, desc_needs - 1, kSigCondBufferTooSmall},
                       Case{0, 0, kSigCondBufferTooSmall}}) {
    SCOPED_TRACE(testing::Message() << c.name_len << ", " << c.desc_len);
    Buffers b;
    b.name_len = c.name_len;
    b.desc_len = c.desc_len;
    ASSERT_EQ(DisplaySigCond(19, b.name, &b.name_len, b.desc, &b.desc_len), c.code);
    if (c.code == kSigCondOk) {
      expect_entry(b, kEntries[19]);
      EXPECT_EQ(b.name[4], '\0');
      // The byte after the terminator keeps its marker: the copy writes five bytes and does not
      // pad the rest.
      EXPECT_EQ(b.name[5], '#');
    } else {
      EXPECT_TRUE(b.untouched());
      EXPECT_EQ(b.name_len, c.name_len);
      EXPECT_EQ(b.desc_len, c.desc_len);
    }
  }
}

// Type 0 exists and the other arguments are good, so each refusal comes from the one null pointer.
// A missing pointer gets the same code as a short buffer.
TEST(SigCondTable, MissingBuffersCopyNothing) {
  Buffers b;
  EXPECT_EQ(DisplaySigCond(0, nullptr, &b.name_len, b.desc, &b.desc_len), kSigCondBufferTooSmall);
  EXPECT_EQ(DisplaySigCond(0, b.name, nullptr, b.desc, &b.desc_len), kSigCondBufferTooSmall);
  EXPECT_EQ(DisplaySigCond(0, b.name, &b.name_len, nullptr, &b.desc_len), kSigCondBufferTooSmall);
  EXPECT_EQ(DisplaySigCond(0, b.name, &b.name_len, b.desc, nullptr), kSigCondBufferTooSmall);
  EXPECT_TRUE(b.untouched());
}

TEST(SigCondTable, DisplayGivesEveryEntryAndRefusesTypesBeyond) {
  for (uint32_t type = 0; type < kSigCondCount; ++type) {
    Buffers b;
    ASSERT_EQ(DisplaySigCond(type, b.name, &b.name_len, b.desc, &b.desc_len), kSigCondOk);
    expect_entry(b, kEntries[type]);
  }
  // 20 is the first number past the table; 0xFFFFFFFF would read as -1 and slip through a signed
  // comparison.
  for (uint32_t type : {20u, 0xFFFFFFFFu}) {
    Buffers b;
    EXPECT_EQ(DisplaySigCond(type, b.name, &b.name_len, b.desc, &b.desc_len), kSigCondNoSuchEntry);
    EXPECT_TRUE(b.untouched());
  }
}

// Only case is ignored; the whole text has to match. "Li" and "Linear" rule out prefix matches in
// both directions, and "Lin " shows that blanks are not trimmed. Empty text counts as type 0, the
// same as "None".
TEST(SigCondTable, ParseMatchesNamesRegardlessOfCase) {
  struct Case {
    const char* text;
    uint32_t code;
    uint32_t type;  // expected, or the value left in place
  };
  // Lies outside the table, so a result left in place cannot be mistaken for a found type.
  constexpr uint32_t kBefore = 77;
  for (const Case c :
       {Case{"lin", kSigCondOk, 5}, Case{"LIN", kSigCondOk, 5}, Case{"", kSigCondOk, 0},
        Case{"None", kSigCondOk, 0}, Case{"nOnE", kSigCondOk, 0}, Case{"div4", kSigCondOk, 19},
        Case{"8al", kSigCondOk, 11}, Case{"Linear", kSigCondNameNotFound, kBefore},
        Case{"Lin ", kSigCondNameNotFound, kBefore}, Case{"Li", kSigCondNameNotFound, kBefore},
        Case{"DIV5", kSigCondNameNotFound, kBefore}}) {
    SCOPED_TRACE(c.text);
    uint32_t type = kBefore;
    EXPECT_EQ(ParseSigCond(c.text, &type), c.code);
    EXPECT_EQ(type, c.type);
  }
}

// Also shows that the names are distinct: if two rows shared a name, one of them would come back
// with the other's index.
TEST(SigCondTable, ParseFindsEveryName) {
  for (uint32_t index = 0; index < kSigCondCount; ++index) {
    uint32_t type = 99;
    ASSERT_EQ(ParseSigCond(kEntries[index].name, &type), kSigCondOk);
    EXPECT_EQ(type, index);
  }
}

// A null result pointer gives "not found" even for a name that exists, so that code does not prove
// the name is unknown.
TEST(SigCondTable, ParseWithoutTextOrResultFindsNothing) {
  uint32_t type = 7;
  EXPECT_EQ(ParseSigCond(nullptr, &type), kSigCondNameNotFound);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(ParseSigCond("Lin", nullptr), kSigCondNameNotFound);
}

}  // namespace
