// The server object's control methods in-process: the names, the defaults, the saved state, the
// window, start and stop, poll and switch, the data block wrappers, the attachments of the SCADA
// host in the ledger of client processes, and the file commands with their confinement to the
// configuration root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/com/bstr_holder.h"
#include "platform/com/call_scope.h"
#include "platform/com/variant_holder.h"
#include "server/automation/tests/driver_app_system_fixture.h"
#include "server/automation/tests/fake_server_parts.h"
#include "server/log/alarm_text.h"

namespace qlx::server::testing {
namespace {

using qlx::com::Bstr;

// The returned holder owns the new string. In a call such as put(text(x).get()) the temporary
// lives until the whole expression ends, so the pointer holds for the length of the call.
Bstr text(std::string_view value) {
  return Bstr::attach(qlx::com::to_bstr(value));
}

// A client process other than the server's, of a user other than root and the server's.
qlx::com::CallerCredentials foreign_client(const char* name) {
  qlx::com::CallerCredentials caller;
  caller.peer = {7, name};
  // A server running as root gets a client with uid 1, one running as 1000 a client with 1001.
  caller.uid = geteuid() == 0 ? 1 : geteuid() + 1;
  return caller;
}

// Calls the server object in-process, with a fake document and a fake window behind it. A call
// made plainly counts as the server's own; one made under a CallScope counts as coming from the
// process in its credentials, until the scope ends. The tests use this to play several client
// processes in one thread.
class DriverAppControlTest : public DriverAppTest {
 protected:
  void prepare_startup(ServerStartup& startup) override {
    // The server gets pointers to the fixture's own fakes, so a test can set a failure or a
    // modified flag after the start and read back what was asked of them.
    startup.document = &document_;
    startup.window = &window_;
  }

  void SetUp() override {
    DriverAppTest::SetUp();
    make_server(true);
    server_ = interfaces_->ServerObject();
    driver_ = create<IQLXDriver>(IID_IQLXDriver);
  }

  void TearDown() override {
    driver_.reset();
    // A test may end with a poll stub still attached and the alarm library loaded; the next one
    // expects to begin without it.
    LoadAlarmLibrary(false);
    DriverAppTest::TearDown();
  }

  // A driver without channel threads holding a channel, a device and an "R" block.
  void make_tree() {
    DriverServices services;
    services.log = log_.get();
    services.run_channel_threads = false;
    ASSERT_TRUE(server_->SetDriver(std::make_unique<CDriver>(services)));
    // The helper answers the two handles as text, the block first and then the channel.
    std::istringstream handles(build_raw_block(*server_->Driver()));
    int64_t block = 0, channel = 0;
    handles >> block >> channel;
    block_ = static_cast<int32_t>(block);
    channel_ = static_cast<int32_t>(channel);
    // The device's handle is not in that text, so it is reached through the block. The handle
    // table takes unsigned handles, the interface signed ones, hence the casts.
    device_ = static_cast<int32_t>(server_->Driver()
                                       ->Handles()
                                       .FindDataBlock(static_cast<uint32_t>(block))
                                       ->Device()
                                       ->Handle());
  }

  std::string get(HRESULT (IDriver::*getter)(BSTR*)) {
    BSTR value = nullptr;
    // The getter is a member pointer of IDriver; it applies to the raw pointer because IQLXDriver
    // derives from IDriver.
    EXPECT_EQ((driver_.get()->*getter)(&value), S_OK);
    std::string result = qlx::com::to_utf8(value);
    SysFreeString(value);
    return result;
  }

  // Reads the count from the server itself, because get_NioRef takes one attachment back with
  // every call and would change what is being checked.
  int32_t nio() const { return static_cast<int32_t>(server_->NioAttachments()); }

