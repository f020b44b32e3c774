// Activation through the bus and the lifetime of a server started by it: the bus starts the
// registered server, every client process gets the same object, the server ends with its last
// reference (also when a client is killed), a stopping server refuses activations, a remote
// computer's bus is reached the same way, and a caller outside the allowed users is refused.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/bus_handles.h"
#include "platform/com/bus_open.h"
#include "platform/com/class_table.h"
#include "platform/com/tests/class_registration.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/serve_until.h"
#include "platform/com/tests/sta_thread.h"
#include "platform/com/tests/test_roles.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/child_process.h"

namespace qlx::com::testing {
namespace {

using qlx::os::testing::ChildOptions;
using qlx::os::testing::ChildProcess;

// The pid of the process that owns `name` on the bus at `address` (0 when none).
pid_t owner_pid(const std::string& address, const std::string& name) {
  OwnedBus bus;
  if (sd_bus_new(bus.put()) < 0) return 0;
  sd_bus_set_address(bus.get(), address.c_str());
  sd_bus_set_bus_client(bus.get(), 1);
  uint32_t pid = 0;
  BusMessage reply;
  if (sd_bus_start(bus.get()) >= 0 &&
      sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr, reply.put(),
                         "s", name.c_str()) >= 0) {
    sd_bus_message_read(reply.get(), "u", &pid);
  }
  return static_cast<pid_t>(pid);
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool wait_until_ended(pid_t pid) {
  return serve_until([&] { return process_ended(pid); });
}

// This program in a role, with its standard output as a pipe (where a client that holds an
// object says so when told descriptor 1).
ChildOptions role_options(const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {self_path()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.pipe_stdout = true;
  return options;
}

ChildProcess start_role(const std::vector<std::string>& args) {
  return ChildProcess(role_options(args));
}

class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A registry of this test, seen by the server and client processes too.
    char pattern[] = "/tmp/qlx-reg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    registry_folder_ = pattern;
    const std::string registry = registry_folder_ + "/registry.db";
    setenv("QLX_REGISTRY", registry.c_str(), 1);
    qlx::os::set_local_registry(nullptr);
    register_test_class();
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->ok()) << bus_->error();
    bus_->use();
    if (with_activation_file_) {
      bus_->add_service(bus_name_for(kTestServerProgId), {self_path(), kRoleServer});
    }
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }

