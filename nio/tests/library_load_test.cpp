// The host loads the library by name from the product's library folder and binds its exports
// by their C names; only those are visible.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "nio/qlx_stsr_exports.h"
#include "platform/os/library.h"

namespace {

// Loads the built library as a host would and looks up each C name in the list, so a renamed or
// dropped export shows up here rather than at a host's bind. A C++ member function must stay
// invisible. One export is then called through its looked-up pointer. Each lookup needs the loaded
// library, so a failed load ends the test at once with the loader's message.
TEST(NioLibrary, LoadsByNameAndExportsEveryFunction) {
  std::string error;
  const std::unique_ptr<qlx::os::Library> library = qlx::os::Library::open("QLXSTSR.dll", &error);
  ASSERT_NE(library, nullptr) << error;
  for (const char* name : {"nio_paddr",
                           "nio_daddr",
                           "nio_popt",
                           "nio_dopt",
                           "nio_EnumOptions",
                           "nio_OptionsSize",
                           "nio_psig",
                           "nio_dsig",
                           "nio_EnumSigCond",
                           "nio_SigCondSize",
                           "ModeToExtendedMode",
                           "ExtendedModeToMode",
                           "nio_readEx",
                           "nio_readEx3",
                           "nio_readEx2",
                           "nio_OPCread",
                           "nio_read",
                           "nio_sendEx",
                           "nio_sendEx3",
                           "nio_sendEx2",
                           "nio_OPCsend",
                           "nio_send",
                           "nio_on",
                           "nio_off",
                           "nio_fetch",
                           "nio_read_stats",
                           "nio_reset_stats",
                           "nio_enable_options",
                           "nio_CleanUp",
                           "nio_reset",
                           "nio_tick_enable",
                           "nio_tick_disable",
                           "nio_getsub",
                           "nio_tick",
                           "nio_reload_dit",
                           "ConvertHMXTypeToOLEType"}) {
    // EXPECT rather than ASSERT, so one run reports every missing name instead of stopping at the
    // first.
    EXPECT_NE(library->symbol(name), nullptr) << name;
  }
  // The mangled name of qlx::nio::NioProcess::get() in the Itanium C++ scheme; finding it would
  // mean that internal symbols leak into the export table.
  EXPECT_EQ(library->symbol("_ZN3qlx3nio10NioProcess3getEv"), nullptr);

  // Bound by name, an export works without a server.
  auto enumerate = reinterpret_cast<decltype(&nio_EnumOptions)>(library->symbol("nio_EnumOptions"));
  ASSERT_NE(enumerate, nullptr);
  // The status starts at 0xFFFF, so the zero expected below can only come from the call.
  NioStatusRecord status{0xFFFF, 0};
  int32_t count = 0;
  int32_t size = 0;
  // With a null last argument the call still succeeds and fills in the count and the size.
  enumerate(&status, &count, &size, nullptr);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(size, 37);
}

}  // namespace