  FakeDocument document_;
  FakeWindow window_;
  CDriverApp* server_ = nullptr;
  qlx::com::ComPtr<IQLXDriver> driver_;
  int32_t channel_ = 0, device_ = 0, block_ = 0;
};

TEST_F(DriverAppControlTest, GettersAnswerTheNamesAndRefuseNullPointers) {
  struct Case {
    HRESULT (IDriver::*getter)(BSTR*);
    std::string expected;
  };
  // Directories are answered with a closing slash, so the expected root needs one too.
  const std::string root = config_root_ + "/";
  const Case cases[] = {
      {&IDriver::get_Path, "/opt/kelvrad/qlx/"},
      {&IDriver::get_FullName, "/opt/kelvrad/qlx/QLXDrv"},
      {&IDriver::get_ConfigFileName, ""},
      {&IDriver::get_ConfigFilePath, ""},
      // Without registry values the full default name stays empty, and so does the current.
      {&IDriver::get_FullConfigFileName, ""},
      {&IDriver::get_DefaultConfigFileName, ""},
      {&IDriver::get_DefaultConfigFilePath, root},
      {&IDriver::get_FullDefaultConfigFileName, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.getter), c.expected);
    // The null check is made for every getter in the table, also for those whose answer is empty.
    EXPECT_EQ((driver_.get()->*c.getter)(nullptr), E_INVALIDARG);
  }
  ASSERT_TRUE(server_->SetDriver());
  // The driver's description alone; its Name property carries the version too.
  EXPECT_EQ(get(&IDriver::get_Name), "QLX I/O Server");
  EXPECT_EQ(server_->Driver()->Name(), "QLX I/O Server, Version 7.20.3");

