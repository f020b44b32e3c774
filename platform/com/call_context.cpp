/*
 * Keeps the caller of the running call in a thread-local pointer, decides by user and group
 * whether a caller is let in, and passes refusals and vanished peers to registered callbacks.
 * CallScope sets the pointer for the length of a call and puts the earlier one back, while
 * current_caller hands out a copy. The callbacks sit in one mutex-guarded store and are copied out
 * before they run, so they can register or remove callbacks themselves.
 */
#include "platform/com/call_context.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/call_scope.h"

namespace qlx::com {
namespace {

thread_local const CallerCredentials* t_caller = nullptr;

struct Hooks {
  std::mutex mutex;
  AccessLogHook access_log;
  std::map<uint64_t, PeerVanishedListener> listeners;
  uint64_t next_listener = 1;
};

Hooks& hooks() {
  // Never deleted, so it can still be used while static objects are destroyed at exit.
  static Hooks* h = new Hooks;
  return *h;
}

}  // namespace

CallScope::CallScope(const CallerCredentials& caller) : previous_(t_caller) {
  t_caller = &caller;
}

CallScope::~CallScope() {
  t_caller = previous_;
}

std::optional<uint32_t> product_group_id() {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  // ERANGE means the entry did not fit: the buffer doubles from 4 KiB up to 1 MiB, after which the
  // group counts as not found.
  while (getgrnam_r("qlx", &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return std::nullopt;
  return static_cast<uint32_t>(found->gr_gid);
}

std::optional<CallerCredentials> current_caller() {
  if (!t_caller) return std::nullopt;
  return *t_caller;
}

void resolve_groups(CallerCredentials* credentials) {
  credentials->groups.clear();
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(credentials->uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return;
  credentials->gid = found->pw_gid;
  std::vector<gid_t> groups(32);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    // A failed call leaves the needed number in count: with 40 groups the first try at 32 fails,
    // the array grows to 40 and the second succeeds. If no growth is asked for, or more than
    // 65536, the list stays empty.
    if (count <= static_cast<int>(groups.size()) || count > 65536) return;
    groups.resize(static_cast<size_t>(count));
  }
  credentials->groups.assign(groups.begin(), groups.begin() + count);
}

bool is_allowed_caller(const CallerCredentials& caller) {
  // The server's own user, read once: every incoming call is checked, and the programs never
  // change their user while they serve.
  static const uint32_t server_uid = geteuid();
  // When app_id_admits decides, its answer stands, even for root or the server's own user.
  bool decided = false;
  const bool admitted = app_id_admits(caller, server_uid, &decided);
  if (decided) return admitted;
  if (caller.uid == 0 || caller.uid == server_uid) return true;
  const auto group = product_group_id();
  if (!group) return false;
  return caller.gid == *group ||
         std::find(caller.groups.begin(), caller.groups.end(), *group) != caller.groups.end();
}

void set_access_log_hook(AccessLogHook hook) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.access_log = std::move(hook);
}

void report_access_denied(std::string_view caller, std::string_view warning) {
  AccessLogHook hook;
  {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    hook = h.access_log;
  }
  if (hook) hook(caller, warning);
}

uint64_t add_peer_vanished_listener(PeerVanishedListener listener) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  const uint64_t id = h.next_listener++;
  h.listeners.emplace(id, std::move(listener));
  return id;
}

void remove_peer_vanished_listener(uint64_t id) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.listeners.erase(id);
}

void notify_peer_vanished(const PeerId& peer) {
  std::vector<PeerVanishedListener> listeners;
  {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    // A listener removed after this copy is made can still be called for this peer.
    for (const auto& [id, l] : h.listeners) listeners.push_back(l);
  }
  for (const auto& l : listeners) l(peer);
}

}  // namespace qlx::com
