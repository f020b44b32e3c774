// The poll stub's sequences against a fake server: each wait of the stub is a step of the
// scenario, in which the host may write a command or the server change by itself.
#include "pollstub/poll_stub.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/os/platform_facts.h"
#include "pollstub/record_name.h"

namespace qlx::pollstub {
namespace {

using namespace qlx::host;

// Records the calls; Start and Stop change the running flag unless told to fail; `gone` makes
// every call answer `gone_answer` as a vanished server until an attach succeeds (the first
// `failed_attaches` fail, as while no server runs).
class FakeServer : public PollServer {
 public:
  HRESULT attach() override {
    calls.push_back("attach");
    if (failed_attaches > 0) {
      --failed_attaches;
      return gone_answer;
    }
    gone = false;
    return S_OK;
  }
  HRESULT get_running(int16_t* r) override {
    if (gone) return gone_answer;
    calls.push_back("get_Running");
    *r = running ? -1 : 0;
    return S_OK;
  }
  HRESULT start() override { return change("Start", fail_start, true); }
  HRESULT stop() override { return change("Stop", fail_stop, false); }
  void detach() override { calls.push_back("detach"); }

  HRESULT change(const char* name, bool fail, bool to) {
    if (gone) return gone_answer;
    calls.push_back(name);
    if (fail) return E_FAIL;
    running = to;
    return S_OK;
  }

  bool running = false;
  bool fail_start = false;
  bool fail_stop = false;
  bool gone = false;
  HRESULT gone_answer = RPC_E_DISCONNECTED;
  int failed_attaches = 0;
  std::vector<std::string> calls;
};

// The calls made other than get_Running, which the stub asks at every step.
std::vector<std::string> actions(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c != "get_Running") out.push_back(c);
  }
  return out;
}

struct Scenario {
  const char* name;
  bool running_at_start;
  bool fail_start;
  bool fail_stop;
  // Before the stub's n-th wait (from 0): what the host or the server does.
  std::map<int, std::function<void(IocRecord&, FakeServer&)>> steps;
  std::vector<std::string> actions;
  // Command and state seen at each listed wait (before that wait's step runs).
  std::map<int, std::pair<uint16_t, uint16_t>> seen;
};

auto command(uint16_t c) {
  return [c](IocRecord& r, FakeServer&) { r.set_command(c); };
}
auto server_stops() {
  return [](IocRecord&, FakeServer& s) { s.running = false; };
}

