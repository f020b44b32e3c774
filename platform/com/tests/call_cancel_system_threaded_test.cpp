// Cancelling an apartment's calls from another thread: the call its thread waits for fails at
// once although the callee never answers, and the apartment's later calls fail too.
#include <gtest/gtest.h>

#include <future>

#include "platform/com/tests/held_sink.h"

namespace qlx::com::testing {
namespace {

TEST(CallCancel, TheWaitedForCallFailsAtOnceAndSoDoLaterCalls) {
  HeldSink held_sink;
  ASSERT_TRUE(held_sink.ok()) << held_sink.bus.error();

  StaThread caller;
  std::function<void()> cancel;
  ComPtr<ITestSink> proxy;
  HRESULT connected = E_FAIL;
  caller.run([&] {
    cancel = apartment_call_canceller();
    connected =
        connect_object(held_sink.callee_name(), HeldSink::kPath, IID_ITestSink, proxy.put_void());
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
  ASSERT_TRUE(held_sink.gate.wait_entered());
  cancel();
  const bool prompt = held.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held_sink.gate.open();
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
}

}  // namespace
}  // namespace qlx::com::testing
