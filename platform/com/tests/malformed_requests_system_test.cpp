// Requests that a hostile or broken peer could send are refused without harm: a wrong
// signature, arrays whose bounds claim more than the message carries, values nested too deep,
// malformed references, unknown objects, interfaces and members. The server keeps serving.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/bus_handles.h"
#include "platform/com/tests/remoting_fixture.h"

namespace qlx::com::testing {
namespace {

class MalformedRequests : public RemotingFixture {
 protected:
  void SetUp() override {
    RemotingFixture::SetUp();
    ASSERT_GE(sd_bus_open_user(raw_.put()), 0);
  }
  void TearDown() override {
    raw_.reset();
    RemotingFixture::TearDown();
  }

  // Sends `member` of `interface` to the test object with a body that `fill` writes; answers
  // the error name of the reply (empty for a method return).
  std::string send(const char* interface, const char* member,
                   const std::function<int(sd_bus_message*)>& fill,
                   const char* path = kTestObjectPath) {
    BusMessage m;
    EXPECT_GE(sd_bus_message_new_method_call(raw_.get(), m.put(), server_name_.c_str(), path,
                                             interface, member),
              0);
    EXPECT_GE(fill(m.get()), 0);
    // The server thread answers on its own; this thread only waits.
    sd_bus_error error{};
    BusMessage reply;
    const int r = sd_bus_call(raw_.get(), m.get(), 10'000'000, &error, reply.put());
    std::string name = r < 0 && error.name ? error.name : "";
    sd_bus_error_free(&error);
    return name;
  }

  void expect_still_serving() {
    int32_t echo = 0;
    EXPECT_EQ(proxy_->EchoLong(3, &echo), S_OK);
    EXPECT_EQ(echo, 3);
  }

  OwnedBus raw_;
};

constexpr const char* kItf = "Kelvrad.Test.IMarshalTest";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

TEST_F(MalformedRequests, WrongSignatureIsRefused) {
  EXPECT_EQ(send(kItf, "EchoLong",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "us", 0u, "x"); }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, ArrayBoundsBeyondTheDataAreRefused) {
  // Two thousand million bytes claimed, three sent.
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   const uint8_t bytes[3] = {1, 2, 3};
                   int r = sd_bus_message_append(m, "u", 0u);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "qv");
                   if (r >= 0) r = sd_bus_message_append(m, "q", uint16_t{VT_ARRAY | VT_UI1});
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(a(ui)ay)");
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "a(ui)ay");
                   if (r >= 0) r = sd_bus_message_append(m, "a(ui)", 1, 0x7FFFFFF0u, 0);
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes, sizeof bytes);
                   for (int i = 0; r >= 0 && i < 3; ++i) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  // A VARIANT array that claims more elements than it has.
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "u", 0u);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "qv");
                   if (r >= 0) r = sd_bus_message_append(m, "q", uint16_t{VT_ARRAY | VT_VARIANT});
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(a(ui)a(qv))");
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "a(ui)a(qv)");
                   if (r >= 0) r = sd_bus_message_append(m, "a(ui)", 1, 1000000u, 0);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(qv)");
                   if (r >= 0) r = sd_bus_message_append(m, "(qv)", uint16_t{VT_I4}, "i", 1);
                   for (int i = 0; r >= 0 && i < 4; ++i) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, ValuesNestedTooDeepAreRefused) {
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "u", 0u);
                   const int depth = wire::Reader::kMaxDepth + 2;
                   for (int i = 0; r >= 0 && i < depth; ++i) {
                     r = sd_bus_message_open_container(m, 'r', "qv");
                     if (r >= 0) r = sd_bus_message_append(m, "q", uint16_t{VT_ARRAY | VT_VARIANT});
                     if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(a(ui)a(qv))");
                     if (r >= 0) r = sd_bus_message_open_container(m, 'r', "a(ui)a(qv)");
                     if (r >= 0) r = sd_bus_message_append(m, "a(ui)", 1, 1u, 0);
                     if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(qv)");
                   }
                   if (r >= 0) r = sd_bus_message_append(m, "(qv)", uint16_t{VT_I4}, "i", 1);
                   for (int i = 0; r >= 0 && i < depth * 4; ++i)
                     r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, MalformedValuesAreRefused) {
  // A VARTYPE that no VARIANT can have, and one that does not match its value.
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   return sd_bus_message_append(m, "u(qv)", 0u, uint16_t{0x0FFF}, "y", 0);
                 }),
            kInvalidArgs);
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   return sd_bus_message_append(m, "u(qv)", 0u, uint16_t{VT_I4}, "s", "text");
                 }),
            kInvalidArgs);
  // A reference whose interface list is not whole identifiers, and one without a unique name.
  EXPECT_EQ(send(kItf, "EchoUnknown",
                 [](sd_bus_message* m) {
                   const uint8_t iids[5] = {};
                   int r = sd_bus_message_append(m, "u", 0u);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "soay");
                   if (r >= 0) r = sd_bus_message_append(m, "so", ":1.1", "/x");
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', iids, sizeof iids);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  EXPECT_EQ(send(kItf, "EchoUnknown",
                 [](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "u", 0u);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "soay");
                   if (r >= 0) r = sd_bus_message_append(m, "so", "Kelvrad.Other", "/x");
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', "", 0);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  // A BSTR marked null that carries bytes.
  EXPECT_EQ(send(kItf, "EchoBstr",
                 [](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "u", 0u);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "bay");
                   if (r >= 0) r = sd_bus_message_append(m, "b", 0);
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', "ab", 2);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, UnknownTargetsAreRefused) {
  const auto none = [](sd_bus_message* m) { return sd_bus_message_append(m, "ui", 0u, 1); };
  EXPECT_EQ(send(kItf, "EchoLong", none, "/no/such/object"),
            "org.freedesktop.DBus.Error.UnknownObject");
  EXPECT_EQ(send("Kelvrad.Test.INothing", "EchoLong", none),
            "org.freedesktop.DBus.Error.UnknownInterface");
  EXPECT_EQ(send(kItf, "NoSuchMember", none), "org.freedesktop.DBus.Error.UnknownMethod");
  // A release of references the sender never held changes nothing.
  BusMessage release;
  ASSERT_GE(sd_bus_message_new_method_call(raw_.get(), release.put(), server_name_.c_str(),
                                           kTestObjectPath, "Kelvrad.Com.Object", "Release"),
            0);
  sd_bus_message_append(release.get(), "u", 1000u);
  sd_bus_message_set_expect_reply(release.get(), 0);
  EXPECT_GE(sd_bus_send(raw_.get(), release.get(), nullptr), 0);
  expect_still_serving();
}

}  // namespace
}  // namespace qlx::com::testing
