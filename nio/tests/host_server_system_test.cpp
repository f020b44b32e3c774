// The SCADA host's path into the server, end to end (host_server_fixture.h): values, writes and
// exception reports between the host and the controller, the poll stub's commands, and a server
// that ends and is started again by hand (no activation file on the bus).
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "nio/tests/host_server_fixture.h"

namespace qlx::nio::testing {
namespace {

class HostServerSystemTest : public HostServerFixture {
 protected:
  void restart_the_server(int signal);
};

TEST_F(HostServerSystemTest, ReadsWritesAndExceptionsPassBetweenHostAndController) {
  const uint64_t test_start = NowTicks();
  ASSERT_NO_FATAL_FAILURE(start_server(true));
  resolve("level", 5);

  // A value set in the controller reaches the host, good and stamped with the block's poll.
  ASSERT_EQ(sim("set R 5 1234"), "ok");
  const Reading level = read_until_good("level", "1234");
  EXPECT_EQ(Field(level.line, "vt"), "4");
  EXPECT_GE(level.time, test_start);
  EXPECT_LE(level.time, NowTicks());

  // A write reaches the controller once, and the next poll brings it back to the host.
  resolve("out", 6);
  EXPECT_EQ(Status(host("write out 777")), 0);
  std::string reply;
  EXPECT_TRUE(WaitFor([&] { return (reply = sim_register(6)) == "ok 777"; })) << reply;
  EXPECT_EQ(sim_writes(), "R6=777");
  read_until_good("out", "777");

  // An unsigned 32-bit point takes a value above the signed range as it is.
  resolve("long", 7);
  EXPECT_EQ(Status(host("popt long Long")), 0);
  EXPECT_EQ(Status(host("write long 3000000000")), 0);
  EXPECT_TRUE(WaitFor([&] { return sim_writes() == "R6=777 R7=3000000000"; })) << sim_writes();

  // Registered points report a change of their own value only.
  resolve("changing", 2);
  resolve("steady", 3);
  EXPECT_EQ(host("on changing 3 21"), "on changing status=520 answer=520");
  EXPECT_EQ(host("on steady 3 22"), "on steady status=520 answer=520");
  EXPECT_EQ(host("fetch"), "fetch answer=0 count=0 entries=");
  ASSERT_EQ(sim("set R 2 99"), "ok");
  std::vector<std::string> entries;
  std::string line;
  EXPECT_TRUE(WaitFor([&] {
    line = host("fetch");
    std::stringstream listed(Field(line, "entries"));
    for (std::string entry; std::getline(listed, entry, ',');) entries.push_back(entry);
    return !entries.empty();
  })) << line;
  EXPECT_EQ(entries, std::vector<std::string>{"3:21"});
}

TEST_F(HostServerSystemTest, ThePollStubStartsAndStopsTheServerThroughItsRecord) {
  ASSERT_NO_FATAL_FAILURE(start_server(false));
  resolve("level", 5);
  // Loaded but not started: the block was never polled.
  const Reading idle = read("level");
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(idle.quality, 0u);
  EXPECT_EQ(idle.time, 0u);

  EXPECT_EQ(host("poll open"), "poll open name=QLX_TO_IOC created=1");
  ASSERT_NO_FATAL_FAILURE(start_stub());

  ASSERT_EQ(sim("set R 5 41"), "ok");
  EXPECT_EQ(host("poll command 1"), "poll command=1");
  EXPECT_EQ(host("poll wait 1 60000"), "poll state=1");
  read_until_good("level", "41");

  // Stopped: the block is bad and keeps the stamp of its last poll while the clock goes on.
  EXPECT_EQ(host("poll command 2"), "poll command=2");
  EXPECT_EQ(host("poll wait 2 60000"), "poll state=2");
  const Reading stopped = read("level");
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.quality, 0u);
  EXPECT_NE(stopped.time, 0u);
  EXPECT_EQ(read("level").time, stopped.time);

  // Started again: polling resumes with the controller's new value.
  ASSERT_EQ(sim("set R 5 42"), "ok");
  EXPECT_EQ(host("poll command 1"), "poll command=1");
  EXPECT_EQ(host("poll wait 1 60000"), "poll state=1");
  EXPECT_GT(read_until_good("level", "42").time, stopped.time);

  EXPECT_EQ(host("poll command 3"), "poll command=3");
  EXPECT_EQ(host("poll wait 3 60000"), "poll state=3");
  EXPECT_EQ(stub_.wait(kPatience), 0);
  // The stub only stopped the driver: the server (started by hand) still answers the host.
  std::string line;
  EXPECT_TRUE(WaitFor([&] { return Status(line = host("stats")) == 0; })) << line;
  EXPECT_EQ(read("level").quality, 0u);
}

TEST_F(HostServerSystemTest, ARestartedServerServesTheHostAndTakesNoWriteOfTheDeadRun) {
  restart_the_server(SIGTERM);
}

TEST_F(HostServerSystemTest, AKilledServerTakesNoWriteAndARestartedOneServesTheHost) {
  restart_the_server(SIGKILL);
}

// The server ends by `signal` (SIGTERM: orderly, SIGKILL: as in a crash) while the host reads and
// writes; the host is refused meanwhile and served by the next server.
void HostServerSystemTest::restart_the_server(int signal) {
  ASSERT_NO_FATAL_FAILURE(start_server(true));
  resolve("level", 5);
  resolve("out", 6);
  ASSERT_EQ(sim("set R 5 100"), "ok");
  const Reading before = read_until_good("level", "100");
  EXPECT_EQ(Status(host("write out 1")), 0);
  std::string reply;
  EXPECT_TRUE(WaitFor([&] { return (reply = sim_register(6)) == "ok 1"; })) << reply;

  if (signal == SIGTERM) {
    stop_server();
  } else {
    kill_server();
  }
  // The host goes on while the server is down: a write is refused at once (a killed server's
  // queue would never be taken), and no good value is read.
  const std::string refused = host("write out 4321");
  EXPECT_GT(Status(refused), 0) << refused;
  const Reading down = read("level");
  EXPECT_FALSE(down.good()) << down.line;

  ASSERT_NO_FATAL_FAILURE(start_server(true));
  ASSERT_EQ(sim("set R 5 200"), "ok");
  EXPECT_GT(read_until_good("level", "200").time, before.time);
  EXPECT_EQ(Status(host("write out 2")), 0);
  EXPECT_TRUE(WaitFor([&] { return (reply = sim_register(6)) == "ok 2"; })) << reply;
  // The controller got the writes of the live runs, in order, and never the refused one.
  EXPECT_EQ(sim_writes(), "R6=1 R6=2");
}

}  // namespace
}  // namespace qlx::nio::testing
