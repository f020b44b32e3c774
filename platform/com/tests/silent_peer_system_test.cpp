// A peer that never reads its messages: a call to it fails with RPC_E_TIMEOUT once the call
// time-out has passed, and a reference to its object that a third peer passes to a server is
// taken without the server waiting for it, so the server keeps serving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/bus_handles.h"
#include "platform/com/tests/raw_burst.h"
#include "platform/com/tests/remoting_fixture.h"

namespace qlx::com::testing {
namespace {

constexpr const char* kSilentPath = "/silent/sink";

class SilentPeer : public RemotingFixture {
 protected:
  void SetUp() override {
    previous_timeout_ = call_timeout();
    set_call_timeout(300);
    RemotingFixture::SetUp();
    ASSERT_GE(sd_bus_open_user(silent_.put()), 0);
    ASSERT_GE(sd_bus_open_user(raw_.put()), 0);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(silent_.get(), &unique), 0);
    silent_name_ = unique;
  }
  void TearDown() override {
    raw_.reset();
    silent_.reset();
    RemotingFixture::TearDown();
    set_call_timeout(previous_timeout_);
  }

  void expect_still_serving() {
    int32_t echo = 0;
    EXPECT_EQ(proxy_->EchoLong(3, &echo), S_OK);
    EXPECT_EQ(echo, 3);
  }

  uint32_t previous_timeout_ = kDefaultCallTimeoutMs;
  OwnedBus silent_;  // never read
  OwnedBus raw_;
  std::string silent_name_;
};

TEST_F(SilentPeer, ACallToItTimesOut) {
  ComPtr<ITestSink> sink;
  EXPECT_EQ(connect_object(silent_name_, kSilentPath, IID_ITestSink, sink.put_void()),
            RPC_E_TIMEOUT);
  EXPECT_FALSE(sink);
  expect_still_serving();
}

TEST_F(SilentPeer, AReferenceToItsObjectDoesNotHoldTheServer) {
  BusMessage m;
  ASSERT_GE(
      sd_bus_message_new_method_call(raw_.get(), m.put(), server_name_.c_str(), kTestObjectPath,
                                     "Kelvrad.Test.IMarshalTest", "EchoUnknown"),
      0);
  int r = sd_bus_message_append(m.get(), "u", 0u);
  if (r >= 0) r = append_reference(m.get(), silent_name_, kSilentPath, IID_ITestSink);
  ASSERT_GE(r, 0);
  // The server answers at once (its AddRef to the silent peer is not awaited), and echoes the
  // reference.
  sd_bus_error error{};
  BusMessage reply;
  EXPECT_GE(sd_bus_call(raw_.get(), m.get(), 60'000'000, &error, reply.put()), 0)
      << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  int32_t hr = E_FAIL;
  const char* owner = nullptr;
  const char* path = nullptr;
  ASSERT_TRUE(reply);
  EXPECT_GE(sd_bus_message_read(reply.get(), "i", &hr), 0);
  EXPECT_EQ(hr, S_OK);
  EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'r', "soay"), 0);
  EXPECT_GE(sd_bus_message_read(reply.get(), "so", &owner, &path), 0);
  EXPECT_EQ(std::string(owner ? owner : ""), silent_name_);
  expect_still_serving();
}

}  // namespace
}  // namespace qlx::com::testing
