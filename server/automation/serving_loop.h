#pragma once
// The server's main thread between start-up and shut-down (until the program's window takes
// over this loop): it serves the thread's single-threaded apartment, so every call on the server
// object, until start-up asks to close, the bus goes away or a termination signal (SIGTERM,
// SIGINT) is read, on this thread, from `signal`. Shut-down then follows in order: the class
// object revoked (no new activations), CInterfaces::DestroyServerObjects (the object cut off
// from the clients that still hold it before it goes), CoUninitialize. No wait of the shut-down
// is on a client: a call into a client that never answers fails with RPC_E_TIMEOUT, and the
// delivery threads cancel theirs when they are stopped.
#include <functional>

#include "platform/os/termination_signal.h"

enum class ServingEnd { Closed, BusLost, Terminated };

// `closed` is asked after every piece of work (it may do the loop's own periodic work too).
ServingEnd ServeUntilStopped(qlx::os::TerminationSignal& signal,
                             const std::function<bool()>& closed);