  qlx::com::ComPtr<IDispatch> application;
  ASSERT_EQ(driver_->get_Application(application.put()), S_OK);
  // The object answers itself as the application. The cast goes through IQLXDriver to name one
  // IDispatch base, so that both sides compare the same pointer.
  EXPECT_EQ(static_cast<IDispatch*>(application.get()),
            static_cast<IDispatch*>(static_cast<IQLXDriver*>(server_)));
  EXPECT_EQ(driver_->get_Application(nullptr), E_INVALIDARG);
}

TEST_F(DriverAppControlTest, DefaultsAreStoredConfinedAndEmptyAnswersOutOfMemory) {
  struct Case {
    HRESULT (IDriver::*put)(BSTR);
    HRESULT (IDriver::*get)(BSTR*);
    std::string value;
    bool foreign;
    HRESULT hr;
    std::string stored;  // "=" keeps what was there
  };
  const std::string root = config_root_ + "/";
  // The rows build on each other. An empty value is stored although the code is E_OUTOFMEMORY.
  // "plants" is taken relative to the root and gains a slash; "/etc" from another process is
  // refused and leaves "plants/" in place; the server's own call may go outside to "/srv/plant/".
  // The path is then put back to the root before another process sets the names, of which
  // "../../x.qlx" would climb out of it.
  const Case cases[] = {
      {&IDriver::put_DefaultConfigFilePath, &IDriver::get_DefaultConfigFilePath, "", false,
       E_OUTOFMEMORY, ""},
      {&IDriver::put_DefaultConfigFilePath, &IDriver::get_DefaultConfigFilePath, "plants", true,
       S_OK, root + "plants/"},
      {&IDriver::put_DefaultConfigFilePath, &IDriver::get_DefaultConfigFilePath, "/etc", true,
       E_ACCESSDENIED, "="},
      {&IDriver::put_DefaultConfigFilePath, &IDriver::get_DefaultConfigFilePath, "/srv/plant",
       false, S_OK, "/srv/plant/"},
      {&IDriver::put_DefaultConfigFileName, &IDriver::get_DefaultConfigFileName, "", false,
       E_OUTOFMEMORY, ""},
      {&IDriver::put_DefaultConfigFilePath, &IDriver::get_DefaultConfigFilePath, root, true, S_OK,
       root},
      {&IDriver::put_DefaultConfigFileName, &IDriver::get_DefaultConfigFileName, "plant.qlx", true,
       S_OK, "plant.qlx"},
      {&IDriver::put_DefaultConfigFileName, &IDriver::get_DefaultConfigFileName, "../../x.qlx",
       true, E_ACCESSDENIED, "="},
  };
  for (const Case& c : cases) {
    // Read before the call, as a refused row is expected to leave just this value.
    const std::string before = get(c.get);
    {
      const auto caller = foreign_client(":1.50");
      // Filled only for a foreign row, so the other rows run as the server's own call. The inner
      // block ends the scope before the value is read back, and the credentials are declared first
      // so that they outlive it.
      std::optional<qlx::com::CallScope> scope;
      if (c.foreign) scope.emplace(caller);
      EXPECT_EQ((driver_.get()->*c.put)(text(c.value).get()), c.hr) << c.value;
    }
    EXPECT_EQ(get(c.get), c.stored == "=" ? before : c.stored) << c.value;
  }
  EXPECT_EQ(driver_->put_DefaultConfigFileName(nullptr), E_INVALIDARG);
  EXPECT_EQ(driver_->put_DefaultConfigFilePath(nullptr), E_INVALIDARG);
  // The full default name is formed at start only.
  EXPECT_EQ(get(&IDriver::get_FullDefaultConfigFileName), "");
}

TEST_F(DriverAppControlTest, WindowIsShownOnlyByTrue) {
  struct Case {
    int16_t value;
    bool shown;
  };
  // Only -1 counts as true; 1 hides the window like 0. Each hiding value follows a -1, so the
  // window really has to change from shown to hidden.
  for (const Case& c : {Case{-1, true}, Case{1, false}, Case{-1, true}, Case{0, false}}) {
    EXPECT_EQ(driver_->put_Visible(c.value), S_OK);
    EXPECT_EQ(window_.visible, c.shown) << c.value;
    // 7 is neither of the two possible answers, so a getter that wrote nothing would be noticed.
    int16_t visible = 7;
    EXPECT_EQ(driver_->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, c.shown ? -1 : 0);
  }
  EXPECT_EQ(driver_->get_Visible(nullptr), E_INVALIDARG);
}

TEST_F(DriverAppControlTest, FileSavedFollowsTheDocument) {
  int16_t saved = 7;
  EXPECT_EQ(driver_->get_FileSaved(&saved), S_OK);
  EXPECT_EQ(saved, -1);
  // The answer is the document's modified flag turned round: modified gives 0, unmodified gives
  // -1.
  document_.modified = true;
  EXPECT_EQ(driver_->get_FileSaved(&saved), S_OK);
  EXPECT_EQ(saved, 0);
  // A successful save leaves the document unmodified, so the next answer is -1 again.
  ASSERT_EQ(driver_->FileSave(), S_OK);
  EXPECT_EQ(driver_->get_FileSaved(&saved), S_OK);
  EXPECT_EQ(saved, -1);
  EXPECT_EQ(driver_->get_FileSaved(nullptr), E_INVALIDARG);
}

TEST_F(DriverAppControlTest, QuitIsRefusedWhileTheHostIsAttached) {
  struct Case {
    std::function<void()> attach;
    std::function<void()> detach;
  };
  int32_t count = 0;
  // Putting a reference attaches, and getting one detaches: the getter takes an attachment back
  // and answers what is left. The lambdas use count by reference, so it is declared before the
  // table.
  const Case cases[] = {
      {[&] { driver_->put_NioRef(1); }, [&] { driver_->get_NioRef(&count); }},
      {[&] { driver_->put_PollRef(0); }, [&] { driver_->get_PollRef(&count); }},
  };
  int refusals = 0;
  for (const Case& c : cases) {
    c.attach();
    EXPECT_EQ(driver_->Quit(), QLX_E_EXCEPTION);
    // Log rows add up over the loop, so the first refusal must give 1 row and the second 2.
    EXPECT_EQ(rows_with("IDriver::Quit():  Denied, HMX app. connected", CServerMsg::kWarning),
              ++refusals);
    c.detach();
  }
  // A refused Quit must not reach the window; only the call after both detachments asks it to
  // close.
  EXPECT_EQ(window_.close_requests, 0);
  EXPECT_EQ(driver_->Quit(), S_OK);
  EXPECT_EQ(window_.close_requests, 1);
  // When the close request cannot be posted, Quit answers E_FAIL and not the code for an attached
  // host.
  window_.post_succeeds = false;
  EXPECT_EQ(driver_->Quit(), E_FAIL);
}

TEST_F(DriverAppControlTest, StartAndStopLogEveryTime) {
  make_tree();
  int16_t running = 7;
  // The second round starts a driver that already runs. It still answers S_OK and logs once more,
  // so the number of rows equals the round.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(driver_->Start(), S_OK);
    EXPECT_EQ(driver_->get_Running(&running), S_OK);
    EXPECT_EQ(running, -1);
    EXPECT_EQ(rows_with("Driver started", CServerMsg::kInformation), round);
  }
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(driver_->Stop(), S_OK);
    EXPECT_EQ(driver_->get_Running(&running), S_OK);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(rows_with("Driver stopped", CServerMsg::kInformation), round);
  }
  EXPECT_EQ(driver_->get_Running(nullptr), E_INVALIDARG);
}

