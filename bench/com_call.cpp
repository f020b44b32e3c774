// qlx-bench-com-call: calls through the COM runtime to an object of another process on a
// private bus, and in the same run the same call shapes as bare sd-bus method calls between two
// processes on that bus. Prints figures; asserts nothing.
//
//   qlx-bench-com-call [--calls N] [--array-calls N] [--rounds N]
//
// Shapes: a trivial call (IOPCConnections::GetConnectionCount; bare: no input, an int32 back)
// and an array call (IMarshalTest::Exchange with a SAFEARRAY of 30 VARIANTs each way; bare: an
// "av" of the same values each way). Defaults: 20 000 trivial and 5 000 array calls a side per
// round (--calls N alone makes the array calls N/4), 3 rounds. Within a round the two sides take
// turns in blocks; the best rate of each side and the least CPU time per call of the calling
// thread are printed, with the ratio bare rate / our rate.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/com_call_bare.h"
#include "bench/com_call_process.h"
#include "bench/com_call_server.h"
#include "bench/com_call_values.h"
#include "bench/number_options.h"
#include "common/interfaces/opc_connections.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bus_open.h"
#include "platform/com/com_ptr.h"
#include "platform/com/safearray.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/test_interfaces.h"
#include "platform/com/variant_holder.h"
#include "platform/os/registry_store.h"

namespace {

using qlx::bench::BenchValue;
using qlx::com::ComPtr;
using qlx::com::Variant;

constexpr const char* kRoleComServer = "--serve-com";
constexpr const char* kRoleBareServer = "--serve-bare";
// What the bus would start for the classes' names: the servers are started by the benchmark, so
// an activation by the bus only says so and fails.
constexpr const char* kRoleActivated = "--activated";
// The goals: at most this many times slower than the bare call of the same shape.
constexpr double kTrivialGoal = 1.1;
constexpr double kArrayGoal = 1.2;
constexpr int kServerStartMs = 30000;

struct Options {
  uint32_t calls = 20000;
  uint32_t array_calls = 5000;
  uint32_t rounds = 3;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  options->array_calls = 0;  // not given: set from the calls below
  const qlx::bench::NumberOption numbers[] = {{"calls", &options->calls},
                                              {"array-calls", &options->array_calls},
                                              {"rounds", &options->rounds, 1, 100}};
  const bool parsed = qlx::bench::ParseNumberOptions(argc, argv, numbers);
  if (options->array_calls == 0) options->array_calls = std::max<uint32_t>(1, options->calls / 4);
  return parsed;
}

// ---- The values of the array call as a SAFEARRAY of VARIANTs ------------------------------------

Variant ToSafeArray(const std::vector<BenchValue>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(values.size()));
  VARIANT* data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
    if (array) SafeArrayDestroy(array);
    return Variant();
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (const auto* number = std::get_if<int32_t>(&values[i])) {
      data[i].vt = VT_I4;
      data[i].lVal = *number;
    } else if (const auto* real = std::get_if<double>(&values[i])) {
      data[i].vt = VT_R8;
      data[i].dblVal = *real;
    } else {
      data[i].vt = VT_BSTR;
      data[i].bstrVal = qlx::com::to_bstr(std::string_view(std::get<std::string>(values[i])));
    }
  }
  SafeArrayUnaccessData(array);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = array;
  return Variant::attach(v);
}

bool SameValues(VARIANT& result, const std::vector<BenchValue>& values) {
  if (result.vt != (VT_ARRAY | VT_VARIANT) || !result.parray ||
      SafeArrayGetDim(result.parray) != 1) {
    return false;
  }
  int32_t lower = 0;
  int32_t upper = -1;
  SafeArrayGetLBound(result.parray, 1, &lower);
  SafeArrayGetUBound(result.parray, 1, &upper);
  if (static_cast<int64_t>(upper) - lower + 1 != static_cast<int64_t>(values.size())) return false;
  VARIANT* data = nullptr;
  if (FAILED(SafeArrayAccessData(result.parray, reinterpret_cast<void**>(&data)))) return false;
  bool same = true;
  for (size_t i = 0; same && i < values.size(); ++i) {
    if (const auto* number = std::get_if<int32_t>(&values[i])) {
      same = data[i].vt == VT_I4 && data[i].lVal == *number;
    } else if (const auto* real = std::get_if<double>(&values[i])) {
      same = data[i].vt == VT_R8 && data[i].dblVal == *real;
    } else {
      same = data[i].vt == VT_BSTR &&
             qlx::com::to_utf8(data[i].bstrVal) == std::get<std::string>(values[i]);
    }
  }
  SafeArrayUnaccessData(result.parray);
  return same;
}

