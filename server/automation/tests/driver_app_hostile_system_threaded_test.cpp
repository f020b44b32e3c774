// The server object under callers that do not play fair, each a real process or bus connection
// on a private bus: a burst of calls naming another live client leaves the server serving; a
// client that never reads its messages holds neither the traffic monitor nor the shut-down; and
// SIGTERM while clients still hold the object ends the server in order (the object cut off from
// its clients before it goes).
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/com/publishing.h"
#include "platform/com/tests/raw_burst.h"
#include "server/automation/tests/driver_app_system_fixture.h"

namespace qlx::server::testing {
namespace {

using qlx::com::testing::append_reference;
using qlx::com::testing::RawBurst;

constexpr const char* kScopeInterface = "Kelvrad.QLXDrv.IDataScopeConnect";
constexpr const char* kSinkPath = "/test/scope_sink";

// Appends the arguments of IDataScopeConnect.Advise with a sink at (owner, kSinkPath).
std::function<int(sd_bus_message*)> advise_arguments(const std::string& owner) {
  return [owner](sd_bus_message* m) {
    int r = sd_bus_message_append(m, "u", 0u);
    if (r >= 0) r = append_reference(m, owner, kSinkPath, IID_IDataScopeSink);
    if (r >= 0) r = sd_bus_message_append(m, "i", 0);
    return r;
  };
}

const std::string& server_bus_name() {
  static const std::string name = qlx::com::bus_name_for(std::string(kQlxDrvProgId));
  return name;
}

using DriverAppHostileTest = DriverAppSystemTest;

TEST_F(DriverAppHostileTest, ABurstOfCallsNamingAnotherClientLeavesTheServerServing) {
  auto scope = activate<IDataScopeConnect>(IID_IDataScopeConnect);
  ASSERT_TRUE(scope);
  auto sink = make_object<ScopeSink>();
  ASSERT_EQ(qlx::com::publish_object(sink->identity(), kSinkPath), S_OK);
  RawBurst burst;
  constexpr int kBurst = 10000;
  ASSERT_TRUE(burst.start(kBurst, server_bus_name(), kServerObjectPath, kScopeInterface, "Advise",
                          advise_arguments(qlx::com::local_bus_name())));
  // This process serves meanwhile: it is the client the calls name.
  EXPECT_TRUE(serve_until([&] { return burst.finished(); }, 600000));
  burst.join();
  const RawBurst::Counts counts = burst.counts();
  EXPECT_EQ(counts.other, 0);
  EXPECT_EQ(counts.total(), kBurst);
  // One sink at a time: the first call advises it, the rest are answered E_UNEXPECTED (or
  // refused while the server is busy).
  EXPECT_EQ(counts.ok, 1);
  EXPECT_TRUE(serve_until([&] { return sink->frames.size() >= scope_frames().size(); }));
  EXPECT_EQ(scope->Unadvise(0), S_OK);
  qlx::com::withdraw_object(sink->identity());
}

// The server's calls into clients time out after half a second here.
class DriverAppSilentClientTest : public DriverAppSystemTest {
 protected:
  DriverAppSilentClientTest() { setenv(kCallTimeoutVariable, "500", 1); }
  ~DriverAppSilentClientTest() override { unsetenv(kCallTimeoutVariable); }
};

TEST_F(DriverAppSilentClientTest, AClientThatNeverReadsHoldsNeitherTheMonitorNorShutdown) {
  auto scope = activate<IDataScopeConnect>(IID_IDataScopeConnect);
  ASSERT_TRUE(scope);
  qlx::com::OwnedBus silent;  // never read
  ASSERT_GE(sd_bus_open_user(silent.put()), 0);
  const char* silent_name = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(silent.get(), &silent_name), 0);
  // Another client advises a sink of the silent one: the server answers at once.
  RawBurst advise;
  ASSERT_TRUE(advise.start(1, server_bus_name(), kServerObjectPath, kScopeInterface, "Advise",
                           advise_arguments(silent_name)));
  EXPECT_TRUE(serve_until([&] { return advise.finished(); }, 60000));
  advise.join();
  EXPECT_EQ(advise.counts().ok, 1);
  // Once the monitor's call to the silent sink has timed out, it takes a new sink.
  auto sink = make_object<ScopeSink>();
  EXPECT_EQ(advise_when_free(scope.get(), sink->identity()), S_OK);
  EXPECT_TRUE(serve_until([&] { return sink->frames.size() >= scope_frames().size(); }));
  // SIGTERM ends the server in order, the silent client still named.
  const pid_t pid = server_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(server_ended());
}

TEST_F(DriverAppHostileTest, SigtermEndsTheServerInOrderWhileClientsHoldIt) {
  std::vector<qlx::os::testing::ChildProcess> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(start_client({"hold", "1"}));
    ASSERT_EQ(clients.back().read_line(), "ready");
  }
  const pid_t pid = server_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(server_ended());
  EXPECT_TRUE(server_result());
  for (auto& client : clients) client.kill_and_wait();
}

}  // namespace
}  // namespace qlx::server::testing

int main(int argc, char** argv) {
  if (const auto code = qlx::server::testing::run_driver_app_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
