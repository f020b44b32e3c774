// The QLXDrv program itself, started as real processes on a private bus: one instance at a
// time, its object on the bus from the start when started by hand, its lifetime by who started
// it, and the orderly end on SIGTERM (also with the SCADA host attached, and as a service).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "common/registry.h"
#include "platform/com/apartment.h"
#include "platform/com/bus_open.h"
#include "platform/com/tests/busctl_introspect.h"
#include "platform/com/tests/class_registration.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/serve_until.h"
#include "platform/os/object_names.h"
#include "platform/os/registry_store.h"
#include "platform/os/runtime_dir.h"
#include "platform/os/service_records.h"
#include "platform/os/tests/child_process.h"
#include "server/automation/interfaces.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/log/server_msg.h"

namespace {

using qlx::com::ComPtr;
using qlx::com::testing::PrivateBus;
using qlx::com::testing::serve_until;
using qlx::os::testing::ChildOptions;
using qlx::os::testing::ChildProcess;

constexpr uint32_t kPatienceMs = 60000;

std::string ProgramPath() {
  const char* bin = std::getenv("QLX_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/QLXDrv";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A client of the bus driver in the test process, to ask who owns a name.
class BusDriver {
 public:
  explicit BusDriver(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) {
      sd_bus_unref(bus_);
      bus_ = nullptr;
    }
  }
  ~BusDriver() {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  BusDriver(const BusDriver&) = delete;
  BusDriver& operator=(const BusDriver&) = delete;

  // The process that owns `name`; nothing while nobody does.
  std::optional<pid_t> owner_pid(const std::string& name) {
    if (!bus_) return std::nullopt;
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    std::optional<pid_t> pid;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                           "s", name.c_str()) >= 0) {
      uint32_t value = 0;
      if (sd_bus_message_read(reply, "u", &value) >= 0) pid = static_cast<pid_t>(value);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return pid;
  }

 private:
  sd_bus* bus_ = nullptr;
};

// A datagram socket in the role of systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The next notification; nothing when none came within the patience.
  std::optional<std::string> next() {
    pollfd item{fd_, POLLIN, 0};
    if (poll(&item, 1, static_cast<int>(kPatienceMs)) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The state letter and the parent of a process (from /proc/<pid>/stat); nothing when it is gone.
std::optional<std::pair<char, pid_t>> ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name is in parentheses and may hold blanks: the fields follow the last one.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return std::make_pair(state, parent);
}

bool Alive(pid_t pid) {
  const auto state = ProcessState(pid);
  return state && state->first != 'Z' && state->first != 'X';
}

// The processes running exactly `argv` whose parent or grandparent is `ancestor`.
std::vector<pid_t> ProcessesRunning(const std::vector<std::string>& argv, pid_t ancestor) {
  std::string wanted;
  for (const std::string& word : argv) wanted += word + '\0';
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(in)), {});
    const auto state = ProcessState(pid);
    if (command != wanted || !state || !Alive(pid)) continue;
    const auto grandparent = ProcessState(state->second);
    if (state->second == ancestor || (grandparent && grandparent->second == ancestor)) {
      found.push_back(pid);
    }
  }
  return found;
}

// Whether another process holds the lock of the lock file at `path` (the file is not made).
bool LockHeldElsewhere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // gives back a lock that this took
  return held;
}

class ProgramSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qlx-prog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/config");
    std::filesystem::create_directories(folder_ + "/run");
    // Set before the bus starts, so that the programs it starts find them too.
    setenv("QLX_REGISTRY", (folder_ + "/registry.db").c_str(), 1);
    setenv("QLX_INSTANCE", ("prog" + std::to_string(getpid())).c_str(), 1);
    setenv("QLX_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
    setenv("QLX_CONFIG_ROOT", (folder_ + "/config").c_str(), 1);
    setenv("QLX_EVENTLOG", events_file().c_str(), 1);
    setenv("QLX_BUS", "session", 1);
    // A start by hand registers itself: its activation file and unit stay in the test's folder.
    setenv("QLX_DBUS_SERVICES_DIR", (folder_ + "/services").c_str(), 1);
    setenv("QLX_SYSTEMD_DIR", (folder_ + "/systemd").c_str(), 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    qlx::os::set_local_registry(nullptr);
    qlx::server::testing::prepare_product_key();
    qlx::server::testing::register_server_type_library(folder_);
    ASSERT_TRUE(qlx::com::testing::register_local_server_class(
        CLSID_QLXDrv, std::string(kQlxDrvProgId), "QLX I/O Server",
        ProgramPath() + " /Automation"));
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->ok()) << bus_->error();
    bus_->use();
    bus_name_ = qlx::com::bus_name_for(std::string(kQlxDrvProgId));
    bus_->add_service(bus_name_, {ProgramPath(), "/Automation"});
    driver_ = std::make_unique<BusDriver>(bus_->address());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }

  void TearDown() override {
    CoUninitialize();
    servers_.clear();
    driver_.reset();
    if (bus_) bus_->stop();
    qlx::os::set_local_registry(nullptr);
    for (const char* name : {"QLX_REGISTRY", "QLX_INSTANCE", "QLX_RUNTIME_DIR", "QLX_CONFIG_ROOT",
                             "QLX_EVENTLOG", "QLX_DBUS_SERVICES_DIR", "QLX_SYSTEMD_DIR"}) {
      unsetenv(name);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string events_file() const { return folder_ + "/events.jsonl"; }
  std::string lock_file() const {
    return qlx::os::runtime_dir() + "/" + qlx::os::machine_object_name("QLXDriver") + ".lock";
  }

  // QLXDrv started by hand with `arguments` (and `env` over the test's environment).
  ChildProcess& start_by_hand(const std::vector<std::string>& arguments = {},
                              const std::vector<std::string>& env = {}) {
    ChildOptions options;
    options.argv = {ProgramPath()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = env;
    options.stderr_file = folder_ + "/server.err";
    options.end_with_parent = true;
    servers_.push_back(std::make_unique<ChildProcess>(std::move(options)));
    return *servers_.back();
  }

  // The process that owns the server's bus name, once one does.
  std::optional<pid_t> wait_for_owner() {
    std::optional<pid_t> pid;
    serve_until([&] { return (pid = driver_->owner_pid(bus_name_)).has_value(); }, kPatienceMs);
    return pid;
  }

  ComPtr<IDriver> activate() {
    ComPtr<IDriver> driver;
    EXPECT_EQ(CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_LOCAL_SERVER, IID_IDriver,
                               driver.put_void()),
              S_OK);
    return driver;
  }

  // Stops `server` (started by hand) between its taking the single-instance lock and its owning
  // the bus name; false (and running) when it owned the name before it could be held there.
  bool hold_between_lock_and_name(ChildProcess& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (server.running() && std::chrono::steady_clock::now() < deadline) {
      server.signal(SIGSTOP);
      std::optional<std::pair<char, pid_t>> state;
      while ((state = ProcessState(server.pid())) && state->first != 'T') {
        std::this_thread::yield();
      }
      if (driver_->owner_pid(bus_name_).has_value()) {
        server.signal(SIGCONT);
        return false;
      }
      if (LockHeldElsewhere(lock_file())) return true;
      server.signal(SIGCONT);
      std::this_thread::yield();
    }
    return false;
  }

  std::optional<uint32_t> defaults_value(const char* name) {
    CRegistry registry;
    uint32_t value = 0;
    if (registry.OpenKey("Software\\Kelvrad\\Drivers\\QLX\\DriverDefaults", "", KEY_READ) !=
            ERROR_SUCCESS ||
        registry.ReadValue(name, &value) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return value;
  }

  std::string folder_;
  std::string bus_name_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BusDriver> driver_;
  std::vector<std::unique_ptr<ChildProcess>> servers_;
};

TEST_F(ProgramSystemTest, ASecondInstanceIsDeniedAndTheFirstRunsOn) {
  ChildProcess& first = start_by_hand();
  const auto owner = wait_for_owner();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(*owner, first.pid());

  ChildProcess& second = start_by_hand();
  EXPECT_EQ(second.wait(std::chrono::milliseconds(kPatienceMs)), 1);
  EXPECT_NE(ReadFile(events_file()).find("Second instance of server denied launch"),
            std::string::npos);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(driver_->owner_pid(bus_name_), first.pid());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::milliseconds(kPatienceMs)), 0);
}

TEST_F(ProgramSystemTest, AClientThatCreatesWhileAServerStartsByHandReachesThatServer) {
  // The server started by hand holds its lock but does not own its name yet, so a client's create
  // makes the bus start another server.
  ChildProcess* held = nullptr;
  for (int attempt = 0; attempt < 3 && !held; ++attempt) {
    ChildProcess& server = start_by_hand();
    if (hold_between_lock_and_name(server)) {
      held = &server;
    } else {
      server.signal(SIGTERM);
      ASSERT_EQ(server.wait(std::chrono::milliseconds(kPatienceMs)), 0);
    }
  }
  ASSERT_NE(held, nullptr) << "the server owned its name before it could be held";

  HRESULT created = E_FAIL;
  int16_t running = -1;
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      ComPtr<IDriver> driver;
      created = CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_LOCAL_SERVER, IID_IDriver,
                                 driver.put_void());
      if (SUCCEEDED(created)) driver->get_Running(&running);
    }
    CoUninitialize();
  });
  const std::vector<std::string> activation = {ProgramPath(), "/Automation"};
  std::vector<pid_t> activated;
  const bool started =
      serve_until([&] { return !(activated = ProcessesRunning(activation, bus_->pid())).empty(); },
                  kPatienceMs);
  // The held server goes on and takes its name; the started one leaves the client to it.
  held->signal(SIGCONT);
  client.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(driver_->owner_pid(bus_name_), held->pid());
  for (const pid_t pid : activated) {
    EXPECT_TRUE(serve_until([&] { return !Alive(pid); }, kPatienceMs));
  }
  EXPECT_EQ(ReadFile(events_file()).find("Second instance of server denied launch"),
            std::string::npos)
      << ReadFile(events_file());
  held->signal(SIGTERM);
  EXPECT_EQ(held->wait(std::chrono::milliseconds(kPatienceMs)), 0);
}

