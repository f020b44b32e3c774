/*
 * Runs CTcpIp against a real loopback listener, with both ends driven from the test's own thread.
 * A test connects, posts a receive, lets the peer write or close, and then waits alertably so that
 * the completion routine can run and record what it was given. Results are checked in three
 * places: the recorded completions, the captured log texts and the connection state. Since
 * completions run only in alertable waits, each test decides when they can happen, and a short
 * alertable sleep is how it shows that none is due.
 */
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/os/alertable_wait.h"
#include "platform/os/big_endian.h"
#include "platform/os/clock.h"
#include "platform/os/win_error.h"
#include "platform/tcpip/tests/loopback_peer.h"
#include "platform/tcpip/tests/transport_recorder.h"

namespace qlx::tcpip::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds the recorder and the peer that a test's transport works with. The transport is a local of
// the test body, so it is gone before the recorder, whose address it carries as context and whose
// buffer it receives into.
class TcpIpTest : public ::testing::Test {
 protected:
  // The log is shared between tests, so texts left by an earlier one could satisfy a LogContains
  // here.
  void SetUp() override { ClearLog(); }

  std::unique_ptr<CTcpIp> Make(const char* address = "127.0.0.1", uint32_t selector = 0) {
    return std::make_unique<CTcpIp>("QLX", address, 1, selector, &RecordCompletion, &recorder_,
                                    &RecordLog, nullptr, nullptr, 0, nullptr, 0);
  }

  // Connects to the peer and accepts there.
  bool Connect(CTcpIp& transport) {
    transport.Connect(peer_.port());
    // Waits for any state but connecting, so a failed connect ends the wait at once instead of
    // using up the patience.
    if (!WaitAlertably([&] { return transport.GetConnectState() != TCPIP_CONNECTING; })) {
      return false;
    }
    // The system completes the handshake from the listener's backlog, so the transport can be
    // connected before the peer accepts.
    return transport.GetConnectState() == TCPIP_CONNECTED && peer_.accept_connection();
  }

  uint32_t Post(CTcpIp& transport) {
    // Starts at a value other than 0, so the check below proves that Receive itself cleared it,
    // even when it refused the call.
    uint32_t count = 99;
    const uint32_t result = transport.Receive(recorder_.buffer, sizeof recorder_.buffer, &count);
    EXPECT_EQ(count, 0u);
    return result;
  }

  bool WaitForCompletions(size_t n) {
    // Counts all completions since the list was last cleared, so later waits in a test ask for 2,
    // then 3.
    return WaitAlertably([&] { return recorder_.completions.size() >= n; });
  }

  Recorder recorder_;
  LoopbackPeer peer_;
};

TEST_F(TcpIpTest, SendsFramesAndDeliversOneWholeFramePerCompletion) {
  auto transport = Make();
  EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
  ASSERT_TRUE(Connect(*transport));

  Bytes request = TestFrame(16, 1, 0xAB);
  EXPECT_EQ(transport->Send(request.data(), 16), TCPIP_SUCCESS);
  EXPECT_EQ(peer_.read_bytes(16), request);

  // The answer arrives in pieces; only the whole frame completes the receive, and only
  // inside an alertable wait of the posting thread.
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  const Bytes answer = TestFrame(13, 1, 0x5A);
  // The 13 bytes go out as 3, 6 and 4. The first cut falls inside the length field, the second
  // inside the body.
  ASSERT_TRUE(peer_.write_bytes(Bytes(answer.begin(), answer.begin() + 3)));
  // An alertable sleep gives the transport the chance to read the piece and, if it were wrong, to
  // complete too early.
  qlx::os::alertable_sleep(20);
  ASSERT_TRUE(peer_.write_bytes(Bytes(answer.begin() + 3, answer.begin() + 9)));
  qlx::os::alertable_sleep(20);
  EXPECT_TRUE(recorder_.completions.empty());
  ASSERT_TRUE(peer_.write_bytes(Bytes(answer.begin() + 9, answer.end())));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(recorder_.completions[0].error, 0u);
  EXPECT_EQ(recorder_.completions[0].bytes, 13u);
  EXPECT_EQ(recorder_.completions[0].data, answer);
  // The routine has to run on the thread that posted the receive, which here is the test's own.
  EXPECT_EQ(recorder_.completions[0].thread, std::this_thread::get_id());

  // Two frames in one write: one per receive.
  const Bytes second = TestFrame(11, 2), third = TestFrame(1460, 3, 0x33);
  // One write of 11 + 1460 = 1471 bytes, holding the shortest and the longest frame allowed.
  Bytes both = second;
  both.insert(both.end(), third.begin(), third.end());
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  ASSERT_TRUE(peer_.write_bytes(both));
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_EQ(recorder_.completions[1].data, second);
  qlx::os::alertable_sleep(20);
  EXPECT_EQ(recorder_.completions.size(), 2u);  // nothing without a posted receive
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  // The peer writes nothing more: the third frame comes from bytes that were sent together with
  // the second.
  ASSERT_TRUE(WaitForCompletions(3));
  EXPECT_EQ(recorder_.completions[2].data, third);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECTED);
}

