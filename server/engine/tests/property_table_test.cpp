/*
 * Covers three lookup helpers of the engine: finding a property name in a sorted table, finding
 * and summing message counters, and handing out object handles that a table resolves to typed
 * pointers. The parts share no state, so each test builds what it needs.
 */
#include "server/engine/property_table.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "server/engine/message_counters.h"
#include "server/engine/object_handles.h"

namespace qlx::server {
namespace {

// Find answers the index in this array. The order ignores letter case: "beta" stands between
// "Alpha" and "Delta", although a plain byte comparison would put it after "Zed".
constexpr std::array<std::string_view, 5> kNames = {"Alpha", "beta", "Delta", "delta1", "Zed"};
static_assert(NamesSortedNoCase(kNames));
static_assert(!NamesSortedNoCase(std::array<std::string_view, 2>{"b", "A"}));

TEST(PropertyTable, FindsNamesWithoutLetterCase) {
  const PropertyTable table(kNames);
  EXPECT_EQ(table.Find("alpha"), 0u);
  EXPECT_EQ(table.Find("BETA"), 1u);
  EXPECT_EQ(table.Find("Delta"), 2u);
  EXPECT_EQ(table.Find("DELTA1"), 3u);
  EXPECT_EQ(table.Find("zed"), 4u);
  EXPECT_FALSE(table.Find("Gamma").has_value());
  EXPECT_FALSE(table.Find("").has_value());
  // Blanks count as part of the name; nothing is trimmed before the comparison.
  EXPECT_FALSE(table.Find("Zed ").has_value());
}

TEST(MessageCounters, PropertyNamesAndSums) {
  EXPECT_EQ(MessageCounterOfProperty("msgtimeoutcount"), MessageCounter::kTimeout);
  EXPECT_EQ(MessageCounterOfProperty("PollOverrunCount"), MessageCounter::kPollOverrun);
  EXPECT_FALSE(MessageCounterOfProperty("ConnectCount").has_value());
  BlockMessageCounters a;
  a.Increment(MessageCounter::kRetry);
  a.Increment(MessageCounter::kRetry);
  MessageCounterTotals totals;
  totals += a.Snapshot();
  totals += a.Snapshot();
  // The block counted two retries and its snapshot is added twice, so the total is 2 + 2 = 4.
  EXPECT_EQ(totals[MessageCounter::kRetry], 4u);
  a.Reset(MessageCounter::kRetry);
  EXPECT_EQ(a.Get(MessageCounter::kRetry), 0u);
}

TEST(ObjectHandles, NeverZeroAndNeverRepeated) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t handle = NewObjectHandle();
    EXPECT_NE(handle, kDriverHandle);
    // The insert reports false for a value already in the set, which is how a repeated handle
    // would show.
    EXPECT_TRUE(seen.insert(handle).second);
  }
}

TEST(ObjectHandles, TableAnswersKindUntilRemoved) {
  ObjectHandleTable table;
  const uint32_t handle = NewObjectHandle();
  // The table's address serves as a recognizable non-null pointer. The test only compares it and
  // reads no block through it.
  auto* fake = reinterpret_cast<CDataBlock*>(&table);
  table.Add(handle, fake);
  EXPECT_EQ(table.KindOf(handle), ObjectKind::kDataBlock);
  EXPECT_EQ(table.FindDataBlock(handle), fake);
  EXPECT_EQ(table.FindDevice(handle), nullptr);
  bool visited = false;
  EXPECT_TRUE(table.VisitDataBlock(handle, [&](CDataBlock* block) { visited = block == fake; }));
  EXPECT_TRUE(visited);
  table.Remove(handle);
  EXPECT_EQ(table.KindOf(handle), ObjectKind::kNone);
  // The answer tells whether a block was found for the handle, so after the removal it is false.
  EXPECT_FALSE(table.VisitDataBlock(handle, [](CDataBlock*) {}));
}

}  // namespace
}  // namespace qlx::server
