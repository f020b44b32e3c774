/*
 * Opens the library a setting names and fills a table of its entry points, giving back either a
 * complete table or null. The lookups form one && chain, so the first missing name ends it and is
 * the one reported.
 */
#include "platform/host/nio_exports.h"

namespace qlx::host {

namespace {

// The cast compares nothing with the export's real signature, so each name must be paired with the
// field of its own type.
template <typename Function>
bool bind(const os::Library& library, const char* name, Function& function, std::string* error) {
  function = reinterpret_cast<Function>(library.symbol(name));
  if (function != nullptr) return true;
  if (error != nullptr) *error = library.path() + " lacks the export " + name;
  return false;
}

}  // namespace

std::unique_ptr<LoadedNioLibrary> load_nio_library(std::string_view setting, std::string* error) {
  auto loaded = std::make_unique<LoadedNioLibrary>();
  loaded->library = os::Library::open(setting, error);
  if (loaded->library == nullptr) return nullptr;
  const os::Library& l = *loaded->library;
  NioExports& e = loaded->exports;
  const bool bound = bind(l, "nio_paddr", e.paddr, error) && bind(l, "nio_daddr", e.daddr, error) &&
                     bind(l, "nio_popt", e.popt, error) && bind(l, "nio_psig", e.psig, error) &&
                     bind(l, "nio_readEx", e.readEx, error) && bind(l, "nio_read", e.read, error) &&
                     bind(l, "nio_sendEx", e.sendEx, error) && bind(l, "nio_on", e.on, error) &&
                     bind(l, "nio_off", e.off, error) && bind(l, "nio_fetch", e.fetch, error) &&
                     bind(l, "nio_read_stats", e.readStats, error) &&
                     bind(l, "nio_reset_stats", e.resetStats, error) &&
                     bind(l, "nio_CleanUp", e.cleanUp, error);
  // Returning null also destroys `loaded`, so no half-filled table outlives its library.
  if (!bound) return nullptr;
  return loaded;
}

}  // namespace qlx::host
