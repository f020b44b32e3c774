// The server's one COM object in-process: one object for every client, one weak running-object
// registration, refused aggregation, the identity of its parts, error objects with the
// catalogue's texts, the exception convention, the message and OPC-connection parts and the
// last release.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/call_scope.h"
#include "platform/com/class_table.h"
#include "platform/com/running_object_table.h"
#include "server/automation/data_scope_connection.h"
#include "server/automation/tests/driver_app_fixture.h"

namespace qlx::server::testing {
namespace {

using qlx::com::Bstr;
using qlx::com::ComPtr;

// Counts the entries that are both of this class and weak. A strong registration of the same class
// is left out, so an expected 1 also shows that the registration is weak, while a 0 says nothing
// about strong ones.
size_t registrations_of_server() {
  size_t n = 0;
  for (const auto& entry : qlx::com::running_objects()) {
    n += IsEqualCLSID(entry.clsid, CLSID_QLXDrv) && entry.weak;
  }
  return n;
}

TEST_F(DriverAppTest, EveryClientGetsTheSameObjectRegisteredOnce) {
  make_server(true);
  auto first = create<IQLXDriver>(IID_IQLXDriver);
  auto second = create<IDriver>(IID_IDriver);
  ASSERT_TRUE(first && second);
  // Both pointers must have the same static type before they are compared, because an upcast may
  // adjust the address.
  EXPECT_EQ(static_cast<IDriver*>(first.get()), second.get());
  EXPECT_EQ(registrations_of_server(), 1u);
  // The two references are those of first and second. The running-object registration is weak and
  // must add none, or the count could not fall to zero and the server would never close.
  EXPECT_EQ(interfaces_->References(), 2u);
}

TEST_F(DriverAppTest, AggregationIsRefusedAndRegistersNothing) {
  make_server(true);
  ComPtr<IUnknown> object;
  // Any non-null outer object asks for aggregation. IID_IUnknown is the one interface COM lets an
  // aggregating caller request, so the refusal can only come from the outer object and not from
  // the interface asked for.
  EXPECT_EQ(factory_->CreateInstance(interfaces_.get(), IID_IUnknown, object.put_void()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(object);
  EXPECT_EQ(registrations_of_server(), 0u);
  EXPECT_EQ(interfaces_->RotCookie(), 0u);
}

TEST_F(DriverAppTest, PartsShareOneIdentity) {
  make_server(true);
  auto driver = create<IDriver>(IID_IDriver);
  ComPtr<IDataScopeConnect> scope;
  ASSERT_EQ(driver.query(IID_IDataScopeConnect, &scope), S_OK);
  // In-process, the queried pointer is the server's own connection part itself, not a wrapper made
  // for the query.
  EXPECT_EQ(scope.get(), static_cast<IDataScopeConnect*>(interfaces_->DataScope()));
  ComPtr<IUnknown> from_scope, from_driver;
  ASSERT_EQ(scope.query(IID_IUnknown, &from_scope), S_OK);
  ASSERT_EQ(driver.query(IID_IUnknown, &from_driver), S_OK);
  // COM guarantees a stable pointer for IUnknown alone, so this is the comparison that decides
  // whether two interfaces belong to one object.
  EXPECT_EQ(from_scope.get(), from_driver.get());
  // The queries start from the traffic-monitor part, not the main object, so they show that a part
  // passes on requests for interfaces it does not implement itself.
  for (const IID* iid : {&IID_IDispatch, &IID_IQLXDriver, &IID_ISupportErrorInfo,
                         &IID_IDriverMessage, &IID_IOPCConnections, &IID_IConnectCallback}) {
    ComPtr<IUnknown> part;
    EXPECT_EQ(scope.query(*iid, &part), S_OK);
  }
  // Starts non-null so that the check for null below proves that a failed query clears the
  // caller's pointer.
  void* none = &none;
  EXPECT_EQ(driver->QueryInterface(IID_IDataScopeSink, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(driver->QueryInterface(IID_IDriver, nullptr), E_INVALIDARG);
}

// S_FALSE means that the interface promises no error objects. IQLXDriver derives from IDriver and
// is still answered S_FALSE, so support is not inherited by a derived interface.
TEST_F(DriverAppTest, OnlyIDriverSupportsErrorInfo) {
  make_server(true);
  auto info = create<ISupportErrorInfo>(IID_ISupportErrorInfo);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDriver), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IQLXDriver), S_FALSE);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IOPCConnections), S_FALSE);
}

TEST_F(DriverAppTest, TypeInformationOfTheDualParts) {
  make_server(true);
  auto driver = create<IQLXDriver>(IID_IQLXDriver);
  ComPtr<IDriverMessage> message;
  ComPtr<IDataScopeConnect> scope;
  ASSERT_EQ(driver.query(IID_IDriverMessage, &message), S_OK);
  ASSERT_EQ(driver.query(IID_IDataScopeConnect, &scope), S_OK);
  // The list type is spelled out because the three pointers have different types. Each converts to
  // its own IDispatch base, so each part's own implementation is called.
  for (IDispatch* dispatch :
       std::initializer_list<IDispatch*>{driver.get(), message.get(), scope.get()}) {
    uint32_t count = 77;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_INVALIDARG);
    // A non-null value that is never dereferenced. It only shows that the failing call writes
    // null, since a caller might otherwise release a stale pointer.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    // GetTypeInfo hands the caller a reference, which has to be given back on every pass.
    info->Release();
  }
}

