// Requests that a hostile or broken peer could send are refused without harm: a wrong
// signature, arrays whose bounds claim more than the message carries, values nested too deep,
// VARIANT array columns that do not match their element types, malformed references, unknown
// objects, interfaces and members. The server keeps serving.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/bus_handles.h"
#include "platform/com/tests/remoting_fixture.h"

namespace qlx::com::testing {
namespace {

// Adds a second connection to the bus beside the fixture's proxy. The proxy would marshal
// arguments correctly, so bodies that break the rules have to be built by hand and sent over raw_.
class MalformedRequests : public RemotingFixture {
 protected:
  void SetUp() override {
    RemotingFixture::SetUp();
    ASSERT_GE(sd_bus_open_user(raw_.put()), 0);
  }
  void TearDown() override {
    // The raw connection is closed before the base fixture is taken down, the reverse of SetUp,
    // which opens it after the base is ready.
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
    // The body must be one that sd-bus itself accepts. A failure here means that the test built
    // its message badly, not that the server refused it.
    EXPECT_GE(fill(m.get()), 0);
    // The server thread answers on its own; this thread only waits.
    sd_bus_error error{};
    BusMessage reply;
    // The timeout is in microseconds, so this waits 10 seconds at most and a server that never
    // answers cannot hang the test.
    const int r = sd_bus_call(raw_.get(), m.get(), 10'000'000, &error, reply.put());
    // The name is copied before sd_bus_error_free releases the memory it points to.
    std::string name = r < 0 && error.name ? error.name : "";
    sd_bus_error_free(&error);
    return name;
  }

  // Goes through the fixture's proxy rather than raw_, so it shows that an ordinary client is
  // still served after the bad requests. Tests call it last.
  void expect_still_serving() {
    int32_t echo = 0;
    EXPECT_EQ(proxy_->EchoLong(3, &echo), S_OK);
    EXPECT_EQ(echo, 3);
  }

