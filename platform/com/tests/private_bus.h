#pragma once
// A private bus daemon for one test: its own folder (configuration, socket, activation files),
// started with dbus-daemon and ended (with the folder) when the object goes. use() points this
// process and the processes it starts at the bus (QLX_BUS=session, DBUS_SESSION_BUS_ADDRESS).
// Anyone may connect and own names on it; the runtime's own access control is what is tested.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/tests/child_process.h"

namespace qlx::com::testing {

class PrivateBus {
 public:
  PrivateBus() { start(); }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return daemon_.running() && !address_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return daemon_.pid(); }

  void use() const {
    setenv("QLX_BUS", "session", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  // An activation file: the bus starts argv (argv[0] an absolute path) for `name`.
  void add_service(const std::string& name, const std::vector<std::string>& argv) const {
    std::ofstream out(folder_ + "/services/" + name + ".service");
    out << "[D-BUS Service]\nName=" << name << "\nExec=";
    for (size_t i = 0; i < argv.size(); ++i) out << (i ? " " : "") << quote(argv[i]);
    out << "\n";
  }

  // Ends the daemon now (the bus goes away for everyone on it).
  void stop() {
    if (daemon_.running()) daemon_.terminate();
    if (!folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
      folder_.clear();
    }
  }

 private:
  static std::string quote(const std::string& arg) {
    std::string q = "\"";
    for (char c : arg) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }

  void start() {
    char pattern[] = "/tmp/qlx-bus-XXXXXX";
    if (!mkdtemp(pattern)) {
      error_ = "mkdtemp failed";
      return;
    }
    folder_ = pattern;
    // Reachable by an unprivileged test child too.
    chmod(folder_.c_str(), 0755);
    std::filesystem::create_directory(folder_ + "/services");
    const std::string config = folder_ + "/bus.conf";
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             " <type>session</type>\n"
             " <listen>unix:path="
          << folder_ << "/bus</listen>\n <auth>EXTERNAL</auth>\n <servicedir>" << folder_
          << "/services</servicedir>\n"
             " <policy context=\"default\">\n"
             "  <allow user=\"*\"/>\n"
             "  <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "  <allow eavesdrop=\"true\"/>\n"
             "  <allow own=\"*\"/>\n"
             " </policy>\n"
             // As many calls in flight per peer as a session bus allows.
             " <limit name=\"max_replies_per_connection\">50000</limit>\n"
             "</busconfig>\n";
    }
    std::string daemon;
    for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
      if (access(candidate, X_OK) == 0) {
        daemon = candidate;
        break;
      }
    }
    if (daemon.empty()) {
      error_ = "dbus-daemon not found";
      return;
    }
    qlx::os::testing::ChildOptions options;
    options.argv = {daemon, "--config-file=" + config, "--print-address=1", "--nofork",
                    "--nopidfile"};
    options.pipe_stdout = true;
    options.stderr_file = folder_ + "/daemon.log";
    // The daemon ends with the test, even when the test is killed.
    options.end_with_parent = true;
    daemon_ = qlx::os::testing::ChildProcess(std::move(options));
    if (!daemon_.running()) {
      error_ = "dbus-daemon could not be started: " + daemon_.error();
      return;
    }
    const std::string line = daemon_.read_line().value_or("");
    address_ = line;
    if (address_.empty()) error_ = "dbus-daemon printed no address";
  }

  std::string folder_;
  std::string address_;
  std::string error_;
  qlx::os::testing::ChildProcess daemon_;
};

}  // namespace qlx::com::testing