TEST(PollStub, StartsAndStopsTheServerOnTheHostsCommands) {
  const Scenario scenarios[] = {
      {"already running: command 1 and state 1 at once, no Start",
       true,
       false,
       false,
       {{0, command(kIocCommandEnd)}},
       {"Stop", "detach"},
       {{0, {kIocCommandStart, kIocStateStarted}}}},
      {"start on command 1, stop on command 2, end",
       false,
       false,
       false,
       {{1, command(kIocCommandStart)},
        {3, command(kIocCommandStop)},
        {6, command(kIocCommandEnd)}},
       {"Start", "Stop", "detach"},
       {{2, {kIocCommandStart, kIocStateStarted}}, {4, {kIocCommandStop, kIocStateStopped}}}},
      {"server stopped from elsewhere: command 2 and state 2 without Stop",
       false,
       false,
       false,
       {{0, command(kIocCommandStart)}, {2, server_stops()}, {5, command(kIocCommandEnd)}},
       {"Start", "detach"},
       {{3, {kIocCommandStop, kIocStateStopped}}}},
      {"command 3 while started: Stop, then the end",
       false,
       false,
       false,
       {{0, command(kIocCommandStart)}, {2, command(kIocCommandEnd)}},
       {"Start", "Stop", "detach"},
       {{2, {kIocCommandStart, kIocStateStarted}}}},
      {"failed Start: state 2",
       false,
       true,
       false,
       {{0, command(kIocCommandStart)}, {3, command(kIocCommandEnd)}},
       {"Start", "detach"},
       {{1, {kIocCommandStart, kIocStateStopped}}, {3, {kIocCommandStop, kIocStateStopped}}}},
      {"failed Stop: state 1",
       true,
       false,
       true,
       {{1, command(kIocCommandStop)}, {3, command(kIocCommandEnd)}},
       {"Stop", "detach"},
       {{2, {kIocCommandStop, kIocStateStarted}}}},
      {"command 1 again after a stop restarts at once",
       false,
       false,
       false,
       {{0, command(kIocCommandStart)},
        {2, command(kIocCommandStop)},
        {3, command(kIocCommandStart)},
        {5, command(kIocCommandEnd)}},
       {"Start", "Stop", "Start", "Stop", "detach"},
       {{4, {kIocCommandStart, kIocStateStarted}}}},
      {"a vanished server is attached anew",
       false,
       false,
       false,
       {{0, command(kIocCommandStart)},
        {2, [](IocRecord&, FakeServer& s) { s.gone = true; }},
        {4, command(kIocCommandEnd)}},
       {"Start", "attach", "Stop", "detach"},
       {{3, {kIocCommandStart, kIocStateStarted}}}},
      {"a server whose name nobody owns is attached anew once one runs; command 1 starts it",
       false,
       false,
       false,
       {{0, command(kIocCommandStart)},
        {1,
         [](IocRecord&, FakeServer& s) {
           s.gone = true;
           s.gone_answer = HRESULT_FROM_WIN32(1722);
           s.running = false;
           s.failed_attaches = 1;
         }},
        {4, command(kIocCommandStart)},
        {6, command(kIocCommandEnd)}},
       {"Start", "attach", "attach", "Start", "Stop", "detach"},
       {{2, {kIocCommandStop, kIocStateStopped}}, {5, {kIocCommandStart, kIocStateStarted}}}},
  };
  for (const Scenario& s : scenarios) {
    alignas(8) uint8_t bytes[6] = {};
    IocRecord record(bytes);
    record.set_marker(kIocMarker);
    FakeServer server;
    server.running = s.running_at_start;
    server.fail_start = s.fail_start;
    server.fail_stop = s.fail_stop;
    int waits = 0;
    PollStub stub(record, server, [&](int) {
      const auto seen = s.seen.find(waits);
      if (seen != s.seen.end()) {
        EXPECT_EQ(record.command(), seen->second.first) << s.name << ", wait " << waits;
        EXPECT_EQ(record.state(), seen->second.second) << s.name << ", wait " << waits;
      }
      const auto step = s.steps.find(waits);
      if (step != s.steps.end()) step->second(record, server);
      ASSERT_LT(++waits, 100) << s.name;  // a lost end command would never stop the stub
      if (waits == 99) record.set_command(kIocCommandEnd);
    });
    stub.run();
    EXPECT_EQ(actions(server.calls), s.actions) << s.name;
    EXPECT_EQ(record.state(), kIocStateEnded) << s.name;
    EXPECT_EQ(record.marker(), kIocMarker) << s.name;
  }
}

TEST(PollStub, EndsAtOnceOnCommandThreeWithoutTouchingTheServer) {
  alignas(8) uint8_t bytes[6] = {5, 0, 3, 0, 2, 0};
  IocRecord record(bytes);
  FakeServer server;
  PollStub stub(record, server, [](int) { FAIL() << "no wait expected"; });
  stub.run();
  EXPECT_EQ(server.calls, std::vector<std::string>{"detach"});
  EXPECT_EQ(record.state(), kIocStateEnded);
}

TEST(PollStubRecordName, PlainNameWithTheStubsOwnServiceName) {
  // A computer on which the driver's own service is installed: the record still keeps its
  // plain name, because the stub asks for a service named after its own file.
  class Facts : public os::LinuxPlatformFacts {
   public:
    bool service_installed(std::string_view name) const override {
      asked.push_back(std::string(name));
      return name == "QLXDrv";
    }
    mutable std::vector<std::string> asked;
  } facts;
  EXPECT_EQ(record_name("/opt/kelvrad/qlx/bin/QLXPollStub", facts), "QLX_TO_IOC");
  EXPECT_EQ(record_name("qlxpollstub", facts), "QLX_TO_IOC");
  for (const std::string& name : facts.asked) EXPECT_EQ(name, "QLXPOLLSTUBDrv");
}

}  // namespace
}  // namespace qlx::pollstub