TEST_F(ProgramSystemTest, StartedByHandItsObjectIsOnTheBusAtOnceAndItSurvivesItsClients) {
  ChildProcess& server = start_by_hand();
  ASSERT_TRUE(wait_for_owner().has_value());
  // No client has called yet.
  const auto output =
      qlx::com::testing::busctl_introspect(bus_->address(), bus_name_, kServerObjectPath);
  if (output) {
    for (const char* itf :
         {"Kelvrad.QLXDrv.IDriver", "Kelvrad.QLXDrv.IQLXDriver", "Kelvrad.QLXDrv.IDriverMessage",
          "Kelvrad.QLXDrv.IOPCConnections", "Kelvrad.QLXDrv.IDataScopeConnect"}) {
      EXPECT_NE(output->find(itf), std::string::npos) << itf << "\n" << *output;
    }
  }
  for (int client = 0; client < 2; ++client) {
    ComPtr<IDriver> driver = activate();
    ASSERT_TRUE(driver);
    int16_t running = -1;
    EXPECT_EQ(driver->get_Running(&running), S_OK);
    EXPECT_EQ(running, 0);
    // The same process serves the next client.
    EXPECT_EQ(driver_->owner_pid(bus_name_), server.pid());
  }
  // Every client gone: it runs on.
  ComPtr<IDriver> last = activate();
  ASSERT_TRUE(last);
  last.reset();
  qlx::com::run_apartment_until([] { return false; }, 50);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(driver_->owner_pid(bus_name_), server.pid());
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::milliseconds(kPatienceMs)), 0);
}

TEST_F(ProgramSystemTest, StartedByHandWithoutTheRightsToRegisterItWarnsAndRuns) {
  // Nobody may make a folder there, root included.
  const std::string refused = "/sys/qlx-" + std::to_string(getpid()) + "/services";
  ChildProcess& server = start_by_hand({}, {"QLX_DBUS_SERVICES_DIR=" + refused});
  const auto owner = wait_for_owner();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(*owner, server.pid());
  // A warning, not a fatal message: no event, no message box.
  EXPECT_EQ(ReadFile(events_file()).find("during Server registration"), std::string::npos)
      << ReadFile(events_file());
  EXPECT_EQ(ReadFile(folder_ + "/server.err").find(CServerMsg::kFatalAdvice), std::string::npos)
      << ReadFile(folder_ + "/server.err");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::milliseconds(kPatienceMs)), 0);
}

TEST_F(ProgramSystemTest, StartedByAClientItEndsInOrderAfterTheLastClientReleases) {
  ComPtr<IDriver> driver = activate();
  ASSERT_TRUE(driver);
  int16_t running = -1;
  ASSERT_EQ(driver->get_Running(&running), S_OK);
  const auto owner = driver_->owner_pid(bus_name_);
  ASSERT_TRUE(owner.has_value());
  EXPECT_TRUE(std::filesystem::exists(lock_file()));
  driver.reset();
  // The lock file goes only with an orderly shutdown.
  EXPECT_TRUE(serve_until(
      [&] { return !std::filesystem::exists(lock_file()) && !driver_->owner_pid(bus_name_); },
      kPatienceMs));
}

TEST_F(ProgramSystemTest, SigtermWithTheHostAttachedShutsDownInOrderAndLogsIt) {
  ASSERT_FALSE(defaults_value("DriverMaximumMessages").has_value());
  ASSERT_FALSE(defaults_value("FileSaveOnHMXExit").has_value());
  ChildProcess& server = start_by_hand();
  ASSERT_TRUE(wait_for_owner().has_value());
  ComPtr<IDriver> driver = activate();
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->put_NioRef(1), S_OK);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::milliseconds(kPatienceMs)), 0);
  EXPECT_NE(ReadFile(events_file()).find("while the SCADA host is attached"), std::string::npos)
      << ReadFile(events_file());
  // The settings were written back: the log's and the server object's.
  EXPECT_EQ(defaults_value("DriverMaximumMessages"), 200u);
  EXPECT_EQ(defaults_value("FileSaveOnHMXExit"), 1u);
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  // The client's object is gone with the server.
  int16_t running = 0;
  EXPECT_TRUE(FAILED(driver->get_Running(&running)));
}

