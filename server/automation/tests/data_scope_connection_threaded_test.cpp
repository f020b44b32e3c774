// The traffic monitor's connection: advise rules, frames with zero bytes delivered whole and in
// order from the delivery thread, Unadvise from inside a delivery, the bounded queue of a slow
// sink, and destruction with an attached sink; with a sink behind a proxy, a re-advise from
// inside a delivery, a sink that stops answering and one whose client is gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/tests/serve_until.h"
#include "server/automation/data_scope_connection.h"
#include "server/automation/tests/remote_client_fixture.h"

namespace qlx::server {
namespace {

using qlx::com::ComObject;
using qlx::com::ComPtr;
using qlx::com::make_object;

// Stands in for the server object that controls the connection.
class Controlling final : public ComObject<IUnknown> {};

// A server object that owns a connection and hands it out: the connection lives as long as the
// object's references, also those a client holds.
class ScopeOwner final : public ComObject<IUnknown> {
 public:
  // The connection gets this object's identity as its controlling object, so references taken on
  // the connection count on the owner.
  ScopeOwner() : scope(std::make_unique<CDataScopeConnect>(identity(), nullptr)) {}

  // The connection's interface is answered here, with the reference added to the owner; other
  // requests, and a null `object`, go to the base class.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object && IsEqualIID(iid, IID_IDataScopeConnect)) {
      *object = static_cast<IDataScopeConnect*>(scope.get());
      AddRef();
      return S_OK;
    }
    return ComObject<IUnknown>::QueryInterface(iid, object);
  }

  const std::unique_ptr<CDataScopeConnect> scope;
};

// Records every frame; `on_frame` (when set) runs inside the delivery.
class RecordingSink final : public ComObject<IDataScopeSink> {
 public:
  std::function<void()> on_frame;

  // The interface includes IDispatch, so these four must exist; the frames arrive through
  // OnTransmitFrame and OnReceiveFrame.
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    return E_NOTIMPL;
  }
  // The prefix "T" or "R" lets one list keep the order across both directions.
  HRESULT OnTransmitFrame(BSTR frame) override { return record("T", frame); }
  HRESULT OnReceiveFrame(BSTR frame) override { return record("R", frame); }

  // The count covers the sink's whole life, not just the current advise: after a re-advise, the
  // first new frame is number 2 if one came before.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return frames_.size() >= count; });
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  HRESULT record(const char* direction, BSTR frame) {
    // Called without the lock, so a blocked callback does not stop frames() or wait_for(). The
    // frame is recorded only once the callback has returned.
    if (on_frame) on_frame();
    {
      std::lock_guard lock(mutex_);
      // A frame is a byte string, so its length is taken in bytes. SysStringLen counts 16-bit
      // units and would cut a frame of 5 bytes to 2 units; a search for the ending zero would stop
      // even earlier.
      frames_.push_back(direction +
                        std::string(reinterpret_cast<const char*>(frame), SysStringByteLen(frame)));
    }
    changed_.notify_all();
    return S_OK;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
};

class DataScopeConnectTest : public ::testing::Test {
 protected:
  void post(const std::string& bytes, int direction) {
    // The length travels as 16 bits, so a test frame may have at most 65535 bytes.
    scope_->PostScopeFrame(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint16_t>(bytes.size()), direction);
  }

  // Declared before scope_, which needs its identity when it is made; members are destroyed in
  // reverse order, so it also outlives the connection.
  ComPtr<Controlling> controlling_ = make_object<Controlling>();
  std::unique_ptr<CDataScopeConnect> scope_ =
      std::make_unique<CDataScopeConnect>(controlling_->identity(), nullptr);
  ComPtr<RecordingSink> sink_ = make_object<RecordingSink>();
};

TEST_F(DataScopeConnectTest, AdviseAndUnadviseRules) {
  // The 5 is a marker that shows whether a call wrote the cookie.
  int32_t cookie = 5;
  EXPECT_EQ(scope_->Advise(sink_->identity(), 0, nullptr), E_POINTER);
  EXPECT_EQ(scope_->Advise(nullptr, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0);
  EXPECT_EQ(scope_->Unadvise(0), E_UNEXPECTED);
  cookie = 5;
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
  // A successful Advise also hands out 0, so only the HRESULT tells success from failure.
  EXPECT_EQ(cookie, 0);
  EXPECT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), E_UNEXPECTED);
  // Only cookie 0 is accepted. The refused call leaves the sink attached, as the Unadvise(0) that
  // follows shows.
  EXPECT_EQ(scope_->Unadvise(1), E_UNEXPECTED);
  EXPECT_EQ(scope_->Unadvise(0), S_OK);
  EXPECT_EQ(scope_->Unadvise(0), E_UNEXPECTED);
  // A new sink may be advised at once; the earlier thread is joined first.
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
}

