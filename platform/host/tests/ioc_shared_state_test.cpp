// The poll stub's shared record: its name and its words in the mapping.
#include "platform/host/ioc_shared_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qlx::host {
namespace {

// Folders before the last slash are dropped and the rest is cut to three characters, digits
// included: x/y.z/m1n2 gives M1N. A shorter name is used whole, as ab gives AB.
TEST(IocRecordName, FirstThreeLettersOfTheStubsFileUpperCased) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {{"QLXPollStub", "QLX_TO_IOC"},
               {"/opt/kelvrad/qlx/bin/qlxPollStub", "QLX_TO_IOC"},
               {"ab", "AB_TO_IOC"},
               {"x/y.z/m1n2", "M1N_TO_IOC"}};
  for (const auto& c : cases) EXPECT_EQ(ioc_record_name(c.file), c.name) << c.file;
}

TEST(IocRecord, WordsAreLittleEndianAtOffsetsZeroTwoFour) {
  // A plain byte array promises no alignment for the 16-bit words that the record accesses in it.
  alignas(8) uint8_t bytes[6] = {};
  IocRecord record(bytes);
  record.set_marker(kIocMarker);
  record.set_command(0x0102);
  record.set_state(kIocStateEnded);
  // Low byte first: the command 0x0102 lies at offset 2 as 02 01, between the marker 5 and the
  // state 3.
  const uint8_t expected[6] = {5, 0, 0x02, 0x01, 3, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
  EXPECT_EQ(record.command(), 0x0102);
}

TEST(IocRecord, TheStubReplacesOnlyTheCommandItSaw) {
  alignas(8) uint8_t bytes[6] = {};
  IocRecord record(bytes);
  record.set_command(kIocCommandStart);
  EXPECT_TRUE(record.replace_command(kIocCommandStart, kIocCommandStop));
  EXPECT_EQ(record.command(), kIocCommandStop);
  record.set_command(kIocCommandEnd);  // the host, after the stub looked
  // The word now holds the end command, not the stop that the stub expects, so the exchange is
  // refused and the end command stays.
  EXPECT_FALSE(record.replace_command(kIocCommandStop, kIocCommandStart));
  EXPECT_EQ(record.command(), kIocCommandEnd);
}

}  // namespace
}  // namespace qlx::host