TEST_F(TcpIpTest, CompletionRunsOnlyInsideAnAlertableWait) {
  auto transport = Make();
  ASSERT_TRUE(Connect(*transport));
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  ASSERT_TRUE(peer_.write_bytes(TestFrame(12)));
  // The frame is on its way, but a plain wait runs nothing.
  qlx::os::Event never(true, false);
  // Nobody sets this event, so the wait lasts its full 50 ms, ample time for a loopback frame to
  // arrive.
  never.wait(50);
  EXPECT_TRUE(recorder_.completions.empty());
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(recorder_.completions[0].bytes, 12u);
}

TEST_F(TcpIpTest, LengthFieldOutOfRangeDropsTheConnection) {
  for (const uint32_t length : {10u, 1461u, 0u, 0xFFFFFFFFu}) {
    // Both records start empty in each round, so completions[0] and the log text belong to the
    // length under test.
    recorder_.completions.clear();
    ClearLog();
    auto transport = Make();
    ASSERT_TRUE(Connect(*transport)) << length;
    ASSERT_EQ(Post(*transport), TCPIP_PENDING);
    Bytes bad = TestFrame(20);
    // Only the length field is spoiled; the 20 bytes sent are otherwise an ordinary frame.
    qlx::os::write_be32(bad, length);
    ASSERT_TRUE(peer_.write_bytes(bad));
    ASSERT_TRUE(WaitForCompletions(1)) << length;
    EXPECT_EQ(recorder_.completions[0].error, ERROR_INVALID_DATA) << length;
    EXPECT_EQ(recorder_.completions[0].bytes, 0u);
    EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
    // The transport closes its socket by itself here; DisConnect has not been called.
    EXPECT_TRUE(peer_.sees_end_of_stream()) << length;
    EXPECT_TRUE(LogContains("QLX TcpIp: connection to 127.0.0.1 port " +
                            std::to_string(peer_.port()) + " lost: frame length " +
                            std::to_string(length) + " out of range"))
        << length;
    EXPECT_EQ(Post(*transport), TCPIP_ERROR_NOT_CONNECTED);
    // accept_connection overwrites the stored descriptor, so the old one is closed before the next
    // round.
    peer_.close_connection();
  }
}

TEST_F(TcpIpTest, FrameBeforeABadLengthFieldIsStillDelivered) {
  auto transport = Make();
  ASSERT_TRUE(Connect(*transport));
  Bytes stream = TestFrame(14, 7);
  // A length field of 3 follows directly behind the good 14-byte frame.
  stream.insert(stream.end(), {0, 0, 0, 3, 1, 2, 3});
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  ASSERT_TRUE(peer_.write_bytes(stream));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(recorder_.completions[0].data, TestFrame(14, 7));
  // The post is still accepted after the good frame; the bad field is reported through this
  // receive's completion, not through the result of Receive.
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_EQ(recorder_.completions[1].error, ERROR_INVALID_DATA);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
}

