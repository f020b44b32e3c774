// qlx-plcsim: a controller that speaks the PLC frame protocol on loopback ports, for tests,
// benchmarks and demonstrations.
//
//   qlx-plcsim [--devices N] [--port P]... [--port-range A-B] [--control-port P] [--no-control]
//              [--threads N] [--stdin]
//
// It prints one line "listening 127.0.0.1:<port>" per device port and "control
// 127.0.0.1:<port>" for the control port, then serves until SIGINT/SIGTERM, the control
// command "quit", or (with --stdin) the end of its standard input, from which it then also
// takes control commands, answering each on standard output.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tools/plcsim/plc_simulator.h"

namespace {

constexpr uint32_t kMaxPorts = 4096;

std::optional<uint32_t> Number(std::string_view text, uint32_t max) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > max) {
    return std::nullopt;
  }
  return value;
}

int Usage(const std::string& problem) {
  std::cerr << "qlx-plcsim: " << problem << "\n"
            << "usage: qlx-plcsim [--devices N] [--port P]... [--port-range A-B]\n"
            << "                  [--control-port P] [--no-control] [--threads N] [--stdin]\n";
  return 2;
}

enum Option : int { kStdin = 256, kNoControl, kDevices, kPort, kPortRange, kControlPort, kThreads };

constexpr option kOptions[] = {{"stdin", no_argument, nullptr, kStdin},
                               {"no-control", no_argument, nullptr, kNoControl},
                               {"devices", required_argument, nullptr, kDevices},
                               {"port", required_argument, nullptr, kPort},
                               {"port-range", required_argument, nullptr, kPortRange},
                               {"control-port", required_argument, nullptr, kControlPort},
                               {"threads", required_argument, nullptr, kThreads},
                               {nullptr, 0, nullptr, 0}};

}  // namespace

int main(int argc, char** argv) {
  qlx::plcsim::SimulatorOptions options;
  bool use_stdin = false;
  uint32_t devices = 0;
  opterr = 0;  // Usage says what is wrong
  int chosen = 0;
  // "+": options end at the first other argument, which is refused below.
  while ((chosen = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1) {
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (chosen) {
      case kStdin:
        use_stdin = true;
        break;
      case kNoControl:
        options.control = false;
        break;
      case kDevices: {
        const auto n = Number(value, kMaxPorts);
        if (!n) return Usage("--devices takes 0 to " + std::to_string(kMaxPorts));
        devices = *n;
        break;
      }
      case kPort: {
        const auto port = Number(value, 65535);
        if (!port) return Usage("bad port " + std::string(value));
        options.ports.push_back(static_cast<uint16_t>(*port));
        break;
      }
      case kPortRange: {
        const size_t dash = value.find('-');
        const auto first = Number(value.substr(0, dash), 65535);
        const auto last =
            dash == std::string_view::npos ? std::nullopt : Number(value.substr(dash + 1), 65535);
        if (!first || !last || *first == 0 || *last < *first || *last - *first >= kMaxPorts) {
          return Usage("bad port range " + std::string(value));
        }
        for (uint32_t port = *first; port <= *last; ++port) {
          options.ports.push_back(static_cast<uint16_t>(port));
        }
        break;
      }
      case kControlPort: {
        const auto port = Number(value, 65535);
        if (!port) return Usage("bad control port " + std::string(value));
        options.control_port = static_cast<uint16_t>(*port);
        break;
      }
      case kThreads: {
        const auto n = Number(value, 64);
        if (!n || *n == 0) return Usage("--threads takes 1 to 64");
        options.threads = *n;
        break;
      }
      default:  // an unknown option, or one without its value
        return Usage("unknown argument " + std::string(argv[optind - 1]));
    }
  }
  if (optind < argc) return Usage("unknown argument " + std::string(argv[optind]));
  for (uint32_t i = 0; i < devices; ++i) options.ports.push_back(0);
  if (options.ports.empty()) options.ports.push_back(0);
  if (options.ports.size() > kMaxPorts) return Usage("too many ports");

  // Signals arrive through a descriptor, so that the main loop below notices them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the serving threads inherit the mask
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  qlx::plcsim::PlcSimulator simulator(options);
  std::string error;
  if (signal_fd < 0 || !simulator.start(&error)) {
    std::cerr << "qlx-plcsim: " << (signal_fd < 0 ? "cannot watch signals" : error) << "\n";
    return 1;
  }
  for (const uint16_t port : simulator.ports()) {
    std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(port));
  }
  if (simulator.control_port() != 0) {
    std::printf("control 127.0.0.1:%u\n", static_cast<unsigned>(simulator.control_port()));
  }
  std::fflush(stdout);

  std::string pending;
  for (;;) {
    pollfd items[3] = {{signal_fd, POLLIN, 0},
                       {simulator.quit_event().fd(), POLLIN, 0},
                       {use_stdin ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(items, 3, -1) < 0) continue;
    if (items[0].revents != 0 || items[1].revents != 0) break;
    if (items[2].revents != 0) {
      char chunk[4096];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("%s\n", simulator.execute(line).c_str());
        std::fflush(stdout);
      }
      if (pending.size() > 4096) break;
    }
  }
  simulator.stop();
  close(signal_fd);
  return 0;
}
