// The server's one COM object across processes on a private bus: client processes and the test
// share one object; calls carry error objects back; the traffic monitor delivers frames to a
// sink in the test process, also when deliveries call the server back; a killed client's
// attachments are let go; the last release (also by a killed client) closes the server with
// zeros in the driver's status block.
#include <gtest/gtest.h>

#include "platform/com/tests/busctl_introspect.h"
#include "server/automation/tests/driver_app_system_fixture.h"

namespace qlx::server::testing {
namespace {

TEST_F(DriverAppSystemTest, ClientProcessesShareTheObjectAndItsLastReleaseClosesTheServer) {
  auto connections = activate<IOPCConnections>(IID_IOPCConnections);
  ASSERT_TRUE(connections);
  int32_t count = 0;
  ASSERT_EQ(connections->AddConnection(&count), S_OK);
  EXPECT_EQ(count, 1);
  // Each client sees the shared count; the connection of a client that has ended is taken back.
  for (int client = 0; client < 2; ++client) {
    EXPECT_EQ(start_client({"add"}).wait(), 2);
    EXPECT_TRUE(
        serve_until([&] { return connections->GetConnectionCount(&count) == S_OK && count == 1; }));
  }
  connections.reset();
  const auto result = server_result();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<int64_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(DriverAppSystemTest, CallsAcrossProcesses) {
  auto driver = activate<IQLXDriver>(IID_IQLXDriver);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->RegisterExceptionV1(1, 2, 3, 4, 'q', 6), E_NOTIMPL);
  VARIANT a{}, b{}, c{}, d{}, e{};
  EXPECT_EQ(driver->ReadData2(1, a, b, &c, &d, &e), E_NOTIMPL);
  // Slot 58 is not reachable by name.
  Bstr name = Bstr::attach(qlx::com::to_bstr(std::string_view("GetRawDataBlockContent")));
  LPOLESTR names[] = {name.get()};
  DISPID id = 0;
  EXPECT_EQ(driver->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(driver.query(IID_ISupportErrorInfo, &support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IQLXDriver), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDriver), S_OK);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&id);
  EXPECT_EQ(driver->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  // A failing call leaves the server's error object in this thread.
  ComPtr<IConnectCallback> callback;
  ASSERT_EQ(driver.query(IID_IConnectCallback, &callback), S_OK);
  EXPECT_EQ(callback->DisconnectAlarmSink(12345), CONNECT_E_NOCONNECTION);
  ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
  BSTR source = nullptr;
  GUID guid{};
  error->GetSource(&source);
  error->GetGUID(&guid);
  EXPECT_EQ(qlx::com::to_utf8(source), "Kelvrad.QLXDrv");
  EXPECT_TRUE(IsEqualGUID(guid, IID_IDriver));
  SysFreeString(source);
}

TEST_F(DriverAppSystemTest, RawBlockContentCrossesWithBothArguments) {
  auto driver = activate<IQLXDriver>(IID_IQLXDriver);
  ASSERT_TRUE(driver);
  const auto [block, channel] = host_handles();
  ASSERT_NE(block, 0);
  qlx::com::Variant content;
  ASSERT_EQ(driver->GetRawDataBlockContent(block, content.get()), S_OK);
  ASSERT_EQ(content.vt(), VT_ARRAY | VT_UI1);
  SAFEARRAY* array = content.ref().parray;
  int32_t lower = -1, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  ASSERT_EQ(lower, 0);
  ASSERT_EQ(upper + 1, static_cast<int32_t>(raw_block_bytes().size()));
  uint8_t* bytes = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&bytes)), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + upper + 1), raw_block_bytes());
  SafeArrayUnaccessData(array);
  // A channel's handle, or no handle, is no data block; the failure leaves the content empty.
  for (int32_t handle : {channel, 0}) {
    VariantClear(content.get());
    EXPECT_EQ(driver->GetRawDataBlockContent(handle, content.get()), E_INVALIDARG) << handle;
    EXPECT_EQ(content.vt(), VT_EMPTY);
  }
}

TEST_F(DriverAppSystemTest, IntrospectionOfTheServerObjectListsItsInterfaces) {
  auto driver = activate<IQLXDriver>(IID_IQLXDriver);
  ASSERT_TRUE(driver);
  const auto output = qlx::com::testing::busctl_introspect(
      bus_->address(), qlx::com::bus_name_for(std::string(kQlxDrvProgId)), kServerObjectPath);
  if (!output) GTEST_SKIP() << "busctl is not installed";
  for (const char* expected :
       {"Kelvrad.QLXDrv.IDriver", "Kelvrad.QLXDrv.IQLXDriver", "Kelvrad.QLXDrv.IOPCConnections",
        "Kelvrad.QLXDrv.IDriverMessage", "Kelvrad.QLXDrv.IDataScopeConnect",
        "Kelvrad.QLXDrv.IConnectCallback", ".GetRawDataBlockContent", ".SetPropertyData2",
        ".get_Name", ".GetConnectionCount", ".PostWarning"}) {
    EXPECT_NE(output->find(expected), std::string::npos) << expected << "\n" << *output;
  }
}

TEST_F(DriverAppSystemTest, AKilledClientDoesNotKeepTheServerAlive) {
  auto client = start_client({"hold", "1"});
  ASSERT_EQ(client.read_line(), "ready");
  client.kill_and_wait();
  const auto result = server_result();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)[0], 0);
}