TEST_F(TcpIpTest, PeerCloseCompletesWithZeroBytes) {
  auto transport = Make();
  ASSERT_TRUE(Connect(*transport));
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  peer_.close_connection();
  ASSERT_TRUE(WaitForCompletions(1));
  // Error 0 with 0 bytes marks an orderly close by the peer, unlike the error number given for a
  // bad length field.
  EXPECT_EQ(recorder_.completions[0].error, 0u);
  EXPECT_EQ(recorder_.completions[0].bytes, 0u);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
  EXPECT_EQ(Post(*transport), TCPIP_ERROR_NOT_CONNECTED);
  Bytes frame = TestFrame(16);
  // Only the refusal matters here, so the test does not fix which error Send returns.
  EXPECT_NE(transport->Send(frame.data(), 16), TCPIP_SUCCESS);

  // A new Connect on the same object works.
  ASSERT_TRUE(Connect(*transport));
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  ASSERT_TRUE(peer_.write_bytes(TestFrame(11, 9)));
  // The count is 2 because the completion of the closed connection is still in the list.
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_EQ(recorder_.completions[1].data, TestFrame(11, 9));
}

TEST_F(TcpIpTest, FrameLargerThanTheReceiveBufferDropsTheConnection) {
  auto transport = Make();
  ASSERT_TRUE(Connect(*transport));
  // The buffer is declared one byte too small for the 21-byte frame, which is itself within the
  // allowed lengths.
  ASSERT_EQ(transport->Receive(recorder_.buffer, 20, nullptr), TCPIP_PENDING);
  ASSERT_TRUE(peer_.write_bytes(TestFrame(21)));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(recorder_.completions[0].error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
  EXPECT_TRUE(peer_.sees_end_of_stream());
}

TEST_F(TcpIpTest, OneReceiveAtATime) {
  auto transport = Make();
  EXPECT_EQ(Post(*transport), TCPIP_ERROR_NOT_CONNECTED);
  ASSERT_TRUE(Connect(*transport));
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  EXPECT_EQ(Post(*transport), TCPIP_ERROR_BUSY);
  // A receive is still posted at this point, so the answer shows that a null buffer is refused
  // before the busy check.
  EXPECT_EQ(transport->Receive(nullptr, 10, nullptr), TCPIP_ERROR_ARGUMENT);
  ASSERT_TRUE(peer_.write_bytes(TestFrame(11)));
  ASSERT_TRUE(WaitForCompletions(1));
  // The two refused calls left nothing behind: one accepted receive gives one completion.
  EXPECT_EQ(recorder_.completions.size(), 1u);
}

TEST_F(TcpIpTest, RefusedConnectionFails) {
  // A bound socket that does not listen refuses connections to its port.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size);
  // The bind asked for port 0, so the port the system chose is known only after getsockname.
  const uint16_t port = ntohs(address.sin_port);

  auto transport = Make();
  transport->Connect(port);
  ASSERT_TRUE(WaitAlertably([&] { return transport->GetConnectState() != TCPIP_CONNECTING; }));
  EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECT_FAILED);
  EXPECT_TRUE(LogContains("QLX TcpIp: connection to 127.0.0.1 port " + std::to_string(port) +
                          " failed: Connection refused"));
  Bytes frame = TestFrame(16);
  // The failed link still exists, so this answer comes from the link and not from the null check
  // in CTcpIp::Send.
  EXPECT_EQ(transport->Send(frame.data(), 16), TCPIP_ERROR_NOT_CONNECTED);
  ::close(bound);
}

