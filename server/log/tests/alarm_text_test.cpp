#include "server/log/alarm_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/os/time_convert.h"
#include "server/log/tests/alarm_text_fixture.h"

namespace {

using qlx::server::AlarmTextSender;
using qlx::server::testing::split;

class AlarmText : public qlx::server::testing::AlarmTextFixture {};

TEST_F(AlarmText, NothingIsSentWithoutTheAlarmLibraryLoaded) {
  provide_both();
  AlarmTextSender sender;
  sender.send("Driver Started", "QLX");
  // The empty log also shows that the node name was not asked for: send leaves before that when no
  // alarm library is loaded.
  EXPECT_TRUE(calls().empty());
}

TEST_F(AlarmText, SendsPrefixedTextWithNodeNameAndLocalTime) {
  provide_both();
  AlarmTextSender sender;
  sender.load_library(true);
  ASSERT_TRUE(sender.library_loaded());
  SYSTEMTIME before{};
  GetLocalTime(&before);
  sender.send("Channel Pump Enabled", "QLX");
  SYSTEMTIME after{};
  GetLocalTime(&after);

  const auto all = calls();
  // One call for the node name, then one for the text, in the order send makes them.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"noh_get_myname", "0", "NODE7"}));
  const auto& send = all[1];
  // The function's name followed by its seven arguments; field 4 holds the eight time words joined
  // by commas.
  ASSERT_EQ(send.size(), 8u);
  EXPECT_EQ(send[0], "alm_send_text");
  EXPECT_EQ(send[1], "QLX - Channel Pump Enabled");
  EXPECT_EQ(send[2], "1");
  EXPECT_EQ(send[3], "NODE7");
  EXPECT_EQ(send[5], "1");
  EXPECT_EQ(send[6], "0");
  EXPECT_EQ(send[7], "0");

  const auto time = split(send[4], ',');
  ASSERT_EQ(time.size(), 8u);
  const int hundredths = std::stoi(time[0]), second = std::stoi(time[1]),
            minute = std::stoi(time[2]), hour = std::stoi(time[3]), day = std::stoi(time[4]),
            month = std::stoi(time[5]), year = std::stoi(time[6]), weekday = std::stoi(time[7]);
  EXPECT_LT(hundredths, 100);
  EXPECT_LT(second, 60);
  EXPECT_LT(minute, 60);
  EXPECT_LT(hour, 24);
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_GE(year, before.wYear);
  EXPECT_LE(year, after.wYear);
  EXPECT_LT(weekday, 7);
  // If midnight passed between the two readings, the weekday sent could belong to either day, so
  // it is compared only when the day stayed the same.
  if (before.wDay == after.wDay) {
    EXPECT_EQ(weekday, before.wDayOfWeek);
  }
}

TEST_F(AlarmText, NodeNameIsFetchedOnceAndTheNodeLibraryFreed) {
  provide_both();
  AlarmTextSender sender;
  sender.load_library(true);
  sender.send("one", "QLX");
  sender.send("two", "QLX");
  const auto all = calls();
  // Two sends make three calls, since the second finds the node name already stored.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0][0], "noh_get_myname");
  EXPECT_EQ(all[1][1], "QLX - one");
  EXPECT_EQ(all[2][1], "QLX - two");
  EXPECT_FALSE(node_library_mapped());
}

TEST_F(AlarmText, LongTextIsCutTo80CharactersAfterThePrefix) {
  provide_both();
  AlarmTextSender sender;
  sender.load_library(true);
  std::string text;
  // Repeating digits show where the cut falls: the 80 characters kept end in 9.
  for (int i = 0; i < 100; ++i) text += static_cast<char>('0' + i % 10);
  sender.send(text.c_str(), "QLX");
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], "QLX - " + text.substr(0, 80));
}

TEST_F(AlarmText, MessageNeverExceedsItsBuffer) {
  const std::string prefix(200, 'P');
  const std::string message = qlx::server::alarm_message("text", prefix.c_str());
  EXPECT_EQ(message.size(), qlx::server::kAlarmMessageSize - 1);
  // A null text counts as empty, so the prefix and separator remain.
  EXPECT_EQ(qlx::server::alarm_message(nullptr, "QLX"), "QLX - ");
}