  void TearDown() override {
    CoUninitialize();
    if (bus_) bus_->stop();
    qlx::os::set_local_registry(nullptr);
    unsetenv("QLX_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(registry_folder_, ec);
  }

  // HKCR entries of the test class as the server's registration writes them.
  static void register_test_class() {
    ASSERT_TRUE(register_local_server_class(CLSID_QlxTestServer, kTestServerProgId,
                                            "QLX test server", self_path() + " " + kRoleServer));
  }

  ComPtr<IMarshalTest> activate() {
    ComPtr<IMarshalTest> object;
    EXPECT_EQ(CoCreateInstance(CLSID_QlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IMarshalTest,
                               object.put_void()),
              S_OK);
    return object;
  }

  pid_t server_pid() { return owner_pid(bus_->address(), bus_name_for(kTestServerProgId)); }

  bool with_activation_file_ = true;
  std::string registry_folder_;
  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(Activation, StartsTheServerAndEveryClientGetsTheSameObject) {
  auto object = activate();
  ASSERT_TRUE(object);
  const pid_t server = server_pid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(object->put_Count(5), S_OK);
  // Another client process reaches the same object.
  EXPECT_EQ(start_role({kRoleClient, "count"}).wait(), 5);
  int32_t count = 0;
  EXPECT_EQ(object->get_Count(&count), S_OK);
  EXPECT_EQ(count, 6);
  // Aggregation is refused by the class factory across the bus.
  auto outer = make_object<TestSink>();
  ComPtr<IUnknown> aggregated;
  EXPECT_EQ(CoCreateInstance(CLSID_QlxTestServer, outer->identity(), CLSCTX_LOCAL_SERVER,
                             IID_IUnknown, aggregated.put_void()),
            CLASS_E_NOAGGREGATION);
  // The last release ends the server that the bus started.
  object.reset();
  EXPECT_TRUE(wait_until_ended(server));
}

TEST_F(Activation, KilledClientDoesNotKeepTheServerAlive) {
  auto object = activate();
  ASSERT_TRUE(object);
  const pid_t server = server_pid();
  ASSERT_GT(server, 0);
  ChildProcess holder = start_role({kRoleClient, "hold", "1"});
  ASSERT_EQ(holder.read_line(), "ready");
  object.reset();
  // Only the holder keeps the object now; it dies without releasing anything.
  holder.kill_and_wait();
  EXPECT_TRUE(wait_until_ended(server));
}

TEST_F(Activation, RemoteComputerIsReachedThroughItsBus) {
  const std::string address = bus_->address();
  std::atomic<int> opened{0};
  set_remote_bus_opener([&](const std::string& host, sd_bus** bus) {
    if (host != "plant-host") return -EHOSTUNREACH;
    ++opened;
    int r = sd_bus_new(bus);
    if (r >= 0) r = sd_bus_set_address(*bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
    if (r >= 0) r = sd_bus_start(*bus);
    return r;
  });
  std::u16string host = u"plant-host";
  COSERVERINFO info{0, host.data(), nullptr, 0};
  MULTI_QI result{&IID_IMarshalTest, nullptr, E_FAIL};
  ASSERT_EQ(
      CoCreateInstanceEx(CLSID_QlxTestServer, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &result),
      S_OK);
  ComPtr<IMarshalTest> object =
      ComPtr<IMarshalTest>::attach(static_cast<IMarshalTest*>(result.pItf));
  int32_t echo = 0;
  EXPECT_EQ(object->EchoLong(77, &echo), S_OK);
  EXPECT_EQ(echo, 77);
  EXPECT_EQ(opened.load(), 1);
  std::u16string unknown = u"no-such-host";
  COSERVERINFO nowhere{0, unknown.data(), nullptr, 0};
  MULTI_QI failed{&IID_IMarshalTest, nullptr, S_OK};
  EXPECT_TRUE(FAILED(CoCreateInstanceEx(CLSID_QlxTestServer, nullptr, CLSCTX_REMOTE_SERVER,
                                        &nowhere, 1, &failed)));
  EXPECT_EQ(failed.pItf, nullptr);
  const pid_t server = server_pid();
  object.reset();
  set_remote_bus_opener(nullptr);
  if (server > 0) {
    EXPECT_TRUE(wait_until_ended(server));
  }
}

TEST_F(Activation, UnregisteredClassIsNotFound) {
  const CLSID unknown = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
  ComPtr<IUnknown> object;
  EXPECT_EQ(
      CoCreateInstance(unknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void()),
      REGDB_E_CLASSNOTREG);
}

class ServerInProcess : public Activation {
 protected:
  ServerInProcess() { with_activation_file_ = false; }

  // Starts the test class on `server`'s thread as a server's start-up does (registered
  // suspended, the process held once, then resumed) and answers its class object reached over
  // the bus. `on_idle` runs when the process's last hold goes.
  ComPtr<IClassFactory> start_class_server(StaThread& server, uint32_t* cookie,
                                           std::function<void()> on_idle = {}) {
    server.run([&] {
      auto factory = make_object<TestFactory>();
      factory->on_idle = std::move(on_idle);
      ASSERT_EQ(CoRegisterClassObject(CLSID_QlxTestServer, factory->identity(), CLSCTX_LOCAL_SERVER,
                                      REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, cookie),
                S_OK);
      CoAddRefServerProcess();
      ASSERT_EQ(CoResumeClassObjects(), S_OK);
    });
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(connect_object(server.bus_name(), class_object_path(CLSID_QlxTestServer),
                             IID_IClassFactory, factory.put_void()),
              S_OK);
    return factory;
  }
};

TEST_F(ServerInProcess, RunningServerIsReachedWithoutAnActivationFile) {
  // The server was started by hand (as a service would be); the bus could not start one.
  ChildProcess server = start_role({kRoleServer});
  ASSERT_TRUE(
      serve_until([&] { return server_pid() == server.pid() || process_ended(server.pid()); }));
  ASSERT_EQ(server_pid(), server.pid());
  auto object = activate();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->put_Count(3), S_OK);
  object.reset();
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(ServerInProcess, OnlyAClientsOwnLocksCanBeUnlocked) {
  StaThread server;
  uint32_t cookie = 0;
  ComPtr<IClassFactory> factory = start_class_server(server, &cookie);
  ASSERT_TRUE(factory);
  // An unlock without a lock would release the server's own hold; it is refused, and the server
  // goes on taking activations.
  EXPECT_EQ(factory->LockServer(0), E_UNEXPECTED);
  ComPtr<IMarshalTest> object;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMarshalTest, object.put_void()), S_OK);
  object.reset();
  // One client's calls run in order: once these are answered, the object is gone too.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(factory->LockServer(0), E_UNEXPECTED);
  factory.reset();
  server.run([&] {
    CoRevokeClassObject(cookie);
    CoReleaseServerProcess();
  });
}

TEST_F(ServerInProcess, VanishedClientsLocksAreUndone) {
  StaThread server;
  uint32_t cookie = 0;
  std::atomic<bool> idle{false};
  ASSERT_TRUE(start_class_server(server, &cookie, [&] { idle = true; }));
  const std::string server_name = server.bus_name();
  {
    StaThread client;
    client.run([&] {
      ComPtr<IClassFactory> factory;
      ASSERT_EQ(connect_object(server_name, class_object_path(CLSID_QlxTestServer),
                               IID_IClassFactory, factory.put_void()),
                S_OK);
      EXPECT_EQ(factory->LockServer(1), S_OK);
      EXPECT_EQ(factory->LockServer(1), S_OK);
    });
    // The server lets its own hold go; the client's locks keep it.
    server.run([&] { CoReleaseServerProcess(); });
    EXPECT_FALSE(idle.load());
  }
  // The client has left the bus without unlocking: its locks are undone for it.
  EXPECT_TRUE(serve_until([&] { return idle.load(); }));
  server.run([&] { CoRevokeClassObject(cookie); });
}

TEST_F(ServerInProcess, StoppingServerRefusesActivationsBeforeItCloses) {
  StaThread server;
  uint32_t cookie = 0;
  std::atomic<bool> idle{false};
  ComPtr<IClassFactory> factory = start_class_server(server, &cookie, [&] { idle = true; });
  ASSERT_TRUE(factory);
  ComPtr<IMarshalTest> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMarshalTest, object.put_void()), S_OK);
  // The server lets its own hold go; the object still counts, so activations go on.
  server.run([&] { CoReleaseServerProcess(); });
  ComPtr<IMarshalTest> again;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMarshalTest, again.put_void()), S_OK);
  EXPECT_EQ(again.get(), object.get());
  again.reset();
  object.reset();
  // With the object gone nothing is left: the server stops taking activations at once.
  ASSERT_TRUE(serve_until([&] { return idle.load(); }));
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMarshalTest, object.put_void()),
            CO_E_SERVER_STOPPING);
  EXPECT_EQ(object.get(), nullptr);
  // The class's bus name is free for a new server.
  ComPtr<IUnknown> by_name;
  EXPECT_EQ(connect_object(bus_name_for(kTestServerProgId), class_object_path(CLSID_QlxTestServer),
                           IID_IUnknown, by_name.put_void()),
            CO_E_SERVER_EXEC_FAILURE);
  factory.reset();
  server.run([&] { CoRevokeClassObject(cookie); });
}