TEST_F(DriverAppTest, SlotsOfIQLXDriverAreNotReachedByName) {
  make_server(true);
  auto driver = create<IQLXDriver>(IID_IQLXDriver);
  for (const char16_t* name : {u"GetRawDataBlockContent", u"ReadData2", u"SetPropertyData2"}) {
    Bstr text = Bstr::attach(qlx::com::to_bstr(std::u16string_view(name)));
    LPOLESTR names[] = {text.get()};
    DISPID id = 0;
    EXPECT_EQ(driver->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  }
  // The counter-check: a name of the dispatch interface does resolve, so the failures above
  // concern those names and not a lookup that fails for everything.
  Bstr known = Bstr::attach(qlx::com::to_bstr(std::u16string_view(u"Name")));
  LPOLESTR names[] = {known.get()};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(driver->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
}

TEST_F(DriverAppTest, RetiredSlotsAnswerNotImplemented) {
  make_server(true);
  auto driver = create<IQLXDriver>(IID_IQLXDriver);
  // The slots can still be called through the vtable and answer with a plain failure code. Taking
  // one out would shift the slots after it and break clients built against the interface.
  EXPECT_EQ(driver->RegisterExceptionV1(1, 2, 3, 4, 'x', 5), E_NOTIMPL);
  VARIANT a{}, b{}, c{}, d{}, e{};
  EXPECT_EQ(driver->ReadData2(1, a, b, &c, &d, &e), E_NOTIMPL);
}

TEST_F(DriverAppTest, EveryServerCodeLeavesItsCatalogueText) {
  make_server(true);
  auto* writer = log_->event_log_writer();
  // The expected texts come from the message library, so without it the loop would have nothing to
  // compare with.
  ASSERT_TRUE(writer && writer->HasMessageLibrary());
  for (HRESULT code : kServerHResults) {
    char expected[512] = {};
    ASSERT_EQ(writer->GetMessageText(static_cast<uint32_t>(code), expected, sizeof expected), 0u)
        << std::hex << code;
    // Set to a non-zero value on every pass, so that the zero below must come from this very call
    // of SetComError.
    last_error_ = 99;
    EXPECT_EQ(SetComError(code), code);
    EXPECT_EQ(last_error_, 0u);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the error object away from the thread, so each pass sees the object of
    // its own code and not a leftover from the pass before.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    BSTR source = nullptr, description = nullptr;
    GUID guid{};
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetGUID(&guid);
    EXPECT_EQ(qlx::com::to_utf8(source), "Kelvrad.QLXDrv");
    EXPECT_EQ(qlx::com::to_utf8(description), expected);
    EXPECT_TRUE(IsEqualGUID(guid, IID_IDriver));
    SysFreeString(source);
    SysFreeString(description);
  }
}

TEST_F(DriverAppTest, ExceptionTextsFollowTheMethodsPrefix) {
  struct Case {
    const char* method;
    const char* text;
  };
  // The prefix depends on the method: IDriver, IQLXDriver or IDrvDataBlock, and none at all for
  // the two PropertyData2 methods. The two spaces after the colon are part of the text.
  const Case cases[] = {
      {"get_Name", "IDriver::get_Name():  Exception generated"},
      {"AddChannel", "IDriver::AddChannel():  Exception generated"},
      {"RegisterException", "IQLXDriver::RegisterException():  Exception generated"},
      {"GetRawDataBlockContent", "IQLXDriver::GetRawDataBlockContent():  Exception generated"},
      {"ReadData", "IDrvDataBlock::ReadData():  Exception generated"},
      {"WriteData", "IDrvDataBlock::WriteData():  Exception generated"},
      {"SetPropertyData2", "SetPropertyData2():  Exception generated"},
      {"GetPropertyData2", "GetPropertyData2():  Exception generated"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionLogText(c.method), c.text);
}

TEST_F(DriverAppTest, AThrowingMethodLogsAndAnswersTheExceptionCode) {
  make_server(true);
  // The lambda needs its explicit result type: its body only throws, so the deduced type would be
  // void.
  const HRESULT hr =
      GuardedCall("RegisterException", []() -> HRESULT { throw std::runtime_error("boom"); });
  EXPECT_EQ(hr, QLX_E_EXCEPTION);
  EXPECT_EQ(rows_with("IQLXDriver::RegisterException():  Exception generated", CServerMsg::kError),
            1);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  // A call that does not throw keeps its result unchanged. S_FALSE must not turn into S_OK, since
  // methods such as PostWarning use it to tell the caller something.
  EXPECT_EQ(GuardedCall("get_Name", [] { return S_FALSE; }), S_FALSE);
}

TEST_F(DriverAppTest, PostedMessagesAreLoggedUnlessAnImportRuns) {
  make_server(true);
  auto message = create<IDriverMessage>(IID_IDriverMessage);
  Bstr text = Bstr::attach(qlx::com::to_bstr(std::string_view("client says hello")));
  import_running_ = true;
  // S_FALSE is still a success code, so a client that tests with SUCCEEDED does not see the
  // dropped message as an error.
  EXPECT_EQ(message->PostWarning(text.get()), S_FALSE);
  EXPECT_EQ(rows_with("client says hello", CServerMsg::kWarning), 0);
  import_running_ = false;
  EXPECT_EQ(message->PostWarning(text.get()), S_OK);
  EXPECT_EQ(message->PostInfo(text.get()), S_OK);
  EXPECT_EQ(message->PostError(text.get()), S_OK);
  EXPECT_EQ(message->PostDebug(text.get()), S_OK);
  // One row, not two: the warning posted during the import was dropped and not kept for later.
  EXPECT_EQ(rows_with("client says hello", CServerMsg::kWarning), 1);
  EXPECT_EQ(rows_with("client says hello", CServerMsg::kInformation), 1);
  EXPECT_EQ(rows_with("client says hello", CServerMsg::kError), 1);
  EXPECT_EQ(rows_with("client says hello", CServerMsg::kDebug3), 1);
}

TEST_F(DriverAppTest, CreationRowsShowEachObjectsAddressOnce) {
  make_server(true);
  const std::regex address("0x[0-9a-f]+");
  for (const char* object : {"CDriverApp", "CDataScopeConnect"}) {
    const std::string prefix = std::string("Creating new ") + object + " Object (";
    int found = 0;
    for (const auto& row : log_->rows()) {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test.
      if (row.text.rfind(prefix, 0) != 0) continue;
      ++found;
      // Takes what stands between the prefix and the first closing bracket. For "Creating new
      // CDriverApp Object (0x7f10)" the prefix has 32 characters and the bracket is at 38, which
      // leaves the six characters "0x7f10".
      const std::string shown = row.text.substr(prefix.size(), row.text.find(')') - prefix.size());
      // The whole text must match, so a doubled "0x0x" fails, as x is not a hex digit.
      EXPECT_TRUE(std::regex_match(shown, address)) << row.text;
    }
    EXPECT_EQ(found, 1) << object;
  }
}

TEST_F(DriverAppTest, PostedTextsAreCutWithoutSplittingACharacter) {
  make_server(true);
  auto message = create<IDriverMessage>(IID_IDriverMessage);
  const size_t limit = kDriverMessageMaxChars;
  // One character outside the basic plane, stored as two UTF-16 units. The limit counts units, so
  // a cut can fall between them.
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string posted;
    std::u16string logged;
  };
  // In the fourth case the text has limit + 1 units and the cut would fall inside the pair, so the
  // whole pair goes and limit - 1 units stay. In the fifth the pair ends exactly at the limit and
  // is kept, and only the "f" is lost.
  const Case cases[] = {
      {std::u16string(limit, u'a'), std::u16string(limit, u'a')},
      {std::u16string(limit + 1, u'b'), std::u16string(limit, u'b')},
      {std::u16string(30 * 1024 * 1024 / 2, u'c'), std::u16string(limit, u'c')},
      {std::u16string(limit - 1, u'd') + pair, std::u16string(limit - 1, u'd')},
      {std::u16string(limit - 2, u'e') + pair + u"f", std::u16string(limit - 2, u'e') + pair},
  };
  for (const Case& c : cases) {
    Bstr text = Bstr::attach(qlx::com::to_bstr(std::u16string_view(c.posted)));
    ASSERT_NE(text.get(), nullptr);
    ASSERT_EQ(message->PostInfo(text.get()), S_OK);
    // The log lists its newest row first, so front() is the row just posted.
    const auto rows = log_->rows();
    ASSERT_FALSE(rows.empty());
    // Compared without printing: a failure would show megabytes of text.
    EXPECT_TRUE(rows.front().text == qlx::com::utf16_to_utf8(c.logged))
        << "posted " << c.posted.size() << " units, logged " << rows.front().text.size()
        << " bytes";
  }
}

TEST_F(DriverAppTest, PostedTextsCannotBreakTheirRow) {
  make_server(true);
  auto message = create<IDriverMessage>(IID_IDriverMessage);
  struct Case {
    std::u16string posted;
    std::string logged;
  };
  // Each control character or Unicode line separator becomes one space, so "\r\n" gives two. Text
  // after an embedded null is kept, which means the string's stored length counts and not a
  // terminator. Other non-ASCII characters pass unchanged.
  const Case cases[] = {
      {u"one\r\n01/02/03 10:00:00 AM forged", "one  01/02/03 10:00:00 AM forged"},
      {u"tab\tbell\a" + std::u16string(1, u'\0') + u"end", "tab bell  end"},
      {u"del\x7F c1\x85 ls\x2028 ps\x2029 kept \x00E9\xFFFD", "del  c1  ls  ps  kept \u00e9\ufffd"},
  };
  for (const Case& c : cases) {
    Bstr text = Bstr::attach(qlx::com::to_bstr(std::u16string_view(c.posted)));
    ASSERT_EQ(message->PostWarning(text.get()), S_OK);
    const auto rows = log_->rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().text, c.logged);
  }
}

TEST_F(DriverAppTest, NumberedMessagesReportTheirInsertForTheCatalogueText) {
  // The product key has no configuration-file defaults: reading them fails with 40002.
  make_server(true);
  // The start-up inside make_server has already caused this row. It shows the catalogue's text
  // with the insert filled in.
  EXPECT_EQ(rows_with("Error reading system registry:  DriverApp", CServerMsg::kError), 1);
  int reported = 0;
  for (const auto& event : events_->reports()) {
    if (event.event_id != 40002) continue;
    ++reported;
    // The event report carries the insert on its own as well as the finished message, so a reader
    // with the catalogue can build the text again.
    EXPECT_EQ(event.strings, std::vector<std::string>{"DriverApp"});
    EXPECT_EQ(event.message, "Error reading system registry:  DriverApp");
  }
  // Without this count the test would pass when no such event was reported, since the checks in
  // the loop would not run.
  EXPECT_EQ(reported, 1);
}

TEST_F(DriverAppTest, RefusedCallersAreLoggedWhileTheServerObjectLives) {
  const std::string warning = "Access denied to :1.9 (uid 65534): Kelvrad.QLXDrv.IDriver.get_Name";
  make_server(true);
  qlx::com::report_access_denied("uid 65534", warning);
  // The same refusal a second time adds no row, so a caller that keeps trying cannot flood the
  // log.
  qlx::com::report_access_denied("uid 65534", warning);
  EXPECT_EQ(rows_with(warning, CServerMsg::kWarning), 1);
  // The factory goes first, as in the host's own shutdown, because it is built on the interfaces
  // object.
  factory_.reset();
  interfaces_.reset();
  // Caller and text are both new here, so the missing row cannot be put down to the suppression of
  // repeats. The log itself still exists; only the link to it has gone.
  qlx::com::report_access_denied("uid 65535", warning + "!");
  EXPECT_EQ(rows_with(warning + "!", CServerMsg::kWarning), 0);
}

TEST_F(DriverAppTest, OpcConnectionsAreCounted) {
  make_server(true);
  auto connections = create<IOPCConnections>(IID_IOPCConnections);
  int32_t count = 42;
  EXPECT_EQ(connections->AddConnection(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(connections->AddConnection(&count), S_OK);
  // The second AddConnection brought the count to 2; removing one reports the 1 that remains.
  EXPECT_EQ(connections->RemoveConnection(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(connections->GetConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(connections->GetConnectionCount(nullptr), E_POINTER);
  EXPECT_EQ(rows_with("OPC client connected", CServerMsg::kDebug3), 2);
  EXPECT_EQ(rows_with("OPC client disconnected", CServerMsg::kDebug3), 1);
}

TEST_F(DriverAppTest, LastReleaseClosesAndStopsActivations) {
  // SUCCEEDED also accepts S_FALSE, the answer when the thread is already initialised. That too
  // must be balanced by the CoUninitialize at the end.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  make_server(true);
  uint32_t class_cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_QLXDrv, factory_->identity(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &class_cookie),
            S_OK);
  // No client holds a reference yet, but a server started by COM must wait for its first client
  // and not close at once.
  EXPECT_FALSE(interfaces_->CanShutdown());
  auto driver = create<IDriver>(IID_IDriver);
  auto connections = create<IOPCConnections>(IID_IOPCConnections);
  int32_t count = 0;
  // This connection is deliberately never removed, so the zero checked after the close shows that
  // the last release clears the count itself.
  connections->AddConnection(&count);
  driver.reset();
  // The connections pointer still holds a reference to the shared object, so letting go of one
  // interface must not close it.
  EXPECT_EQ(close_requests_, 0);
  connections.reset();
  EXPECT_EQ(close_requests_, 1);
  EXPECT_FALSE(interfaces_->StartedByCom());
  EXPECT_EQ(interfaces_->ServerObject()->OpcConnections(), 0);
  EXPECT_TRUE(interfaces_->CanShutdown());
  // Activations stop before the close, so no client receives the closing object.
  IUnknown* object = nullptr;
  EXPECT_EQ(qlx::com::local_class_object(CLSID_QLXDrv, CLSCTX_INPROC_SERVER, &object),
            CO_E_SERVER_STOPPING);
  EXPECT_EQ(object, nullptr);
  // The class is revoked before activations resume, so the closed object cannot be handed out
  // again. The stop applies to the whole process and would otherwise carry over into later tests.
  CoRevokeClassObject(class_cookie);
  CoResumeClassObjects();
  CoUninitialize();
}

TEST_F(DriverAppTest, ClassFactoryWithoutItsObjectIsUnexpected) {
  make_server(false);
  // The factory outlives the object it hands out, so it must notice the loss and fail, not return
  // a dangling pointer.
  interfaces_->DestroyServerObjects();
  ComPtr<IUnknown> object;
  // The outer object is null here, so the answer cannot be the refusal of aggregation.
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IUnknown, object.put_void()), E_UNEXPECTED);
  EXPECT_TRUE(interfaces_->CanShutdown());
}

}  // namespace
}  // namespace qlx::server::testing
