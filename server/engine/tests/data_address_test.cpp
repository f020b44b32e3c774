// Address texts resolved against a configuration tree: data points to their device, block and
// packed address, control addresses to the object they name, blocks grown or made on demand,
// refusals that change nothing, and the canonical texts back.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "server/engine/data_address_resolver.h"
#include "server/engine/data_address_text.h"
#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

// Type codes for the letters I, R, P and K of an address text. In a packed address the code starts
// at bit 21, the bit number at bit 16, and the element fills the low 16 bits: R, element 100, bit
// 5 is (4 << 21) | (5 << 16) | 100 = 0x00850064.
constexpr int16_t kI = 0, kR = 4, kP = 6, kK = 7;
// Access modes. The mode decides which types are accepted and whether a bit number is read.
constexpr int16_t kAnalog = 1, kDigital = 2, kText = 3;

class DataAddressTest : public ConfigTreeTest {
 protected:
  // The base SetUp must come first because it makes the driver that the tree is added to.
  void SetUp() override {
    ConfigTreeTest::SetUp();
    build_tree();
  }

  // Line1 with Pump1 (an "R" block 90-110, an "I" block 0-15, a "K" and a "P" block) and Pump2
  // (an "R" block of element 100).
  void build_tree() {
    line_ = add_channel("Line1");
    pump1_ = add_device(*line_, "Pump1");
    pump2_ = add_device(*line_, "Pump2");
    regs_ = add_block(*pump1_, kR, 90, 21, "Regs");
    inputs_ = add_block(*pump1_, kI, 0, 16, "Inputs");
    clock_block_ = add_block(*pump1_, kK, 0, 1, "Clock");
    pointer_ = add_block(*pump1_, kP, 7, 1, "Pointer");
    regs2_ = add_block(*pump2_, kR, 100, 1, "Regs2");
  }

  std::optional<ResolvedAddress> resolve(std::string_view text, int16_t mode,
                                         uint32_t device_id = 0) {
    // The callback counts the resolver's reports of a changed tree, which tells a plain lookup
    // from one that grew or made a block.
    return ResolveDataAddress(driver_.get(), text, mode, device_id, [this] { ++modified_; });
  }

  // The blocks of a device in list order.
  static std::vector<CDataBlock*> blocks(const CDevice& device) {
    std::vector<CDataBlock*> list;
    device.ForEachDataBlock([&](CDataBlock& block) { list.push_back(&block); });
    return list;
  }

  CChannel* line_ = nullptr;
  CDevice* pump1_ = nullptr;
  CDevice* pump2_ = nullptr;
  CDataBlock* regs_ = nullptr;
  CDataBlock* inputs_ = nullptr;
  CDataBlock* clock_block_ = nullptr;
  CDataBlock* pointer_ = nullptr;
  CDataBlock* regs2_ = nullptr;
  // Runs on across calls without a reset, so expected values are totals.
  int modified_ = 0;
};

struct PointCase {
  const char* text;
  int16_t mode;
  std::optional<uint32_t> packed;  // nothing: refused
  const char* block = "";
};

