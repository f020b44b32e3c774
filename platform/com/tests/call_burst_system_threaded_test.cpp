// A burst of calls from one peer that does not wait for its answers: each call hands the server
// a reference to a sink in this process and makes the server call it back. However many arrive
// while the server waits for a sink, the incoming calls nested on its stack stay bounded, the
// excess beyond its queue is refused with RPC_E_SERVERCALL_RETRYLATER, every call is answered
// and the server keeps serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/com/tests/raw_burst.h"
#include "platform/com/tests/remoting_fixture.h"
#include "platform/com/tests/serve_until.h"

namespace qlx::com::testing {
namespace {

constexpr const char* kProbePath = "/test/probe";
constexpr const char* kSinkPath = "/test/sink";
constexpr int kBurst = 10000;

// Calls the sink it is handed and records how many of its calls were on the stack at once.
class NestingProbe final : public ComObject<ICallbackTest> {
 public:
  HRESULT CallSinkNow(IUnknown* sink, BSTR text, int32_t* answer) override {
    ++depth_;
    max_depth_ = std::max(max_depth_, depth_);
    ComPtr<ITestSink> s;
    HRESULT hr = sink ? sink->QueryInterface(IID_ITestSink, s.put_void()) : E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = s->Notify(text, answer);
    --depth_;
    return hr;
  }
  HRESULT CallSinkFromWorker(IUnknown*, BSTR) override { return E_NOTIMPL; }
  HRESULT JoinWorker(int32_t*) override { return E_NOTIMPL; }
  uint32_t max_depth() const { return max_depth_; }

 private:
  uint32_t depth_ = 0;
  uint32_t max_depth_ = 0;
};

class CallBurst : public RemotingFixture {
 protected:
  void SetUp() override {
    RemotingFixture::SetUp();
    server_->run([&] {
      probe_ = make_object<NestingProbe>();
      publish_object(probe_->identity(), kProbePath);
    });
  }
  void TearDown() override {
    burst_.join();
    server_->run([&] {
      if (probe_) withdraw_object(probe_->identity());
      probe_.reset();
    });
    RemotingFixture::TearDown();
  }

  RawBurst burst_;
  ComPtr<NestingProbe> probe_;  // used on the server thread only
};

TEST_F(CallBurst, NestingStaysBoundedAndTheExcessIsRefused) {
  auto sink = make_object<TestSink>();
  // The first call back holds the server in its wait until the server has refused a call: by
  // then the rest of the burst has piled up behind it.
  sink->reaction = [&](const std::string&) {
    burst_.wait_for([](const RawBurst::Counts& c) { return c.refused + c.failed + c.other > 0; },
                    std::chrono::seconds(60));
    return 1;
  };
  ASSERT_EQ(publish_object(sink->identity(), kSinkPath), S_OK);
  const std::string me = local_bus_name();
  ASSERT_TRUE(burst_.start(kBurst, server_name_, kProbePath, "Kelvrad.Test.ICallbackTest",
                           "CallSinkNow", [&](sd_bus_message* m) {
                             int r = sd_bus_message_append(m, "u", 0u);
                             if (r >= 0) r = append_reference(m, me, kSinkPath, IID_ITestSink);
                             if (r >= 0) r = sd_bus_message_append(m, "(bay)", 0, 0);
                             return r;
                           }));
  EXPECT_TRUE(serve_until([&] { return burst_.finished(); }, 300000));
  burst_.join();
  const RawBurst::Counts counts = burst_.counts();
  EXPECT_EQ(counts.failed + counts.other, 0);
  EXPECT_EQ(counts.ok + counts.refused, kBurst);
  EXPECT_GT(counts.refused, 0);
  EXPECT_GE(counts.ok, static_cast<int>(kMaxNestedCalls));
  uint32_t max_depth = 0;
  server_->run([&] { max_depth = probe_->max_depth(); });
  EXPECT_LE(max_depth, kMaxNestedCalls);
  int32_t echo = 0;
  EXPECT_EQ(proxy_->EchoLong(7, &echo), S_OK);
  EXPECT_EQ(echo, 7);
  withdraw_object(sink->identity());
}

}  // namespace
}  // namespace qlx::com::testing