// ---- Timing -----------------------------------------------------------------------------------

// Calls of one side alternate with the other side's in blocks of this many, so that a change in
// the machine's load falls on both alike.
constexpr uint32_t kBlockCalls = 250;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Elapsed and calling-thread CPU time of a number of calls.
struct Sample {
  uint64_t calls = 0;
  double seconds = 0;
  double cpu_seconds = 0;

  double rate() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
  double cpu_us_per_call() const {
    return calls > 0 ? cpu_seconds * 1e6 / static_cast<double>(calls) : 0;
  }
};

template <class Call>
void RunBlock(uint32_t calls, const Call& call, Sample* sample, uint64_t* failures) {
  const double cpu_start = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < calls; ++i) {
    if (!call()) ++*failures;
  }
  sample->seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sample->cpu_seconds += ThreadCpuSeconds() - cpu_start;
  sample->calls += calls;
}

// `calls` calls of each side, alternating in blocks (which side starts alternates too).
template <class Ours, class Bare>
void MeasureShape(uint32_t calls, const Ours& ours, const Bare& bare, Sample* ours_sample,
                  Sample* bare_sample, uint64_t* failures) {
  bool ours_first = true;
  for (uint32_t done = 0; done < calls; ours_first = !ours_first) {
    const uint32_t n = std::min(kBlockCalls, calls - done);
    if (ours_first) RunBlock(n, ours, ours_sample, failures);
    RunBlock(n, bare, bare_sample, failures);
    if (!ours_first) RunBlock(n, ours, ours_sample, failures);
    done += n;
  }
}

// The best of the rounds: the highest rate and the least CPU per call of each side.
struct Figures {
  double ours_rate = 0;
  double bare_rate = 0;
  double ours_cpu_us = 0;
  double bare_cpu_us = 0;
  uint64_t failures = 0;

  void keep(const Sample& ours, const Sample& bare) {
    ours_rate = std::max(ours_rate, ours.rate());
    bare_rate = std::max(bare_rate, bare.rate());
    ours_cpu_us =
        ours_cpu_us > 0 ? std::min(ours_cpu_us, ours.cpu_us_per_call()) : ours.cpu_us_per_call();
    bare_cpu_us =
        bare_cpu_us > 0 ? std::min(bare_cpu_us, bare.cpu_us_per_call()) : bare.cpu_us_per_call();
  }
  double ratio() const { return ours_rate > 0 ? bare_rate / ours_rate : 0; }
};

void PrintFigures(const char* shape, const Figures& f, double goal) {
  char text[64];
  std::snprintf(text, sizeof text, "<= %.2f (%s)", goal,
                f.ratio() > 0 && f.ratio() <= goal ? "met" : "not met");
  std::printf("%-30s %9.0f %9.0f %9.2f  %-16s %9.1f %9.1f\n", shape, f.ours_rate, f.bare_rate,
              f.ratio(), text, f.ours_cpu_us, f.bare_cpu_us);
}

// ---- The run ----------------------------------------------------------------------------------

