// A server that ends while the host reads and writes, with the server's activation file on the
// bus (host_server_fixture.h): the server is stopped (SIGTERM) or killed (SIGKILL), and started
// again by hand three seconds later, while qlx-host goes on every 20 ms. Every write answered 0
// reaches the controller, in order; every other one is answered with a failure; no read shows
// the image of a run that has ended as good; and the bus starts at most a few servers meanwhile,
// not one per call.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nio/tests/host_server_fixture.h"

namespace qlx::nio::testing {
namespace {

// The host's pace: one write and one read per period (not a wait for anything).
constexpr std::chrono::milliseconds kHostPeriod{20};
// How long the server stays away before it is started again by hand.
constexpr std::chrono::milliseconds kOutage{3000};
// How long the host goes on before the server ends, and after it was started again.
constexpr std::chrono::milliseconds kBefore{1000};
constexpr std::chrono::milliseconds kAfter{1500};
// The servers that may be started from the end of the first one on, the start by hand included.
constexpr size_t kMostServersStarted = 4;

class ServerOutageSystemTest : public HostServerFixture {
 protected:
  // One period of the host: a write of the next value (when it writes) and a read.
  void host_period() {
    if (writes_) {
      const int value = next_value_++;
      const std::string line = host("write out " + std::to_string(value));
      const int status = Status(line);
      if (status == 0) {
        answered_.push_back("R6=" + std::to_string(value));
      } else {
        EXPECT_GT(status, 0) << line;
      }
    }
    const Reading reading = read("level");
    if (reading.good()) {
      ++good_reads_;
      // A good value is one of the live run: never the image of the run that has ended.
      if (ended_at_ != 0) {
        EXPECT_GT(reading.time, ended_at_) << reading.line;
      }
    }
    std::this_thread::sleep_for(kHostPeriod);
  }

  void host_for(std::chrono::milliseconds span) {
    const auto until = SteadyClock::now() + span;
    while (SteadyClock::now() < until) host_period();
  }

  // The server ends by `signal` while the host goes on; it is started again by hand after the
  // outage; the host goes on until it is served again.
  void outage(int signal, bool writes) {
    writes_ = writes;
    ASSERT_NO_FATAL_FAILURE(install_activation());
    ASSERT_NO_FATAL_FAILURE(start_server(true));
    resolve("level", 5);
    if (writes_) resolve("out", 6);
    ASSERT_EQ(sim("set R 5 100"), "ok");
    read_until_good("level", "100");
    host_for(kBefore);

    if (signal == SIGKILL) {
      // A crash loses what its process holds, and a write that the dying process still takes:
      // it comes between two periods of the host, once the controller has every write answered.
      if (writes_) {
        std::string reply;
        EXPECT_TRUE(WaitFor([&] {
          return (reply = sim_register(6)) == "ok " + answered_.back().substr(3);
        })) << reply;
      }
      kill_server();
    } else {
      // The host goes on while the server ends in order.
      server_.signal(signal);
      while (!server_.wait(std::chrono::milliseconds(0))) host_period();
    }
    ended_at_ = NowTicks();
    const size_t good_before = good_reads_;
    host_for(kOutage);

    // Started again by hand: refused as a second instance when the host's library has the bus
    // start one meanwhile (and holds it), else the server from now on.
    ASSERT_NO_FATAL_FAILURE(start_server(true));
    host_for(kAfter);
    if (!activated().empty()) {
      // Refused as a second instance: the host's library has the bus start a server and holds it.
      EXPECT_TRUE(server_.wait(kPatience).has_value());
    }
    // Served again: good values of the new run.
    EXPECT_TRUE(WaitFor([&] {
      host_period();
      return good_reads_ > good_before && (!writes_ || answered_.back() == last_answered());
    }));
    EXPECT_LE(activated().size() + 1, kMostServersStarted)
        << activated().size() << " servers started by the bus";

    if (!writes_) return;
    // Every write answered 0 reached the controller once, in order; no other one did.
    std::vector<std::string> log;
    EXPECT_TRUE(WaitFor([&] { return (log = sim_write_log()).size() >= answered_.size(); }));
    EXPECT_EQ(log, answered_);
  }

  // The last write the host made, as the simulator's log names it.
  std::string last_answered() const { return "R6=" + std::to_string(next_value_ - 1); }

  bool writes_ = false;
  int next_value_ = 1;
  std::vector<std::string> answered_;
  size_t good_reads_ = 0;
  uint64_t ended_at_ = 0;  // FILETIME ticks once the server's process has ended
};

TEST_F(ServerOutageSystemTest, WritesOfAHostAcrossAServerStoppedInOrder) {
  outage(SIGTERM, true);
}

TEST_F(ServerOutageSystemTest, WritesOfAHostAcrossAKilledServer) {
  outage(SIGKILL, true);
}

TEST_F(ServerOutageSystemTest, AHostThatOnlyReadsAcrossAServerStoppedInOrder) {
  outage(SIGTERM, false);
}

TEST_F(ServerOutageSystemTest, AHostThatOnlyReadsAcrossAKilledServer) {
  outage(SIGKILL, false);
}

}  // namespace
}  // namespace qlx::nio::testing
