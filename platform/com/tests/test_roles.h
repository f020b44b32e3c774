#pragma once
// The other processes of the runtime's system tests are this test program again, started with a
// role: the activated test server, and client processes. main() asks run_role first.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/com/publishing.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::com::testing {

inline constexpr const char* kRoleServer = "--test-server";
inline constexpr const char* kRoleClient = "--test-client";

// This program's absolute path.
inline std::string self_path() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The activated server: the test class, every client the same object; it ends when its last
// object is gone (or the bus is).
inline int run_test_server() {
  if (const char* starter = std::getenv("DBUS_STARTER_ADDRESS")) {
    setenv("DBUS_SESSION_BUS_ADDRESS", starter, 1);
  }
  setenv("QLX_BUS", "session", 1);
  register_known_class(CLSID_QlxTestServer, kTestServerProgId);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::atomic<bool> idle{false};
  uint32_t cookie = 0;
  {
    auto factory = make_object<TestFactory>();
    factory->on_idle = [&] { idle = true; };
    if (CoRegisterClassObject(CLSID_QlxTestServer, factory->identity(), CLSCTX_LOCAL_SERVER,
                              REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie) != S_OK ||
        CoResumeClassObjects() != S_OK) {
      return 3;
    }
  }
  run_apartment_until([&] { return idle.load() || !local_bus_connected(); });
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

// Tells the test through `fd` that the client holds its object (the line "ready"), then waits
// to be killed.
[[noreturn]] inline int hold(int fd) {
  if (write(fd, "ready\n", 6) != 6) _exit(103);
  for (;;) pause();
}

// Client processes:
//   count           reads the shared object's Count, adds one, exits with what it read;
//   hold <fd>       holds the object, writes "ready" to <fd>, waits to be killed;
//   denied <name>   connects to <name>'s test object, exits 0 when refused;
//   attach <name> <fd>  holds <name>'s test object, writes "ready" to <fd>, waits to be killed.
inline int run_test_client(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string mode = argv[2];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ComPtr<IMarshalTest> object;
  if (mode == "denied") {
    if (argc < 4) return 100;
    const HRESULT hr = connect_object(argv[3], "/test/object", IID_IMarshalTest, object.put_void());
    std::fprintf(stderr, "connect as uid %u: 0x%08X\n", getuid(), static_cast<uint32_t>(hr));
    return hr == E_ACCESSDENIED ? 0 : 1;
  }
  if (mode == "attach") {
    if (argc < 5 ||
        connect_object(argv[3], "/test/object", IID_IMarshalTest, object.put_void()) != S_OK) {
      return 104;
    }
    return hold(std::atoi(argv[4]));
  }
  HRESULT hr = CoCreateInstance(CLSID_QlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IMarshalTest,
                                object.put_void());
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08X\n", static_cast<uint32_t>(hr));
    return 101;
  }
  if (mode == "count") {
    int32_t count = -1;
    if (object->get_Count(&count) != S_OK || object->put_Count(count + 1) != S_OK) return 102;
    object.reset();
    CoUninitialize();
    return count;
  }
  if (mode == "hold" && argc >= 4) return hold(std::atoi(argv[3]));
  return 100;
}

inline std::optional<int> run_role(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], kRoleServer) == 0) return run_test_server();
  if (argc >= 2 && std::strcmp(argv[1], kRoleClient) == 0) return run_test_client(argc, argv);
  return std::nullopt;
}

}  // namespace qlx::com::testing
