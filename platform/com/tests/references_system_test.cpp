// Reference counting against a peer that does not keep to the protocol: a grant (AddRefFor) is
// taken only from a holder of the object, for a peer on the bus, and never overflows a count; a
// reference that a third peer makes up counts nothing for its receiver and never makes it give
// back a reference of its own; a reference its owner sends is kept however the receiver's own
// AddRef for an earlier passed-on reference to the object ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/com/bus_handles.h"
#include "platform/com/object_paths.h"
#include "platform/com/tests/raw_burst.h"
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
constexpr const char* kOwnedPath = "/raw/owned";

// An object's owner outside the runtime: counts the references given back to its object at
// kOwnedPath and holds each AddRef for it until told how to answer.
class RawOwner {
 public:
  RawOwner() {
    EXPECT_GE(sd_bus_open_user(bus_.put()), 0);
    const char* unique = nullptr;
    EXPECT_GE(sd_bus_get_unique_name(bus_.get(), &unique), 0);
    name_ = unique ? unique : "";
    EXPECT_GE(sd_bus_add_filter(bus_.get(), nullptr, on_message, this), 0);
  }

  sd_bus* bus() const { return bus_.get(); }
  const std::string& name() const { return name_; }
  uint32_t given_back() const { return given_back_; }

  // Reads messages until `done` holds (within 30 s); answers whether it did.
  bool process_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) return false;
      if (r == 0) sd_bus_wait(bus_.get(), 100'000);
    }
    return true;
  }
  bool add_ref_pending() const { return static_cast<bool>(add_ref_); }
  // Answers the AddRef held with `hr`.
  void answer_add_ref(HRESULT hr) {
    BusMessage reply;
    ASSERT_GE(sd_bus_message_new_method_return(add_ref_.get(), reply.put()), 0);
    ASSERT_GE(sd_bus_message_append(reply.get(), "i", hr), 0);
    ASSERT_GE(sd_bus_message_append_array(reply.get(), 'y', nullptr, 0), 0);
    ASSERT_GE(sd_bus_send(bus_.get(), reply.get(), nullptr), 0);
    add_ref_.reset();
  }
  // A round trip to `peer`: what it sent before answering has arrived (and is read) after it.
  void sync_with(const std::string& peer) {
    sd_bus_error error{};
    EXPECT_GE(sd_bus_call_method(bus_.get(), peer.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                 &error, nullptr, ""),
              0);
    sd_bus_error_free(&error);
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
  }

 private:
  static int on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<RawOwner*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0 || !path ||
        std::strcmp(path, kOwnedPath) != 0) {
      return 0;
    }
    const char* member = sd_bus_message_get_member(m);
    uint32_t count = 0;
    if (std::strcmp(member, "AddRef") == 0) {
      self->add_ref_ = BusMessage::ref(m);
    } else if (std::strcmp(member, "Release") == 0 && sd_bus_message_read(m, "u", &count) >= 0) {
      self->given_back_ += count;
    }
    return 1;
  }

  OwnedBus bus_;
  std::string name_;
  BusMessage add_ref_;
  uint32_t given_back_ = 0;
};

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

  // Hands the keeper a reference to the object at (owner, path), sent from `bus`; answers the
  // call's result.
  HRESULT keep_reference(sd_bus* bus, const std::string& owner, const char* path) {
    BusMessage m;
    int r = sd_bus_message_new_method_call(bus, m.put(), server_name_.c_str(), kKeeperPath,
                                           "Kelvrad.Test.ICallbackTest", "CallSinkFromWorker");
    if (r >= 0) r = sd_bus_message_append(m.get(), "u", 0u);
    if (r >= 0) r = append_reference(m.get(), owner, path, IID_ITestSink);
    if (r >= 0) r = sd_bus_message_append(m.get(), "(bay)", 0, 0);
    if (r < 0) return E_FAIL;
    sd_bus_error error{};
    BusMessage reply;
    r = sd_bus_call(bus, m.get(), 10'000'000, &error, reply.put());
    sd_bus_error_free(&error);
    int32_t hr = E_FAIL;
    if (r >= 0) sd_bus_message_read(reply.get(), "i", &hr);
    return hr;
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
  // The keeper's own AddRef may still be on its way once the call that carried the reference is
  // answered; the keeper's call to the sink travels behind it on the same connection.
  int32_t answer = 0;
  EXPECT_EQ(keeper_proxy_->JoinWorker(&answer), S_OK);
  // Unpublished, the sink stays reachable for the keeper only through a reference of its own.
  ASSERT_EQ(withdraw_object(sink->identity()), S_OK);
  EXPECT_EQ(keeper_proxy_->JoinWorker(&answer), S_OK);
  EXPECT_EQ(sink->calls(), 2);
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

// A third peer passes the keeper a reference to a raw owner's object, then the owner sends the
// keeper its own reference to it; the receiver's AddRef for the first is answered before or after
// the second arrives, and counts or fails. The receiver keeps exactly one count while it holds the
// object (a second is given back at once) and gives that back when it lets go.
TEST_F(References, OwnersReferenceIsKeptWhateverTheAddRefForAPassedOnOneGives) {
  struct Case {
    const char* name;
    bool answer_first;
    HRESULT answer;
    uint32_t given_back_while_kept;
  };
  const Case cases[] = {
      {"failed before", true, E_FAIL, 0},
      {"failed after", false, E_FAIL, 0},
      {"counted before", true, S_OK, 1},
      {"counted after", false, S_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish_keeper();
    RawOwner owner;
    ASSERT_EQ(keep_reference(raw_.get(), owner.name(), kOwnedPath), S_OK);
    ASSERT_TRUE(owner.process_until([&] { return owner.add_ref_pending(); }));
    if (c.answer_first) owner.answer_add_ref(c.answer);
    ASSERT_EQ(keep_reference(owner.bus(), owner.name(), kOwnedPath), S_OK);
    if (!c.answer_first) owner.answer_add_ref(c.answer);
    owner.sync_with(server_name_);
    EXPECT_EQ(owner.given_back(), c.given_back_while_kept);
    drop_keeper();
    EXPECT_TRUE(owner.process_until([&] { return owner.given_back() > c.given_back_while_kept; }));
    owner.sync_with(server_name_);
    EXPECT_EQ(owner.given_back(), c.given_back_while_kept + 1);
  }
}

}  // namespace
}  // namespace qlx::com::testing