int RunBenchmark(const Options& options) {
  qlx::com::testing::PrivateBus bus;
  if (!bus.ok()) {
    std::fprintf(stderr, "qlx-bench-com-call: private bus: %s\n", bus.error().c_str());
    return 1;
  }
  bus.use();
  // This run's registry, in the bus's folder (removed with it).
  setenv("QLX_REGISTRY", (bus.folder() + "/registry.db").c_str(), 1);
  qlx::os::set_local_registry(nullptr);
  struct RegistryReset {
    ~RegistryReset() { qlx::os::set_local_registry(nullptr); }
  } registry_reset;
  if (!qlx::bench::register_bench_classes(qlx::com::testing::self_path() + " " + kRoleActivated)) {
    std::fprintf(stderr, "qlx-bench-com-call: the classes could not be registered\n");
    return 1;
  }
  qlx::bench::RoleProcess com_server(kRoleComServer);
  qlx::bench::RoleProcess bare_server(kRoleBareServer);
  if (!com_server.wait_ready(kServerStartMs) || !bare_server.wait_ready(kServerStartMs)) {
    std::fprintf(stderr, "qlx-bench-com-call: a server process did not start\n");
    return 1;
  }

  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return 1;
  struct Uninitialize {
    ~Uninitialize() { CoUninitialize(); }
  } uninitialize;
  ComPtr<IOPCConnections> connections;
  ComPtr<IMarshalTest> marshal_test;
  HRESULT hr = CoCreateInstance(qlx::bench::CLSID_QlxBenchConnections, nullptr, CLSCTX_LOCAL_SERVER,
                                IID_IOPCConnections, connections.put_void());
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_QlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IMarshalTest,
                          marshal_test.put_void());
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "qlx-bench-com-call: activation failed: 0x%08X\n",
                 static_cast<uint32_t>(hr));
    return 1;
  }
  qlx::bench::BareClient bare;
  if (const int r = bare.open(); r < 0) {
    std::fprintf(stderr, "qlx-bench-com-call: bare client: %s\n", std::strerror(-r));
    return 1;
  }

  const std::vector<BenchValue> values = qlx::bench::make_bench_values();
  Variant array = ToSafeArray(values);
  Variant echoed;
  std::vector<BenchValue> bare_echoed;
  bare_echoed.reserve(values.size());
  int32_t count = 0;
  const auto ours_trivial = [&] { return connections->GetConnectionCount(&count) == S_OK; };
  const auto bare_trivial = [&] { return bare.count(&count) >= 0; };
  const auto ours_array = [&] { return marshal_test->Exchange(array.ref(), echoed.put()) == S_OK; };
  const auto bare_array = [&] { return bare.exchange(values, &bare_echoed) >= 0; };

  // Warm up (connections, caches, the servers' first allocations) and check the echoes.
  uint64_t warm_up_failures = 0;
  Sample ignored;
  MeasureShape(std::min<uint32_t>(options.calls, 2000), ours_trivial, bare_trivial, &ignored,
               &ignored, &warm_up_failures);
  MeasureShape(std::min<uint32_t>(options.array_calls, 500), ours_array, bare_array, &ignored,
               &ignored, &warm_up_failures);
  if (warm_up_failures != 0 || !SameValues(*echoed.get(), values) || bare_echoed != values) {
    std::fprintf(stderr, "qlx-bench-com-call: the calls do not work (%llu failed)\n",
                 static_cast<unsigned long long>(warm_up_failures));
    return 1;
  }

  std::printf(
      "qlx-bench-com-call: %u trivial and %u array calls (%u values each way) a side, "
      "alternating in blocks of %u, best of %u rounds\n",
      options.calls, options.array_calls, qlx::bench::kArrayLength, kBlockCalls, options.rounds);
  Figures trivial;
  Figures exchange;
  for (uint32_t round = 0; round < options.rounds; ++round) {
    Sample ours_trivial_sample;
    Sample bare_trivial_sample;
    MeasureShape(options.calls, ours_trivial, bare_trivial, &ours_trivial_sample,
                 &bare_trivial_sample, &trivial.failures);
    trivial.keep(ours_trivial_sample, bare_trivial_sample);
    Sample ours_array_sample;
    Sample bare_array_sample;
    MeasureShape(options.array_calls, ours_array, bare_array, &ours_array_sample,
                 &bare_array_sample, &exchange.failures);
    exchange.keep(ours_array_sample, bare_array_sample);
    std::printf("round %u: trivial ours %.0f/s bare %.0f/s; array ours %.0f/s bare %.0f/s\n",
                round + 1, ours_trivial_sample.rate(), bare_trivial_sample.rate(),
                ours_array_sample.rate(), bare_array_sample.rate());
  }

  std::printf("\n%-30s %9s %9s %9s  %-16s %9s %9s\n", "calls/s", "ours", "bare", "bare/ours",
              "goal", "CPU ours", "CPU bare");
  PrintFigures("trivial: GetConnectionCount", trivial, kTrivialGoal);
  PrintFigures("array: Exchange, 30 VARIANTs", exchange, kArrayGoal);
  std::printf("(CPU: microseconds of the calling thread's CPU time per call)\n");
  if (trivial.failures + exchange.failures != 0) {
    std::printf("failed calls: trivial %llu, array %llu\n",
                static_cast<unsigned long long>(trivial.failures),
                static_cast<unsigned long long>(exchange.failures));
  }

  connections.reset();
  marshal_test.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kRoleComServer) == 0) {
    return qlx::bench::run_com_server(qlx::bench::kControlFd);
  }
  if (argc == 2 && std::strcmp(argv[1], kRoleBareServer) == 0) {
    return qlx::bench::run_bare_server(qlx::bench::kControlFd);
  }
  if (argc == 2 && std::strcmp(argv[1], kRoleActivated) == 0) {
    std::fprintf(stderr, "qlx-bench-com-call: its servers are started by the benchmark\n");
    return 1;
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: qlx-bench-com-call [--calls N] [--array-calls N] [--rounds N]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return RunBenchmark(options);
}
