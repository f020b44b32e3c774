#pragma once
// Facts about the operating system that the global object-name rule decides on: the version, the
// terminal-server configuration and the sessions. On this platform there is one machine-wide
// namespace and no terminal server; tests install FixedPlatformFacts to reach every branch.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qlx::os {

class PlatformFacts {
 public:
  virtual ~PlatformFacts() = default;
  virtual bool nt_based() const = 0;
  virtual uint32_t version_major() const = 0;
  virtual uint32_t version_minor() const = 0;
  virtual bool server_product_type() const = 0;
  virtual bool terminal_suite() const = 0;
  virtual bool single_user_terminal_suite() const = 0;
  virtual bool remote_session_metric() const = 0;
  // Whether the process-to-session and active-console-session calls exist.
  virtual bool session_calls_available() const = 0;
  virtual uint32_t process_session_id() const = 0;
  virtual uint32_t active_console_session_id() const = 0;
  // The session of the current process from the terminal-services session query.
  virtual uint32_t queried_session_id() const = 0;
  virtual bool service_installed(std::string_view service_name) const = 0;
};

// This platform's answers: version 6.1, NT-based, not a server product, no terminal suites, no
// remote session, session 0 everywhere; services from the service records of the registry store.
class LinuxPlatformFacts : public PlatformFacts {
 public:
  bool nt_based() const override { return true; }
  uint32_t version_major() const override { return 6; }
  uint32_t version_minor() const override { return 1; }
  bool server_product_type() const override { return false; }
  bool terminal_suite() const override { return false; }
  bool single_user_terminal_suite() const override { return false; }
  bool remote_session_metric() const override { return false; }
  bool session_calls_available() const override { return true; }
  uint32_t process_session_id() const override { return 0; }
  uint32_t active_console_session_id() const override { return 0; }
  uint32_t queried_session_id() const override { return 0; }
  bool service_installed(std::string_view service_name) const override;
};

// Facts given as plain values, for tests.
struct FixedPlatformFacts : PlatformFacts {
  bool nt = true;
  uint32_t major = 6;
  uint32_t minor = 1;
  bool server = false;
  bool terminal = false;
  bool single_user_terminal = false;
  bool remote = false;
  bool session_calls = true;
  uint32_t process_session = 0;
  uint32_t console_session = 0;
  uint32_t queried_session = 0;
  std::function<bool(std::string_view)> installed = [](std::string_view) { return true; };

  bool nt_based() const override { return nt; }
  uint32_t version_major() const override { return major; }
  uint32_t version_minor() const override { return minor; }
  bool server_product_type() const override { return server; }
  bool terminal_suite() const override { return terminal; }
  bool single_user_terminal_suite() const override { return single_user_terminal; }
  bool remote_session_metric() const override { return remote; }
  bool session_calls_available() const override { return session_calls; }
  uint32_t process_session_id() const override { return process_session; }
  uint32_t active_console_session_id() const override { return console_session; }
  uint32_t queried_session_id() const override { return queried_session; }
  bool service_installed(std::string_view name) const override { return installed(name); }
};

// The process's facts: the ones installed by set_platform_facts, else LinuxPlatformFacts.
const PlatformFacts& platform_facts();
// Installs `facts` (not owned; must outlive its use); null restores the default.
void set_platform_facts(const PlatformFacts* facts);

}  // namespace qlx::os
