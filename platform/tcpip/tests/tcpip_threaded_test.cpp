// The transport across threads: a receive posted on one thread while another closes the
// connection, and sends that wait for room while the peer is slow.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/os/alertable_wait.h"
#include "platform/os/event.h"
#include "platform/tcpip/tcpip.h"
#include "platform/tcpip/tests/loopback_peer.h"
#include "platform/tcpip/tests/transport_recorder.h"

namespace qlx::tcpip::testing {
namespace {

using Bytes = std::vector<uint8_t>;

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

class TcpIpThreadedTest : public ::testing::Test {
 protected:
  std::unique_ptr<CTcpIp> Make() {
    return std::make_unique<CTcpIp>("QLX", "127.0.0.1", 1, 0, &RecordCompletion, &recorder_,
                                    &RecordLog);
  }
  Recorder recorder_;
  LoopbackPeer peer_;
};

TEST_F(TcpIpThreadedTest, DisConnectFromAnotherThreadWhileAReceiveIsPosted) {
  qlx::os::Event posted(true, false), closed(true, false);
  qlx::os::alertable_sleep(0);  // this thread's own wait descriptors exist from here on
  const size_t descriptors = OpenDescriptors();
  auto transport = Make();
  std::atomic<bool> connected{false};
  std::atomic<bool> closed_in_wait{false};
  std::thread poster([&] {
    transport->Connect(peer_.port());
    connected = WaitAlertably([&] { return transport->GetConnectState() == TCPIP_CONNECTED; });
    if (connected) transport->Receive(recorder_.buffer, sizeof recorder_.buffer, nullptr);
    posted.set();
    closed.wait(qlx::os::kInfinite);  // parked: not alertable
    // The next alertable wait finds the socket closed by the other thread and lets it go.
    const size_t open = OpenDescriptors();
    closed_in_wait = WaitAlertably([&] { return OpenDescriptors() == open - 1; });
  });
  ASSERT_TRUE(posted.wait(kPatienceMs));
  ASSERT_TRUE(connected);
  ASSERT_TRUE(peer_.accept_connection());
  transport->DisConnect();
  EXPECT_EQ(transport->GetConnectState(), TCPIP_NOT_CONNECTED);
  EXPECT_TRUE(peer_.sees_end_of_stream());
  closed.set();
  poster.join();
  EXPECT_TRUE(closed_in_wait);
  EXPECT_TRUE(recorder_.completions.empty());
  transport.reset();
  peer_.close_connection();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(TcpIpThreadedTest, DeletedAfterThePostingThreadEnded) {
  qlx::os::alertable_sleep(0);
  const size_t descriptors = OpenDescriptors();
  auto transport = Make();
  std::thread poster([&] {
    transport->Connect(peer_.port());
    if (WaitAlertably([&] { return transport->GetConnectState() == TCPIP_CONNECTED; })) {
      transport->Receive(recorder_.buffer, sizeof recorder_.buffer, nullptr);
    }
  });
  poster.join();
  ASSERT_TRUE(peer_.accept_connection());
  transport.reset();
  EXPECT_TRUE(peer_.sees_end_of_stream());
  EXPECT_TRUE(recorder_.completions.empty());
  peer_.close_connection();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(TcpIpThreadedTest, SendsWaitingForRoomArriveWholeAndInOrder) {
  const int small = 4096;
  ::setsockopt(peer_.listener(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto transport = Make();
  TcpIpOptions options;
  options.send_buffer_bytes = 4096;  // small buffers on both ends: most frames must wait
  transport->SetOptions(options);
  transport->Connect(peer_.port());
  ASSERT_TRUE(WaitAlertably([&] { return transport->GetConnectState() == TCPIP_CONNECTED; }));
  ASSERT_TRUE(peer_.accept_connection());

  constexpr int kFrames = 40;
  for (int i = 0; i < kFrames; ++i) {
    Bytes frame = TestFrame(1460, static_cast<uint16_t>(i), static_cast<uint8_t>(i));
    ASSERT_EQ(transport->Send(frame.data(), 1460), TCPIP_SUCCESS) << i;
  }
  std::atomic<bool> all_read{false};
  std::atomic<int> good{0};
  std::thread reader([&] {
    for (int i = 0; i < kFrames; ++i) {
      if (peer_.read_bytes(1460) !=
          TestFrame(1460, static_cast<uint16_t>(i), static_cast<uint8_t>(i))) {
        break;
      }
      ++good;
    }
    all_read = true;
  });
  // The bytes that did not fit are sent from this thread's alertable waits.
  EXPECT_TRUE(WaitAlertably([&] { return all_read.load(); }));
  reader.join();
  EXPECT_EQ(good.load(), kFrames);
  EXPECT_EQ(transport->GetConnectState(), TCPIP_CONNECTED);
}

}  // namespace
}  // namespace qlx::tcpip::testing
