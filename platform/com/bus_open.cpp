/*
 * Opens the bus connection and forms the names servers use on it, both steered by environment
 * variables read on each call. open_bus chooses between the local buses and a remote host, for
 * which an opener set beforehand in a mutex-guarded global takes the place of sd-bus's own.
 * bus_name_for shares no state with it.
 */
#include "platform/com/bus_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/registry_store.h"

namespace qlx::com {
namespace {

std::mutex g_opener_mutex;
RemoteBusOpener g_opener;

// Any failure to reach a bus: the RPC server is unavailable.
constexpr HRESULT kBusUnavailable = HRESULT_FROM_WIN32(1722);

}  // namespace

void set_remote_bus_opener(RemoteBusOpener opener) {
  std::lock_guard lock(g_opener_mutex);
  g_opener = std::move(opener);
}

HRESULT open_bus(const std::string& computer, sd_bus** bus) {
  *bus = nullptr;
  int r = 0;
  if (computer.empty() || qlx::os::is_local_computer_name(computer)) {
    const char* which = std::getenv("QLX_BUS");
    if (!which || !*which || std::strcmp(which, "system") == 0) {
      r = sd_bus_open_system(bus);
    } else if (std::strcmp(which, "session") == 0) {
      r = sd_bus_open_user(bus);
    } else {
      return E_INVALIDARG;
    }
  } else {
    RemoteBusOpener opener;
    {
      // Copied out so that the mutex is not held while the connection is made, which can take
      // long.
      std::lock_guard lock(g_opener_mutex);
      opener = g_opener;
    }
    // A leading "\\" (a Windows-style computer name) is not part of the host.
    std::string host = computer;
    while (!host.empty() && host[0] == '\\') host.erase(0, 1);
    r = opener ? opener(host, bus) : sd_bus_open_system_remote(bus, host.c_str());
  }
  if (r < 0) {
    *bus = nullptr;
    return kBusUnavailable;
  }
  return S_OK;
}

std::string bus_name_for(const std::string& progid) {
  const char* instance = std::getenv("QLX_INSTANCE");
  if (!instance || !*instance) return progid;
  // The prefix keeps the name from starting with a digit, which D-Bus forbids. An underscore is
  // escaped too, so different instances stay apart: "a-1" becomes "I_a_2D1" and "a_1" becomes
  // "I_a_5F1".
  std::string name = "I_";
  for (const char* p = instance; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      name += hex;
    }
  }
  return name + "." + progid;
}

}  // namespace qlx::com