TEST_F(DataScopeConnectTest, FramesArriveWholeAndInOrder) {
  int32_t cookie = 0;
  post("before", kScopeSent);  // nobody advised: not kept
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
  // The length is given because a string made from the literal alone would end at its first zero
  // byte.
  const std::string with_zeros("\x01\x00\x02\x00\x00", 5);
  post(with_zeros, kScopeSent);
  post("", kScopeSent);  // not posted
  post("answer", kScopeReceived);
  post(std::string("\x00", 1), kScopeReceived);
  // Five frames are posted but three are expected: the one before the Advise and the empty one do
  // not count.
  ASSERT_TRUE(sink_->wait_for(3));
  EXPECT_EQ(sink_->frames(),
            (std::vector<std::string>{"T" + with_zeros, "Ranswer", "R" + std::string("\x00", 1)}));
}

TEST_F(DataScopeConnectTest, UnadviseFromInsideADelivery) {
  int32_t cookie = 0;
  // Runs on the delivery thread itself, so Unadvise cannot wait here for that thread to end.
  sink_->on_frame = [this] { EXPECT_EQ(scope_->Unadvise(0), S_OK); };
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
  post("first", kScopeSent);
  ASSERT_TRUE(sink_->wait_for(1));
  // Posted while no sink is attached, so it must not turn up after the next Advise.
  post("second", kScopeSent);
  // The first callback has returned and the sink is detached, so no delivery is using on_frame
  // now. Left in place, it would unadvise again on "third".
  sink_->on_frame = nullptr;
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
  post("third", kScopeSent);
  ASSERT_TRUE(sink_->wait_for(2));
  EXPECT_EQ(sink_->frames(), (std::vector<std::string>{"Tfirst", "Tthird"}));
}

TEST_F(DataScopeConnectTest, ASlowSinkLosesTheOldestFramesCounted) {
  std::mutex gate;
  // Locked before the first post, so that the delivery is sure to stop at the gate.
  std::unique_lock hold(gate);
  std::atomic<bool> inside{false};
  sink_->on_frame = [&] {
    inside = true;
    std::lock_guard wait(gate);
  };
  int32_t cookie = 0;
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
  // The loop below waits until this frame is inside the sink and so out of the queue. Still
  // queued, it would take up a place and be the first to be dropped, making the count 6 instead of
  // 5.
  post("blocked", kScopeSent);
  while (!inside) std::this_thread::yield();
  const size_t extra = 5;
  for (size_t i = 0; i < CDataScopeConnect::kMaxQueuedFrames + extra; ++i) {
    post(std::to_string(i), kScopeReceived);
  }
  // The queue is 5 places short, so the oldest frames, "0" to "4", make room for the newest.
  EXPECT_EQ(scope_->DroppedFrames(), extra);
  hold.unlock();
  // The blocked frame plus a full queue.
  ASSERT_TRUE(sink_->wait_for(1 + CDataScopeConnect::kMaxQueuedFrames));
  const auto frames = sink_->frames();
  // Index 0 is the blocked frame; the next is "R5", the oldest one that was kept.
  EXPECT_EQ(frames[1], "R" + std::to_string(extra));
  EXPECT_EQ(frames.back(), "R" + std::to_string(CDataScopeConnect::kMaxQueuedFrames + extra - 1));
}

TEST_F(DataScopeConnectTest, DestructionWithAnAttachedSinkJoinsAndLetsTheSinkGo) {
  int32_t cookie = 0;
  ASSERT_EQ(scope_->Advise(sink_->identity(), 0, &cookie), S_OK);
  post("frame", kScopeSent);
  ASSERT_TRUE(sink_->wait_for(1));
  // No Unadvise comes first: the destructor has to end the delivery thread and release the sink.
  scope_.reset();
  // Only the test's own reference is left.
  EXPECT_EQ(sink_->AddRef(), 2u);
  // Takes back the probe's reference.
  sink_->Release();
}