TEST_F(ProgramSystemTest, SigtermWithTheWindowShownAndTheHostAttachedStillShutsDown) {
  // A display someone could answer at (Qt's minimal platform stands in for it): the window shows.
  ChildProcess& server =
      start_by_hand({}, {"DISPLAY=:qlx-test", "QT_QPA_PLATFORM=minimal", "INVOCATION_ID="});
  ASSERT_TRUE(wait_for_owner().has_value());
  ComPtr<IDriver> driver = activate();
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->put_NioRef(1), S_OK);
  ASSERT_EQ(driver->put_Visible(-1), S_OK);
  int16_t visible = 0;
  ASSERT_EQ(driver->get_Visible(&visible), S_OK);
  ASSERT_EQ(visible, -1);

  // The end signal is no close request: no question is asked, and the settings are written back.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::milliseconds(kPatienceMs)), 0);
  EXPECT_NE(ReadFile(events_file()).find("while the SCADA host is attached"), std::string::npos);
  EXPECT_EQ(defaults_value("DriverMaximumMessages"), 200u);
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

// A member of group qlx, who may write the registry store, ends the server, plants a default
// configuration outside the root, has the bus start a new server, adds a channel and attaches
// and detaches as the poll stub. The planted file is not opened (a warning names it; the server
// starts with a new configuration), and the save when the host lets go writes in the root only.
// Nothing here depends on who the caller is.
TEST_F(ProgramSystemTest, ADefaultOutsideTheRootIsNeitherOpenedNorWritten) {
  const std::string elsewhere = folder_ + "/elsewhere";
  const std::string planted = elsewhere + "/plant.csv";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(planted) << "!Name\r\nPlanted\r\n";
  {
    ComPtr<IDriver> driver = activate();
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->Quit(), S_OK);
  }
  // Ended in order: its settings written back (the lock file goes last).
  ASSERT_TRUE(serve_until(
      [&] { return !std::filesystem::exists(lock_file()) && !driver_->owner_pid(bus_name_); },
      kPatienceMs));
  {
    CRegistry registry;
    ASSERT_EQ(
        registry.OpenKey("Software\\Kelvrad\\Drivers\\QLX\\DriverDefaults", "", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    ASSERT_EQ(registry.WriteValue("DriverDefaultConfigFilePath", elsewhere.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(registry.WriteValue("DriverDefaultConfigFileName", "plant.csv"), ERROR_SUCCESS);
    ASSERT_EQ(registry.WriteValue("FileSaveOnHMXExit", uint32_t{1}), ERROR_SUCCESS);
  }

  ComPtr<IDriver> driver = activate();
  ASSERT_TRUE(driver);
  VARIANT handles{};
  VARIANT names{};
  int32_t count = -1;
  ASSERT_EQ(driver->GetChannels(&handles, &names, &count), S_OK);
  EXPECT_EQ(count, 0);
  VariantClear(&handles);
  VariantClear(&names);
  VARIANT none{};
  VARIANT errors{};
  int32_t channel = 0;
  ASSERT_EQ(driver->AddChannel(none, none, &errors, &channel), S_OK);
  VariantClear(&errors);
  ASSERT_EQ(driver->put_PollRef(1), S_OK);
  ASSERT_EQ(driver->get_PollRef(&count), S_OK);
  driver.reset();
  ASSERT_TRUE(serve_until(
      [&] { return !std::filesystem::exists(lock_file()) && !driver_->owner_pid(bus_name_); },
      kPatienceMs));

  EXPECT_EQ(ReadFile(planted), "!Name\r\nPlanted\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/config/Untitled.qlx"));
  EXPECT_NE(ReadFile(events_file())
                .find("Default configuration " + planted + " lies outside the configuration root " +
                      folder_ + "/config: not used"),
            std::string::npos)
      << ReadFile(events_file());
}

TEST_F(ProgramSystemTest, SigtermStopsAServiceModeServerCleanly) {
  ASSERT_EQ(qlx::os::register_service_record("QLXDrv"), 0u);
  NotifySocket notify(folder_ + "/notify");
  ASSERT_TRUE(notify.ok());
  ChildProcess& server = start_by_hand({"/Service"}, {"NOTIFY_SOCKET=" + notify.path()});
  EXPECT_EQ(notify.next(), "STATUS=Starting");
  EXPECT_EQ(notify.next(), "READY=1\nSTATUS=Running");
  EXPECT_EQ(driver_->owner_pid(bus_name_), server.pid());
  server.signal(SIGTERM);
  EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(notify.next(), "STATUS=Stopped");
  EXPECT_EQ(server.wait(std::chrono::milliseconds(kPatienceMs)), 0);
}

}  // namespace
