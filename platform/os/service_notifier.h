#pragma once
// The service manager's status channel behind a seam: systemd's notification socket
// (sd_notify: "READY=1", "STOPPING=1", "STATUS=..."), or a fake that records what it was told.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::os {

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // Whether the process was started by a service manager that listens.
  virtual bool available() const = 0;
  // Sends one notification (newline-separated assignments); false when it was not taken.
  virtual bool notify(std::string_view state) = 0;
};

// systemd's: available when NOTIFY_SOCKET names a socket; a send never blocks.
class SystemdServiceNotifier final : public ServiceNotifier {
 public:
  bool available() const override;
  bool notify(std::string_view state) override;
};

// Records every notification; `listening` answers available().
class RecordingServiceNotifier final : public ServiceNotifier {
 public:
  explicit RecordingServiceNotifier(bool listening = true) : listening_(listening) {}
  bool available() const override { return listening_; }
  bool notify(std::string_view state) override;
  std::vector<std::string> notifications() const;

 private:
  const bool listening_;
  mutable std::mutex mutex_;
  std::vector<std::string> notifications_;
};

}  // namespace qlx::os