TEST_F(DataAddressTest, PointsResolveToTheirBlockAndPackedAddressAndBackToTheirText) {
  const PointCase cases[] = {
      {"Pump1:R:100:5", kDigital, 0x00850064, "Regs"},
      {"pump1;r;100", kAnalog, 0x00800064, "Regs"},
      {"Pump1:R:100:5", kAnalog, 0x00800064, "Regs"},
      {"Pump1:R:100:5", 0x0102, 0x00850064, "Regs"},  // the mode word's low byte counts
      {" \tPump1 R/100.5", kDigital, 0x00850064, "Regs"},
      {"Pump1,R\\100:31", kDigital, 0x009F0064, "Regs"},
      {"Pump1:R:100abc:5xyz", kDigital, 0x00850064, "Regs"},
      {"Pump1:R:100", kDigital, 0x00800064, "Regs"},
      {"Pump1:R:100:x", kAnalog, 0x00800064, "Regs"},  // no bit taken, none read
      {"Pump1:R:100:x", kText, 0x00800064, "Regs"},
      {"Pump1:I:12", kDigital, 0x0000000C, "Inputs"},
      {"Pump1:I:12:3", kDigital, 0x0000000C, "Inputs"},
      {"Pump1:K:0:3", kText, 0x00E30000, "Clock"},
      {"Pump1:K:0:7", kText, 0x00E00000, "Clock"},
      {"Pump1:K:0:99999999999999999999", kText, 0x00E00000, "Clock"},
      {"Pump1:K:0", kText, 0x00E00000, "Clock"},
      {"Pump1:P:7:2", kDigital, 0x00C20007, "Pointer"},
      {"Pump1:P:7", kAnalog, 0x00C00007, "Pointer"},
      {"Pump1:I:12", kAnalog, std::nullopt},
      {"Pump1:K:0:3", kAnalog, std::nullopt},
      {"Pump1:P:7", kText, std::nullopt},
      {"Pump1:R:100", 0, std::nullopt},
      {"Pump1:R:100", 4, std::nullopt},
      {"Pump1:X:5", kDigital, std::nullopt},
      {"Pump1:RR:5", kDigital, std::nullopt},
      {"Pump1:R:x100", kDigital, std::nullopt},
      {"Pump1:R:100:x", kDigital, std::nullopt},
      {"Pump1:R:100:", kDigital, std::nullopt},
      {"Pump1:R:100:-1", kDigital, std::nullopt},
      {"Pump1:R:100:32", kDigital, std::nullopt},
      {"Pump1:P:7:32", kDigital, std::nullopt},
      {"Pump1:K:0:-1", kText, std::nullopt},
      {"Pump1:R:65536", kDigital, std::nullopt},
      {"Pump1:R:99999999999999999999", kDigital, std::nullopt},
      {"Pump1", kDigital, std::nullopt},
      {"Pump1:", kDigital, std::nullopt},
      {"Pump1:R", kDigital, std::nullopt},
      {"Pump1:R:", kDigital, std::nullopt},
      {"Nobody:R:100", kDigital, std::nullopt},
      {":R:100", kDigital, std::nullopt},
  };
  // Taken before the loop to show that refused texts neither leave a block behind nor use up a
  // generated name.
  const std::size_t block_count = pump1_->DataBlockCount();
  const int32_t name_counter = driver_->DataBlockNameCounter();
  for (const PointCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
    const auto resolved = resolve(c.text, c.mode);
    ASSERT_EQ(resolved.has_value(), c.packed.has_value());
    if (!resolved) continue;
    CDataBlock* block = driver_->Handles().FindDataBlock(resolved->handle);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Name(), c.block);
    EXPECT_EQ(resolved->packed, *c.packed);
    EXPECT_EQ(resolved->control, 0);
    EXPECT_EQ(resolved->device_id, pump1_->DeviceId());
    EXPECT_EQ(resolved->block_number, block->BlockNumber());
    // The canonical text resolves to the same answer.
    const auto text = DataAddressText(driver_.get(), resolved->packed, 0, resolved->handle, c.mode);
    ASSERT_TRUE(text);
    // The round trip must use the same mode, since the mode decides if the text carries the bit.
    const auto again = resolve(*text, c.mode);
    ASSERT_TRUE(again) << *text;
    EXPECT_EQ(again->packed, resolved->packed) << *text;
    EXPECT_EQ(again->handle, resolved->handle) << *text;
  }
  // Nothing was grown or made, refusals included.
  EXPECT_EQ(pump1_->DataBlockCount(), block_count);
  EXPECT_EQ(driver_->DataBlockNameCounter(), name_counter);
  EXPECT_EQ(regs_->Range(), (BlockRange{90, 110, 21}));
  EXPECT_EQ(modified_, 0);
}

TEST_F(DataAddressTest, TheEmptyAndTheTemplateTextNameNothing) {
  // Both texts succeed with an all-zero answer, and even the caller's device id 1234 is not passed
  // on. Blanks alone do not count as empty and are refused.
  for (const char* text : {"", "Device:Type:Address[:Bit]"}) {
    const auto resolved = resolve(text, kDigital, 1234);
    ASSERT_TRUE(resolved) << text;
    EXPECT_EQ(resolved->device_id, 0u);
    EXPECT_EQ(resolved->packed, 0u);
    EXPECT_EQ(resolved->control, 0);
    EXPECT_EQ(resolved->handle, 0u);
    EXPECT_EQ(resolved->block_number, 0u);
  }
  EXPECT_FALSE(resolve("  ", kDigital));
}

TEST_F(DataAddressTest, TheCallersDeviceIdIsTakenBeforeTheName) {
  // Both pumps have element 100, so the handle shows which device was used: Pump2's id wins over
  // the name Pump1.
  auto resolved = resolve("Pump1:R:100", kAnalog, pump2_->DeviceId());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->device_id, pump2_->DeviceId());
  EXPECT_EQ(resolved->handle, regs2_->Handle());
  // An id that no device has leaves the name.
  resolved = resolve("Pump1:R:100", kAnalog, pump1_->DeviceId() + pump2_->DeviceId() + 1u);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->device_id, pump1_->DeviceId());
  EXPECT_EQ(resolved->handle, regs_->Handle());
}

