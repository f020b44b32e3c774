/*
 * Exercises the parts of CProtocolMsg that need no connection: the timeout, the checksums, the
 * byte layout of the frame, the limit on the answer's length and the named events that report
 * synchronous reads and writes. The event tests open the same named event as the message and look
 * at it from the waiting side.
 */
#include "server/engine/protocol_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/os/named_event.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_registry.h"

namespace {

struct TimerCase {
  uint32_t start;
  uint32_t timeout;
  uint32_t now;
  bool timed_out;
};

// The deadline itself is still in time: 1000 + 500 gives 1500, so 1500 has not timed out and 1501
// has. The sum may wrap: 0xFFFFFF00 + 0x200 gives 0x100, and a tick of 0x50 is then still before
// the deadline.
TEST(ProtocolMsgTimer, ExpiresAfterTheDeadlineAcrossTickWrap) {
  const TimerCase cases[] = {
      {1000, 500, 1500, false},
      {1000, 500, 1501, true},
      {1000, 500, 999, true},  // the tick wrapped past the deadline
      {1000, 500, 1000, false},
      {0xFFFFFF00u, 0x200, 0xFFFFFFF0u, false},  // deadline wrapped to 0x100
      {0xFFFFFF00u, 0x200, 0x50, false},
      {0xFFFFFF00u, 0x200, 0x100, false},
      {0xFFFFFF00u, 0x200, 0x101, true},
      {0xFFFFFFFFu, 1, 0, false},
      {0xFFFFFFFFu, 1, 1, true},
  };
  for (const TimerCase& c : cases) {
    CProtocolMsg message;
    message.timeout_ms = c.timeout;
    message.StartTimer(c.start);
    EXPECT_EQ(message.deadline, c.start + c.timeout);
    EXPECT_EQ(message.IsTimedOut(c.now), c.timed_out)
        << "start " << c.start << " timeout " << c.timeout << " now " << c.now;
  }
}

TEST(ProtocolMsgChecksum, ThreeKindsOnTheNineDigits) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  uint16_t value = 0;
  EXPECT_TRUE(CProtocolMsg::CalcChecksum(digits, 9, &value, 0));
  EXPECT_EQ(value, 0xBB3D);
  value = 0;
  EXPECT_TRUE(CProtocolMsg::CalcChecksum(digits, 9, &value, 1));
  // Matches the low byte of the digits' sum: 0x31 to 0x39 add up to 0x1DD.
  EXPECT_EQ(value, 0xDD);
  value = 0x7777;  // kind 2 always starts at 0
  EXPECT_TRUE(CProtocolMsg::CalcChecksum(digits, 9, &value, 2));
  EXPECT_EQ(value, 0x31C3);
  value = 0x1234;
  // An unknown kind is refused and leaves the caller's value as it was.
  EXPECT_FALSE(CProtocolMsg::CalcChecksum(digits, 9, &value, 3));
  EXPECT_EQ(value, 0x1234);
}

TEST(ProtocolMsgFrame, SequenceNumberAndCheckWordGoHighByteFirst) {
  CProtocolMsg message;
  // The check word goes into the last two bytes of the frame, here 14 and 15 of 16, so the length
  // must be set before SetChecksum is called.
  message.frame_length = 16;
  message.SetSequenceNumber(0x1234);
  EXPECT_EQ(message.GetSequenceNumber(), 0x1234);
  EXPECT_EQ(message.frame[6], 0x12);
  EXPECT_EQ(message.frame[7], 0x34);
  message.SetChecksum(0xABCD);
  EXPECT_EQ(message.frame[14], 0xAB);
  EXPECT_EQ(message.frame[15], 0xCD);
}

TEST(ProtocolMsgFrame, AnswerIsCutToTheAnswerArea) {
  CProtocolMsg message;
  // More bytes than the answer area holds: the stored length is cut to the maximum.
  std::vector<uint8_t> bytes(2000, 7);
  message.SetAnswer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(message.answer_length, qlx::server::kMaxFrameLength);
}

class ProtocolMsgSyncEvents : public ::testing::Test {
 protected:
  std::unique_ptr<qlx::os::NamedEvent> open(const char* suffix) {
    // The name is the prefix followed by the suffix. The messages below are made with the same
    // prefix, so the waiter and the message meet at one event.
    const std::string name = CProtocolMsg::SyncEventName("QLX", suffix);
    EXPECT_EQ(name, std::string("QLX") + suffix);
    return qlx::os::NamedEvent::open_or_create(name, false, false);
  }

  qlx::os::testing::NamedObjectEnv names_;
  qlx::os::testing::TempLocalRegistry registry_;
};

TEST_F(ProtocolMsgSyncEvents, ArmedReadIsSignalledOnce) {
  auto waiter = open("OPCSYNCREAD");
  CProtocolMsg message("QLX");
  message.SignalSyncRead();  // not armed: nothing
  EXPECT_FALSE(waiter->wait(0));
  message.ArmSyncReadEvent();
  EXPECT_TRUE(message.SyncReadArmed());
  message.SignalSyncRead();
  EXPECT_FALSE(message.SyncReadArmed());
  EXPECT_TRUE(waiter->wait(0));
  message.SignalSyncRead();
  // The successful wait above used up the signal, and that signal also disarmed the message. A
  // second call therefore sets nothing until the read is armed again.
  EXPECT_FALSE(waiter->wait(0));
}

TEST_F(ProtocolMsgSyncEvents, WriteIsReportedWhenItsMessageGoes) {
  auto waiter = open("OPCSYNCWRITE");
  auto message = std::make_unique<CProtocolMsg>("QLX", true);
  EXPECT_TRUE(message->HasSyncWriteEvent());
  EXPECT_FALSE(waiter->wait(0));
  // Destroying the message is what signals the write. The unique_ptr lets the test choose that
  // moment and check that nothing was signalled before it.
  message.reset();
  EXPECT_TRUE(waiter->wait(0));
}

}  // namespace
