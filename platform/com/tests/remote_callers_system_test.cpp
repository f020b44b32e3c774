// Calls that arrive on a connection to another computer's bus: the user numbers there mean nothing
// here, so only the peers the connection shares objects with (the server calling a client's sink
// back) get in; anyone else on that bus is refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/bus_handles.h"
#include "platform/com/bus_open.h"
#include "platform/com/publishing.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/sta_thread.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::com::testing {
namespace {

// Calls the sink it is given back, and remembers who called it.
class CallerRecorder final : public ComObject<ICallbackTest> {
 public:
  std::string caller;

  HRESULT CallSinkNow(IUnknown* sink, BSTR text, int32_t* answer) override {
    const auto c = current_caller();
    caller = c ? c->peer.name : std::string();
    ComPtr<ITestSink> s;
    if (!sink || FAILED(sink->QueryInterface(IID_ITestSink, s.put_void()))) return E_INVALIDARG;
    return s->Notify(text, answer);
  }
  HRESULT CallSinkFromWorker(IUnknown*, BSTR) override { return E_NOTIMPL; }
  HRESULT JoinWorker(int32_t*) override { return E_NOTIMPL; }
};

constexpr const char* kRecorderPath = "/test/recorder";

TEST(RemoteCallers, OnlyPeersSharingObjectsAreLetIn) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  bus.use();
  // "plant-host"'s system bus is the private bus, reached through a connection of its own.
  const std::string& address = bus.address();
  set_remote_bus_opener([&](const std::string&, sd_bus** remote) {
    int r = sd_bus_new(remote);
    if (r >= 0) r = sd_bus_set_address(*remote, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(*remote, 1);
    if (r >= 0) r = sd_bus_start(*remote);
    return r;
  });
  StaThread server;
  ComPtr<CallerRecorder> recorder;
  server.run([&] {
    recorder = make_object<CallerRecorder>();
    publish_object(recorder->identity(), kRecorderPath);
  });
  const std::string server_name = server.bus_name();
  StaThread client;
  ComPtr<ICallbackTest> proxy;
  ComPtr<TestSink> sink;
  client.run([&] {
    ASSERT_EQ(connect_object(server_name, kRecorderPath, IID_ICallbackTest, proxy.put_void(),
                             "plant-host"),
              S_OK);
    sink = make_object<TestSink>();
    int32_t answer = 0;
    EXPECT_EQ(proxy->CallSinkNow(sink->identity(), nullptr, &answer), S_OK);
  });
  EXPECT_EQ(sink->calls(), 1);
  std::string client_name;
  server.run([&] { client_name = recorder->caller; });
  ASSERT_FALSE(client_name.empty());
  // A stranger on that bus, of this very user, is refused.
  {
    OwnedBus stranger;
    ASSERT_GE(sd_bus_open_user(stranger.put()), 0);
    sd_bus_error error{};
    BusMessage reply;
    sd_bus_call_method(stranger.get(), client_name.c_str(), "/",
                       "org.freedesktop.DBus.Introspectable", "Introspect", &error, reply.put(),
                       "");
    EXPECT_STREQ(error.name, SD_BUS_ERROR_ACCESS_DENIED);
    sd_bus_error_free(&error);
  }

  client.run([&] {
    proxy.reset();
    sink.reset();
  });
  client.stop();
  server.run([&] {
    withdraw_object(recorder->identity());
    recorder.reset();
  });
  server.stop();
  set_remote_bus_opener(nullptr);
}

}  // namespace
}  // namespace qlx::com::testing