  OwnedBus raw_;
};

constexpr const char* kItf = "Kelvrad.Test.IMarshalTest";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The columns of a VARIANT array value "(auaiaqatauayav)", as a peer may write them.
struct VariantColumns {
  // One entry per dimension, as in lowers; the product of the counts is the number of elements
  // claimed.
  std::vector<uint32_t> counts;
  std::vector<int32_t> lowers;
  // One VARTYPE per element. It decides which other column holds the element's value, and the
  // readers of those columns must come out exactly even.
  std::vector<uint16_t> types;
  // One entry for each numeric element, 64 bits wide whatever its type, so a narrower type leaves
  // high bits that have to be checked.
  std::vector<uint64_t> numbers;
  // One entry for each BSTR element, counted in bytes; 0xFFFFFFFF marks a null text, which takes
  // nothing from bytes.
  std::vector<uint32_t> lengths;
  // The texts one after another without separators, so only the lengths tell where each ends.
  std::string bytes;
  // Appends the "v"s of the interface and array elements.
  std::function<int(sd_bus_message*)> values;
};

// The size is given in bytes, and the width of T must match the D-Bus type: 4 for u and i, 2 for
// q, 8 for t. An empty column is still written, as an empty array, because the signature demands
// every column.
template <class T>
int append_column(sd_bus_message* m, char type, const std::vector<T>& column) {
  return sd_bus_message_append_array(m, type, column.data(), column.size() * sizeof(T));
}

// Appends the "v" of a VT_ARRAY|VT_VARIANT value.
int append_variant_array(sd_bus_message* m, const VariantColumns& c) {
  int r = sd_bus_message_open_container(m, 'v', "(auaiaqatauayav)");
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "auaiaqatauayav");
  if (r >= 0) r = append_column(m, 'u', c.counts);
  if (r >= 0) r = append_column(m, 'i', c.lowers);
  if (r >= 0) r = append_column(m, 'q', c.types);
  if (r >= 0) r = append_column(m, 't', c.numbers);
  if (r >= 0) r = append_column(m, 'u', c.lengths);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', c.bytes.data(), c.bytes.size());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0 && c.values) r = c.values(m);
  // Three containers are open here, and they close from the inside out: the array of v, the
  // struct, then the variant.
  for (int i = 0; r >= 0 && i < 3; ++i) r = sd_bus_message_close_container(m);
  return r;
}

// The body of EchoVariant with a VARIANT array as its value.
int variant_array_request(sd_bus_message* m, const VariantColumns& c) {
  int r = sd_bus_message_append(m, "u", 0u);
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "qv");
  if (r >= 0) r = sd_bus_message_append(m, "q", uint16_t{VT_ARRAY | VT_VARIANT});
  if (r >= 0) r = append_variant_array(m, c);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// A one-element VARIANT array nested `levels` deep in VARIANT arrays, a VT_I4 at the bottom.
VariantColumns nested_arrays(int levels) {
  if (levels == 0) return {{1}, {0}, {VT_I4}, {1}, {}, "", nullptr};
  // The lambda runs later, while the enclosing array is being written, so levels is captured by
  // value. Each call builds the next level down until 0 is reached.
  return {{1}, {0}, {VT_ARRAY | VT_VARIANT}, {}, {}, "", [levels](sd_bus_message* m) {
            return append_variant_array(m, nested_arrays(levels - 1));
          }};
}

TEST_F(MalformedRequests, WrongSignatureIsRefused) {
  // EchoLong is called elsewhere with "ui"; here a string takes the place of the number. The body
  // is valid D-Bus, so it is up to the server to notice the mismatch.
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
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(auaiay)");
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "auaiay");
                   // In each pair the first number is the array's length: one count of 0x7FFFFFF0
                   // and one lower bound of 0. Reserving memory from that count before comparing
                   // it with the bytes received would ask for about 2 GiB.
                   if (r >= 0) r = sd_bus_message_append(m, "auai", 1, 0x7FFFFFF0u, 1, 0);
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes, sizeof bytes);
                   for (int i = 0; r >= 0 && i < 3; ++i) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  // VARIANT and BSTR arrays that claim more elements than they have.
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   // A million elements are claimed, but there is one type and one number.
                   return variant_array_request(m, {{1000000}, {0}, {VT_I4}, {1}, {}, "", {}});
                 }),
            kInvalidArgs);
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "u", 0u);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "qv");
                   if (r >= 0) r = sd_bus_message_append(m, "q", uint16_t{VT_ARRAY | VT_BSTR});
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(auaiauay)");
                   if (r >= 0) r = sd_bus_message_open_container(m, 'r', "auaiauay");
                   // The last pair is one text length of 1, which matches the single byte sent.
                   // Only the element count is wrong, so the lengths column has to be compared
                   // with the bounds too.
                   if (r >= 0) r = sd_bus_message_append(m, "auaiau", 1, 0x7FFFFFF0u, 1, 0, 1, 1u);
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', "x", 1);
                   for (int i = 0; r >= 0 && i < 3; ++i) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, ValuesNestedTooDeepAreRefused) {
  // The shallow case must succeed with the same builder. Without it, a refusal of the deep one
  // could come from a badly built body rather than from the depth.
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) { return variant_array_request(m, nested_arrays(2)); }),
            "");
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   return variant_array_request(m, nested_arrays(wire::Reader::kMaxDepth + 2));
                 }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, VariantArrayColumnsMustMatchTheirTypes) {
  // Appends a one-byte array as the v of an element. It closes two containers, not three, since
  // the surrounding array of v belongs to append_variant_array, which closes it.
  const auto byte_array = [](sd_bus_message* m) {
    const uint8_t byte = 7;
    int r = sd_bus_message_open_container(m, 'v', "(auaiay)");
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "auaiay");
    if (r >= 0) r = sd_bus_message_append(m, "auai", 1, 1u, 1, 0);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', &byte, 1);
    for (int i = 0; r >= 0 && i < 2; ++i) r = sd_bus_message_close_container(m);
    return r;
  };
  const uint16_t byte_array_type = VT_ARRAY | VT_UI1;
  // The first three cases are well formed and must be accepted; the rest break one rule each. For
  // instance, 0x10000 does not fit a VT_I2, a length of 10 runs past the 3 bytes of "abc", and a
  // length of 1 leaves 2 of them unused. The text "a\0b" is built with an explicit length so that
  // its embedded null survives.
  const struct {
    const char* name;
    VariantColumns columns;
    bool refused;
  } cases[] = {
      {"a long", {{1}, {0}, {VT_I4}, {5}, {}, "", {}}, false},
      {"a text and an array",
       {{2}, {0}, {VT_BSTR, byte_array_type}, {}, {3}, std::string("a\0b", 3), byte_array},
       false},
      {"a null text", {{1}, {0}, {VT_BSTR}, {}, {0xFFFFFFFFu}, "", {}}, false},
      {"a number missing", {{1}, {0}, {VT_I4}, {}, {}, "", {}}, true},
      {"a number too many", {{1}, {0}, {VT_I4}, {5, 6}, {}, "", {}}, true},
      {"a short with high bits", {{1}, {0}, {VT_I2}, {0x10000}, {}, "", {}}, true},
      {"no such type", {{1}, {0}, {0x0FFF}, {1}, {}, "", {}}, true},
      {"a VARIANT in a VARIANT", {{1}, {0}, {VT_VARIANT}, {}, {}, "", {}}, true},
      {"a reference", {{1}, {0}, {VT_BYREF | VT_I4}, {1}, {}, "", {}}, true},
      {"a text beyond the bytes", {{1}, {0}, {VT_BSTR}, {}, {10}, "abc", {}}, true},
      {"bytes left over", {{1}, {0}, {VT_BSTR}, {}, {1}, "abc", {}}, true},
      {"a text without its type", {{1}, {0}, {VT_I4}, {1}, {0}, "", {}}, true},
      {"an array value missing", {{1}, {0}, {byte_array_type}, {}, {}, "", {}}, true},
      {"a value too many", {{1}, {0}, {VT_I4}, {1}, {}, "", byte_array}, true},
      {"bounds without lower bounds", {{1}, {}, {VT_I4}, {1}, {}, "", {}}, true},
      {"elements without bounds", {{}, {}, {VT_I4}, {1}, {}, "", {}}, true},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all of them fail at the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(kItf, "EchoVariant",
                   [&](sd_bus_message* m) { return variant_array_request(m, c.columns); }),
              c.refused ? kInvalidArgs : "");
  }
  expect_still_serving();
}

