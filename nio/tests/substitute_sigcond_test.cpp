// A site's own conditioning library, named by the SignalDll setting: nio_readEx passes a 16-bit
// value through its InputSigCond32 also for type 0, and a conditioning quality that is not good
// becomes the point's; a 32-bit value of type 0 is converted directly, without a call. The
// library is bound once per process, so this program binds only the stand-in.
#include <memory>
#include <string>
#include <vector>

#include "common/registry.h"
#include "common/registry_keys.h"
#include "nio/tests/nio_test_fixture.h"
#include "platform/com/variant_holder.h"
#include "platform/os/library.h"

namespace qlx::nio::testing {
namespace {

// libQLXSigStandIn.so: for every call a marker value and quality (see sigcond_stand_in.cpp).
constexpr const char* kStandInSetting = "QLXSigStandIn.Dll";
constexpr float kMarkerValue = 1234.5f;
constexpr uint16_t kMarkerQuality = 0x54;
constexpr uint16_t kGoodQuality = 0xC0;
constexpr uint32_t R = 4;

struct TypeZeroCase {
  const char* name;
  BlockSpec block;
  std::vector<uint8_t> bytes;
  // Expected.
  float value;
  uint16_t quality;
  uint32_t calls;
};

class SubstituteSigCondTest : public NioTest {
 protected:
  void SetUp() override {
    NioTest::SetUp();
    CRegistry driver;
    ASSERT_EQ(driver.OpenKey(kDriverRegistryKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(driver.WriteValue("SignalDll", kStandInSetting), ERROR_SUCCESS);
  }
};

TEST_F(SubstituteSigCondTest, SixteenBitTypeZeroPassesTheSitesLibrary) {
  // The same file as the one the read binds, so the same count.
  std::string error;
  const std::unique_ptr<qlx::os::Library> stand_in =
      qlx::os::Library::open(kStandInSetting, &error);
  ASSERT_NE(stand_in, nullptr) << error;
  const auto calls =
      reinterpret_cast<uint32_t (*)()>(stand_in->symbol("StandInInputSigCond32Calls"));
  ASSERT_NE(calls, nullptr);

  const std::vector<TypeZeroCase> cases = {
      {"UInt",
       {0x100, R, 0, 4, BlockTypeCode::UInt},
       {0, 0, 0x01, 0x2C},
       kMarkerValue,
       kMarkerQuality,
       1},
      {"SLong",
       {0x101, R, 0, 4, BlockTypeCode::SLong},
       {0x00, 0x01, 0xE2, 0x40},
       123456.0f,
       kGoodQuality,
       0},
  };
  for (const TypeZeroCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t number = add_block(c.block, c.bytes);
    resolve_to(c.name, c.block, number, 0);
    HostPoint point;
    NioModeRecord mode = Mode(1);
    ASSERT_EQ(parse(point, c.name, mode), 0);
    ASSERT_EQ(point.driver.sigCondType, 0);

    const uint32_t before = calls();
    NioStatusRecord status{0xFFFF, 0xFFFF};
    uint16_t quality = 0;
    qlx::com::Variant value;
    nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(calls() - before, c.calls);
    EXPECT_EQ(quality, c.quality);
    ASSERT_EQ(value.vt(), VT_R4);
    EXPECT_EQ(value.ref().fltVal, c.value);
  }
}

}  // namespace
}  // namespace qlx::nio::testing
