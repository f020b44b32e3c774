#pragma once
// A private bus daemon for one test: its own folder (configuration, socket, activation files),
// started with dbus-daemon and ended (with the folder) when the object goes. use() points this
// process and the processes it starts at the bus (QLX_BUS=session, DBUS_SESSION_BUS_ADDRESS).
// Anyone may connect and own names on it; the runtime's own access control is what is tested.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qlx::com::testing {

class PrivateBus {
 public:
  PrivateBus() { start(); }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }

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
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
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
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    const std::string config_arg = "--config-file=" + config;
    const std::string log = folder_ + "/daemon.log";
    std::vector<char*> argv = {
        const_cast<char*>(daemon.c_str()),      const_cast<char*>(config_arg.c_str()),
        const_cast<char*>("--print-address=1"), const_cast<char*>("--nofork"),
        const_cast<char*>("--nopidfile"),       nullptr};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The daemon ends with the test, even when the test is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      dup2(out[1], 1);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (err >= 0) dup2(err, 2);
      execve(daemon.c_str(), argv.data(), environ);
      _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      error_ = "dbus-daemon could not be started";
      return;
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    address_ = line;
    if (address_.empty()) error_ = "dbus-daemon printed no address";
  }

  std::string folder_;
  std::string address_;
  std::string error_;
  pid_t pid_ = -1;
};

}  // namespace qlx::com::testing
