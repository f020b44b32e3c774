// Cancelling an apartment's calls from another thread: the call its thread waits for fails at
// once although the callee never answers, and the apartment's later calls fail too.
#include <gtest/gtest.h>

#include <future>

#include "platform/com/publishing.h"
#include "platform/com/tests/call_gate.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/sta_thread.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::com::testing {
namespace {

TEST(CallCancel, TheWaitedForCallFailsAtOnceAndSoDoLaterCalls) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  bus.use();
  CallGate gate;
  auto sink = make_object<TestSink>();
  sink->reaction = [&](const std::string&) {
    gate.hold();
    return 1;
  };
  StaThread callee;
  HRESULT published = E_FAIL;
  callee.run([&] { published = publish_object(sink->identity(), "/test/sink"); });
  ASSERT_EQ(published, S_OK);
  const std::string callee_name = callee.bus_name();

  StaThread caller;
  std::function<void()> cancel;
  ComPtr<ITestSink> proxy;
  HRESULT connected = E_FAIL;
  caller.run([&] {
    cancel = apartment_call_canceller();
    connected = connect_object(callee_name, "/test/sink", IID_ITestSink, proxy.put_void());
  });
  ASSERT_EQ(connected, S_OK);
  auto held = std::async(std::launch::async, [&] {
    HRESULT hr = E_FAIL;
    caller.run([&] {
      int32_t answer = 0;
      hr = proxy->Notify(Bstr("held").get(), &answer);
    });
    return hr;
  });
  ASSERT_TRUE(gate.wait_entered());
  cancel();
  const bool prompt = held.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate.open();
  EXPECT_TRUE(prompt);
  EXPECT_EQ(held.get(), RPC_E_DISCONNECTED);

  HRESULT later = S_OK;
  caller.run([&] {
    int32_t answer = 0;
    later = proxy->Notify(Bstr("later").get(), &answer);
    proxy.reset();
  });
  EXPECT_EQ(later, RPC_E_DISCONNECTED);
  caller.stop();
  callee.run([&] { withdraw_object(sink->identity()); });
  callee.stop();
}

}  // namespace
}  // namespace qlx::com::testing
