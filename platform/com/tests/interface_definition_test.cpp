// The server's interface definitions against their published contract: identifiers, slot
// tables, what IDispatch reaches, the bus form of each interface and the type library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/bus_open.h"
#include "platform/com/tests/test_interfaces.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/temp_folder.h"

namespace qlx::com {
namespace {

// Keeps the order of the method table, so comparing the result with a list checks order as well as
// names. Callers pass 7 for interfaces built on IDispatch, whose first seven slots (0 to 6) belong
// to IUnknown and IDispatch, and 3 for those built directly on IUnknown.
std::vector<std::string> names_from(const InterfaceInfo& info, uint32_t first_slot) {
  std::vector<std::string> names;
  for (const auto& m : info.methods) {
    if (m.slot >= first_slot) names.push_back(m.name);
  }
  return names;
}

TEST(InterfaceDefinitions, IdentifiersAreThePublishedOnes) {
  const struct {
    const IID& iid;
    const char* text;
  } cases[] = {
      {IID_IDriver, "{2942F1C3-3BBF-49B3-BC7E-221D6E521944}"},
      {IID_IOPCConnections, "{E430D3B5-3888-4F62-8610-4AE4758043B6}"},
      {IID_IDriverMessage, "{F9A9B5F9-28CE-408D-8BC1-713755443B46}"},
      {IID_IDataScopeSink, "{C8A0BD9D-702F-4074-BD29-4BFD3F477FBA}"},
      {IID_IDataScopeConnect, "{62ED53F4-8CE4-4BE2-9025-FEA0F830DD51}"},
      {IID_IConnectCallback, "{039B4C11-A1F4-489B-B77D-981FF25400A0}"},
      {IID_IDataScopeSink2, "{BC203EAA-E799-490A-85C0-736A89667FC7}"},
      {IID_IAlarmSink, "{4BAB633A-60A6-4BF3-B7CF-DD0CC1BFE677}"},
  };
  // Comparing the printed form checks the constants against their registry text, so a mistyped
  // digit in the definitions shows up as a readable difference.
  for (const auto& c : cases) EXPECT_EQ(guid_to_string(c.iid), c.text);
  // Our own identifiers are distinct from each other and from the published ones.
  const GUID ours[] = {IID_IQLXDriver, LIBID_QLXDrv, CLSID_QLXDrv};
  // Each of our three identifiers is compared with the eight published ones, and the checks after
  // the loop cover the pairs among our own that use LIBID_QLXDrv. A reused value would make two
  // different things answer to one identity.
  for (const GUID& g : ours) {
    for (const auto& c : cases) EXPECT_NE(g, c.iid);
  }
  EXPECT_NE(IID_IQLXDriver, LIBID_QLXDrv);
  EXPECT_NE(LIBID_QLXDrv, CLSID_QLXDrv);
}

TEST(InterfaceDefinitions, DriverSlotsFollowTheContract) {
  // The position in this list is the slot: the first name is slot 7 and the 52nd is slot 58.
  // Inserting, removing or reordering a name moves those after it, and a client compiled against
  // the old table would then call the wrong method.
  const std::vector<std::string> expected = {"get_Application",
                                             "get_Name",
                                             "get_Path",
                                             "get_FullName",
                                             "get_ConfigFileName",
                                             "get_ConfigFilePath",
                                             "get_FullConfigFileName",
                                             "put_DefaultConfigFileName",
                                             "get_DefaultConfigFileName",
                                             "put_DefaultConfigFilePath",
                                             "get_DefaultConfigFilePath",
                                             "get_FullDefaultConfigFileName",
                                             "get_FileSaved",
                                             "put_Visible",
                                             "get_Visible",
                                             "get_Running",
                                             "put_NioRef",
                                             "get_NioRef",
                                             "put_PollRef",
                                             "get_PollRef",
                                             "FileNew",
                                             "FileSave",
                                             "FileSaveAs",
                                             "FileOpen",
                                             "Quit",
                                             "Poll",
                                             "Switch",
                                             "Start",
                                             "Stop",
                                             "AddChannel",
                                             "RemoveChannel",
                                             "AddDevice",
                                             "RemoveDevice",
                                             "CopyDevice",
                                             "AddDataBlock",
                                             "RemoveDataBlock",
                                             "SetPropertyData",
                                             "GetPropertyData",
                                             "GetProperties",
                                             "GetChannels",
                                             "GetDevices",
                                             "GetDataBlocks",
                                             "ReadData",
                                             "WriteData",
                                             "SetDataAddress",
                                             "GetDataAddress",
                                             "RegisterExceptionV1",
                                             "SetPropertyData2",
                                             "GetPropertyData2",
                                             "ReadData2",
                                             "RegisterException",
                                             "GetRawDataBlockContent"};
  const InterfaceInfo& driver = InterfaceTraits<IQLXDriver>::info();
  EXPECT_EQ(names_from(driver, 7), expected);
  // Slots 3-6 are IDispatch's; slot 58 is the last.
  EXPECT_EQ(driver.methods.front().name, "GetTypeInfoCount");
  // The method table starts at slot 3, so IUnknown's three slots are not listed in it, while
  // IDispatch's four are. That is why names_from needs a first slot to leave them out.
  EXPECT_EQ(driver.methods.front().slot, 3u);
  EXPECT_EQ(driver.methods.back().slot, 58u);
  EXPECT_EQ(driver.methods.back().params.size(), 2u);
  // IDriver ends at slot 53, the 47th place in the list above. The five names after that place,
  // SetPropertyData2 to GetRawDataBlockContent, are in the longer IQLXDriver table only.
  EXPECT_EQ(InterfaceTraits<IDriver>::info().methods.back().slot, 53u);
}

TEST(InterfaceDefinitions, SmallInterfacesFollowTheContract) {
  // The start slot in each check states the base of the interface as well. Starting at 7 skips the
  // IDispatch members, while starting at 3 means that the interface's own methods follow IUnknown
  // directly, so an unexpected IDispatch member would break the comparison.
  EXPECT_EQ(names_from(InterfaceTraits<IDriverMessage>::info(), 7),
            (std::vector<std::string>{"PostInfo", "PostWarning", "PostError", "PostDebug"}));
  EXPECT_EQ(names_from(InterfaceTraits<IOPCConnections>::info(), 3),
            (std::vector<std::string>{"AddConnection", "RemoveConnection", "GetConnectionCount"}));
  EXPECT_EQ(names_from(InterfaceTraits<IDataScopeConnect>::info(), 7),
            (std::vector<std::string>{"Advise", "Unadvise"}));
  EXPECT_EQ(names_from(InterfaceTraits<IDataScopeSink>::info(), 7),
            (std::vector<std::string>{"OnTransmitFrame", "OnReceiveFrame"}));
  EXPECT_EQ(names_from(InterfaceTraits<IDataScopeSink2>::info(), 3),
            (std::vector<std::string>{"OnTransmitFrame", "OnReceiveFrame"}));
  EXPECT_EQ(names_from(InterfaceTraits<IConnectCallback>::info(), 3),
            (std::vector<std::string>{"ConnectAlarmSink", "DisconnectAlarmSink", "SetSinkParameter",
                                      "GetSinkParameter"}));
  EXPECT_EQ(names_from(InterfaceTraits<IAlarmSink>::info(), 3),
            (std::vector<std::string>{"OnAlarm", "OnEvent"}));
  // The two sinks have the same method names but different bases: IDataScopeSink is dual and
  // starts its own methods at slot 7, IDataScopeSink2 is not and starts them at slot 3. One cannot
  // stand in for the other in a vtable call.
  EXPECT_TRUE(InterfaceTraits<IDataScopeSink>::info().dual);
  EXPECT_FALSE(InterfaceTraits<IDataScopeSink2>::info().dual);
}

TEST(InterfaceDefinitions, PropertyArraysTravelBothWays) {
  const InterfaceInfo& driver = InterfaceTraits<IQLXDriver>::info();
  const auto directions = [&](const char* method) {
    std::string d;
    for (const auto& p : driver.find_member(method)->params) d += p.in ? (p.out ? 'B' : 'I') : 'O';
    return d;
  };
  EXPECT_EQ(directions("SetPropertyData"), "IIIB");
  EXPECT_EQ(directions("GetPropertyData"), "IIBB");
  // The newer pair differs from the older one in the last parameter only, which goes out without
  // coming in. A caller's initial value there is not sent, unlike with SetPropertyData and
  // GetPropertyData.
  EXPECT_EQ(directions("GetPropertyData2"), "IIBO");
  EXPECT_EQ(directions("SetPropertyData2"), "IIIO");
  EXPECT_EQ(directions("SetDataAddress"), "IIBOOOO");
}

TEST(InterfaceDefinitions, BusSignaturesCarryEveryValueExactly) {
  const InterfaceInfo& driver = InterfaceTraits<IQLXDriver>::info();
  const MethodInfo* read = driver.find_member("ReadData");
  ASSERT_NE(read, nullptr);
  // These are D-Bus signatures: n is a 16-bit and i a 32-bit signed integer, q and u their
  // unsigned counterparts, y a byte. A u comes before the method's own arguments in each in
  // signature checked here, so a request body has to start with it.
  EXPECT_EQ(read->in_signature, "uinininuu");
  // A VARIANT travels as (qv), its VARTYPE followed by the value. Keeping the type beside the
  // value preserves distinctions that the D-Bus type alone would not show.
  EXPECT_EQ(read->out_signature, "i(qv)(qv)(qv)a(ay(bay)(bay)(bay)u)");
  const MethodInfo* exception = driver.find_member("RegisterException");
  EXPECT_EQ(exception->in_signature, "uniiiynii");
  const MethodInfo* alarm =
      InterfaceTraits<IConnectCallback>::info().find_member("ConnectAlarmSink");
  // The (soay) is an interface reference: a bus name, an object path and the bytes of a list of
  // interface identifiers.
  EXPECT_EQ(alarm->in_signature, "uay(soay)i");
  const MethodInfo* frame = InterfaceTraits<IDataScopeSink>::info().find_member("OnTransmitFrame");
  // A BSTR travels as (bay), a flag and the bytes. The flag keeps a null BSTR apart from an empty
  // one, which an array of bytes alone could not do.
  EXPECT_EQ(frame->in_signature, "u(bay)");
  EXPECT_EQ(InterfaceTraits<IDriver>::info().bus_name, "Kelvrad.QLXDrv.IDriver");
}

TEST(InterfaceDefinitions, DispatchReachesOnlyTheDriversOwnSlots) {
  const InterfaceInfo& driver = InterfaceTraits<IDriver>::info();
  const InterfaceInfo& extended = InterfaceTraits<IQLXDriver>::info();
  // The slots below 7 are in the method table because vtable calls need them, yet they must not be
  // callable by dispatch identifier.
  for (const auto& m : driver.methods) {
    if (m.slot < 7) {
      EXPECT_FALSE(driver.dispatchable(m)) << m.name;
    }
  }
  // A property's get and put share one identifier.
  const MethodInfo* get = driver.find_member("get_Visible");
  const MethodInfo* put = driver.find_member("put_Visible");
  // With one identifier for both accessors, the identifier alone does not select a method; the
  // member kind tells the get from the put.
  EXPECT_EQ(get->dispid, put->dispid);
  EXPECT_EQ(get->kind, MemberKind::PropertyGet);
  EXPECT_EQ(put->kind, MemberKind::PropertyPut);
  // The server resolves IDispatch against IDriver: GetRawDataBlockContent is not there.
  std::u16string raw = u"GetRawDataBlockContent";
  // LPOLESTR points to writable characters, so the name lives in a string of its own rather than
  // in a literal.
  LPOLESTR names[] = {raw.data()};
  DISPID id = 0;
  // The same name is looked up in both tables. IDriver must not know it although IQLXDriver does,
  // so resolving names against the longer table would expose a member that late-bound clients are
  // not meant to reach.
  EXPECT_EQ(dispatch_ids_of_names(driver, names, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(dispatch_ids_of_names(extended, names, 1, &id), S_OK);
}

TEST(InterfaceDefinitions, TypeLibraryHoldsTheNineInterfaces) {
  // An empty registry: the class is known from the definitions alone.
  qlx::os::testing::TempFolder folder;
  // This replaces the registry for the whole process. The reset at the end has to be reached
  // before the folder goes, so the checks in between are EXPECTs: an ASSERT would return early and
  // leave later tests with this store.
  qlx::os::set_local_registry(qlx::os::open_registry_store(folder.file("registry.db")));
  const TypeLibraryInfo& library = qlx_drv_type_library();
  EXPECT_EQ(library.interfaces.size(), 9u);
  EXPECT_EQ(library.major, 7);
  EXPECT_EQ(library.minor, 0);
  EXPECT_EQ(library.lcid, 9u);
  const std::string xml = type_library_xml(library);
  for (const InterfaceInfo* info : library.interfaces) {
    // The quotes are part of the search, so a name that merely begins a longer one does not count
    // as found.
    EXPECT_NE(xml.find("\"" + info->bus_name + "\""), std::string::npos) << info->name;
  }
  EXPECT_NE(xml.find(guid_to_string(LIBID_QLXDrv)), std::string::npos);
  EXPECT_EQ(class_bus_name(CLSID_QLXDrv), bus_name_for("Kelvrad.QLXDrv"));
  CLSID clsid{};
  // The ProgID is given in lower case on purpose: the lookup must ignore case, and it must succeed
  // although nothing was registered in the store.
  EXPECT_EQ(CLSIDFromProgID(u"kelvrad.qlxdrv", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QLXDrv);
  qlx::os::set_local_registry(nullptr);
}

TEST(InterfaceDefinitions, ServerCodesAreCustomerErrors) {
  for (const HRESULT hr : kServerHResults) {
    EXPECT_TRUE(FAILED(hr));
    // The mask keeps the top byte and leaves the lower 24 bits free for the single codes. The top
    // bit of 0xC1 is the severity bit, so every code that passes here also counts as FAILED.
    EXPECT_EQ(static_cast<uint32_t>(hr) & 0xFF000000u, 0xC1000000u);
  }
}

TEST(InterfaceDefinitions, BenchmarkInterfaceCarriesVariantArrays) {
  const MethodInfo* exchange = InterfaceTraits<IMarshalTest>::info().find_member("Exchange");
  ASSERT_NE(exchange, nullptr);
  // The signature is the same for an array as for a single number, because the array sits inside
  // the v. Only the VARTYPE and the content of the variant tell them apart.
  EXPECT_EQ(exchange->in_signature, "u(qv)");
  EXPECT_EQ(exchange->out_signature, "i(qv)a(ay(bay)(bay)(bay)u)");
}

}  // namespace
}  // namespace qlx::com
