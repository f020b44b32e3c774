// Runs the qlx-plcsim program: its port lines, the control port, standard-input commands and
// the ways it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/tests/child_process.h"
#include "server/frames/plc_frames.h"
#include "tools/plcsim/plc_memory.h"
#include "tools/plcsim/tests/frame_helpers.h"
#include "tools/plcsim/tests/plc_client.h"

namespace qlx::plcsim::testing {
namespace {

// QLX_BIN_DIR wins when it is set and not empty. Otherwise the program is looked for in the bin
// directory beside the test's own: /build/tests/x leads to /build/bin/qlx-plcsim. A failed link
// read throws nothing and leaves an empty path, which gives the relative bin/qlx-plcsim.
std::string ProgramPath() {
  if (const char* dir = std::getenv("QLX_BIN_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/qlx-plcsim";
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "bin" / "qlx-plcsim").string();
}

// The program with pipes to its standard input and output.
class Simulator : public qlx::os::testing::ChildProcess {
 public:
  explicit Simulator(std::vector<std::string> args) : ChildProcess(WithProgram(std::move(args))) {}

  // The ports of the "listening" lines and the "control" line.
  bool read_ports(size_t devices) {
    // Takes one line per device and then the control line, in the order printed. Call it before
    // any other read_line, or a port line would be taken for a command's reply.
    for (size_t i = 0; i < devices; ++i) {
      const auto line = read_line();
      const std::string prefix = "listening 127.0.0.1:";
      // rfind from position 0 can match only at the start of the line, so this is a prefix test.
      if (!line || line->rfind(prefix, 0) != 0) return false;
      ports.push_back(static_cast<uint16_t>(std::stoul(line->substr(prefix.size()))));
    }
    const auto line = read_line();
    const std::string prefix = "control 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) return false;
    control = static_cast<uint16_t>(std::stoul(line->substr(prefix.size())));
    return true;
  }

  std::vector<uint16_t> ports;
  uint16_t control = 0;

 private:
  // Static because it runs before the base class is constructed, when no member may be used yet.
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), ProgramPath());
    return args;
  }
};

TEST(PlcSimProgram, ServesItsPortsAndEndsOnQuit) {
  Simulator simulator({"--devices", "3", "--threads", "2"});
  ASSERT_TRUE(simulator.running());
  ASSERT_TRUE(simulator.read_ports(3));
  PlcClient control(simulator.control);
  ASSERT_TRUE(control.connected());
  EXPECT_EQ(control.command("set 1:T 200 5 6"), "ok");
  // One value set under station 1 is read through all three ports: they serve the same memory.
  for (const uint16_t port : simulator.ports) {
    PlcClient device(port);
    const auto answer = device.ask(ReadRequest(kT, 200, 2, 1, 77));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(qlx::server::CheckAnswer(*answer, true, kT, 2), qlx::server::kAnswerAccepted);
    // The payload starts at byte 9 and an element takes 4, so byte 13 is the second value, 6.
    EXPECT_EQ(qlx::server::GetU32(*answer, 13), 6u);
  }
  EXPECT_EQ(control.command("stats " + std::to_string(simulator.ports[2])),
            "ok requests=1 answers=1 connections=1");
  EXPECT_EQ(control.command("quit"), "ok");
  EXPECT_EQ(simulator.wait(), 0);
}

TEST(PlcSimProgram, TakesCommandsOnStandardInput) {
  Simulator simulator({"--port", "0", "--stdin"});
  ASSERT_TRUE(simulator.read_ports(1));
  ASSERT_TRUE(simulator.write_line("set R 1 99"));
  EXPECT_EQ(simulator.read_line(), "ok");
  ASSERT_TRUE(simulator.write_line("get R 0 2"));
  // Register 0 was never set and reads as 0.
  EXPECT_EQ(simulator.read_line(), "ok 0 99");
  // With --stdin, the end of the input ends the program, and with status 0.
  simulator.close_stdin();
  EXPECT_EQ(simulator.wait(), 0);
}

TEST(PlcSimProgram, EndsOnTermination) {
  Simulator simulator({});
  // Reading the port lines first makes sure the program is up; a SIGTERM that came before it was
  // handled would kill the process, and the status would not be 0.
  ASSERT_TRUE(simulator.read_ports(1));
  simulator.signal(SIGTERM);
  EXPECT_EQ(simulator.wait(), 0);
}

TEST(PlcSimProgram, RefusesBadArguments) {
  for (const char* bad : {"--threads", "--devices", "--port-range", "--bogus"}) {
    // The range gets its ends reversed and the others a word that is no number. Comparing with a
    // std::string compares the text and not the pointers.
    Simulator simulator({bad, bad == std::string("--port-range") ? "9-3" : "x"});
    EXPECT_EQ(simulator.wait(), 2) << bad;
  }
}

}  // namespace
}  // namespace qlx::plcsim::testing
