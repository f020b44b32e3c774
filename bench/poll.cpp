// qlx-bench-poll: the server's polling engine against the qlx-plcsim program on loopback, and in
// the same run a bare poller (one thread, blocking sockets, the same frames against the same
// simulator) for comparison of the CPU per round trip, and bare pollers doing the engine's work
// (one thread per channel, one request per device in flight, every block due at the start of
// each poll period) for comparison of the latency. Prints figures; asserts nothing.
//
//   qlx-bench-poll [--channels N] [--devices N] [--blocks N] [--length N] [--poll-ms N]
//                  [--seconds N] [--simulator-threads N]
//
// Defaults: 10 channels x 10 devices x 10 register blocks of 32 elements, polled every 100 ms
// (10 000 polls/s), for 10 s. The simulator is found beside this program (or in QLX_BIN_DIR).
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/number_options.h"
#include "platform/com/variant_holder.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/tests/plcsim_program.h"
#include "server/frames/plc_frames.h"

namespace {

using qlx::com::Variant;

// Each field keeps its default unless its option is on the command line, because ParseOptions
// passes the fields' addresses to the parser. The counts are per parent, so totals are products:
// 10 x 10 x 10 gives 1000 blocks on 100 devices.
struct Options {
  uint32_t channels = 10;
  uint32_t devices = 10;  // per channel
  uint32_t blocks = 10;   // per device
  uint32_t length = 32;   // registers per block
  uint32_t poll_ms = 100;
  uint32_t seconds = 10;
  uint32_t simulator_threads = 4;
};

constexpr int16_t kRegisters = 4;  // IOType "R"

// Options without bounds here take 1 up to the largest uint32_t, so no count is zero after
// parsing. The lower bound of 100 for poll-ms belongs with RunEngine, which writes the poll time
// with one decimal of a second: 100 gives "0.1", the smallest step that is not zero.
bool ParseOptions(int argc, char** argv, Options* options) {
  const qlx::bench::NumberOption numbers[] = {
      {"channels", &options->channels},
      {"devices", &options->devices},
      {"blocks", &options->blocks},
      {"length", &options->length, 1, 32},
      {"poll-ms", &options->poll_ms, 100},
      {"seconds", &options->seconds},
      {"simulator-threads", &options->simulator_threads, 1, 64}};
  return qlx::bench::ParseNumberOptions(argc, argv, numbers);
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves out child processes, so
// the simulator's own CPU time does not count towards the engine.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread alone, so both readings of a difference must come from the same
// thread.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The kernel gives VmRSS in kB. strtod skips the blanks after the colon and stops at the unit, so
// a value of 20480 kB returns 20.0. Returns 0 when the file or the line is not found.
double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// ---- This run's names, runtime folder and registry --------------------------------------------

// A QLX_INSTANCE of its own (so that the common memory and named events meet nobody else's), a
// runtime folder and a registry database in a temporary folder; all removed at the end.
class RunEnvironment {
 public:
  // mkdtemp writes the chosen name over the X characters, hence the writable array. On failure
  // folder_ stays empty, no variable is set and ready() is false. The process id keeps the
  // instance names of simultaneous runs apart.
  RunEnvironment() {
    char folder[] = "/tmp/qlx-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    instance_ = "bench" + std::to_string(getpid());
    setenv("QLX_INSTANCE", instance_.c_str(), 1);
    setenv("QLX_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("QLX_REGISTRY", (folder_ + "/registry.db").c_str(), 1);
  }
  ~RunEnvironment() {
    // The closing dot keeps instances apart: "qlx.bench12." does not match the objects of
    // bench123.
    const std::string prefix = "qlx." + instance_ + ".";
    if (DIR* dir = opendir("/dev/shm")) {
      // Names are gathered first and unlinked after closedir, so the directory does not change
      // while it is being read. Linux lists shared memory objects here without the leading slash
      // that shm_unlink takes.
      std::vector<std::string> names;
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : names) shm_unlink(("/" + name).c_str());
    }
    std::error_code ignored;
    // The error_code overload keeps a failed deletion from throwing out of the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  RunEnvironment(const RunEnvironment&) = delete;
  RunEnvironment& operator=(const RunEnvironment&) = delete;

  bool ready() const { return !folder_.empty(); }

 private:
  std::string folder_;
  std::string instance_;
};

// ---- The engine -----------------------------------------------------------------------------

class LatencyCollector : public qlx::server::PollLatencyObserver {
 public:
  void OnPollCompleted(uint64_t queued_ns, uint64_t written_ns) override {
    // Tested before the lock, so that a poll outside the window costs one atomic load. Relaxed
    // order is enough because the mutex, not the flag, protects the samples.
    if (!measuring_.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.push_back(written_ns - queued_ns);
  }
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    measuring_.store(true);
  }
  std::vector<uint64_t> stop() {
    // The flag goes down before the samples are taken. A callback that had already passed its test
    // can still add a sample afterwards; it is not in the returned vector, and the next start()
    // clears it.
    measuring_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(samples_);
  }

 private:
  std::atomic<bool> measuring_{false};
  std::mutex mutex_;
  std::vector<uint64_t> samples_;
};

// One overload per kind of object, so that RunEngine can set them all alike; a data block takes
// its values through SetPropertyData instead of SetProperty. The error output is not looked at.
void Set(CChannel& channel, const char* name, const Variant& value) {
  Variant error;
  channel.SetProperty(name, value.ref(), error.get());
}
void Set(CDevice& device, const char* name, const Variant& value) {
  Variant error;
  device.SetProperty(name, value.ref(), error.get());
}
void Set(CDataBlock& block, const char* name, const Variant& value) {
  Variant error;
  block.SetPropertyData(name, value.ref(), error.get());
}
// Counters arrive as signed 32-bit values and are read back as unsigned, so -1 would count as
// 4294967295. A value of another type counts as 0.
uint32_t Count(CDriver& driver, const char* name) {
  Variant value;
  Variant error;
  driver.GetProperty(name, value.get(), error.get());
  return value.vt() == VT_I4 ? static_cast<uint32_t>(value.ref().lVal) : 0;
}

// Figures of the measured window, without the warm-up. The CPU time and the memory are those of
// the whole process, the benchmark's own share included.
struct EngineFigures {
  uint32_t queued = 0;
  uint32_t completed = 0;
  uint32_t timeouts = 0;
  uint32_t errors = 0;
  uint32_t overruns = 0;
  double cpu_seconds = 0;
  double seconds = 0;
  double resident_mb = 0;
  std::vector<uint64_t> latencies_ns;
};

// Builds the tree of channels, devices and blocks, lets it run, measures it and takes it down.
// `ports` must hold channels x devices entries, those of one channel side by side. The collector
// is declared before the driver and so outlives it, as the driver's services point to it.
EngineFigures RunEngine(const Options& options, const std::vector<uint16_t>& ports) {
  LatencyCollector latencies;
  DriverServices services;
  services.latency_observer = &latencies;
  auto driver = std::make_unique<CDriver>(services);
  // Seconds with one decimal, as text: 100 ms becomes "0.1", 1500 ms becomes "1.5".
  const std::string poll_time =
      std::to_string(options.poll_ms / 1000) + "." + std::to_string((options.poll_ms % 1000) / 100);
  for (uint32_t c = 0; c < options.channels; ++c) {
    auto channel = std::make_unique<CChannel>(*driver, false);
    // The reference is taken before the pointer is moved into the tree. Moving a unique_ptr does
    // not move its object, so the channel can still be set up after the driver has taken it;
    // devices and blocks below work the same way.
    CChannel& line = *channel;
    driver->AddChannel(std::move(channel), true);
    for (uint32_t d = 0; d < options.devices; ++d) {
      auto device = std::make_unique<CDevice>(*driver, false);
      CDevice& plc = *device;
      Set(plc, "PrimaryIpAddress", Variant("127.0.0.1"));
      // Channel 2, device 3 with 10 devices per channel uses ports[23]. RunBareLatency uses the
      // same index, so both give a channel the same simulated devices.
      Set(plc, "PrimaryIpPort", Variant(std::to_string(ports[c * options.devices + d])));
      plc.UsePrimarySet();
      line.AddDevice(std::move(device), true);
      for (uint32_t b = 0; b < options.blocks; ++b) {
        auto block = std::make_unique<CDataBlock>(*driver, false);
        CDataBlock& registers = *block;
        Set(registers, "IOType", Variant(kRegisters));
        // Blocks lie end to end without overlap: with 32 registers, block 3 starts at 96 and block
        // 4 at 128. SendRead computes the same addresses.
        Set(registers, "StartAddress", Variant(std::to_string(b * options.length)));
        Set(registers, "Length", Variant(static_cast<int32_t>(options.length)));
        Set(registers, "PrimaryPollTime", Variant(poll_time));
        plc.AddDataBlock(std::move(block), true);
        // Enabling goes from the inside out: a block once it is in its device, a device once it
        // has all its blocks, a channel once it has all its devices. The driver starts last, on a
        // complete tree.
        Set(registers, "Enabled", Variant(int16_t{1}));
      }
      Set(plc, "Enabled", Variant(int16_t{1}));
    }
    Set(line, "Enabled", Variant(int16_t{1}));
  }
  driver->Start();
  // Warm up, then count from zero.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The engine keeps polling while the counters are set to zero one after another. A poll in
  // flight at that moment can count as completed without counting as scheduled, so the two may
  // differ slightly.
  for (const char* counter : {"MsgTransmitCount", "MsgReceiveCount", "MsgTimeoutCount",
                              "MsgErrorCount", "PollOverrunCount"}) {
    Variant error;
    driver->SetProperty(counter, Variant(int32_t{0}).ref(), error.get());
  }
  latencies.start();
  const double cpu_start = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  EngineFigures figures;
  // CPU and elapsed time are read first after the sleep, so that collecting the other figures adds
  // nothing to them. The elapsed time is measured because a sleep can last longer than asked.
  figures.cpu_seconds = ProcessCpuSeconds() - cpu_start;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.latencies_ns = latencies.stop();
  figures.queued = Count(*driver, "MsgTransmitCount");
  figures.completed = Count(*driver, "MsgReceiveCount");
  figures.timeouts = Count(*driver, "MsgTimeoutCount");
  figures.errors = Count(*driver, "MsgErrorCount");
  figures.overruns = Count(*driver, "PollOverrunCount");
  // Read before Stop(), while the whole tree is still in memory.
  figures.resident_mb = ResidentMegabytes();
  // The engine is gone before this returns, so its polling does not load the simulator or the
  // processor while the bare pollers are measured.
  driver->Stop();
  driver.reset();
  return figures;
}

// ---- The bare poller ------------------------------------------------------------------------

int ConnectBlocking(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // -1 stands for no connection; both bare pollers then leave this device out of their requests.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY the kernel may hold back a small request while earlier data is
  // unacknowledged, which would show up as latency.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// TCP delivers a stream, so one recv may bring only part of a frame; the loop goes on until
// `count` bytes are there. A closed connection (0) or an error ends it with false.
bool ReadExactly(int fd, uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::recv(fd, bytes + done, count - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One round trip of the bare pollers: the read of `block` on the socket, answered and checked.
bool SendRead(int fd, const Options& options, uint32_t block, uint16_t sequence,
              std::vector<uint8_t>& request) {
  // `request` is a reused buffer larger than most frames need, so the returned length, not the
  // vector's size, says how much to send. The check word is set last, when the sequence number is
  // already in the frame.
  const uint32_t length =
      qlx::server::BuildReadRequest(request, kRegisters, block * options.length, options.length, 0);
  qlx::server::SetFrameSequenceNumber(request, sequence);
  qlx::server::SetFrameCheckWord(request, length);
  // MSG_NOSIGNAL turns a connection closed by the other side into a failed send instead of a
  // SIGPIPE that ends the program. A partial send also counts as failure.
  return ::send(fd, request.data(), length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

bool ReceiveAnswer(int fd, const Options& options, std::vector<uint8_t>& answer) {
  // The first 4 bytes are enough to read the frame's length, and that length includes them: for a
  // size of 20, 16 more bytes follow. The size is checked against the buffer before the rest is
  // read, so the order of the conditions below matters.
  if (!ReadExactly(fd, answer.data(), 4)) return false;
  const uint32_t size = qlx::server::FrameLengthField(answer);
  return size >= qlx::server::kMinFrameLength && size <= answer.size() &&
         ReadExactly(fd, answer.data() + 4, size - 4) &&
         qlx::server::CheckAnswer(std::span<const uint8_t>(answer.data(), size), true, kRegisters,
                                  options.length) == qlx::server::kAnswerAccepted;
}

// round_trips counts accepted answers only; a failed send or a refused answer goes to errors. The
// CPU time covers the polling thread alone.
struct BareFigures {
  uint64_t round_trips = 0;
  uint64_t errors = 0;
  double cpu_seconds = 0;
  double seconds = 0;
};

// One thread: every block of every device in turn, one blocking round trip each.
BareFigures RunBarePoller(const Options& options, const std::vector<uint16_t>& ports) {
  BareFigures figures;
  std::vector<int> sockets;
  sockets.reserve(ports.size());
  // Connections are made before the clocks start, so their cost is not measured.
  for (uint16_t port : ports) sockets.push_back(ConnectBlocking(port));
  std::vector<uint16_t> sequences(ports.size(), 0);
  std::vector<uint8_t> request(qlx::server::kMaxFrameLength);
  std::vector<uint8_t> answer(qlx::server::kMaxFrameLength);
  const double cpu_start = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  // The time is checked only between full rounds over all devices, so a run can last longer than
  // asked. The rate is therefore worked out from the measured seconds.
  while (std::chrono::steady_clock::now() < end) {
    for (size_t device = 0; device < sockets.size(); ++device) {
      const int fd = sockets[device];
      if (fd < 0) continue;
      for (uint32_t b = 0; b < options.blocks; ++b) {
        // When the send fails, && skips the receive, which would otherwise block for an answer to
        // a request not sent. Each device counts its own sequence numbers, starting at 1 and
        // wrapping to 0 after 65535.
        const bool ok = SendRead(fd, options, b, ++sequences[device], request) &&
                        ReceiveAnswer(fd, options, answer);
        ++(ok ? figures.round_trips : figures.errors);
      }
    }
  }
  figures.cpu_seconds = ThreadCpuSeconds() - cpu_start;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int fd : sockets) {
    if (fd >= 0) ::close(fd);
  }
  return figures;
}

// Steady time, unaffected by changes of the system clock; its origin has no meaning, so only
// differences are used.
uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct BareLatency {
  std::vector<uint64_t> latencies_ns;
  uint64_t errors = 0;
};

// The engine's work done bare, for its latency: one thread per channel; every poll period all
// blocks of the channel's devices are due together, each device has one request in flight, and
// a block's latency runs from the start of the period to its checked answer.
BareLatency RunBareLatency(const Options& options, const std::vector<uint16_t>& ports) {
  // Sized before the first thread starts and not resized after, so each thread can write its own
  // element without a lock.
  std::vector<BareLatency> per_channel(options.channels);
  std::vector<std::thread> threads;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  for (uint32_t c = 0; c < options.channels; ++c) {
    // `c` is captured by value because the loop changes it while the threads run. The references
    // stay valid because the threads are joined before this function returns.
    threads.emplace_back([&, c] {
      BareLatency& figures = per_channel[c];
      std::vector<pollfd> sockets;
      for (uint32_t d = 0; d < options.devices; ++d) {
        // A failed connection leaves -1 in the entry; poll() ignores negative descriptors, so the
        // device stays silent without special handling.
        sockets.push_back(pollfd{ConnectBlocking(ports[c * options.devices + d]), POLLIN, 0});
      }
      std::vector<uint32_t> next_block(sockets.size(), 0);
      std::vector<uint16_t> sequences(sockets.size(), 0);
      std::vector<uint8_t> request(qlx::server::kMaxFrameLength);
      std::vector<uint8_t> answer(qlx::server::kMaxFrameLength);
      const auto period = std::chrono::milliseconds(options.poll_ms);
      // `due` grows by the period from the first start, not from the end of the round, so the
      // schedule does not drift. After a round longer than a period, sleep_until returns at once.
      for (auto due = std::chrono::steady_clock::now(); due < end; due += period) {
        std::this_thread::sleep_until(due);
        // One start time serves all blocks of the period, so the waiting in line counts: the tenth
        // block's latency includes the nine round trips before it on the same device.
        const uint64_t due_ns = NowNs();
        size_t busy = 0;
        for (size_t d = 0; d < sockets.size(); ++d) {
          next_block[d] = 0;
          if (sockets[d].fd < 0 || options.blocks == 0) continue;
          if (SendRead(sockets[d].fd, options, next_block[d], ++sequences[d], request)) {
            // `busy` is the number of devices with a request in flight; the period is over when it
            // reaches 0.
            ++busy;
          } else {
            ++figures.errors;
          }
        }
        while (busy > 0) {
          // A second without any answer, or a failing poll, counts as one error and ends the wait
          // for this period, however many devices are still busy.
          if (::poll(sockets.data(), sockets.size(), 1000) <= 0) {
            ++figures.errors;
            break;
          }
          for (size_t d = 0; d < sockets.size(); ++d) {
            if ((sockets[d].revents & POLLIN) == 0) continue;
            const bool ok = ReceiveAnswer(sockets[d].fd, options, answer);
            if (ok) {
              figures.latencies_ns.push_back(NowNs() - due_ns);
            } else {
              ++figures.errors;
            }
            // The next block is requested only after an accepted answer, which keeps one request
            // in flight per device. With 10 blocks next_block runs from 0 to 9 and reaching 10
            // ends the device's period; after an error its remaining blocks are skipped.
            if (ok && ++next_block[d] < options.blocks) {
              if (SendRead(sockets[d].fd, options, next_block[d], ++sequences[d], request)) {
                continue;
              }
              ++figures.errors;
            }
            --busy;
            // With no events asked for, later polls in this period do not wait for this device's
            // data, so it leaves `busy` only once.
            sockets[d].events = 0;  // done for this period
          }
        }
        // Arms every device again for the next period, including after a timeout.
        for (pollfd& socket : sockets) socket.events = POLLIN;
      }
      for (const pollfd& socket : sockets) {
        if (socket.fd >= 0) ::close(socket.fd);
      }
    });
  }
  // The results are read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  BareLatency all;
  for (BareLatency& figures : per_channel) {
    all.errors += figures.errors;
    all.latencies_ns.insert(all.latencies_ns.end(), figures.latencies_ns.begin(),
                            figures.latencies_ns.end());
  }
  return all;
}

// Returns milliseconds, or 0 without samples. nth_element puts only the wanted sample in its
// sorted place, cheaper than a full sort, and reorders the caller's vector. For 10 samples and
// 0.99 the index is 9, the largest; the cap keeps a fraction of 1.0 inside the vector.
double Percentile(std::vector<uint64_t>& samples, double fraction) {
  if (samples.empty()) return 0;
  const size_t index = std::min(
      samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return static_cast<double>(samples[index]) / 1e6;
}

}  // namespace

// Exit code 2 means a wrong command line, 1 that the temporary folder or the simulator failed, 0
// that the figures were printed.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: qlx-bench-poll [--channels N] [--devices N] [--blocks N] [--length N]\n"
                 "                      [--poll-ms N] [--seconds N] [--simulator-threads N]\n");
    return 2;
  }
  // Line buffering shows each figure as soon as it is known, also when the output goes to a pipe
  // or file. It has to come before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Declared before the simulator, so the variables are set when that program starts and the
  // folder is removed only after the simulator object is gone.
  RunEnvironment environment;
  if (!environment.ready()) return 1;
  const uint32_t devices = options.channels * options.devices;
  qlx::server::testing::PlcsimProgram simulator(
      {"--devices", std::to_string(devices), "--threads", std::to_string(options.simulator_threads),
       "--no-control"},
      devices);
  // RunEngine and RunBareLatency index the ports without a check, so there must be exactly one per
  // device.
  if (simulator.ports().size() != devices) {
    std::fprintf(stderr, "qlx-bench-poll: the simulator did not start\n");
    return 1;
  }
  const uint32_t blocks = devices * options.blocks;
  std::printf("tree: %u channels x %u devices x %u blocks of %u registers, poll %u ms, %u s\n",
              options.channels, options.devices, options.blocks, options.length, options.poll_ms,
              options.seconds);

  EngineFigures engine = RunEngine(options, simulator.ports());
  // What a perfect schedule would give: 1000 blocks every 100 ms are 10 000 polls/s, or 100 000 in
  // 10 s.
  const double nominal = static_cast<double>(blocks) * 1000.0 / options.poll_ms * engine.seconds;
  std::printf("engine: polls scheduled %u (nominal %.0f), completed %u (%.1f %% of scheduled)\n",
              engine.queued, nominal, engine.completed,
              engine.queued > 0 ? 100.0 * engine.completed / engine.queued : 0.0);
  std::printf("engine: timeouts %u, errors %u, poll overruns %u\n", engine.timeouts, engine.errors,
              engine.overruns);
  // 2.5 s of CPU for 100 000 polls gives 0.025 s per 1000. Without completed polls the figure is 0
  // instead of a division by zero.
  const double engine_cpu_per_1000 =
      engine.completed > 0 ? engine.cpu_seconds * 1000.0 / engine.completed : 0;
  std::printf("engine: CPU %.3f s, %.5f s per 1000 polls\n", engine.cpu_seconds,
              engine_cpu_per_1000);
  const double engine_p99 = Percentile(engine.latencies_ns, 0.99);
  std::printf("engine: latency queued -> image written p50 %.3f ms, p99 %.3f ms (%zu samples)\n",
              Percentile(engine.latencies_ns, 0.50), engine_p99, engine.latencies_ns.size());
  std::printf("engine: resident memory %.1f MB\n", engine.resident_mb);

  BareFigures bare = RunBarePoller(options, simulator.ports());
  const double bare_cpu_per_1000 =
      bare.round_trips > 0 ? bare.cpu_seconds * 1000.0 / static_cast<double>(bare.round_trips) : 0;
  std::printf("bare poller: %llu round trips (%.0f/s), errors %llu, CPU %.3f s, %.5f s per 1000\n",
              static_cast<unsigned long long>(bare.round_trips),
              static_cast<double>(bare.round_trips) / bare.seconds,
              static_cast<unsigned long long>(bare.errors), bare.cpu_seconds, bare_cpu_per_1000);
  // 2.00 means that the engine spends twice the CPU of the bare poller on one poll; 0 means that
  // there was nothing to compare with.
  std::printf("ratio: engine CPU per poll / bare CPU per round trip = %.2f\n",
              bare_cpu_per_1000 > 0 ? engine_cpu_per_1000 / bare_cpu_per_1000 : 0);

  BareLatency bare_latency = RunBareLatency(options, simulator.ports());
  const double bare_p99 = Percentile(bare_latency.latencies_ns, 0.99);
  std::printf(
      "bare pollers (one thread per channel, one request per device in flight, all blocks due "
      "together): latency due -> answer checked p50 %.3f ms, p99 %.3f ms (%zu samples, %llu "
      "errors)\n",
      Percentile(bare_latency.latencies_ns, 0.50), bare_p99, bare_latency.latencies_ns.size(),
      static_cast<unsigned long long>(bare_latency.errors));
  // Both latencies include the time a block waits behind others of its device, which makes this
  // the fair pair to compare.
  std::printf("ratio: engine p99 %.3f ms / bare p99 %.3f ms = %.2f\n", engine_p99, bare_p99,
              bare_p99 > 0 ? engine_p99 / bare_p99 : 0);
  return 0;
}
