// The stand-in alarm and node-name libraries record every argument they receive, and the
// reader gives the fields back exactly.
#include "platform/host/host_call_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/host/host_alarm_api.h"
#include "platform/os/library.h"
#include "platform/os/tests/temp_folder.h"

namespace qlx::host {
namespace {

// Both libraries append to the same log, so one reading must return the calls of both in the order
// they were made.
TEST(HostCallRecord, StandInsRecordEveryArgumentAndTheReaderGivesThemBack) {
  qlx::os::testing::TempFolder folder;
  const std::string log = folder.file("calls.log");
  // Both variables are set before either library is opened, so they are in place from the first
  // call on.
  ASSERT_EQ(setenv("QLX_HMX_ALARM_LOG", log.c_str(), 1), 0);
  ASSERT_EQ(setenv("QLX_HMX_NODE_NAME", "NODE\t9", 1), 0);
  const auto alarm = os::Library::open(kAlarmLibrarySetting);
  const auto node = os::Library::open(kNodeLibrarySetting);
  ASSERT_NE(alarm, nullptr);
  ASSERT_NE(node, nullptr);
  auto send = reinterpret_cast<AlmSendTextFunction>(alarm->symbol(kAlmSendTextName));
  auto name = reinterpret_cast<NohGetMynameFunction>(node->symbol(kNohGetMynameName));
  ASSERT_NE(send, nullptr);
  ASSERT_NE(name, nullptr);

  const uint16_t time[kHostTimeRecordWords] = {12, 34, 56, 7, 8, 9, 2026, 4};
  // The tab, backslash and newline must come back unchanged inside one field, and the time record
  // as one field of eight numbers joined by commas.
  EXPECT_EQ(send("QLX - a\tb\\c\nd", 1, "NODE7", time, 1, 0, 0), 0);
  // Null pointers are recorded as empty fields, which keeps the later fields in their places.
  EXPECT_EQ(send(nullptr, -2, nullptr, nullptr, 3, 4, 5), 0);
  // Starts at -1 so that the 0 below proves the call wrote it.
  int16_t status = -1;
  char node_name[kHostNodeNameSize] = {};
  name(&status, node_name);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(node_name, "NODE\t9");
  unsetenv("QLX_HMX_ALARM_LOG");
  unsetenv("QLX_HMX_NODE_NAME");

  const std::vector<RecordedCall> expected = {
      {"alm_send_text", "QLX - a\tb\\c\nd", "1", "NODE7", "12,34,56,7,8,9,2026,4", "1", "0", "0"},
      {"alm_send_text", "", "-2", "", "", "3", "4", "5"},
      {"noh_get_myname", "0", "NODE\t9"},
  };
  EXPECT_EQ(read_call_record(log), expected);
  // A log that does not exist reads as no calls.
  EXPECT_TRUE(read_call_record(folder.file("absent.log")).empty());
}

}  // namespace
}  // namespace qlx::host
