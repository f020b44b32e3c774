// The simulator in-process, spoken to over loopback: answers, every injected fault, the control
// port, and many devices served at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/frames/plc_frames.h"
#include "tools/plcsim/plc_simulator.h"
#include "tools/plcsim/tests/frame_helpers.h"
#include "tools/plcsim/tests/plc_client.h"

namespace qlx::plcsim::testing {
namespace {

namespace frames = qlx::server;

// Each test gets its own simulator, which ends with the fixture. Start comes first in a test,
// because Port and the tests dereference simulator_, which is null until then. Clients are locals
// of the test body and so are gone before the simulator is.
class PlcSimLoopbackTest : public ::testing::Test {
 protected:
  void Start(uint32_t devices, uint32_t threads = 1) {
    SimulatorOptions options;
    // Port 0 lets the system pick a free port, so tests running side by side don't collide;
    // Port(i) tells which one it became.
    options.ports.assign(devices, 0);
    options.threads = threads;
    simulator_ = std::make_unique<PlcSimulator>(options);
    std::string error;
    ASSERT_TRUE(simulator_->start(&error)) << error;
  }
  uint16_t Port(size_t i = 0) const { return simulator_->ports()[i]; }

  std::unique_ptr<PlcSimulator> simulator_;
};

// 99 marks a missing answer, so a timeout shows up as a failed comparison and not as a read
// through an empty optional.
uint32_t Check(const std::optional<Bytes>& answer, bool read, int32_t area, uint32_t count) {
  return answer ? frames::CheckAnswer(*answer, read, area, count) : 99u;
}

TEST_F(PlcSimLoopbackTest, AnswersReadsAndWritesOverLoopback) {
  Start(1);
  ASSERT_EQ(simulator_->execute("set 3:I 100 1 0 1"), "ok");
  ASSERT_EQ(simulator_->execute("set 3:I 109 1"), "ok");
  PlcClient client(Port());
  ASSERT_TRUE(client.connected());
  // Ten bits from 100 on, packed with the lowest address in the lowest bit: 100 and 102 give 05,
  // and 109 is bit 1 of the second byte, giving 02. The sequence number 0x101 comes back in the
  // answer.
  EXPECT_EQ(client.ask(ReadRequest(kI, 100, 10, 3, 0x101)),
            Hex("00 00 00 0D 00 00 01 01 00 05 02 55 36"));
  // A write, then the read of what it wrote; then the control command sees it too.
  const Bytes accepted = Hex("00 00 00 0B 00 00 02 00 00 AD C2");
  // An accepted write is answered without payload, hence a length of 0B, 11: nine bytes up to the
  // status and two check bytes.
  EXPECT_EQ(client.ask(BlockWrite(kR, 7, Hex("00 00 04 D2 FF FF FF FE"), 3, 0x200)), accepted);
  const auto answer = client.ask(ReadRequest(kR, 7, 2, 3, 0x202));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Check(answer, true, kR, 2), frames::kAnswerAccepted);
  const auto payload = frames::AnswerPayload(*answer);
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), Hex("00 00 04 D2 FF FF FF FE"));
  // Elements travel with the high byte first and are printed unsigned: 04 D2 is 1234, FF FF FF FE
  // is 4294967294.
  EXPECT_EQ(simulator_->execute("get 3:R 7 2"), "ok 1234 4294967294");
  // Counts the three asks made over the one connection; commands given through execute are not
  // requests.
  EXPECT_EQ(simulator_->execute("stats " + std::to_string(Port())),
            "ok requests=3 answers=3 connections=1");
}

