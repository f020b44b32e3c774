// Reference counting against a peer that does not keep to the protocol: a grant (AddRefFor) is
// taken only from a holder of the object, for a peer on the bus, and never overflows a count; a
// reference that a third peer makes up counts nothing for its receiver and never makes it give
// back a reference of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/com/bus_handles.h"
#include "platform/com/object_paths.h"
#include "platform/com/tests/remoting_fixture.h"
#include "platform/com/tests/serve_until.h"

namespace qlx::com::testing {
namespace {

// Keeps the last sink it was given and calls it on request.
class SinkKeeper final : public ComObject<ICallbackTest> {
 public:
  HRESULT CallSinkNow(IUnknown* sink, BSTR, int32_t* answer) override {
    kept_ = ComPtr<IUnknown>(sink);
    return JoinWorker(answer);
  }
  HRESULT CallSinkFromWorker(IUnknown* sink, BSTR) override {
    kept_ = ComPtr<IUnknown>(sink);
    return S_OK;
  }
  HRESULT JoinWorker(int32_t* answer) override {
    ComPtr<ITestSink> sink;
    if (!kept_ || FAILED(kept_->QueryInterface(IID_ITestSink, sink.put_void()))) {
      return E_NOINTERFACE;
    }
    return sink->Notify(nullptr, answer);
  }

 private:
  ComPtr<IUnknown> kept_;
};

constexpr const char* kKeeperPath = "/test/keeper";
constexpr const char* kSinkPath = "/test/sink";

class References : public RemotingFixture {
 protected:
  void SetUp() override {
    RemotingFixture::SetUp();
    ASSERT_GE(sd_bus_open_user(raw_.put()), 0);
    me_ = local_bus_name();
  }
  void TearDown() override {
    raw_.reset();
    RemotingFixture::TearDown();
  }

  // Sends the call that `fill` completes from a bus connection outside the runtime, serving
  // this thread's apartment meanwhile; answers the HRESULT of the reply (its first value, or the
  // one its error carries; E_FAIL for other errors).
  HRESULT call_from_outside(const std::string& destination, const char* path, const char* interface,
                            const char* member, const std::function<int(sd_bus_message*)>& fill) {
    BusMessage m;
    EXPECT_GE(sd_bus_message_new_method_call(raw_.get(), m.put(), destination.c_str(), path,
                                             interface, member),
              0);
    EXPECT_GE(fill(m.get()), 0);
    std::atomic<bool> done{false};
    sd_bus_error error{};
    BusMessage reply;
    std::thread caller([&] {
      sd_bus_call(raw_.get(), m.get(), 10'000'000, &error, reply.put());
      done = true;
    });
    EXPECT_TRUE(serve_until([&] { return done.load(); }, 60000));
    caller.join();
    HRESULT hr = E_FAIL;
    if (reply) {
      const char* signature = sd_bus_message_get_signature(reply.get(), 1);
      if (signature && signature[0] == 'i') {
        sd_bus_message_read(reply.get(), "i", &hr);
      } else {
        hr = S_OK;
      }
    } else if (error.name && std::string(error.name) == "Kelvrad.Com.Error.HResult") {
      hr = static_cast<HRESULT>(std::strtoul(error.message, nullptr, 16));
    }
    sd_bus_error_free(&error);
    return hr;
  }

  // The runtime's object operations on the test object, from outside.
  HRESULT add_ref(uint32_t count) {
    return call_from_outside(
        server_name_, kTestObjectPath, "Kelvrad.Com.Object", "AddRef",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", count); });
  }
  HRESULT grant(const std::string& beneficiary, uint32_t count) {
    return call_from_outside(server_name_, kTestObjectPath, "Kelvrad.Com.Object", "AddRefFor",
                             [&](sd_bus_message* m) {
                               return sd_bus_message_append(m, "su", beneficiary.c_str(), count);
                             });
  }
  void send_without_reply(const char* member, const std::function<int(sd_bus_message*)>& fill) {
    BusMessage m;
    ASSERT_GE(sd_bus_message_new_method_call(raw_.get(), m.put(), server_name_.c_str(),
                                             kTestObjectPath, "Kelvrad.Com.Object", member),
              0);
    EXPECT_GE(fill(m.get()), 0);
    sd_bus_message_set_expect_reply(m.get(), 0);
    EXPECT_GE(sd_bus_send(raw_.get(), m.get(), nullptr), 0);
    sd_bus_flush(raw_.get());
  }

  // Hands the keeper a reference to this thread's sink that nobody counted for it (listing the
  // sink's interface, which the receiver takes from the reference).
  void pass_made_up_sink_reference() {
    uint8_t iid[16];
    wire::guid_to_wire(IID_ITestSink, iid);
    EXPECT_EQ(call_from_outside(server_name_, kKeeperPath, "Kelvrad.Test.ICallbackTest",
                                "CallSinkFromWorker",
                                [&](sd_bus_message* m) {
                                  int r = sd_bus_message_append(m, "u", 0u);
                                  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "soay");
                                  if (r >= 0)
                                    r = sd_bus_message_append(m, "so", me_.c_str(), kSinkPath);
                                  if (r >= 0) r = sd_bus_message_append_array(m, 'y', iid, 16);
                                  if (r >= 0) r = sd_bus_message_close_container(m);
                                  if (r >= 0) r = sd_bus_message_append(m, "(bay)", 0, 0);
                                  return r;
                                }),
              S_OK);
  }

