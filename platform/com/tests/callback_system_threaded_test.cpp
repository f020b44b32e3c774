// Calls back into the caller: a server that calls a client's sink while the client waits for
// its call (re-entrancy), a server worker thread of its own apartment that calls the sink
// later, the multithreaded apartment whose one connection serves every client thread, and an
// object of that apartment that takes its own reference to what a third process passes on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/tests/remoting_fixture.h"

namespace qlx::com::testing {
namespace {

using Callbacks = RemotingFixture;

TEST_F(Callbacks, SinkCalledDuringTheCallCanCallTheServerAgain) {
  ComPtr<ICallbackTest> callback;
  ASSERT_EQ(proxy_.query(IID_ICallbackTest, &callback), S_OK);
  auto sink = make_object<TestSink>();
  sink->reaction = [&](const std::string&) {
    int32_t echo = 0;
    return proxy_->EchoLong(41, &echo) == S_OK ? echo + 1 : -1;
  };
  Bstr text("hi");
  int32_t answer = 0;
  EXPECT_EQ(callback->CallSinkNow(sink->identity(), text.get(), &answer), S_OK);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(sink->calls(), 1);
  EXPECT_EQ(sink->thread(), std::this_thread::get_id());
}

TEST_F(Callbacks, ServerWorkerThreadCallsTheSinkInItsApartment) {
  ComPtr<ICallbackTest> callback;
  ASSERT_EQ(proxy_.query(IID_ICallbackTest, &callback), S_OK);
  auto sink = make_object<TestSink>();
  sink->reaction = [&](const std::string& text) {
    int32_t echo = 0;
    return proxy_->EchoLong(static_cast<int32_t>(text.size()), &echo) == S_OK ? echo : -1;
  };
  Bstr text("from worker");
  ASSERT_EQ(callback->CallSinkFromWorker(sink->identity(), text.get()), S_OK);
  // The call arrives in this thread's apartment while it serves it.
  ASSERT_TRUE(run_apartment_until([&] { return sink->calls() == 1; }, 20000));
  EXPECT_EQ(sink->last(), "from worker");
  EXPECT_EQ(sink->thread(), std::this_thread::get_id());
  int32_t answer = 0;
  EXPECT_EQ(callback->JoinWorker(&answer), S_OK);
  EXPECT_EQ(answer, 11);
}

// Keeps the multithreaded apartment open (a thread in it) while it lives.
class MtaAnchor {
 public:
  MtaAnchor() {
    thread_ = std::thread([this] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return leaving_; });
      lock.unlock();
      CoUninitialize();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  ~MtaAnchor() {
    {
      std::lock_guard lock(mutex_);
      leaving_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool leaving_ = false;
};

TEST_F(Callbacks, MultithreadedClientThreadsShareOneConnection) {
  // A client in the multithreaded apartment: one proxy, used from several threads at once, and
  // from a thread that entered no apartment.
  MtaAnchor anchor;
  ComPtr<IMarshalTest> shared;
  std::thread opener([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(connect_object(server_name_, kTestObjectPath, IID_IMarshalTest, shared.put_void()),
              S_OK);
    CoUninitialize();
  });
  opener.join();
  ASSERT_TRUE(shared);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const bool enter = t != 3;
      if (enter) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 100; ++i) {
        int32_t echo = 0;
        if (shared->EchoLong(t * 1000 + i, &echo) != S_OK || echo != t * 1000 + i) ++failures;
      }
      if (enter) CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // A sink of the multithreaded apartment is called back on one of its worker threads, which
  // may call the server again.
  std::thread caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto sink = make_object<TestSink>();
    sink->reaction = [&](const std::string&) {
      int32_t echo = 0;
      return shared->EchoLong(5, &echo) == S_OK ? echo : -1;
    };
    ComPtr<ICallbackTest> callback;
    EXPECT_EQ(shared.query(IID_ICallbackTest, &callback), S_OK);
    Bstr text("mta");
    int32_t answer = 0;
    EXPECT_EQ(callback->CallSinkNow(sink->identity(), text.get(), &answer), S_OK);
    EXPECT_EQ(answer, 5);
    EXPECT_NE(sink->thread(), std::this_thread::get_id());
    callback.reset();
    sink.reset();
    shared.reset();
    CoUninitialize();
  });
  caller.join();
}

TEST_F(Callbacks, MultithreadedObjectTakesAReferenceAThirdProcessPassesOn) {
  MtaAnchor anchor;
  ComPtr<TestObject> relay;
  std::string relay_name;
  std::thread publisher([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    relay = make_object<TestObject>();
    EXPECT_EQ(publish_object(relay->identity(), "/test/relay"), S_OK);
    relay_name = local_bus_name();
    CoUninitialize();
  });
  publisher.join();
  ComPtr<IMarshalTest> relay_proxy;
  ASSERT_EQ(connect_object(relay_name, "/test/relay", IID_IMarshalTest, relay_proxy.put_void()),
            S_OK);
  // The relay reads the server object's reference on a worker thread, asks the server for a
  // reference of its own and hands the object back.
  ComPtr<IUnknown> echoed;
  ASSERT_EQ(relay_proxy->EchoUnknown(proxy_.get(), echoed.put()), S_OK);
  ComPtr<IUnknown> mine;
  ASSERT_EQ(proxy_.query(IID_IUnknown, &mine), S_OK);
  EXPECT_EQ(echoed.get(), mine.get());
  relay_proxy.reset();
  std::thread withdrawer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    withdraw_object(relay->identity());
    relay.reset();
    CoUninitialize();
  });
  withdrawer.join();
}

}  // namespace
}  // namespace qlx::com::testing