// One connection is reused for all faults up to the close. Each step uses its fault up or clears
// it, so the next step starts plain; a fault left over would spoil the steps after it. The close
// step stays last because it ends this connection.
TEST_F(PlcSimLoopbackTest, EachInjectedFault) {
  Start(1);
  const std::string port = std::to_string(Port());
  PlcClient client(Port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(simulator_->execute("set R 0 42"), "ok");

  // No answer: the next request's answer is the next to arrive.
  ASSERT_EQ(simulator_->execute("fault " + port + " noanswer 1"), "ok");
  ASSERT_TRUE(client.send(ReadRequest(kR, 0, 1, 0, 1)));
  auto answer = client.ask(ReadRequest(kR, 0, 1, 0, 2));
  ASSERT_TRUE(answer.has_value());
  // Had request 1 been answered, its frame would have been read first and shown 1 here.
  EXPECT_EQ(frames::FrameSequenceNumber(*answer), 2);
  EXPECT_EQ(Check(answer, true, kR, 1), frames::kAnswerAccepted);

  // Late: the answers still leave in the order of their requests.
  ASSERT_EQ(simulator_->execute("fault " + port + " late 150 1"), "ok");
  ASSERT_TRUE(client.send(ReadRequest(kR, 0, 1, 0, 3)));
  // Request 3 uses up the only late fault, so the answer to 4 has no delay of its own and would
  // overtake if order were not kept.
  ASSERT_TRUE(client.send(ReadRequest(kR, 0, 1, 0, 4)));
  answer = client.read_frame();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(frames::FrameSequenceNumber(*answer), 3);
  EXPECT_EQ(Check(answer, true, kR, 1), frames::kAnswerAccepted);
  answer = client.read_frame();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(frames::FrameSequenceNumber(*answer), 4);

  // Answers that the check refuses.
  struct Row {
    const char* fault;
    uint32_t check;
  };
  // The frames of wrong length carry check bytes that fit them, so it is the length that gets
  // refused. The error row must stay last: the error code is read from its answer after the loop.
  const Row rows[] = {{"crc 1", frames::kAnswerCheckWordError},
                      {"length 1 1", frames::kAnswerLengthError},
                      {"length -1 1", frames::kAnswerLengthError},
                      {"error 7 1", frames::kAnswerControllerError}};
  uint16_t sequence = 10;
  for (const Row& row : rows) {
    ASSERT_EQ(simulator_->execute("fault " + port + " " + row.fault), "ok");
    answer = client.ask(ReadRequest(kR, 0, 1, 0, sequence));
    EXPECT_EQ(Check(answer, true, kR, 1), row.check) << row.fault;
    EXPECT_EQ(frames::FrameSequenceNumber(*answer), sequence) << row.fault;
    ++sequence;
  }
  EXPECT_EQ(frames::AnswerErrorCode(*answer), 7);

  ASSERT_EQ(simulator_->execute("fault " + port + " seq 1"), "ok");
  answer = client.ask(ReadRequest(kR, 0, 1, 0, 20));
  // The check is not given the request's sequence number, so an answer numbered 21 to request 20
  // passes it. Whoever asks has to compare the numbers.
  EXPECT_EQ(Check(answer, true, kR, 1), frames::kAnswerAccepted);
  EXPECT_EQ(frames::FrameSequenceNumber(*answer), 21);

  // A frame shorter than the shortest answer.
  ASSERT_EQ(simulator_->execute("fault " + port + " short 1"), "ok");
  answer = client.ask(ReadRequest(kR, 0, 1, 0, 30));
  // Only the first eight bytes arrive, with a length field that says 8, so the client still sees a
  // whole frame; 1E is sequence number 30.
  EXPECT_EQ(answer, Hex("00 00 00 08 00 00 00 1E"));

  // The faults were counted down: a plain answer again.
  answer = client.ask(ReadRequest(kR, 0, 1, 0, 31));
  EXPECT_EQ(Check(answer, true, kR, 1), frames::kAnswerAccepted);

  // Until cleared, then cleared.
  ASSERT_EQ(simulator_->execute("fault * error 9"), "ok");
  // Two asks in a row show that a fault given without a count is not used up by the first.
  EXPECT_EQ(Check(client.ask(ReadRequest(kR, 0, 1, 0, 32)), true, kR, 1),
            frames::kAnswerControllerError);
  EXPECT_EQ(Check(client.ask(ReadRequest(kR, 0, 1, 0, 33)), true, kR, 1),
            frames::kAnswerControllerError);
  ASSERT_EQ(simulator_->execute("clear"), "ok");
  EXPECT_EQ(Check(client.ask(ReadRequest(kR, 0, 1, 0, 34)), true, kR, 1), frames::kAnswerAccepted);

  // Closed connection; a new one is served.
  ASSERT_EQ(simulator_->execute("fault " + port + " close 1"), "ok");
  ASSERT_TRUE(client.send(ReadRequest(kR, 0, 1, 0, 40)));
  EXPECT_TRUE(client.sees_end_of_stream());
  PlcClient again(Port());
  EXPECT_EQ(Check(again.ask(ReadRequest(kR, 0, 1, 0, 41)), true, kR, 1), frames::kAnswerAccepted);
  // The closed connection stays in the count: the first client and the second make 2.
  EXPECT_EQ(simulator_->stats(Port())->connections, 2u);
}

TEST_F(PlcSimLoopbackTest, StreamThatIsNotMadeOfFramesIsDropped) {
  Start(1);
  PlcClient client(Port());
  // A length of 5 does not even cover the length and sequence bytes, so there is no telling where
  // the next frame would start.
  ASSERT_TRUE(client.send(Hex("00 00 00 05 00 00 00 01 00")));
  EXPECT_TRUE(client.sees_end_of_stream());
}

TEST_F(PlcSimLoopbackTest, ControlPort) {
  Start(2);
  ASSERT_NE(simulator_->control_port(), 0);
  PlcClient control(simulator_->control_port());
  ASSERT_TRUE(control.connected());
  EXPECT_EQ(control.command("set 2:C 5 77"), "ok");
  EXPECT_EQ(control.command("get 2:C 5"), "ok 77");
  EXPECT_EQ(control.command("ports"),
            "ok " + std::to_string(Port(0)) + " " + std::to_string(Port(1)));
  // An unknown command gets an error line and leaves the connection open, which the quit after it
  // relies on.
  EXPECT_EQ(control.command("nonsense\r"), "error unknown command");
  EXPECT_EQ(control.command("quit"), "ok");
  // In-process, quit sets an event for the owner to wait on. The wait is bounded, so a lost signal
  // fails the test and does not hang it.
  EXPECT_TRUE(simulator_->quit_event().wait(kPatienceMs));
}

TEST_F(PlcSimLoopbackTest, ManyDevicesAtOnce) {
  constexpr uint32_t kDevices = 24;
  constexpr int kRounds = 100;
  // 24 devices on 3 threads, so threads have to serve several connections each.
  Start(kDevices, 3);
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (uint32_t device = 0; device < kDevices; ++device) {
    // device is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    clients.emplace_back([&, device] {
      PlcClient client(Port(device));
      // All devices write register 10, each under its own station, so they don't overwrite each
      // other.
      const uint8_t station = static_cast<uint8_t>(device);
      for (int round = 0; round < kRounds; ++round) {
        // The value tells both device and round: device 7 in round 42 writes 700042. With 100
        // rounds no two devices share a value, so a mixed-up answer is noticed.
        const uint32_t value = device * 100000u + static_cast<uint32_t>(round);
        // Writes take even numbers and reads the odd one after, up to 199, so no number repeats on
        // a connection.
        const uint16_t sequence = static_cast<uint16_t>(2 * round);
        Bytes frame(frames::kMaxFrameLength);
        const uint32_t length =
            frames::BuildRegisterWrite(frame, kR, 10, frames::RegisterElement32(value), station);
        const auto written = client.ask(Seal(frame, length, sequence));
        const auto read = client.ask(ReadRequest(kR, 10, 1, station, sequence + 1));
        // The order matters: Check turns a missing answer into 99, so *read is reached only when
        // there is an answer.
        const bool ok = Check(written, false, kR, 1) == frames::kAnswerAccepted &&
                        Check(read, true, kR, 1) == frames::kAnswerAccepted &&
                        frames::GetU32(*read, frames::kAnswerPayloadOffset) == value &&
                        frames::FrameSequenceNumber(*read) == sequence + 1;
        if (!ok) {
          ++failures;
          return;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  for (uint32_t device = 0; device < kDevices; ++device) {
    const auto stats = simulator_->stats(Port(device));
    ASSERT_TRUE(stats.has_value());
    // One write and one read in each round make 200.
    EXPECT_EQ(stats->requests, 2u * kRounds);
    EXPECT_EQ(stats->answers, 2u * kRounds);
    // The last round is 99, so device 7 ends at 700099.
    EXPECT_EQ(simulator_->execute("get " + std::to_string(device) + ":R 10"),
              "ok " + std::to_string(device * 100000u + kRounds - 1));
  }
}

}  // namespace
}  // namespace qlx::plcsim::testing
