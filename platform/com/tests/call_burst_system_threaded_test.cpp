// A burst of calls from one peer that does not wait for its answers: each call hands the server
// a reference to a sink in this process and makes the server call it back. However many arrive
// while the server waits for a sink, the incoming calls nested on its stack stay bounded, the
// excess beyond its queue is refused with RPC_E_SERVERCALL_RETRYLATER, every call is answered
// and the server keeps serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/bus_handles.h"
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

// The answers to the burst, counted by the raw connection's thread.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  int ok = 0;
  int refused = 0;
  int other = 0;
  HRESULT first_other = S_OK;

  int total() const { return ok + refused + other; }
};

HRESULT result_of(sd_bus_message* reply) {
  if (sd_bus_message_is_method_error(reply, "Kelvrad.Com.Error.HResult")) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    return static_cast<HRESULT>(std::strtoul(error->message, nullptr, 16));
  }
  if (sd_bus_message_is_method_error(reply, nullptr)) return E_FAIL;
  int32_t hr = E_FAIL;
  return sd_bus_message_read(reply, "i", &hr) < 0 ? E_FAIL : hr;
}

int on_answer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* answers = static_cast<Answers*>(userdata);
  const HRESULT hr = result_of(reply);
  {
    std::lock_guard lock(answers->mutex);
    if (hr == S_OK) {
      ++answers->ok;
    } else if (hr == RPC_E_SERVERCALL_RETRYLATER) {
      ++answers->refused;
    } else if (answers->other++ == 0) {
      answers->first_other = hr;
    }
  }
  answers->changed.notify_all();
  return 0;
}

class CallBurst : public RemotingFixture {
 protected:
  void SetUp() override {
    RemotingFixture::SetUp();
    ASSERT_GE(sd_bus_open_user(raw_.put()), 0);
    server_->run([&] {
      probe_ = make_object<NestingProbe>();
      publish_object(probe_->identity(), kProbePath);
    });
  }
  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    raw_.reset();
    server_->run([&] {
      if (probe_) withdraw_object(probe_->identity());
      probe_.reset();
    });
    RemotingFixture::TearDown();
  }

  // Sends the burst from the raw connection on a thread of its own, without waiting between
  // calls, then reads the answers until each call has one.
  void send_burst(const std::string& sink_owner) {
    sender_ = std::thread([this, sink_owner] {
      uint8_t iid[16];
      wire::guid_to_wire(IID_ITestSink, iid);
      for (int i = 0; i < kBurst; ++i) {
        BusMessage m;
        int r =
            sd_bus_message_new_method_call(raw_.get(), m.put(), server_name_.c_str(), kProbePath,
                                           "Kelvrad.Test.ICallbackTest", "CallSinkNow");
        if (r >= 0) r = sd_bus_message_append(m.get(), "u", 0u);
        if (r >= 0) r = sd_bus_message_open_container(m.get(), 'r', "soay");
        if (r >= 0) r = sd_bus_message_append(m.get(), "so", sink_owner.c_str(), kSinkPath);
        if (r >= 0) r = sd_bus_message_append_array(m.get(), 'y', iid, sizeof iid);
        if (r >= 0) r = sd_bus_message_close_container(m.get());
        if (r >= 0) r = sd_bus_message_append(m.get(), "(bay)", 0, 0);
        if (r >= 0)
          r = sd_bus_call_async(raw_.get(), nullptr, m.get(), on_answer, &answers_, 120'000'000);
        if (r < 0) {
          std::lock_guard lock(answers_.mutex);
          if (answers_.other++ == 0) answers_.first_other = E_FAIL;
        }
      }
      sd_bus_flush(raw_.get());
      for (;;) {
        {
          std::lock_guard lock(answers_.mutex);
          if (answers_.total() >= kBurst) break;
        }
        const int r = sd_bus_process(raw_.get(), nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(raw_.get(), 1'000'000);
      }
    });
  }

  OwnedBus raw_;
  std::thread sender_;
  Answers answers_;
  ComPtr<NestingProbe> probe_;  // used on the server thread only
};

TEST_F(CallBurst, NestingStaysBoundedAndTheExcessIsRefused) {
  auto sink = make_object<TestSink>();
  // The first call back holds the server in its wait until the server has refused a call: by
  // then the rest of the burst has piled up behind it.
  sink->reaction = [&](const std::string&) {
    std::unique_lock lock(answers_.mutex);
    answers_.changed.wait_for(lock, std::chrono::seconds(60),
                              [&] { return answers_.refused > 0 || answers_.other > 0; });
    return 1;
  };
  ASSERT_EQ(publish_object(sink->identity(), kSinkPath), S_OK);
  send_burst(local_bus_name());
  EXPECT_TRUE(serve_until(
      [&] {
        std::lock_guard lock(answers_.mutex);
        return answers_.total() >= kBurst;
      },
      300000));
  sender_.join();
  EXPECT_EQ(answers_.other, 0) << std::hex << answers_.first_other;
  EXPECT_EQ(answers_.ok + answers_.refused, kBurst);
  EXPECT_GT(answers_.refused, 0);
  EXPECT_GE(answers_.ok, static_cast<int>(kMaxNestedCalls));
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