// The monitor on the server's thread; the sink in the client's apartment.
class RemoteScopeTest : public testing::RemoteClientTest {
 protected:
  // The sink is not advised yet, so that each test can set on_frame before a delivery can happen.
  void SetUp() override {
    RemoteClientTest::SetUp();
    publish(owner_->identity(), IID_IDataScopeConnect, proxy_.put_void());
  }
  void TearDown() override {
    client_.run([&] { proxy_.reset(); });
    withdraw(owner_->identity());
  }
  // Advises on the client's thread, where the proxy belongs, and returns the result so that the
  // test can assert on it.
  HRESULT advise() {
    HRESULT hr = E_FAIL;
    client_.run([&] {
      int32_t cookie = 0;
      hr = proxy_->Advise(sink_->identity(), 0, &cookie);
    });
    return hr;
  }
  void post(const std::string& bytes, int direction) {
    owner_->scope->PostScopeFrame(reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint16_t>(bytes.size()), direction);
  }
  bool frames_arrive(size_t count) {
    // When the frames do not come, the client may be stuck in a call; it is freed because TearDown
    // still needs its thread.
    if (sink_->wait_for(count)) return true;
    rescue_client();
    return false;
  }

  ComPtr<ScopeOwner> owner_ = make_object<ScopeOwner>();
  ComPtr<RecordingSink> sink_ = make_object<RecordingSink>();
  ComPtr<IDataScopeConnect> proxy_;  // used on the client's thread
};

TEST_F(RemoteScopeTest, ASinkReadvisesFromInsideADelivery) {
  HRESULT unadvised = E_FAIL;
  HRESULT readvised = E_FAIL;
  // A plain int is enough, because the sink's calls all run on the client's thread.
  int deliveries = 0;
  sink_->on_frame = [&] {
    // Only the first delivery re-advises; "second" is just recorded.
    if (++deliveries != 1) return;
    unadvised = proxy_->Unadvise(0);
    int32_t cookie = 0;
    // The delivery of "first" has not returned yet, so an Advise that waited for it to finish
    // would wait for itself.
    readvised = proxy_->Advise(sink_->identity(), 0, &cookie);
  };
  ASSERT_EQ(advise(), S_OK);
  post("first", kScopeSent);
  ASSERT_TRUE(frames_arrive(1));
  EXPECT_EQ(unadvised, S_OK);
  EXPECT_EQ(readvised, S_OK);
  // The new delivery thread has the sink.
  post("second", kScopeReceived);
  ASSERT_TRUE(frames_arrive(2));
  EXPECT_EQ(sink_->frames(), (std::vector<std::string>{"Tfirst", "Rsecond"}));
}

TEST_F(RemoteScopeTest, ASinkThatStopsAnsweringDoesNotHoldUpTheNextAdvise) {
  sink_->on_frame = [&] { gate_.hold(); };
  ASSERT_EQ(advise(), S_OK);
  post("held", kScopeSent);
  ASSERT_TRUE(gate_.wait_entered());
  // A second sink that does not stop at the gate, so its frames can arrive while the first is
  // still held.
  auto local = make_object<RecordingSink>();
  // The Advise is the critical step: it starts a new delivery while the earlier one still has no
  // answer from its sink.
  const bool prompt = finishes_on_server([&] {
    EXPECT_EQ(owner_->scope->Unadvise(0), S_OK);
    int32_t cookie = 0;
    EXPECT_EQ(owner_->scope->Advise(local->identity(), 0, &cookie), S_OK);
  });
  EXPECT_TRUE(prompt);
  post("next", kScopeSent);
  // Shows that the new connection really delivers, not only that Advise returned in time.
  EXPECT_TRUE(local->wait_for(1));
}

TEST_F(RemoteScopeTest, ASinkWhoseClientIsGoneIsLetGo) {
  ASSERT_EQ(advise(), S_OK);
  post("answered", kScopeSent);
  // An answered frame first, so that what follows is due to the client's end and not to a
  // connection that never worked.
  ASSERT_TRUE(frames_arrive(1));
  client_.stop();
  post("unanswered", kScopeSent);
  // Nobody calls Unadvise: the connection must drop the sink itself after the failed delivery.
  // That happens some time after the post, so the test keeps serving until it does.
  EXPECT_TRUE(qlx::com::testing::serve_until([&] { return !owner_->scope->Advised(); }));
}

}  // namespace
}  // namespace qlx::server
