/*
 * Runs a COM server process whose lifetime is tied to a control descriptor and the bus connection.
 * Two class factories are registered suspended and released together, then the ready byte is
 * written and the main thread serves calls in its apartment. A second thread blocks on the
 * descriptor and wakes the apartment when it ends. Shutdown runs in reverse: join the thread,
 * revoke the classes, leave COM.
 */
#include "bench/com_call_server.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "common/interfaces/opc_connections.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/com_object.h"
#include "platform/com/tests/class_registration.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::bench {
namespace {

using qlx::com::ComObject;
using qlx::com::make_object;

// Counts connections as the server's object does; the benchmark only asks for the count.
class BenchConnections final : public ComObject<IOPCConnections> {
 public:
  HRESULT AddConnection(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = ++count_;
    return S_OK;
  }
  HRESULT RemoveConnection(int32_t* count) override {
    if (!count) return E_POINTER;
    if (count_ > 0) --count_;
    *count = count_;
    return S_OK;
  }
  HRESULT GetConnectionCount(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = count_;
    return S_OK;
  }

 private:
  int32_t count_ = 0;
};

class BenchConnectionsFactory final : public ComObject<IClassFactory> {
 public:
  // Each activation makes a new object with its own count, starting at 0.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return make_object<BenchConnections>()->QueryInterface(iid, object);
  }
  // Locks have no effect here, since the process ends by its control descriptor or the bus.
  HRESULT LockServer(int32_t) override { return S_OK; }
};

}  // namespace

bool register_bench_classes(const std::string& server_command) {
  using qlx::com::testing::register_local_server_class;
  return register_local_server_class(CLSID_QlxBenchConnections, kBenchConnectionsProgId,
                                     "QLX call benchmark connections", server_command) &&
         register_local_server_class(CLSID_QlxTestServer, kTestServerProgId, "QLX test server",
                                     server_command);
}

int run_com_server(int control_fd) {
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return 3;
  uint32_t cookies[2] = {0, 0};
  HRESULT hr = S_OK;
  {
    auto connections = make_object<BenchConnectionsFactory>();
    auto marshal_test = make_object<qlx::com::testing::TestFactory>();
    // Suspended registration keeps the first class unreachable while the second is still being
    // registered; CoResumeClassObjects opens both at once.
    hr = CoRegisterClassObject(CLSID_QlxBenchConnections, connections->identity(),
                               CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                               &cookies[0]);
    if (SUCCEEDED(hr)) {
      hr = CoRegisterClassObject(CLSID_QlxTestServer, marshal_test->identity(), CLSCTX_LOCAL_SERVER,
                                 REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookies[1]);
    }
    if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  }
  const char ready = 1;
  int code = FAILED(hr) ? 4 : write(control_fd, &ready, 1) == 1 ? 0 : 5;
  if (code == 0) {
    // The benchmark closes its end of `control_fd` when it is done with this server.
    std::atomic<bool> stop{false};
    const auto wake = qlx::com::apartment_waker();
    std::thread watcher([&] {
      char byte = 0;
      for (;;) {
        const ssize_t n = read(control_fd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      // The flag is set before the wake-up, otherwise the apartment could wake, still read false
      // and go back to sleep.
      stop = true;
      wake();
    });
    qlx::com::run_apartment_until([&] { return stop.load() || !qlx::com::local_bus_connected(); });
    // The thread uses locals of this block by reference, so it must end first. If the bus goes
    // before the benchmark is done, this waits until the descriptor ends.
    watcher.join();
  }
  // A cookie still at 0 was never registered, as when the first registration failed.
  for (const uint32_t cookie : cookies) {
    if (cookie != 0) CoRevokeClassObject(cookie);
  }
  CoUninitialize();
  return code;
}

}  // namespace qlx::bench