TEST_F(AlarmText, UnloadStopsTextsAndReloadResumesThem) {
  provide_both();
  AlarmTextSender sender;
  sender.load_library(true);
  sender.send("first", "QLX");
  sender.load_library(false);
  EXPECT_FALSE(sender.library_loaded());
  sender.send("while unloaded", "QLX");
  // Unloading forgot the entry point, so the next send must resolve it from the newly opened
  // library; the node name is still known from the first send.
  sender.load_library(true);
  sender.send("after reload", "QLX");
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][1], "QLX - first");
  EXPECT_EQ(sent[1][1], "QLX - after reload");
}

TEST_F(AlarmText, MissingAlarmLibraryLeavesTextsAbsent) {
  provide("libhmxnode.so", "libhmxnode.so");
  AlarmTextSender sender;
  sender.load_library(true);
  // The failed open leaves the library pointer null, and the send ends there although the node
  // library is present.
  EXPECT_FALSE(sender.library_loaded());
  sender.send("lost", "QLX");
  EXPECT_TRUE(calls().empty());
}

TEST_F(AlarmText, MissingNodeLibraryEndsTheSend) {
  provide("libhmxalm.so", "libhmxalm.so");
  AlarmTextSender sender;
  sender.load_library(true);
  sender.send("lost", "QLX");
  // The node name is needed before the alarm function is resolved, so its missing library ends the
  // send with no call recorded.
  EXPECT_TRUE(calls().empty());
}

TEST_F(AlarmText, NodeNameFailureEndsTheSendAndIsTriedAgain) {
  provide_both();
  AlarmTextSender sender;
  sender.load_library(true);
  // A nonzero status makes fetch_node_name fail and leaves the name empty, which is why the second
  // send asks again.
  ASSERT_EQ(setenv("QLX_HMX_NODE_STATUS", "5", 1), 0);
  sender.send("lost", "QLX");
  EXPECT_FALSE(node_library_mapped());
  unsetenv("QLX_HMX_NODE_STATUS");
  sender.send("sent", "QLX");
  const auto all = calls();
  // The failed name call, the repeated one and the single send that followed it.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"noh_get_myname", "5", ""}));
  EXPECT_EQ(all[1][0], "noh_get_myname");
  EXPECT_EQ(all[2][1], "QLX - sent");
  EXPECT_EQ(all[2][3], "NODE7");
}

TEST_F(AlarmText, NodeLibraryWithoutItsFunctionGivesAnEmptyNodeName) {
  provide("libhmxalm.so", "libhmxalm.so");
  provide("libhmxnode.so", "libhmxalm.so");  // a library without noh_get_myname
  AlarmTextSender sender;
  sender.load_library(true);
  sender.send("anonymous", "QLX");
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], "QLX - anonymous");
  // A missing function counts as success with an empty name, unlike a missing library, so the text
  // still goes out.
  EXPECT_EQ(sent[0][3], "");
}

TEST_F(AlarmText, AlarmLibraryWithoutItsFunctionSendsNothing) {
  provide("libhmxalm.so", "libhmxnode.so");  // a library without alm_send_text
  provide("libhmxnode.so", "libhmxnode.so");
  AlarmTextSender sender;
  sender.load_library(true);
  // Loading succeeds because any library under the right name opens; the missing function shows
  // only when send looks it up.
  ASSERT_TRUE(sender.library_loaded());
  sender.send("lost", "QLX");
  // Checks sends() and not calls(), because the node name is fetched before the lookup fails and
  // that call is recorded.
  EXPECT_TRUE(sends().empty());
}

TEST_F(AlarmText, ProcessWideFunctionsUseOneSender) {
  provide_both();
  SendAlarmText("before load", "QLX");
  LoadAlarmLibrary(true);
  SendAlarmText("Driver Started", "QLX");
  // This sender lives as long as the process, so the test leaves it unloaded, as it found it.
  LoadAlarmLibrary(false);
  SendAlarmText("after unload", "QLX");
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], "QLX - Driver Started");
}

}  // namespace
