/*
 * Puts the prefix in front of a kernel object name when the system, the service and the session
 * all call for it, and otherwise copies the name unchanged. The short overload fetches the
 * platform facts and passes them to the long one, where the decision and the copying happen. The
 * buffer is checked before the service and session queries, so a call that cannot succeed returns
 * null without touching the result.
 */
#include "common/global_object_name.h"

#include <cstring>

#include "platform/os/service_records.h"

namespace {

constexpr const char kGlobalPrefix[] = "Global\\";

// Whether, on a multi-user terminal server, the session rule allows the global name.
bool SessionAllowsGlobalName(const qlx::os::PlatformFacts& facts) {
  // A machine that is no terminal server, or one with the single-user flag, passes at once; none
  // of the session queries below are made for it.
  bool multiUserTerminalServer = facts.terminal_suite() && !facts.single_user_terminal_suite();
  if (!multiUserTerminalServer) {
    return true;
  }
  uint32_t processSession;
  uint32_t consoleSession;
  if (facts.session_calls_available()) {
    processSession = facts.process_session_id();
    consoleSession = facts.active_console_session_id();
  } else {
    processSession = facts.queried_session_id();
    // Without the session calls there is no console session to compare with, so both numbers are
    // made equal and the comparison below comes out true.
    consoleSession = processSession;
  }
  // Session 0 never counts as remote here, even when the metric says so.
  bool remoteSession = facts.remote_session_metric() && processSession > 0;
  if (!remoteSession) {
    return true;
  }
  // Versions 6.0 and 6.1 with a server product type allow the name only in the console session. A
  // remote session on another version, such as 6.2, falls through to false.
  bool server2008 =
      facts.version_major() == 6 && facts.version_minor() <= 1 && facts.server_product_type();
  if (server2008) {
    return processSession == consoleSession;
  }
  return false;
}

}  // namespace

char* MakeGlobalObjectName(char* result, const char* name, int32_t resultSize,
                           const char* serviceName) {
  return MakeGlobalObjectName(result, name, resultSize, serviceName, qlx::os::platform_facts());
}

char* MakeGlobalObjectName(char* result, const char* name, int32_t resultSize,
                           const char* serviceName, const qlx::os::PlatformFacts& facts) {
  if (result == nullptr || name == nullptr || serviceName == nullptr) {
    return nullptr;
  }
  size_t length = std::strlen(name);
  // The 8 is seven prefix characters plus the terminator, and it is demanded even when no prefix
  // will be added: "abc" needs a buffer of 11 bytes. A negative size is ruled out first, because
  // the cast would turn it into a huge one.
  if (resultSize < 0 || length + 8 > static_cast<size_t>(resultSize)) {
    return nullptr;
  }
  // A name that already holds a backslash is left alone, so an existing prefix is not doubled. The
  // tests stop at the first that fails, so the service lookup runs only on version 6 or later.
  bool global = std::strchr(name, '\\') == nullptr && facts.nt_based() &&
                facts.version_major() >= 6 && facts.service_installed(serviceName) &&
                SessionAllowsGlobalName(facts);
  // The name is moved before the prefix is written, so `result` may be `name` itself.
  size_t offset = global ? sizeof kGlobalPrefix - 1 : 0;
  // The extra byte carries the terminator along. With offset 0 the copy after this one writes
  // nothing.
  std::memmove(result + offset, name, length + 1);
  std::memcpy(result, kGlobalPrefix, offset);
  return result;
}

bool IsServiceInstalled(const char* serviceName) {
  return serviceName != nullptr && qlx::os::service_exists(serviceName);
}