TEST_F(DriverAppSystemTest, TrafficMonitorFramesReachASinkInAnotherProcess) {
  auto scope = activate<IDataScopeConnect>(IID_IDataScopeConnect);
  ASSERT_TRUE(scope);
  auto sink = make_object<ScopeSink>();
  // The sink lets go of the monitor from inside its first delivery.
  sink->on_frame = [&] {
    if (sink->frames.size() == scope_frames().size()) {
      EXPECT_EQ(scope->Unadvise(0), S_OK);
    }
  };
  int32_t cookie = 9;
  ASSERT_EQ(scope->Advise(sink->identity(), 0, &cookie), S_OK);
  EXPECT_EQ(cookie, 0);
  ASSERT_TRUE(serve_until([&] { return sink->frames.size() >= scope_frames().size(); }));
  EXPECT_EQ(sink->frames, scope_frames());
  EXPECT_EQ(scope->Advise(nullptr, 0, &cookie), E_INVALIDARG);
  // Advised again, and the server closes with the sink attached.
  sink->on_frame = nullptr;
  ASSERT_EQ(scope->Advise(sink->identity(), 0, &cookie), S_OK);
  scope.reset();
  const auto result = server_result();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)[0], 0);
}

TEST_F(DriverAppSystemTest, DeliveriesThatCallTheServerBack) {
  auto scope = activate<IDataScopeConnect>(IID_IDataScopeConnect);
  ASSERT_TRUE(scope);
  ComPtr<IConnectCallback> callback;
  ASSERT_EQ(scope.query(IID_IConnectCallback, &callback), S_OK);
  qlx::com::testing::CallWatchdog watchdog;

  // The first frame's delivery lets go of the monitor and advises again: the frames come anew.
  auto sink = make_object<ScopeSink>();
  HRESULT unadvised = E_FAIL;
  HRESULT readvised = E_FAIL;
  sink->on_frame = [&] {
    if (sink->frames.size() != 1) return;
    unadvised = scope->Unadvise(0);
    int32_t cookie = 0;
    readvised = scope->Advise(sink->identity(), 0, &cookie);
  };
  int32_t cookie = 0;
  ASSERT_EQ(scope->Advise(sink->identity(), 0, &cookie), S_OK);
  EXPECT_TRUE(serve_until([&] { return sink->frames.size() > scope_frames().size(); }));
  EXPECT_EQ(unadvised, S_OK);
  EXPECT_EQ(readvised, S_OK);
  std::vector<std::string> expected{scope_frames().front()};
  expected.insert(expected.end(), scope_frames().begin(), scope_frames().end());
  EXPECT_EQ(sink->frames, expected);

  // An alarm sink disconnects itself from inside a delivery: the second alarm connection's
  // alarm reaches the first one too.
  auto first = make_object<AlarmSink>();
  int32_t first_cookie = 0;
  ASSERT_EQ(callback->ConnectAlarmSink(IID_IAlarmSink, first->identity(), 3, &first_cookie), S_OK);
  ASSERT_TRUE(serve_until([&] { return first->calls == 1; }));
  HRESULT disconnected = E_FAIL;
  first->on_call = [&] { disconnected = callback->DisconnectAlarmSink(first_cookie); };
  auto second = make_object<AlarmSink>();
  int32_t second_cookie = 0;
  ASSERT_EQ(callback->ConnectAlarmSink(IID_IAlarmSink, second->identity(), 3, &second_cookie),
            S_OK);
  EXPECT_TRUE(serve_until([&] { return first->calls == 2; }));
  EXPECT_EQ(disconnected, S_OK);
  EXPECT_EQ(callback->DisconnectAlarmSink(first_cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(callback->DisconnectAlarmSink(second_cookie), S_OK);
  EXPECT_FALSE(watchdog.fired());
}

TEST_F(DriverAppSystemTest, AKilledClientsAttachmentsAreLetGo) {
  auto connections = activate<IOPCConnections>(IID_IOPCConnections);
  ASSERT_TRUE(connections);
  ComPtr<IDataScopeConnect> scope;
  ComPtr<IConnectCallback> callback;
  ASSERT_EQ(connections.query(IID_IDataScopeConnect, &scope), S_OK);
  ASSERT_EQ(connections.query(IID_IConnectCallback, &callback), S_OK);
  auto client = start_client({"attach", "1"});
  const std::optional<std::string> cookie_line = client.read_line(std::chrono::seconds(90));
  const bool attached = cookie_line.has_value() && !cookie_line->empty();
  const int32_t cookie = attached ? static_cast<int32_t>(std::stol(*cookie_line)) : 0;
  int32_t count = -1;
  EXPECT_EQ(connections->GetConnectionCount(&count), S_OK);
  const auto attached_status = status_block();
  client.kill_and_wait();
  ASSERT_TRUE(attached);
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(attached_status);
  EXPECT_EQ(attached_status->opcConnections, 1);

  // Once the server has seen the client go, the monitor takes a new sink.
  auto sink = make_object<ScopeSink>();
  EXPECT_EQ(advise_when_free(scope.get(), sink->identity()), S_OK);
  int32_t value = 0;
  EXPECT_EQ(callback->GetSinkParameter(cookie, &value), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(connections->GetConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  const auto status = status_block();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->opcConnections, 0);
}

}  // namespace
}  // namespace qlx::server::testing

int main(int argc, char** argv) {
  if (const auto code = qlx::server::testing::run_driver_app_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
