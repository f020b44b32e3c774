#pragma once
// Apartments and their bus connections. A thread enters a single-threaded apartment (its own)
// or the process's one multithreaded apartment with CoInitializeEx. Each apartment talks to the
// bus over its own connection (one per process per apartment; a remote computer adds one per
// apartment): the connection of a single-threaded apartment is served by its thread, which runs
// every incoming call for the apartment's objects one at a time, also while it waits for the
// reply of a call of its own (so a call back into it never deadlocks); the multithreaded
// apartment's connection is shared by all its threads and served by a thread of the runtime,
// with incoming calls run on worker threads.
//
// The bus is the system bus, or the session bus when QLX_BUS is "session".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/hresult.h"

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

// S_OK, S_FALSE when the thread was already in an apartment of that kind, RPC_E_CHANGED_MODE
// when it is in the other kind.
HRESULT CoInitializeEx(void* reserved, uint32_t flags);
// Leaves the apartment (each successful CoInitializeEx once). The last leave of a single-
// threaded apartment closes its connections: its objects are no longer reachable and their
// references held by other processes are released; the multithreaded apartment closes when its
// last thread leaves.
void CoUninitialize();

namespace qlx::com {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// How long a call into another process waits for its answer before it fails with
// RPC_E_TIMEOUT (and the AddRef a received reference sends, which then counts as not taken):
// kDefaultCallTimeoutMs unless set, kWaitForever for no limit. One setting for the process; a
// peer that does not answer in time keeps its references and attachments until it leaves the
// bus.
inline constexpr uint32_t kDefaultCallTimeoutMs = 30000;
void set_call_timeout(uint32_t timeout_ms);
uint32_t call_timeout();

// Most incoming calls a single-threaded apartment's thread runs nested inside its own waits (a
// call back into the caller during a call takes one level); beyond it, incoming calls stay
// queued until the thread's stack unwinds, so a burst of calls cannot exhaust the stack.
inline constexpr uint32_t kMaxNestedCalls = 8;
// Most incoming calls an apartment keeps queued: beyond it a call is refused with
// RPC_E_SERVERCALL_RETRYLATER (or dropped when its sender expects no answer). Releases may queue
// four times as many; a vanished peer is always queued.
inline constexpr size_t kMaxQueuedCalls = 1024;

// For a thread in a single-threaded apartment whose loop is an event loop of its own (Qt): a
// descriptor that becomes readable when the apartment has work, and the function that does
// that work without blocking. -1 when the thread is not in a single-threaded apartment.
// apartment_dispatch answers within how many milliseconds it is to be called again even when
// the descriptor stays quiet (a call's time-out falls due then), -1 for no such limit.
int apartment_event_fd();
int apartment_dispatch();

// Serves the calling thread's single-threaded apartment until `done` answers true (checked
// after every piece of work, and whenever `watch_fd`, when given, is readable: `done` reads it)
// or `timeout_ms` passes; answers whether `done` became true.
// In the multithreaded apartment (or none) it only waits for `done`, polling it.
bool run_apartment_until(const std::function<bool()>& done, uint32_t timeout_ms = kWaitForever,
                         int watch_fd = -1);

// Whether the calling thread is in an apartment, and of which kind.
enum class ApartmentKind { None, SingleThreaded, MultiThreaded };
ApartmentKind current_apartment_kind();

// The unique bus name of the calling thread's apartment's local connection (opened when
// needed); empty when it cannot be opened.
std::string local_bus_name();
// Whether the calling thread's apartment has an open connection to the local bus (false once
// the bus went away).
bool local_bus_connected();
// A function that wakes the calling thread's single-threaded apartment from any thread (so that
// its run_apartment_until checks `done` again); it does nothing once the apartment is gone.
std::function<void()> apartment_waker();
// A function that cancels, from any thread, the calling thread's apartment's calls into other
// processes: the calls it waits for fail at once with RPC_E_DISCONNECTED, and so does every call
// it makes later (incoming calls are still served, releases still go out). For the owner of a
// thread that calls out, to stop it without waiting for a peer that may never answer. It does
// nothing once the apartment is gone.
std::function<void()> apartment_call_canceller();

// Whether a call's result says that the object's process cannot be reached any more (it went
// away, the connection closed, or the call was cancelled): the caller should let the object go.
bool is_disconnected(HRESULT hr);

}  // namespace qlx::com