TEST_F(DriverAppControlTest, PollAndSwitchByObjectKind) {
  make_tree();
  CChannel* channel = server_->Driver()->Handles().FindChannel(static_cast<uint32_t>(channel_));
  // Enabled first, so that the loop can show that Switch brings the channel back in the state it
  // found.
  ASSERT_EQ(channel->Enable(false), S_OK);
  struct Case {
    const char* what;
    int32_t handle;
    HRESULT poll;
    HRESULT switched;
  };
  const int32_t unknown = block_ + 1000;
  // Handle 0 stands for the driver itself: it can be polled only while it runs, and it cannot be
  // switched. The other objects accept a poll although the driver is stopped. A data block can be
  // polled but not switched, and a handle without an object is refused by both.
  const Case cases[] = {
      {"driver while stopped", 0, E_FAIL, E_INVALIDARG},
      {"channel", channel_, S_OK, S_OK},
      {"device", device_, S_OK, S_OK},
      {"data block", block_, S_OK, E_INVALIDARG},
      {"no live object", unknown, E_INVALIDARG, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_->Poll(c.handle), c.poll) << c.what;
    EXPECT_EQ(driver_->Switch(c.handle), c.switched) << c.what;
  }
  // The enabled channel came back enabled from its restart.
  EXPECT_TRUE(channel->Enabled());
  ASSERT_EQ(driver_->Start(), S_OK);
  // The same call gave E_FAIL in the table; only the start lies between.
  EXPECT_EQ(driver_->Poll(0), S_OK);
  ASSERT_EQ(channel->Disable(false, false), S_OK);
  // Switching a disabled channel succeeds too, but must not enable it.
  EXPECT_EQ(driver_->Switch(channel_), S_OK);
  EXPECT_FALSE(channel->Enabled());
  EXPECT_EQ(driver_->Poll(channel_), S_OK);
}