TEST_F(TcpIpTest, ConnectTimesOutOnTheInjectedClock) {
  // A listener with a full accept queue drops further connection requests, so the connect
  // stays in progress until its own time-out ends it.
  LoopbackPeer full(0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(full.port());
  // In progress (EINPROGRESS) or done at once: either way the accept queue is then full.
  const int started = ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ASSERT_TRUE(started == 0 || errno == EINPROGRESS);
  pollfd item{filler, POLLOUT, 0};
  // Once the filler is writable its handshake is done, and it occupies the accept queue that the
  // transport's connect needs.
  ASSERT_EQ(::poll(&item, 1, kPatienceMs), 1);

  // The tick wraps after 256 ms, so the 1000 ms limit falls at tick 744, a smaller number than the
  // start.
  qlx::os::FakeClock clock(0xFFFFFF00u);  // the time-out also holds across the tick wrap
  TcpIpOptions options;
  options.connect_timeout_ms = 1000;
  options.clock = &clock;
  auto transport = Make();
  // Must come before Connect, which hands the options to the new link.
  transport->SetOptions(options);
  EXPECT_EQ(transport->Connect(full.port()), TCPIP_PENDING);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECTING);
  // One millisecond short of the limit is still connecting; the next one reaches 1000 and ends the
  // attempt. GetConnectState does the check itself, so no alertable wait is needed.
  clock.advance_ms(999);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECTING);
  clock.advance_ms(1);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECT_FAILED);
  EXPECT_TRUE(
      LogContains("connection to 127.0.0.1 port " + std::to_string(full.port()) + " timed out"));
  ::close(filler);
}

TEST_F(TcpIpTest, WhatCannotBeConnectedFailsAtOnce) {
  struct Row {
    const char* address;
    uint32_t selector;
    uint16_t port;
    const char* log;
  };
  // Each row breaks one rule only, so the expected text can come from no other check.
  const Row rows[] = {
      {"127.0.0.1", 0, 0, "port 0 cannot be connected"},
      {"plc.example", 0, 5050, "\"plc.example\" is not a numeric IP address"},
      {"", 0, 5050, "\"\" is not a numeric IP address"},
      {"127.0.0.1", 1, 5050, "transport selector 1 is not supported"},
  };
  for (const Row& row : rows) {
    ClearLog();
    auto transport = Make(row.address, row.selector);
    EXPECT_EQ(transport->Connect(row.port), TCPIP_ERROR_ARGUMENT) << row.log;
    // A refused Connect answers failed, not the not-connected state of a transport that never
    // tried.
    EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECT_FAILED) << row.log;
    EXPECT_TRUE(LogContains(row.log)) << row.log;
  }
}

TEST_F(TcpIpTest, DisConnectCancelsThePostedReceive) {
  auto transport = Make();
  ASSERT_TRUE(Connect(*transport));
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  EXPECT_EQ(transport->DisConnect(), TCPIP_SUCCESS);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
  EXPECT_TRUE(peer_.sees_end_of_stream());
  // Gives a completion that wrongly survived the cancel the chance to run before the list is
  // checked.
  qlx::os::alertable_sleep(20);
  EXPECT_TRUE(recorder_.completions.empty());
}

TEST_F(TcpIpTest, CompletionQueuedForADeletedTransportNeverRuns) {
  auto transport = Make();
  ASSERT_TRUE(Connect(*transport));
  Bytes two = TestFrame(11, 1);
  const Bytes second = TestFrame(11, 2);
  // Both frames travel in one write, so the second is buffered by the time the first completes.
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  ASSERT_TRUE(peer_.write_bytes(two));
  ASSERT_TRUE(WaitForCompletions(1));
  // The second frame is already here: this receive completes through the queue.
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  transport.reset();
  // The queued entry still ends the sleep and counts as a completion for the wait, but the
  // recorder's routine is not called: the list stays at 1.
  EXPECT_EQ(qlx::os::alertable_sleep(20), qlx::os::WaitStatus::Completion);
  EXPECT_EQ(recorder_.completions.size(), 1u);
}

TEST_F(TcpIpTest, TransportMayBeDeletedInsideItsCompletion) {
  // A raw pointer, because the recorder deletes the transport inside the completion; a unique_ptr
  // here would delete it a second time.
  auto* transport = Make().release();
  ASSERT_TRUE(Connect(*transport));
  ASSERT_EQ(Post(*transport), TCPIP_PENDING);
  recorder_.delete_on_completion = transport;
  // The close completes the posted receive with 0 bytes, which runs the routine that deletes the
  // transport while the link is still delivering.
  peer_.close_connection();
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(recorder_.delete_on_completion, nullptr);
  // Another alertable wait shows that nothing is left queued or registered that would call back
  // for the deleted transport.
  qlx::os::alertable_sleep(20);
  EXPECT_EQ(recorder_.completions.size(), 1u);
}

}  // namespace
}  // namespace qlx::tcpip::testing
