// The library's start in a process: the state is set up when the library is loaded (a failed
// start-up makes every export answer 510). The detach at unload is made by the connection
// itself (NioProcess), so that it runs before the runtime it calls through is torn down.
#include "nio/nio_process.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  (void)qlx::nio::NioProcess::get();
}

}  // namespace