TEST_F(DriverAppControlTest, ReadAndWriteDataNeedALiveBlock) {
  make_tree();
  qlx::com::Variant times, qualities, values;
  // Arrays left in the results are destroyed first.
  SAFEARRAY* old = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  // From here the variant owns the array, and ReadData has to destroy it before it writes a new
  // result.
  values.get()->vt = VT_ARRAY | VT_VARIANT;
  values.get()->parray = old;
  EXPECT_EQ(
      driver_->ReadData(device_, 0, 0, 0, 1, 0, 0, 0, times.get(), qualities.get(), values.get()),
      E_INVALIDARG);
  EXPECT_EQ(values.vt(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(
      driver_->ReadData(block_, 0, 5, 0, 1, 0, 0, 0, times.get(), qualities.get(), values.get()),
      S_OK);
  EXPECT_EQ(values.vt(), VT_EMPTY);
  EXPECT_EQ(
      driver_->ReadData(block_, 0, 0, 0, -1, 0, 0, 0, times.get(), qualities.get(), values.get()),
      S_OK);
  EXPECT_EQ(values.vt(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(times.vt(), VT_ARRAY | VT_VARIANT);
  // The block is live here, so the null result pointer alone causes the refusal.
  EXPECT_EQ(driver_->ReadData(block_, 0, 0, 0, 1, 0, 0, 0, nullptr, qualities.get(), values.get()),
            E_INVALIDARG);

  const qlx::com::Variant value(int32_t{5});
  EXPECT_EQ(driver_->WriteData(channel_, 0, 0, 0, 0, 0, value.ref()), E_INVALIDARG);
  // The stopped driver refuses the write; the wrapper answers S_OK all the same.
  EXPECT_EQ(driver_->WriteData(block_, 0, 0, 0, 0, 0, value.ref()), S_OK);
}

// ---- Attachments --------------------------------------------------------------------------------

TEST_F(DriverAppControlTest, ScanAlarmAttachmentIsReleasedWithTheLastPollStub) {
  // Without the library's file the checks for an unloaded library would pass for the wrong reason.
  ASSERT_TRUE(std::filesystem::exists(qlx::os::product_library_dir() + "/libhmxalm.so"));
  int32_t count = -1;
  // The scan/alarm component counts as one NIO attachment, but its arrival does not load the alarm
  // library; the first poll stub does that.
  EXPECT_EQ(driver_->put_NioRef(kScanAlarmCallerCode), S_OK);
  EXPECT_EQ(nio(), 1);
  EXPECT_FALSE(alarm_text_sender().library_loaded());
  EXPECT_EQ(driver_->put_PollRef(0), S_OK);
  EXPECT_TRUE(alarm_text_sender().library_loaded());
  EXPECT_EQ(driver_->put_PollRef(0), S_OK);
  // Takes back one of the two stubs. One is left, so the library stays loaded and the host keeps
  // its attachment.
  EXPECT_EQ(driver_->get_PollRef(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(alarm_text_sender().library_loaded());
  EXPECT_EQ(nio(), 1);
  // The last stub goes: the count falls from 1 to 0, the library is unloaded and the scan/alarm
  // attachment is released with it, from 1 to 0.
  EXPECT_EQ(driver_->get_PollRef(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(alarm_text_sender().library_loaded());
  EXPECT_EQ(nio(), 0);
  // The release is logged under the component's own name, so no row for a plain NIO reference may
  // appear.
  EXPECT_EQ(rows_with("HMX SAC connected", CServerMsg::kDebug3), 1);
  EXPECT_EQ(rows_with("Releasing HMX SAC reference", CServerMsg::kDebug3), 1);
  EXPECT_EQ(rows_with("Releasing HMX NIO reference", CServerMsg::kDebug3), 0);
  // Nothing more to take back: the counts stay at 0.
  EXPECT_EQ(driver_->get_NioRef(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(driver_->get_PollRef(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(driver_->get_NioRef(nullptr), E_INVALIDARG);
  EXPECT_EQ(driver_->get_PollRef(nullptr), E_INVALIDARG);
}

TEST_F(DriverAppControlTest, OneNioAttachmentPerOpcConnectionStays) {
  auto connections = create<IOPCConnections>(IID_IOPCConnections);
  int32_t count = -1;
  driver_->put_NioRef(1);
  driver_->put_NioRef(1);
  // Two NIO attachments against one OPC connection: when the last poll stub detaches, 2 - 1 = 1 is
  // released and one stays for the connection.
  connections->AddConnection(&count);
  driver_->put_PollRef(0);
  EXPECT_EQ(driver_->get_PollRef(&count), S_OK);
  EXPECT_EQ(nio(), 1);
  EXPECT_EQ(rows_with("Releasing HMX NIO reference", CServerMsg::kDebug3), 1);
  // The retired attachment is not taken back again; the kept one is.
  EXPECT_EQ(driver_->get_NioRef(&count), S_OK);
  // One attachment was left, so this call answers 0; the next finds nothing to take and answers 0
  // again.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(driver_->get_NioRef(&count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(DriverAppControlTest, CountsAreWhatEachProcessHolds) {
  auto connections = create<IOPCConnections>(IID_IOPCConnections);
  const auto first = foreign_client(":1.60");
  const auto second = foreign_client(":1.61");
  // (process, step) → OPC count after the step.
  struct Case {
    const qlx::com::CallerCredentials* process;
    bool add;
    int32_t count;
  };
  // A process can take back only what it added itself. The first one's second removal finds
  // nothing and leaves 0. Later both hold one, which makes 2; the second process removes its own,
  // giving 1, and its next removal leaves the first one's connection alone.
  const Case cases[] = {
      {&first, true, 1},  {&first, false, 0},  {&first, false, 0},  {&first, true, 1},
      {&second, true, 2}, {&second, false, 1}, {&second, false, 1},
  };
  for (const Case& c : cases) {
    // Opened anew for every row, so that the call is booked to that row's process.
    qlx::com::CallScope scope(*c.process);
    int32_t count = -1;
    EXPECT_EQ(c.add ? connections->AddConnection(&count) : connections->RemoveConnection(&count),
              S_OK);
    EXPECT_EQ(count, c.count);
  }
  // The first process ends: its one connection goes, and nothing more.
  server_->ClientVanished(first.peer);
  int32_t count = -1;
  EXPECT_EQ(connections->GetConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  // The second process had already removed its connection, so its end takes nothing and the count
  // does not fall below 0.
  server_->ClientVanished(second.peer);
  EXPECT_EQ(connections->GetConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  // The driver is set only now, after the counting, and its status block in common memory must
  // still show the same number of connections.
  server_->SetDriver();
  DriverStatusBlock status{};
  CDriver* driver = server_->Driver();
  // GetDataBlock answers 0 for success, and the status must not be read after anything else.
  ASSERT_EQ(driver->CommonMemory()->GetDataBlock(driver->StatusBlockNumber(), sizeof status,
                                                 &status, 0, 0),
            0u);
  EXPECT_EQ(status.opcConnections, 0u);
}

TEST_F(DriverAppControlTest, APollStubThatEndsReleasesTheHostAndSaves) {
  const auto host = foreign_client(":1.70");
  const auto stub = foreign_client(":1.71");
  {
    // Host and stub attach under separate credentials, so the ledger can tell later which of the
    // two has ended.
    qlx::com::CallScope scope(host);
    driver_->put_NioRef(1);
  }
  {
    qlx::com::CallScope scope(stub);
    driver_->put_PollRef(0);
  }
  // Gives the configuration a file to be saved to on release. The command it causes is cleared
  // next, so that only the save made on release is left to compare.
  ASSERT_EQ(driver_->FileSaveAs(text("plant.qlx").get()), S_OK);
  document_.commands.clear();
  document_.modified = true;
  // The stub held the only poll attachment. Its end therefore also releases the host's NIO
  // attachment, although the host itself has not ended, and saves the modified document.
  server_->ClientVanished(stub.peer);
  EXPECT_EQ(server_->PollAttachments(), 0u);
  EXPECT_EQ(nio(), 0);
  EXPECT_FALSE(alarm_text_sender().library_loaded());
  EXPECT_EQ(rows_with("Releasing HMX NIO reference", CServerMsg::kDebug3), 1);
  EXPECT_EQ(rows_with("Saving config file on HMX app. release", CServerMsg::kDebug1), 1);
  EXPECT_EQ(document_.commands, (std::vector<std::string>{"save " + config_root_ + "/plant.qlx"}));
  // The host's later detach and its end take nothing more; nothing unsaved is not saved.
  {
    qlx::com::CallScope scope(host);
    int32_t count = -1;
    // The host's attachment was already released, so its own detach has nothing to take and
    // answers 0.
    driver_->get_NioRef(&count);
    EXPECT_EQ(count, 0);
  }
  server_->ClientVanished(host.peer);
  {
    qlx::com::CallScope scope(stub);
    driver_->put_PollRef(0);
  }
  // The last stub ends once more, but the document is unmodified since the first save, so the list
  // of commands stays at one.
  server_->ClientVanished(stub.peer);
  EXPECT_EQ(nio(), 0);
  EXPECT_EQ(document_.commands.size(), 1u);
  // A host that ends takes its attachments with it.
  {
    qlx::com::CallScope scope(host);
    driver_->put_NioRef(1);
  }
  server_->ClientVanished(host.peer);
  EXPECT_EQ(nio(), 0);
  EXPECT_TRUE(interfaces_->ServerObject() != nullptr);
}

// Nobody asks for the save when the host lets go: its file must lie within the root, also when
// the server's own call chose one outside it.
TEST_F(DriverAppControlTest, TheSaveOnReleaseWritesOnlyWithinTheRoot) {
  const auto stub = foreign_client(":1.72");
  // The path outside the root comes first, because the warning is counted over both rounds: the
  // first round writes it, and the second must not add another.
  for (const std::string& path : {std::string("/srv/plant.qlx"), config_root_ + "/plant.qlx"}) {
    SCOPED_TRACE(path);
    {
      qlx::com::CallScope scope(stub);
      driver_->put_PollRef(0);
    }
    // Made without a scope and so as the server's own call, which may choose a file outside the
    // root.
    ASSERT_EQ(driver_->FileSaveAs(text(path).get()), S_OK);
    document_.commands.clear();
    document_.modified = true;
    server_->ClientVanished(stub.peer);
    const bool within = path != "/srv/plant.qlx";
    // The outside file gets no command at all, and the inside one is saved under its full path.
    EXPECT_EQ(document_.commands,
              within ? std::vector<std::string>{"save " + path} : std::vector<std::string>{});
    EXPECT_EQ(rows_with("Configuration not saved on HMX app. release: /srv/plant.qlx lies outside "
                        "the configuration root " +
                            config_root_,
                        CServerMsg::kWarning),
              1);
  }
}

// ---- File commands ------------------------------------------------------------------------------

TEST_F(DriverAppControlTest, FileCommandsAreConfinedToTheConfigurationRoot) {
  const std::string root = config_root_;
  std::filesystem::create_directories(root + "/sub");
  // A path through this link looks as if it lay in the root but leads to /etc, so checking the
  // text of the path alone would let it pass.
  std::filesystem::create_symlink("/etc", root + "/escape");
  struct Case {
    const char* what;
    bool open;
    std::string path;
    bool foreign;
    HRESULT hr;
    std::string command;    // what the document was asked; empty: nothing
    std::string full_name;  // the configuration file's full name afterwards
  };
  const std::string before = root + "/";
  // The rows run in order, and the full name carries over. Saving "report.LOG" reaches the
  // document but leaves plant.qlx as the configuration file. Opening "sub/../line.csv" is reduced
  // to line.csv in the root. The three refused rows send no command and keep that name, and the
  // server's own call then moves it to /srv.
  const Case cases[] = {
      {"relative save", false, "plant.qlx", true, S_OK, "save " + root + "/plant.qlx",
       root + "/plant.qlx"},
      {"log report keeps the names", false, "report.LOG", true, S_OK,
       "save " + root + "/report.LOG", root + "/plant.qlx"},
      {"dot-dot inside", true, "sub/../line.csv", true, S_OK, "open " + root + "/line.csv",
       root + "/line.csv"},
      {"absolute outside", true, "/etc/plant.qlx", true, E_ACCESSDENIED, "", root + "/line.csv"},
      {"dot-dot outside", false, "../plant.qlx", true, E_ACCESSDENIED, "", root + "/line.csv"},
      {"link outside", true, "escape/plant.qlx", true, E_ACCESSDENIED, "", root + "/line.csv"},
      {"server's own call", true, "/srv/plant.qlx", false, S_OK, "open /srv/plant.qlx",
       "/srv/plant.qlx"},
  };
  for (const Case& c : cases) {
    document_.commands.clear();
    {
      const auto caller = foreign_client(":1.80");
      std::optional<qlx::com::CallScope> scope;
      if (c.foreign) scope.emplace(caller);
      const Bstr path = text(c.path);
      EXPECT_EQ(c.open ? driver_->FileOpen(path.get()) : driver_->FileSaveAs(path.get()), c.hr)
          << c.what;
    }
    EXPECT_EQ(document_.commands,
              c.command.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.command})
        << c.what;
    EXPECT_EQ(get(&IDriver::get_FullConfigFileName), c.full_name) << c.what;
  }
  // The full name "/srv/plant.qlx" is answered in two parts, and the path keeps its closing slash.
  EXPECT_EQ(get(&IDriver::get_ConfigFileName), "plant.qlx");
  EXPECT_EQ(get(&IDriver::get_ConfigFilePath), "/srv/");
  // The current file lies outside: another user's save is refused, the server's own is not.
  document_.commands.clear();
  {
    const auto caller = foreign_client(":1.81");
    qlx::com::CallScope scope(caller);
    // FileSave takes no path, so the current file's place is what gets checked against the root.
    EXPECT_EQ(driver_->FileSave(), E_ACCESSDENIED);
  }
  EXPECT_EQ(driver_->FileSave(), S_OK);
  EXPECT_EQ(document_.commands, (std::vector<std::string>{"save /srv/plant.qlx"}));
  EXPECT_EQ(driver_->FileOpen(nullptr), E_INVALIDARG);
  EXPECT_EQ(driver_->FileSaveAs(nullptr), E_INVALIDARG);
}

TEST_F(DriverAppControlTest, FailedFileCommandsAnswerTheDocumentsCode) {
  struct Case {
    const char* what;
    std::function<HRESULT()> command;
    uint32_t failure;
  };
  // The lambdas capture this string by reference, so it has to outlive the loop that calls them.
  const Bstr plant = text("plant.qlx");
  const Case cases[] = {
      {"new", [&] { return driver_->FileNew(); }, 0x80004005},
      {"save", [&] { return driver_->FileSave(); }, 0xC1040007},
      {"save as", [&] { return driver_->FileSaveAs(plant.get()); }, 0xC104000A},
      {"open", [&] { return driver_->FileOpen(plant.get()); }, 0xC1040009},
  };
  for (const Case& c : cases) {
    document_.failure = c.failure;
    // 99 stands in for an older code, so the 0 found afterwards must have been written during the
    // command.
    last_error_ = 99;
    // The document's code comes back unchanged, only read as a signed HRESULT.
    EXPECT_EQ(c.command(), static_cast<HRESULT>(c.failure)) << c.what;
    // The error path clears the document's code.
    EXPECT_EQ(last_error_, 0u) << c.what;
  }
  // Neither the failed save under a new name nor the failed open may leave plant.qlx as the
  // current file.
  EXPECT_EQ(get(&IDriver::get_FullConfigFileName), "");
  document_.failure = 0;
  EXPECT_EQ(driver_->FileNew(), S_OK);
  EXPECT_EQ(document_.commands.back(), "new");
}

}  // namespace
}  // namespace qlx::server::testing
