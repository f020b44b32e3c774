/*
 * Checks fault injection without a socket, in three layers: command words become a Fault, a Fault
 * changes one finished answer frame, and a FaultTable hands out faults port by port. The first two
 * tests are row tables, so a new case is a new row. Expected frames are literal bytes, so the two
 * check bytes at the end are compared with fixed values and not with another run of the same code.
 */
#include "tools/plcsim/plc_faults.h"

#include <gtest/gtest.h>

#include "tools/plcsim/tests/frame_helpers.h"

namespace qlx::plcsim::testing {
namespace {

// The views point at the characters of the rows' string literals, not into the vector, so they
// outlive it.
std::vector<std::string_view> Words(const std::vector<const char*>& words) {
  return std::vector<std::string_view>(words.begin(), words.end());
}

TEST(PlcFaults, ParsesKindArgumentAndCount) {
  struct Row {
    std::vector<const char*> words;
    bool valid;
    FaultKind kind;
    int32_t argument;
    uint32_t count;
  };
  // Only late, length and error take an argument before the count: "late 250 1" is argument 250,
  // count 1, while "noanswer 3" is count 3. A count left out parses as 0. The refused rows pin the
  // limits: error takes 65535 but neither 0 nor 65536, and length may be negative where late may
  // not.
  const Row rows[] = {
      {{"noanswer"}, true, FaultKind::kNoAnswer, 0, 0},
      {{"noanswer", "3"}, true, FaultKind::kNoAnswer, 0, 3},
      {{"late", "250"}, true, FaultKind::kLate, 250, 0},
      {{"late", "250", "1"}, true, FaultKind::kLate, 250, 1},
      {{"close"}, true, FaultKind::kClose, 0, 0},
      {{"short", "2"}, true, FaultKind::kShort, 0, 2},
      {{"crc"}, true, FaultKind::kBadCrc, 0, 0},
      {{"seq"}, true, FaultKind::kWrongSequence, 0, 0},
      {{"length", "-2"}, true, FaultKind::kWrongLength, -2, 0},
      {{"length", "1", "4"}, true, FaultKind::kWrongLength, 1, 4},
      {{"error", "65535", "2"}, true, FaultKind::kControllerError, 65535, 2},
      {{}, false, FaultKind::kNone, 0, 0},
      {{"late"}, false, FaultKind::kNone, 0, 0},
      {{"late", "-1"}, false, FaultKind::kNone, 0, 0},
      {{"error", "0"}, false, FaultKind::kNone, 0, 0},
      {{"error", "65536"}, false, FaultKind::kNone, 0, 0},
      {{"length", "x"}, false, FaultKind::kNone, 0, 0},
      {{"crc", "x"}, false, FaultKind::kNone, 0, 0},
      {{"noanswer", "1", "2"}, false, FaultKind::kNone, 0, 0},
      {{"bogus"}, false, FaultKind::kNone, 0, 0},
  };
  for (const Row& row : rows) {
    const auto fault = ParseFault(Words(row.words));
    const std::string name = row.words.empty() ? "(none)" : row.words[0];
    ASSERT_EQ(fault.has_value(), row.valid) << name;
    // A refused row has no fault to compare; its kind and numbers are fillers.
    if (!fault) continue;
    EXPECT_EQ(fault->kind, row.kind) << name;
    EXPECT_EQ(fault->argument, row.argument) << name;
    EXPECT_EQ(fault->count, row.count) << name;
  }
}

TEST(PlcFaults, ChangesTheAnswerByteExactly) {
  // The length field counts the whole frame, itself included: 0D is 13, made of 4 length bytes, 4
  // that end in the sequence number, 1 status byte, 2 of payload and 2 check bytes.
  const Bytes answer = Hex("00 00 00 0D 00 00 00 01 00 12 34 33 16");
  struct Row {
    FaultKind kind;
    int32_t argument;
    const char* expected;
  };
  // The first three faults leave the bytes alone, as they concern sending and not content. Bad crc
  // inverts the check bytes (33 16 becomes CC E9), and short keeps 8 bytes with no check bytes. A
  // wrong length adds zero bytes or cuts payload, with new check bytes; -5 stops at an empty
  // payload, so 13 becomes 11 and not 8.
  const Row rows[] = {
      {FaultKind::kNone, 0, "00 00 00 0D 00 00 00 01 00 12 34 33 16"},
      {FaultKind::kNoAnswer, 0, "00 00 00 0D 00 00 00 01 00 12 34 33 16"},
      {FaultKind::kLate, 10, "00 00 00 0D 00 00 00 01 00 12 34 33 16"},
      {FaultKind::kShort, 0, "00 00 00 08 00 00 00 01"},
      {FaultKind::kBadCrc, 0, "00 00 00 0D 00 00 00 01 00 12 34 CC E9"},
      {FaultKind::kWrongSequence, 0, "00 00 00 0D 00 00 00 02 00 12 34 A8 CA"},
      {FaultKind::kWrongLength, 1, "00 00 00 0E 00 00 00 01 00 12 34 00 3D 74"},
      {FaultKind::kWrongLength, -1, "00 00 00 0C 00 00 00 01 00 12 57 28"},
      {FaultKind::kWrongLength, -5, "00 00 00 0B 00 00 00 01 00 F0 93"},
      {FaultKind::kControllerError, 7, "00 00 00 0D 00 00 00 01 02 00 07 3E 57"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ApplyFault(Fault{row.kind, row.argument, 0}, answer), Hex(row.expected))
        << FaultKindName(row.kind) << " " << row.argument;
  }
}

TEST(PlcFaults, TableCountsDownAndPrefersThePortsOwnFault) {
  FaultTable table;
  EXPECT_EQ(table.take(5).kind, FaultKind::kNone);
  table.set(5, Fault{FaultKind::kNoAnswer, 0, 2});
  // Asking for port 6 must not use up one of port 5's two.
  EXPECT_EQ(table.take(6).kind, FaultKind::kNone);
  EXPECT_EQ(table.take(5).kind, FaultKind::kNoAnswer);
  EXPECT_EQ(table.take(5).kind, FaultKind::kNoAnswer);
  EXPECT_EQ(table.take(5).kind, FaultKind::kNone);

  // Count 0 never runs down, unlike the 2 above.
  table.set(FaultTable::kEveryPort, Fault{FaultKind::kBadCrc, 0, 0});
  table.set(5, Fault{FaultKind::kClose, 0, 0});
  EXPECT_EQ(table.take(5).kind, FaultKind::kClose);
  EXPECT_EQ(table.take(6).kind, FaultKind::kBadCrc);
  EXPECT_EQ(table.take(6).kind, FaultKind::kBadCrc);  // until cleared
  // Removing the port's own fault uncovers the one for every port, which was only hidden.
  table.clear(5);
  EXPECT_EQ(table.take(5).kind, FaultKind::kBadCrc);
  // Only the fault for every port is left by now, and clearing without a port removes it.
  table.clear(std::nullopt);
  EXPECT_EQ(table.take(5).kind, FaultKind::kNone);
  EXPECT_EQ(table.take(6).kind, FaultKind::kNone);
}

}  // namespace
}  // namespace qlx::plcsim::testing