TEST_F(ServerInProcess, VanishedClientIsReportedAndItsReferencesReleased) {
  std::mutex mutex;
  std::vector<PeerId> vanished;
  const uint64_t listener = add_peer_vanished_listener([&](const PeerId& peer) {
    std::lock_guard lock(mutex);
    vanished.push_back(peer);
  });
  StaThread server;
  ComPtr<TestObject> object;
  server.run([&] {
    object = make_object<TestObject>();
    publish_object(object->identity(), "/test/object");
  });
  const auto references = [&] {
    uint32_t count = 0;
    server.run([&] {
      object->AddRef();
      count = object->Release();
    });
    return count;
  };
  ChildProcess client = start_role({kRoleClient, "attach", server.bus_name(), "1"});
  ASSERT_EQ(client.read_line(), "ready");
  // Unpublished, only the client's reference keeps the object exported.
  server.run([&] { withdraw_object(object->identity()); });
  EXPECT_GT(references(), 1u);
  client.kill_and_wait();
  EXPECT_TRUE(serve_until([&] { return references() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(vanished.size(), 1u);
  }
  remove_peer_vanished_listener(listener);
  server.run([&] { object.reset(); });
}

TEST_F(ServerInProcess, RefusesCallersOutsideTheAllowedUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  std::mutex mutex;
  std::vector<std::string> warnings;
  std::vector<std::string> callers;
  set_access_log_hook([&](std::string_view caller, std::string_view w) {
    std::lock_guard lock(mutex);
    callers.emplace_back(caller);
    warnings.emplace_back(w);
  });
  StaThread server;
  ComPtr<TestObject> object;
  HRESULT published = E_FAIL;
  server.run([&] {
    object = make_object<TestObject>();
    published = publish_object(object->identity(), "/test/object");
  });
  ASSERT_EQ(published, S_OK);
  const std::string name = server.bus_name();
  ChildOptions options = role_options({kRoleClient, "denied", name});
  // nobody, without supplementary groups.
  options.before_exec = [] {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
  };
  EXPECT_EQ(ChildProcess(std::move(options)).wait(), 0);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("uid 65534"), std::string::npos) << warnings.front();
    EXPECT_EQ(callers.front(), "uid 65534");
  }
  set_access_log_hook(nullptr);
  server.run([&] {
    withdraw_object(object->identity());
    object.reset();
  });
}

}  // namespace
}  // namespace qlx::com::testing

int main(int argc, char** argv) {
  if (const auto code = qlx::com::testing::run_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
