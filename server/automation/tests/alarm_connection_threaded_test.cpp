// Alarm connections on the server object: the connect, disconnect and parameter code tables,
// cookies that were never handed out, and messages delivered from each connection's thread;
// with a sink behind a proxy, a disconnect from inside a delivery and a sink that stops
// answering.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "server/automation/alarm_connection.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/automation/tests/remote_client_fixture.h"

namespace qlx::server::testing {
namespace {

using qlx::com::ComObject;
using qlx::com::ComPtr;
using qlx::com::make_object;

// Deliveries arrive on another thread than the one the test checks from, so the mutex guards the
// list of calls. on_call is not guarded and has to be set before a message is queued.
class RecordingAlarmSink final : public ComObject<IAlarmSink> {
 public:
  // Runs inside each delivery, before it is recorded.
  std::function<void()> on_call;

  HRESULT OnAlarm(BSTR first, int32_t number, BSTR second) override {
    return record("alarm", first, number, second);
  }
  HRESULT OnEvent(BSTR first, int32_t number, BSTR second) override {
    return record("event", first, number, second);
  }
  // Counts the calls since the sink was made, so a delivery that came before the wait is not
  // missed. After 30 seconds it answers false, and a lost message fails the test instead of
  // hanging it.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  HRESULT record(const char* kind, BSTR first, int32_t number, BSTR second) {
    // Runs outside the lock, so a callback that blocks does not also block calls(). Because the
    // call is recorded afterwards, a wait_for that has counted it also sees what the callback
    // wrote.
    if (on_call) on_call();
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::string(kind) + " " + qlx::com::to_utf8(first) + " " +
                       std::to_string(number) + " " + qlx::com::to_utf8(second));
    }
    changed_.notify_all();
    return S_OK;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class AlarmConnectionTest : public DriverAppTest {
 protected:
  void SetUp() override {
    DriverAppTest::SetUp();
    make_server(false);
    callback_ = create<IConnectCallback>(IID_IConnectCallback);
  }
  void TearDown() override {
    // Let go before the base fixture takes the server down.
    callback_.reset();
    DriverAppTest::TearDown();
  }
  size_t connections() const {
    return interfaces_->ServerObject()->AlarmConnections()->ConnectionCount();
  }

  ComPtr<IConnectCallback> callback_;
  ComPtr<RecordingAlarmSink> sink_ = make_object<RecordingAlarmSink>();
};

TEST_F(AlarmConnectionTest, ConnectCodes) {
  struct Case {
    const IID* iid;
    bool sink;
    bool cookie;
    int32_t parameter;
    HRESULT expected;
  };
  // One fault in each row: no sink, no cookie, two interfaces other than IAlarmSink, and a
  // parameter of 0.
  const Case cases[] = {
      {&IID_IAlarmSink, false, true, 3, E_POINTER},
      {&IID_IAlarmSink, true, false, 3, E_POINTER},
      {&IID_IDataScopeSink, true, true, 3, CONNECT_E_NOCONNECTION},
      {&IID_IUnknown, true, true, 3, CONNECT_E_NOCONNECTION},
      {&IID_IAlarmSink, true, true, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // A value no failed connect should leave behind: the check below shows that the cookie was set
    // to 0, not merely left alone.
    int32_t cookie = 77;
    EXPECT_EQ(callback_->ConnectAlarmSink(*c.iid, c.sink ? sink_->identity() : nullptr, c.parameter,
                                          c.cookie ? &cookie : nullptr),
              c.expected);
    if (c.cookie && c.sink) {
      EXPECT_EQ(cookie, 0);
    }
    EXPECT_EQ(connections(), 0u);
  }
  // The failed connections let the sink go.
  EXPECT_EQ(sink_->AddRef(), 2u);
  // Takes back the probing AddRef. Its answer of 2 is the test's own reference plus the probe; a
  // reference kept by a failed connect would have made it 3.
  sink_->Release();
}

TEST_F(AlarmConnectionTest, ParametersAndCookies) {
  int32_t first = 0, second = 0;
  ASSERT_EQ(callback_->ConnectAlarmSink(IID_IAlarmSink, sink_->identity(), 3, &first), S_OK);
  // The same sink may be connected twice; each connection has its own cookie and parameter.
  ASSERT_EQ(callback_->ConnectAlarmSink(IID_IAlarmSink, sink_->identity(), 9, &second), S_OK);
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(connections(), 2u);
  EXPECT_EQ(rows_with("Alarm & Event server component connected", CServerMsg::kDebug1), 2);

  int32_t value = 0;
  EXPECT_EQ(callback_->GetSinkParameter(first, &value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(callback_->SetSinkParameter(first, 0), E_INVALIDARG);
  // The refused 0 must leave the earlier parameter in force.
  EXPECT_EQ(callback_->GetSinkParameter(first, &value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(callback_->SetSinkParameter(first, 12), S_OK);
  EXPECT_EQ(callback_->GetSinkParameter(first, &value), S_OK);
  EXPECT_EQ(value, 12);
  // The change from 3 to 12 was made through the first cookie, so the second connection still has
  // its 9.
  EXPECT_EQ(callback_->GetSinkParameter(second, &value), S_OK);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(callback_->GetSinkParameter(first, nullptr), E_POINTER);

  // With positive cookies such as 1 and 2 this gives 1003, which names neither connection.
  const int32_t never = first + second + 1000;
  EXPECT_EQ(callback_->DisconnectAlarmSink(never), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(callback_->SetSinkParameter(never, 5), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(callback_->GetSinkParameter(never, &value), CONNECT_E_NOCONNECTION);
  // A failed connect leaves 0 in the cookie, so 0 must not name a connection either.
  EXPECT_EQ(callback_->DisconnectAlarmSink(0), CONNECT_E_NOCONNECTION);

  EXPECT_EQ(callback_->DisconnectAlarmSink(first), S_OK);
  // A cookie is used up by its disconnect. The repeated call fails, adds no second "disconnected"
  // row and leaves the other connection in place.
  EXPECT_EQ(callback_->DisconnectAlarmSink(first), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(rows_with("Alarm & Event server component disconnected", CServerMsg::kDebug1), 1);
  EXPECT_EQ(connections(), 1u);
  // The failed call left its error object.
  ComPtr<IErrorInfo> info;
  // GetErrorInfo answers S_OK only when the calling thread has an error object, and S_FALSE
  // otherwise.
  EXPECT_EQ(GetErrorInfo(0, info.put()), S_OK);
}

TEST_F(AlarmConnectionTest, QueuedMessagesReachTheSinkAndDisconnectLetsItGo) {
  int32_t cookie = 0;
  ASSERT_EQ(callback_->ConnectAlarmSink(IID_IAlarmSink, sink_->identity(), 3, &cookie), S_OK);
  auto* list = interfaces_->ServerObject()->AlarmConnections();
  // The last member chooses the sink's method: true arrives as OnAlarm, false as OnEvent. The
  // recorded text puts the number between the two strings, hence "alarm Tank 7 High".
  list->QueueMessage(CAlarmMessageObj::kMessageKind, {"Tank", "High", 7, true});
  // Queued between the two others on purpose: if this kind were delivered, it would arrive before
  // "Pump" and spoil the exact comparison below.
  list->QueueMessage(2, {"ignored", "kind", 1, true});
  list->QueueMessage(CAlarmMessageObj::kMessageKind, {"Pump", "Started", 8, false});
  ASSERT_TRUE(sink_->wait_for(2));
  EXPECT_EQ(sink_->calls(),
            (std::vector<std::string>{"alarm Tank 7 High", "event Pump 8 Started"}));
  EXPECT_EQ(callback_->DisconnectAlarmSink(cookie), S_OK);
  // Probed straight after the disconnect, so the connection must have released the sink by the
  // time that call returns.
  EXPECT_EQ(sink_->AddRef(), 2u);
  sink_->Release();
}

// No disconnect is made here: destroying the server object has to end the connection and release
// the sink by itself.
TEST_F(AlarmConnectionTest, TheServerObjectEndsItsConnections) {
  int32_t cookie = 0;
  ASSERT_EQ(callback_->ConnectAlarmSink(IID_IAlarmSink, sink_->identity(), 3, &cookie), S_OK);
  callback_.reset();
  interfaces_->DestroyServerObjects();
  EXPECT_EQ(sink_->AddRef(), 2u);
  sink_->Release();
}

// One alarm connection on the server's thread, reached by a client as IConnectCallback (any
// cookie names it); the sink in the client's apartment.
class AlarmHost final : public ComObject<IConnectCallback> {
 public:
  // There is just one connection, so the interface id is ignored and the cookie is a fixed 1.
  HRESULT ConnectAlarmSink(REFIID, IUnknown* sink, int32_t parameter, int32_t* cookie) override {
    *cookie = 1;
    return connection.ConnectAlarmSink(sink, parameter);
  }
  HRESULT DisconnectAlarmSink(int32_t) override {
    // Takes the place of a cookie lookup: once the sink is disconnected, a further call answers as
    // for an unknown cookie.
    if (!connection.Connected()) return CONNECT_E_NOCONNECTION;
    connection.DisconnectAlarmSink();
    return S_OK;
  }
  HRESULT SetSinkParameter(int32_t, int32_t value) override {
    return connection.SetParameter(value);
  }
  HRESULT GetSinkParameter(int32_t, int32_t* value) override {
    *value = connection.Parameter();
    return S_OK;
  }

  CAlarmMessageObj connection;
};

class RemoteAlarmTest : public RemoteClientTest {
 protected:
  void SetUp() override {
    RemoteClientTest::SetUp();
    publish(host_->identity(), IID_IConnectCallback, proxy_.put_void());
    // The result is carried out of the lambda because an ASSERT inside it would only leave the
    // lambda, not SetUp. Starting from E_FAIL, a connect that was not made counts as failed.
    HRESULT connected = E_FAIL;
    client_.run([&] {
      int32_t cookie = 0;
      connected = proxy_->ConnectAlarmSink(IID_IAlarmSink, sink_->identity(), 3, &cookie);
    });
    ASSERT_EQ(connected, S_OK);
  }
  void TearDown() override {
    // The proxy belongs to the client's apartment, so it is released on that thread, before the
    // host is withdrawn.
    client_.run([&] { proxy_.reset(); });
    withdraw(host_->identity());
  }
  void queue_alarm() {
    server_.run([&] {
      host_->connection.QueueMessage(CAlarmMessageObj::kMessageKind, {"Tank", "High", 7, true});
    });
  }

  ComPtr<AlarmHost> host_ = make_object<AlarmHost>();
  ComPtr<RecordingAlarmSink> sink_ = make_object<RecordingAlarmSink>();
  ComPtr<IConnectCallback> proxy_;  // used on the client's thread
};

// The delivery waits for the sink while the sink waits for the server to answer its disconnect. A
// disconnect that waited for the delivery to end would leave both stuck.
TEST_F(RemoteAlarmTest, ASinkDisconnectsItselfFromInsideADelivery) {
  HRESULT disconnected = E_FAIL;
  sink_->on_call = [&] { disconnected = proxy_->DisconnectAlarmSink(1); };
  queue_alarm();
  if (!sink_->wait_for(1)) {
    // FAIL leaves the test, but TearDown still runs work on the client's thread, so a client stuck
    // in its call is freed first.
    rescue_client();
    FAIL() << "the disconnect from inside the delivery did not come back";
  }
  EXPECT_EQ(disconnected, S_OK);
  // Starts as true, so the check fails if the server's thread did not fill it in.
  bool connected = true;
  server_.run([&] { connected = host_->connection.Connected(); });
  EXPECT_FALSE(connected);
}

TEST_F(RemoteAlarmTest, ASinkThatStopsAnsweringDoesNotHoldUpTheDisconnect) {
  sink_->on_call = [&] { gate_.hold(); };
  queue_alarm();
  // The sink must already be inside the delivery; otherwise the disconnect could come first and
  // the test would prove nothing.
  ASSERT_TRUE(gate_.wait_entered());
  // Runs while the sink is still held at the gate, so the disconnect has to come back without the
  // sink's answer.
  const bool prompt = finishes_on_server([&] { host_->connection.DisconnectAlarmSink(); });
  EXPECT_TRUE(prompt);
}

}  // namespace
}  // namespace qlx::server::testing
