// The sink delivery thread: items reach the sink in the order posted; nothing is delivered after
// a stop (asked from inside a call or made by the sink's process being gone), and a new start
// delivers again; a bounded queue loses its oldest items, counted; and a stop cancels the call
// the thread waits for on a sink in another apartment that never answers.
#include "platform/com/sink_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/bstr_holder.h"
#include "platform/com/tests/held_sink.h"
#include "platform/com/tests/serve_until.h"

namespace qlx::com::testing {
namespace {

using Delivery = SinkDelivery<ITestSink, std::string>;

HRESULT notify(ITestSink* sink, const std::string& text) {
  int32_t answer = 0;
  return sink->Notify(Bstr(text).get(), &answer);
}

// A sink that records the texts it is called with.
class RecordingSink {
 public:
  RecordingSink() {
    sink->reaction = [this](const std::string& text) {
      {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
      }
      changed_.notify_all();
      return 0;
    };
  }
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return texts_.size() >= count; });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Whether only the caller's reference is left.
  bool released() {
    const uint32_t refs = sink->AddRef();
    sink->Release();
    return refs == 2;
  }

  ComPtr<TestSink> sink = make_object<TestSink>();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

TEST(SinkDelivery, ItemsArriveInTheOrderPosted) {
  RecordingSink recorder;
  Delivery delivery(notify);
  EXPECT_FALSE(delivery.post("before start"));
  ASSERT_EQ(delivery.start(recorder.sink.get()), S_OK);
  EXPECT_TRUE(delivery.delivering());
  const std::vector<std::string> texts{"one", "two", "three", "four"};
  for (const auto& text : texts) EXPECT_TRUE(delivery.post(text));
  ASSERT_TRUE(recorder.wait_for(texts.size()));
  EXPECT_EQ(recorder.texts(), texts);
  delivery.stop();
  EXPECT_FALSE(delivery.delivering());
  EXPECT_TRUE(recorder.released());
}

TEST(SinkDelivery, NothingIsDeliveredAfterAStopUntilTheNextStart) {
  struct Case {
    const char* name;
    // Runs in the first call; its result is the call's.
    std::function<HRESULT(Delivery&)> first_call;
  };
  const Case cases[] = {
      {"stop asked from inside the call",
       [](Delivery& delivery) {
         EXPECT_TRUE(delivery.request_stop());
         EXPECT_FALSE(delivery.request_stop());
         return S_OK;
       }},
      {"the sink's process is gone", [](Delivery&) { return RPC_E_DISCONNECTED; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink recorder;
    CallGate gate;
    std::unique_ptr<Delivery> delivery;
    delivery = std::make_unique<Delivery>([&](ITestSink* sink, std::string& text) {
      const HRESULT hr = notify(sink, text);
      if (text != "first") return hr;
      gate.hold();
      return c.first_call(*delivery);
    });
    ASSERT_EQ(delivery->start(recorder.sink.get()), S_OK);
    EXPECT_TRUE(delivery->post("first"));
    ASSERT_TRUE(gate.wait_entered());
    EXPECT_TRUE(delivery->post("second"));
    EXPECT_TRUE(delivery->post("third"));
    gate.open();
    // The queued items are dropped and the thread delivers no more, before any stop.
    EXPECT_TRUE(serve_until([&] { return !delivery->delivering(); }));
    EXPECT_EQ(delivery->queued(), 0u);
    delivery->stop();
    EXPECT_FALSE(delivery->delivering());
    EXPECT_FALSE(delivery->post("after"));
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"first"});

    ASSERT_EQ(delivery->start(recorder.sink.get()), S_OK);
    EXPECT_TRUE(delivery->post("again"));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"first", "again"}));
    delivery->stop();
    EXPECT_TRUE(recorder.released());
  }
}

TEST(SinkDelivery, ABoundedQueueLosesItsOldestItemsCounted) {
  RecordingSink recorder;
  CallGate gate;
  Delivery delivery(
      [&](ITestSink* sink, std::string& text) {
        if (text == "held") gate.hold();
        return notify(sink, text);
      },
      2);
  ASSERT_EQ(delivery.start(recorder.sink.get()), S_OK);
  delivery.post("held");
  ASSERT_TRUE(gate.wait_entered());
  for (const char* text : {"1", "2", "3", "4", "5"}) EXPECT_TRUE(delivery.post(text));
  EXPECT_EQ(delivery.queued(), 2u);
  EXPECT_EQ(delivery.dropped(), 3u);
  gate.open();
  ASSERT_TRUE(recorder.wait_for(3));
  EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"held", "4", "5"}));
}

TEST(SinkDelivery, AStopCancelsTheCallTheThreadWaitsFor) {
  HeldSink held_sink;
  ASSERT_TRUE(held_sink.ok()) << held_sink.bus.error();

  std::vector<HRESULT> results;  // written by the delivery thread, read after its join
  Delivery delivery([&](ITestSink* proxy, std::string& text) {
    results.push_back(notify(proxy, text));
    return results.back();
  });
  StaThread owner;
  ComPtr<ITestSink> proxy;
  HRESULT started = E_FAIL;
  owner.run([&] {
    if (SUCCEEDED(connect_object(held_sink.callee_name(), HeldSink::kPath, IID_ITestSink,
                                 proxy.put_void()))) {
      started = delivery.start(proxy.get());
    }
  });
  ASSERT_EQ(started, S_OK);
  delivery.post("held");
  ASSERT_TRUE(held_sink.gate.wait_entered());
  delivery.post("queued behind it");

  auto stopped = std::async(std::launch::async, [&] { owner.run([&] { delivery.stop(); }); });
  const bool prompt = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held_sink.gate.open();
  stopped.wait();
  EXPECT_TRUE(prompt);
  EXPECT_EQ(results, std::vector<HRESULT>{RPC_E_DISCONNECTED});
  EXPECT_FALSE(delivery.post("after the stop"));

  owner.run([&] { proxy.reset(); });
  owner.stop();
}

}  // namespace
}  // namespace qlx::com::testing
