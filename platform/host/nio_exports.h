#pragma once
// The NIO exports that the host stand-in drives, bound by name from the loaded library.
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/nio_host_api.h"
#include "platform/os/library.h"

namespace qlx::host {

struct NioExports {
  NioPaddrFunction paddr = nullptr;
  NioDaddrFunction daddr = nullptr;
  NioPoptFunction popt = nullptr;
  NioPsigFunction psig = nullptr;
  NioReadExFunction readEx = nullptr;
  NioReadFunction read = nullptr;
  NioSendExFunction sendEx = nullptr;
  NioOnFunction on = nullptr;
  NioOffFunction off = nullptr;
  NioFetchFunction fetch = nullptr;
  NioReadStatsFunction readStats = nullptr;
  NioResetStatsFunction resetStats = nullptr;
  NioCleanUpFunction cleanUp = nullptr;
};

// The library with its bound exports.
struct LoadedNioLibrary {
  std::unique_ptr<os::Library> library;
  NioExports exports;
};

// The library that the NIO library's setting names ("QLXSTSR.dll" by default: libQLXSTSR.so in
// the product's library folder; an absolute path must be a root-owned file), with every export
// above bound. Null when the library cannot be loaded or lacks an export; the reason (naming
// the missing export) in `error`.
std::unique_ptr<LoadedNioLibrary> load_nio_library(std::string_view setting, std::string* error);

inline constexpr const char* kNioLibrarySetting = "QLXSTSR.dll";

}  // namespace qlx::host