  void publish_keeper() {
    server_->run([&] {
      keeper_ = make_object<SinkKeeper>();
      publish_object(keeper_->identity(), kKeeperPath);
    });
    ASSERT_EQ(
        connect_object(server_name_, kKeeperPath, IID_ICallbackTest, keeper_proxy_.put_void()),
        S_OK);
  }
  void drop_keeper() {
    keeper_proxy_.reset();
    server_->run([&] {
      withdraw_object(keeper_->identity());
      keeper_.reset();
    });
  }

  OwnedBus raw_;
  std::string me_;
  ComPtr<SinkKeeper> keeper_;  // used on the server thread only
  ComPtr<ICallbackTest> keeper_proxy_;
};

TEST_F(References, MadeUpReferenceDoesNotGiveBackTheReceiversOwn) {
  publish_keeper();
  auto sink = make_object<TestSink>();
  ASSERT_EQ(set_object_path(sink->identity(), kSinkPath), S_OK);
  int32_t answer = 0;
  ASSERT_EQ(keeper_proxy_->CallSinkNow(sink->identity(), nullptr, &answer), S_OK);
  pass_made_up_sink_reference();
  // The keeper's own reference still keeps the sink reachable.
  EXPECT_EQ(keeper_proxy_->JoinWorker(&answer), S_OK);
  EXPECT_EQ(sink->calls(), 2);
  drop_keeper();
  clear_object_path(sink->identity());
}

TEST_F(References, MadeUpReferenceIsCountedByTheReceiverItself) {
  publish_keeper();
  auto sink = make_object<TestSink>();
  ASSERT_EQ(publish_object(sink->identity(), kSinkPath), S_OK);
  pass_made_up_sink_reference();
  // Unpublished, the sink stays reachable for the keeper only through a reference of its own.
  ASSERT_EQ(withdraw_object(sink->identity()), S_OK);
  int32_t answer = 0;
  EXPECT_EQ(keeper_proxy_->JoinWorker(&answer), S_OK);
  EXPECT_EQ(sink->calls(), 1);
  drop_keeper();
}

TEST_F(References, GrantsComeOnlyFromHoldersForPeersOnTheBus) {
  const char* unique = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(raw_.get(), &unique), 0);
  const std::string outsider = unique;
  EXPECT_EQ(grant(outsider, 1), E_ACCESSDENIED);  // not a holder
  ASSERT_EQ(add_ref(1), S_OK);
  EXPECT_EQ(add_ref(UINT32_MAX), E_INVALIDARG);
  EXPECT_EQ(grant(":9.99999", 1), E_INVALIDARG);  // nobody owns the name
  EXPECT_EQ(grant(server_name_, 1), E_INVALIDARG);
  EXPECT_EQ(grant(outsider, UINT32_MAX), S_OK);
  EXPECT_EQ(grant(outsider, 1), E_INVALIDARG);
  send_without_reply("ReleaseGrant", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "su", outsider.c_str(), UINT32_MAX);
  });
  send_without_reply("Release",
                     [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 1u); });
  // What was refused left nothing behind: unpublished and without the test's proxy, the object
  // leaves the bus.
  server_->run([&] { withdraw_object(object_->identity()); });
  proxy_.reset();
  EXPECT_TRUE(serve_until([&] { return server_references() == 1; }));
}

TEST_F(References, ForeignGrantLeavesAHoldersCountAlone) {
  // Unpublished, only references keep the object.
  server_->run([&] { withdraw_object(object_->identity()); });
  EXPECT_EQ(grant(me_, UINT32_MAX), E_ACCESSDENIED);
  // The test is sent another reference to the object, and gives the extra one back.
  ComPtr<IUnknown> echoed;
  ASSERT_EQ(proxy_->EchoUnknown(proxy_.get(), echoed.put()), S_OK);
  echoed.reset();
  int32_t echo = 0;
  EXPECT_EQ(proxy_->EchoLong(5, &echo), S_OK);
}

}  // namespace
}  // namespace qlx::com::testing
