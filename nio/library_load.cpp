// The library's start and end in a process: the state is set up when the library is loaded (a
// failed start-up makes every export answer 510) and deleted at the end (the library is never
// unmapped before). The detach from the server is made earlier by the connection itself
// (NioProcess), so that it runs before the runtime it calls through is torn down.
#include "nio/nio_process.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  (void)qlx::nio::NioProcess::get();
}

__attribute__((destructor)) void LibraryUnloaded() {
  qlx::nio::NioProcess::destroy();
}

}  // namespace