TEST_F(DataAddressTest, ControlAddressesNameAnObjectAndKeepTheDeviceId) {
  struct Case {
    const char* text;
    int32_t control;  // 0: refused
    const void* object;
  };
  // A control word may be shortened to two characters, so "!P" works and a bare "!" does not; "!S"
  // fits Switch and Send and takes the earlier, Switch. The name may be that of a channel, a
  // device or a block; an unknown or empty one is refused.
  const Case cases[] = {
      {"!po:Pump1", 2, pump1_},    {"!S:Line1", 1, line_},       {"!se;regs", 4, regs_},
      {" !MODE pump2", 3, pump2_}, {"!Switch:Regs2", 1, regs2_}, {"!:Pump1", 0, nullptr},
      {"!P:Pump1", 2, pump1_},     {"!Poll:Nobody", 0, nullptr}, {"!Poll", 0, nullptr},
      {"!Poll:", 0, nullptr},      {"!Polls:Pump1", 0, nullptr}, {"!x:Pump1", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto resolved = resolve(c.text, kDigital, 77);
    ASSERT_EQ(resolved.has_value(), c.control != 0);
    if (!resolved) continue;
    EXPECT_EQ(resolved->control, c.control);
    EXPECT_EQ(resolved->device_id, 77u);
    EXPECT_EQ(resolved->packed, 0u);
    EXPECT_EQ(resolved->block_number, 0u);
    // Refused rows were skipped above, so the last branch can only mean regs2_.
    const uint32_t handle = c.object == line_    ? line_->Handle()
                            : c.object == pump1_ ? pump1_->Handle()
                            : c.object == pump2_ ? pump2_->Handle()
                            : c.object == regs_  ? regs_->Handle()
                                                 : regs2_->Handle();
    EXPECT_EQ(resolved->handle, handle);
  }
}

TEST_F(DataAddressTest, CanonicalTexts) {
  struct Case {
    uint32_t packed;
    int32_t control;
    uint32_t handle;
    int16_t mode;
    std::optional<std::string> text;  // nothing: refused
  };
  const std::string none = "Device:Type:Address[:Bit]";
  const Case cases[] = {
      {0x00850064, 0, regs_->Handle(), kDigital, "Pump1:R:100:5"},
      {0x00850064, 0, regs_->Handle(), kAnalog, "Pump1:R:100"},
      {0x00850064, 0, regs_->Handle(), kText, "Pump1:R:100"},
      {0x00E30000, 0, clock_block_->Handle(), kText, "Pump1:K:0:3"},
      {0x00E30000, 0, clock_block_->Handle(), kDigital, "Pump1:K:0"},
      {0x0000000C, 0, inputs_->Handle(), kDigital, "Pump1:I:12"},
      {0x00C20007, 0, pointer_->Handle(), kDigital, "Pump1:P:7:2"},
      {0x00850064, 0, 0, kDigital, none},
      {0x00850064, 2, 0, kDigital, none},
      {0x00850064, 0, pump1_->Handle(), kDigital, none},
      {0, 2, pump1_->Handle(), kDigital, "!Poll:Pump1"},
      {0, 1, line_->Handle(), kDigital, "!Switch:Line1"},
      {0, 3, regs_->Handle(), kDigital, "!Mode:Regs"},
      {0, 4, regs_->Handle(), kDigital, "!Send:Regs"},
      {0, 5, pump1_->Handle(), kDigital, std::nullopt},
      {0, -1, pump1_->Handle(), kDigital, std::nullopt},
      {0, 2, NewObjectHandle(), kDigital, std::nullopt},  // no object has it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataAddressText(driver_.get(), c.packed, c.control, c.handle, c.mode), c.text)
        << std::hex << c.packed << " " << c.control << " " << c.mode;
  }
}

TEST_F(DataAddressTest, BlocksGrowAndNewOnesAreMadeInSequence) {
  CDevice* pump3 = add_device(*line_, "Pump3");
  // A block without range is passed over.
  auto rangeless = std::make_unique<CDataBlock>(*driver_);
  // This block has the wanted type but no range. It comes first in the list, so the answers below
  // start at position 1.
  EXPECT_EQ(set(*rangeless, "IOType", Variant(kR)), QLX_S_ITEM_OK);
  ASSERT_EQ(pump3->AddDataBlock(std::move(rangeless), false), S_OK);
  CDataBlock* grown = add_block(*pump3, kR, 0, 10);

  struct Step {
    const char* text;
    int16_t mode;
    std::size_t block_count;
    std::size_t answer;  // position of the answering block
    BlockRange range;    // its range afterwards
    int modified;
  };
  // An R block holds at most 32 elements. The block 0 to 9 grows to 0 to 10, then to 0 to 31;
  // element 32 would make 33, so a block with that one element is made, and element 33 grows the
  // new block to 32 to 33. The steps build on one another, and the modified total rises by one
  // with each change, staying at 3 for the repeated lookup.
  const Step steps[] = {
      {"Pump3:R:10", kAnalog, 2, 1, {0, 10, 11}, 1},
      {"Pump3:R:31", kAnalog, 2, 1, {0, 31, 32}, 2},
      {"Pump3:R:32", kAnalog, 3, 2, {32, 32, 1}, 3},
      {"Pump3:R:32", kAnalog, 3, 2, {32, 32, 1}, 3},  // found, nothing changes
      {"Pump3:R:33", kAnalog, 3, 2, {32, 33, 2}, 4},
      {"Pump3:P:0", kAnalog, 4, 3, {0, 0, 1}, 5},
      {"Pump3:P:1", kAnalog, 5, 4, {1, 1, 1}, 6},  // "P" blocks never grow
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    const auto resolved = resolve(step.text, step.mode);
    ASSERT_TRUE(resolved);
    const auto list = blocks(*pump3);
    ASSERT_EQ(list.size(), step.block_count);
    CDataBlock* answer = list[step.answer];
    EXPECT_EQ(resolved->handle, answer->Handle());
    EXPECT_EQ(resolved->block_number, answer->BlockNumber());
    EXPECT_EQ(resolved->device_id, pump3->DeviceId());
    EXPECT_EQ(answer->Range(), step.range);
    EXPECT_EQ(modified_, step.modified);
  }
  EXPECT_EQ(blocks(*pump3)[1], grown);
  // A made block is enabled, in the common memory, with its start as decimal text.
  CDataBlock* made = blocks(*pump3)[2];
  EXPECT_TRUE(made->Enabled());
  EXPECT_TRUE(made->Created());
  EXPECT_EQ(made->IOType(), kR);
  EXPECT_EQ(get_text(*made, "StartAddress"), "32");
}

TEST_F(DataAddressTest, WithoutAutoCreateNothingGrowsAndARefusalLeavesNoTrace) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(registry.WriteValue("DriverAutoCreate", uint32_t{0}), ERROR_SUCCESS);
  // The setting must be in the registry before the driver is made, so the driver from SetUp is
  // replaced. Its tree goes with it, and line_, pump1_ and the other pointers must not be used
  // below.
  make_driver();
  ASSERT_EQ(driver_->DriverAutoCreate(), 0u);
  CDevice* pump = add_device(*add_channel(), "Pump1");
  CDataBlock* block = add_block(*pump, kR, 0, 10);
  const int32_t name_counter = driver_->DataBlockNameCounter();
  // Element 10 would need the block to grow, and element 32 a new block, as 0 to 32 passes the
  // limit of 32 elements.
  for (const char* text : {"Pump1:R:10", "Pump1:R:32"}) {
    EXPECT_FALSE(resolve(text, kAnalog)) << text;
  }
  EXPECT_EQ(pump->DataBlockCount(), 1u);
  EXPECT_EQ(block->Range(), (BlockRange{0, 9, 10}));
  EXPECT_EQ(driver_->DataBlockNameCounter(), name_counter);
  EXPECT_EQ(modified_, 0);
  // An element already in range still resolves, since nothing has to change for it.
  const auto found = resolve("Pump1:R:9", kAnalog);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->handle, block->Handle());
}

TEST_F(DataAddressTest, ABlockHoldsThePointsOfItsAreaAndRange) {
  struct Case {
    uint32_t packed;
    bool held;
  };
  // The block holds R elements 90 to 110 (0x5A to 0x6E), so 89 and 111 are outside. The bit number
  // does not count: 0x009F0064 is element 100, bit 31. The last three rows have element 100 but
  // the type codes 0, 5 and 12; 12 shares its low three bits with 4, so comparing three bits would
  // not be enough.
  const Case cases[] = {
      {0x0080005A, true},  {0x0080006E, true},  {0x009F0064, true},  {0x00800059, false},
      {0x0080006F, false}, {0x00000064, false}, {0x00A00064, false}, {0x01800064, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockHoldsPoint(*regs_, c.packed), c.held) << std::hex << c.packed;
  }
}

}  // namespace
}  // namespace qlx::server::testing