TEST_F(MalformedRequests, MalformedValuesAreRefused) {
  // A VARTYPE that no VARIANT can have, and one that does not match its value.
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   // The signature is the right one, so the check has to look at the VARTYPE value
                   // itself.
                   return sd_bus_message_append(m, "u(qv)", 0u, uint16_t{0x0FFF}, "y", 0);
                 }),
            kInvalidArgs);
  EXPECT_EQ(send(kItf, "EchoVariant",
                 [](sd_bus_message* m) {
                   // VT_I4 is a real type, but the variant holds a string. The two are sent
                   // separately, so nothing in D-Bus makes them agree.
                   return sd_bus_message_append(m, "u(qv)", 0u, uint16_t{VT_I4}, "s", "text");
                 }),
            kInvalidArgs);
  // A reference whose interface list is not whole identifiers, and one without a unique name.
  EXPECT_EQ(send(kItf, "EchoUnknown",
                 [](sd_bus_message* m) {
                   // An identifier takes 16 bytes, so 5 bytes cannot be a whole number of them.
                   // The name and path sent with it are well formed, which leaves the list as the
                   // only fault.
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
                   // Unique bus names start with a colon, as ":1.1" above does. This one is a
                   // well-known name, which can pass from one connection to another, and the empty
                   // identifier list beside it divides evenly.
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
                   // The flag is 0, meaning null, while two bytes follow. Accepting the value
                   // would mean silently dropping one half of it.
                   if (r >= 0) r = sd_bus_message_append(m, "b", 0);
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', "ab", 2);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
                 }),
            kInvalidArgs);
  expect_still_serving();
}

TEST_F(MalformedRequests, UnknownTargetsAreRefused) {
  // A body that suits EchoLong, so that in each call only the path, the interface or the member is
  // wrong. The three error names differ, which tells a caller which part was not found.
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
  // No reply is asked for, so the send can only show that the message left. Whether the object
  // survived the 1000 releases is shown by the proxy call after it: had they been taken from the
  // references of others, the object could be gone.
  sd_bus_message_set_expect_reply(release.get(), 0);
  EXPECT_GE(sd_bus_send(raw_.get(), release.get(), nullptr), 0);
  expect_still_serving();
}

}  // namespace
}  // namespace qlx::com::testing
