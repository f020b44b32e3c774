#pragma once
// A server object published by a server thread of its own on a private bus, and a client thread
// whose apartment reaches it through a proxy: the client's sinks reach the server as proxies, as
// a client process's do.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/publishing.h"
#include "platform/com/tests/call_gate.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/sta_thread.h"

namespace qlx::server::testing {

class RemoteClientTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/test/server";

  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    bus_.use();
    client_.run([&] { cancel_client_calls_ = qlx::com::apartment_call_canceller(); });
  }

  // Publishes `object` from the server thread; *proxy gets `iid` of it in the client's apartment.
  void publish(IUnknown* object, REFIID iid, void** proxy) {
    HRESULT published = E_FAIL;
    server_.run([&] { published = qlx::com::publish_object(object, kPath); });
    ASSERT_EQ(published, S_OK);
    const std::string name = server_.bus_name();
    HRESULT connected = E_FAIL;
    client_.run([&] { connected = qlx::com::connect_object(name, kPath, iid, proxy); });
    ASSERT_EQ(connected, S_OK);
  }

  void withdraw(IUnknown* object) {
    server_.run([&] { qlx::com::withdraw_object(object); });
  }

  // Runs `task` on the server's thread and answers whether it finished within a generous limit;
  // then opens gate_, so that a sink held in it lets a stuck server go.
  bool finishes_on_server(const std::function<void()>& task) {
    auto done = std::async(std::launch::async, [&] { server_.run(task); });
    const bool prompt = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    gate_.open();
    done.wait();
    return prompt;
  }

  // Cuts a client loose that is stuck in a call to the server (its calls fail from now on), so
  // that a fault fails the test instead of hanging it.
  void rescue_client() { cancel_client_calls_(); }

  qlx::com::testing::PrivateBus bus_;
  qlx::com::testing::StaThread server_;
  qlx::com::testing::StaThread client_;
  std::function<void()> cancel_client_calls_;
  // Where a sink that stops answering waits (it outlives the client's calls).
  qlx::com::testing::CallGate gate_;
};

}  // namespace qlx::server::testing
