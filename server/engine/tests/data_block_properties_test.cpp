/*
 * Checks a data block through its named properties and also through the common memory that holds
 * its data. SetUp links one channel and one device; a test then makes blocks, writes properties
 * with set, and compares the item code, the range and what the store helpers read back. The device
 * owns a block once it is added, so tests keep plain pointers. Order matters where table rows
 * share one block: a type write clears the range, and a range write starts from what earlier ones
 * left.
 */
#include <gtest/gtest.h>

#include "platform/memory30/common_memory.h"
#include "platform/os/time_convert.h"
#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

// Values of the IOType property. In a block's internal address they start at bit 21.
constexpr int16_t kI = 0;
constexpr int16_t kC = 3;
constexpr int16_t kR = 4;
constexpr int16_t kP = 6;
constexpr int16_t kK = 7;

class DataBlockTest : public ConfigTreeTest {
 protected:
  void SetUp() override {
    ConfigTreeTest::SetUp();
    channel_ = add_channel("Line1");
    device_ = add_device(*channel_, "Pump1");
  }
  int32_t set_text(CDataBlock& block, const char* name, const char* text) {
    return set(block, name, Variant(text));
  }
  // A linked block without range.
  CDataBlock* new_block(std::string_view name = {}) {
    // Unlike add_block, this writes no type or range, so the block shows what its construction
    // gave it.
    auto block = std::make_unique<CDataBlock>(*driver_);
    CDataBlock* raw = block.get();
    if (!name.empty()) {
      EXPECT_EQ(set(*raw, "Name", Variant(name)), QLX_S_ITEM_OK);
    }
    EXPECT_EQ(device_->AddDataBlock(std::move(block), false), S_OK);
    return raw;
  }

  BlockStatusWord store_status(const CDataBlock& block, uint32_t* owner = nullptr) {
    // Starts at 0xFFFF so that a read that leaves the variable alone does not pass for a status of
    // 0.
    BlockStatusWord status = 0xFFFF;
    EXPECT_EQ(client_.GetDataBlockStatus(block.BlockNumber(), &status, owner), ERROR_SUCCESS);
    return status;
  }
  uint32_t store_address(const CDataBlock& block) {
    uint32_t address = 0xFFFFFFFF;
    EXPECT_EQ(client_.GetInternalAddress(block.BlockNumber(), &address, nullptr), ERROR_SUCCESS);
    return address;
  }
  uint16_t store_type_word(const CDataBlock& block) {
    uint16_t word = 0xFFFF;
    // Reads one 2-byte element at offset 258, past the data. The last argument is 1 here and 0 in
    // store_bytes_in_use; this way the word can be read even while no bytes are in use.
    EXPECT_EQ(client_.GetDataBlock(block.BlockNumber(), 2, &word, 258, 1), ERROR_SUCCESS);
    return word;
  }
  // The bytes in use, found by checked reads.
  uint32_t store_bytes_in_use(const CDataBlock& block) {
    uint8_t byte = 0;
    uint32_t bytes = 0;
    // Reads single bytes from offset 0 until one is refused; the first refused offset is the
    // count. For 32 R elements offsets 0 to 127 succeed and 128 fails, giving 128. The cap of 260
    // ends the loop if nothing is refused.
    while (bytes < 260 && client_.GetDataBlock(block.BlockNumber(), 1, &byte, bytes, 0) == 0) {
      ++bytes;
    }
    return bytes;
  }

  // The test's own access to the common memory. It is built after the base's names_ and before
  // SetUp makes the driver, and it outlives the driver because TearDown destroys that first.
  CCommonMemory client_{15, "QLX"};
  CChannel* channel_ = nullptr;
  CDevice* device_ = nullptr;
};

TEST_F(DataBlockTest, PropertyWritesAnswerTheirItemCodes) {
  CDataBlock* block = add_block(*device_, kR, 0, 10, "Block1");
  add_block(*device_, kR, 20, 10, "Block2");
  struct Row {
    const char* name;
    Variant value;
    int32_t code;
  };
  // The rows run in order on Block1. Names are compared without case and across kinds of object:
  // "block2" clashes with a sibling, "pump1" with the device. End address 25 would stretch 0 to 9
  // over Block2's 20 to 29. Time limits differ by property: AccessTime refuses "6:23:59:59.1",
  // while SecondaryPollTime accepts "6:23:59:59.9".
  const Row rows[] = {
      {"Size", Variant(int16_t{1}), QLX_E_UNKNOWN_PROPERTY},
      {"ReadTime", Variant(1.0), QLX_E_READ_ONLY},
      {"WriteTime", Variant(1.0), QLX_E_READ_ONLY},
      {"ErrorTime", Variant(1.0), QLX_E_READ_ONLY},
      {"Quality", Variant(int16_t{0xC0}), QLX_E_READ_ONLY},
      {"QualityString", Variant("Good"), QLX_E_READ_ONLY},
      {"AccessRights", Variant(int32_t{3}), E_FAIL},
      {"Name", Variant(int32_t{1}), QLX_E_WRONG_TYPE},
      {"Description", Variant(int32_t{1}), QLX_E_WRONG_TYPE},
      {"StartAddress", Variant(int32_t{5}), QLX_E_WRONG_TYPE},
      {"PrimaryPollTime", Variant(int32_t{5}), QLX_E_WRONG_TYPE},
      {"Phase", Variant(int32_t{5}), QLX_E_WRONG_TYPE},
      {"IOType", Variant("R"), QLX_E_WRONG_TYPE},
      {"DeadBand", Variant("lots"), QLX_E_WRONG_TYPE},
      {"IOType", Variant(int16_t{8}), QLX_E_BAD_VALUE},
      {"IOType", Variant(int16_t{-1}), QLX_E_BAD_VALUE},
      {"DataType", Variant(int16_t{9}), QLX_E_BAD_VALUE},
      {"DeadBand", Variant(-0.5f), QLX_E_BAD_VALUE},
      {"Name", Variant("Block 1"), QLX_E_BAD_VALUE},
      {"Name", Variant("block2"), QLX_E_NAME_IN_USE},
      {"Name", Variant("pump1"), QLX_E_NAME_IN_USE},
      {"Phase", Variant("x"), QLX_E_BAD_VALUE},
      {"AccessTime", Variant("0.5"), QLX_E_BAD_VALUE},
      {"AccessTime", Variant("6:23:59:59.1"), QLX_E_BAD_VALUE},
      {"AccessTime", Variant("6:23:59:59"), QLX_S_ITEM_OK},
      {"PrimaryPollTime", Variant("0.05"), QLX_E_BAD_VALUE},
      {"PrimaryPollTime", Variant("0"), QLX_S_ITEM_OK},
      {"PrimaryPollTime", Variant("0.1"), QLX_S_ITEM_OK},
      {"SecondaryPollTime", Variant("6:23:59:59.9"), QLX_S_ITEM_OK},
      {"EndAddress", Variant("25"), QLX_E_BLOCK_OVERLAP},
      {"DeadBand", Variant("2.5"), QLX_S_ITEM_OK},
      {"LastError", Variant(int32_t{7}), QLX_S_ITEM_OK},
      {"", Variant(int16_t{1}), QLX_S_ITEM_OK},
  };
  for (const Row& row : rows) EXPECT_EQ(set(*block, row.name, row.value), row.code) << row.name;
  // Refused names left the old one in place, and the primary poll time is the last one accepted,
  // 0.1.
  EXPECT_EQ(get_text(*block, "Name"), "Block1");
  EXPECT_EQ(get(*block, "DeadBand").ref().fltVal, 2.5f);
  EXPECT_EQ(get_text(*block, "PrimaryPollTime"), "0.1");
  EXPECT_EQ(get_text(*block, "SecondaryPollTime"), "6:23:59:59.9");
  EXPECT_EQ(get_code(*block, "Size"), QLX_E_UNKNOWN_PROPERTY);
}

TEST_F(DataBlockTest, FreshBlockReadsItsDefaults) {
  CDataBlock* block = new_block();
  EXPECT_EQ(get_i2(*block, "IOType"), kR);
  EXPECT_EQ(get_i2(*block, "DataType"), 2);
  EXPECT_EQ(get_text(*block, "StartAddress"), "0");
  // A block without range reads start 0 just like one that begins at element 0; the length of 0
  // tells them apart.
  EXPECT_EQ(get_i4(*block, "Length"), 0);
  EXPECT_EQ(get_text(*block, "PrimaryPollTime"), "01");
  EXPECT_EQ(get_text(*block, "SecondaryPollTime"), "");
  EXPECT_EQ(get_text(*block, "AccessTime"), "05:00");
  EXPECT_EQ(get_text(*block, "Phase"), "00");
  EXPECT_EQ(get(*block, "DeadBand").ref().fltVal, 1.0f);
  EXPECT_EQ(get_i4(*block, "AccessRights"), 3);
  EXPECT_EQ(get_i2(*block, "Quality"), 0);
  EXPECT_EQ(get_text(*block, "QualityString"), "Bad");
  EXPECT_EQ(get_i2(*block, "Enabled"), 0);
  EXPECT_EQ(get_i4(*block, "SendBlockWrites"), 0);
  EXPECT_EQ(get_i2(*block, "SyncIORead"), 0);
  EXPECT_EQ(get_i2(*block, "SyncIOWrite"), 0);
  EXPECT_EQ(block->SyncWriteAddress(), 0xFFFFFFFFu);
}

TEST_F(DataBlockTest, RangeTable) {
  struct Row {
    int16_t io_type;
    const char* property;
    Variant value;
    int32_t code;
    uint32_t start, end, length;  // range afterwards
  };
  // Rows of one type build on each other. On a block without range, a start or end address makes a
  // range of that one element, and a length starts at 0. After that, a length or end write keeps
  // the start and a start write keeps the end: 110 on 100 to 120 leaves 110 to 120, 11 elements. A
  // refused row repeats the former range. R allows 32 elements, I 128 and P 1; C fails at length 7
  // because 65530 + 7 - 1 = 65536 passes the last element.
  const Row rows[] = {
      {kR, "StartAddress", Variant("100"), QLX_S_ITEM_OK, 100, 100, 1},
      {kR, "Length", Variant(int32_t{32}), QLX_S_ITEM_OK, 100, 131, 32},
      {kR, "Length", Variant(int32_t{33}), QLX_E_BAD_VALUE, 100, 131, 32},
      {kR, "Length", Variant("10"), QLX_S_ITEM_OK, 100, 109, 10},
      {kR, "Length", Variant(int32_t{0}), QLX_E_BAD_VALUE, 100, 109, 10},
      {kR, "EndAddress", Variant("99"), QLX_E_BAD_VALUE, 100, 109, 10},
      {kR, "EndAddress", Variant("120"), QLX_S_ITEM_OK, 100, 120, 21},
      {kR, "StartAddress", Variant("110"), QLX_S_ITEM_OK, 110, 120, 11},
      {kR, "StartAddress", Variant("121"), QLX_E_BAD_VALUE, 110, 120, 11},
      {kR, "StartAddress", Variant("12abc"), QLX_E_BAD_VALUE, 110, 120, 11},
      {kR, "StartAddress", Variant("-1"), QLX_E_BAD_VALUE, 110, 120, 11},
      {kR, "StartAddress", Variant(""), QLX_E_BAD_VALUE, 110, 120, 11},
      {kR, "EndAddress", Variant("65536"), QLX_E_BAD_VALUE, 110, 120, 11},
      {kI, "Length", Variant(int32_t{128}), QLX_S_ITEM_OK, 0, 127, 128},
      {kI, "Length", Variant(int32_t{129}), QLX_E_BAD_VALUE, 0, 127, 128},
      {kP, "StartAddress", Variant("7"), QLX_S_ITEM_OK, 7, 7, 1},
      {kP, "Length", Variant(int32_t{1}), QLX_S_ITEM_OK, 7, 7, 1},
      {kP, "Length", Variant(int32_t{2}), QLX_E_BAD_VALUE, 7, 7, 1},
      {kK, "EndAddress", Variant("3"), QLX_S_ITEM_OK, 3, 3, 1},
      {kC, "StartAddress", Variant("65530"), QLX_S_ITEM_OK, 65530, 65530, 1},
      {kC, "Length", Variant(int32_t{6}), QLX_S_ITEM_OK, 65530, 65535, 6},
      {kC, "Length", Variant(int32_t{7}), QLX_E_BAD_VALUE, 65530, 65535, 6},
  };
  CDataBlock* block = new_block();
  int16_t io_type = -1;
  for (const Row& row : rows) {
    // Written just when the type changes, since an IOType write clears the range that the next row
    // builds on.
    if (row.io_type != io_type) {
      ASSERT_EQ(set(*block, "IOType", Variant(row.io_type)), QLX_S_ITEM_OK);
      io_type = row.io_type;
    }
    EXPECT_EQ(set(*block, row.property, row.value), row.code) << row.property;
    EXPECT_EQ(block->Range(), (BlockRange{row.start, row.end, row.length})) << row.property;
    EXPECT_EQ(get_text(*block, "StartAddress"), std::to_string(row.start));
    EXPECT_EQ(get_text(*block, "EndAddress"), std::to_string(row.end));
    EXPECT_EQ(get_i4(*block, "Length"), static_cast<int32_t>(row.length));
  }
}

TEST_F(DataBlockTest, OverlapWithSiblingsIsRefused) {
  CDataBlock* first = add_block(*device_, kR, 0, 10, "First");
  CDataBlock* second = add_block(*device_, kR, 10, 6, "Second");
  // A block of another area may use the same elements.
  CDataBlock* counters = add_block(*device_, kC, 0, 10, "Counters");
  // A start of 9 would make 9 to 15 and hit First's last element; likewise a length of 11 would
  // make First 0 to 10 and hit Second's first.
  EXPECT_EQ(set_text(*second, "StartAddress", "9"), QLX_E_BLOCK_OVERLAP);
  EXPECT_EQ(second->Range(), (BlockRange{10, 15, 6}));
  EXPECT_EQ(set(*first, "Length", Variant(int32_t{11})), QLX_E_BLOCK_OVERLAP);
  EXPECT_EQ(set_text(*counters, "EndAddress", "15"), QLX_S_ITEM_OK);

  // Adding a block whose range overlaps a sibling of the same area is refused.
  auto overlapping = std::make_unique<CDataBlock>(*driver_);
  // The block is not linked yet, so it has no siblings to clash with and the write succeeds; the
  // overlap is found when it is added. Its type is the default, R.
  ASSERT_EQ(set_text(*overlapping, "StartAddress", "15"), QLX_S_ITEM_OK);
  EXPECT_EQ(device_->AddDataBlock(std::move(overlapping), false), QLX_E_BLOCK_OVERLAP);
  auto apart = std::make_unique<CDataBlock>(*driver_);
  ASSERT_EQ(set_text(*apart, "StartAddress", "16"), QLX_S_ITEM_OK);
  EXPECT_EQ(device_->AddDataBlock(std::move(apart), false), S_OK);
  EXPECT_EQ(device_->DataBlockCount(), 4u);

  // A block does not count as overlapping itself, and Counters shares elements with First but lies
  // in another area.
  EXPECT_TRUE(first->Overlaps(*first) == false);
  EXPECT_FALSE(first->Overlaps(*second));
  EXPECT_FALSE(first->Overlaps(*counters));
}

TEST_F(DataBlockTest, GrowthOnDemand) {
  CDataBlock* block = add_block(*device_, kR, 10, 21, "Grow");
  add_block(*device_, kR, 50, 5, "Neighbour");
  // The block covers 10 to 30. Reaching 40 makes 31 elements, while 45 would make 36 and pass the
  // limit of 32.
  EXPECT_TRUE(block->CanExtendTo(kR, 20));
  EXPECT_TRUE(block->CanExtendTo(kR, 40));
  EXPECT_FALSE(block->CanExtendTo(kR, 45));
  EXPECT_FALSE(block->CanExtendTo(kC, 20));
  block->ExtendTo(kR, 40);
  EXPECT_EQ(block->Range(), (BlockRange{10, 40, 31}));
  // Growing down moves the start and the internal address.
  block->ExtendTo(kR, 9);
  EXPECT_EQ(block->Range(), (BlockRange{9, 40, 32}));
  EXPECT_EQ(store_address(*block), (4u << 21) | 9u);
  EXPECT_EQ(store_bytes_in_use(*block), 128u);

  // Growth that would overlap a sibling is refused.
  CDataBlock* low = add_block(*device_, kR, 45, 2, "Low");
  // Element 50 belongs to Neighbour and 40 to Grow, which now covers 9 to 40.
  EXPECT_FALSE(low->CanExtendTo(kR, 50));
  EXPECT_TRUE(low->CanExtendTo(kR, 49));
  EXPECT_FALSE(low->CanExtendTo(kR, 40));

  // A "P" block never grows; a block without range neither.
  CDataBlock* pulse = add_block(*device_, kP, 5, 1, "Pulse");
  EXPECT_TRUE(pulse->CanExtendTo(kP, 5));
  EXPECT_FALSE(pulse->CanExtendTo(kP, 6));
  EXPECT_FALSE(new_block()->CanExtendTo(kR, 0));

  // The request may be given as a temporary block holding the one element.
  CDataBlock request(*driver_, true, false);
  for (const auto& [element, can_extend] : {std::pair{"41", false}, {"8", false}, {"20", true}}) {
    // This clears the range left by the pass before. Without it, a start of 8 after 41 would keep
    // the end at 41, and 8 to 41 is 34 elements, over the limit.
    ASSERT_EQ(set(request, "IOType", Variant(kR)), QLX_S_ITEM_OK);
    ASSERT_EQ(set_text(request, "StartAddress", element), QLX_S_ITEM_OK);
    EXPECT_EQ(block->CanExtendTo(request), can_extend) << element;
  }
}

TEST_F(DataBlockTest, GrowthKeepsAnEnabledBlockEnabledAndLatches) {
  CDataBlock* block = add_block(*device_, kR, 10, 2, "Grow");
  ASSERT_EQ(set(*block, "LatchData", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  block->ExtendTo(kR, 12);
  EXPECT_TRUE(block->Enabled());
  EXPECT_EQ(store_status(*block), kBlockStatusLastKnown);
  // A range write disables without the latch option.
  ASSERT_EQ(set(*block, "Length", Variant(int32_t{5})), QLX_S_ITEM_OK);
  // LatchData is still on here: the Length write keeps the block enabled but drops its status to
  // bad, where growth left it at last known.
  EXPECT_TRUE(block->Enabled());
  EXPECT_EQ(store_status(*block), kBlockStatusBad);
}

TEST_F(DataBlockTest, DataTypeRulesPerArea) {
  struct Row {
    int16_t io_type;
    int16_t written;
    int16_t result;
  };
  // A write is accepted even if the area does not allow the type, and a fitting one is stored
  // instead: R turns 0, 4 and 5 into 6, K turns 6 into 5, and areas 0 and 2 give 4. The type word
  // in the store must follow.
  const Row rows[] = {{kR, 0, 6}, {kR, 4, 6}, {kR, 5, 6}, {kR, 8, 8}, {kR, 1, 1}, {kC, 3, 3},
                      {kP, 7, 7}, {kI, 8, 4}, {kI, 2, 4}, {kK, 6, 5}, {2, 0, 4}};
  CDataBlock* block = new_block();
  for (const Row& row : rows) {
    // The IOType write also resets DataType, so the result comes from this row and not from the
    // one before.
    ASSERT_EQ(set(*block, "IOType", Variant(row.io_type)), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*block, "DataType", Variant(row.written)), QLX_S_ITEM_OK);
    EXPECT_EQ(get_i2(*block, "DataType"), row.result) << row.io_type << " " << row.written;
    EXPECT_EQ(store_type_word(*block), row.result);
  }
}

TEST_F(DataBlockTest, StoreEffects) {
  CDataBlock* block = new_block();
  ASSERT_TRUE(block->Created());
  uint32_t owner = 0;
  // Creation: status 0x00, owner = handle, internal address 0, bytes in use 0, type word 2.
  EXPECT_EQ(store_status(*block, &owner), 0x00);
  EXPECT_EQ(owner, block->Handle());
  EXPECT_EQ(store_address(*block), 0u);
  EXPECT_EQ(store_bytes_in_use(*block), 0u);
  EXPECT_EQ(store_type_word(*block), 2);

  ASSERT_EQ(set_text(*block, "StartAddress", "100"), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*block, "Length", Variant(int32_t{32})), QLX_S_ITEM_OK);
  EXPECT_EQ(store_address(*block), (4u << 21) | 100u);
  EXPECT_EQ(store_bytes_in_use(*block), 128u);

  struct Row {
    int16_t io_type;
    int32_t length;
    uint32_t bytes;
    uint16_t type_word;
  };
  const Row rows[] = {
      {kI, 9, 2, 4}, {kI, 128, 16, 4}, {kC, 3, 12, 6}, {kP, 1, 4, 6}, {kK, 1, 8, 5}};
  for (const Row& row : rows) {
    // The second row writes the type the block already has, and the range is cleared all the same.
    ASSERT_EQ(set(*block, "IOType", Variant(row.io_type)), QLX_S_ITEM_OK);
    // IOType leaves no range: the internal address holds the area alone.
    EXPECT_EQ(store_address(*block), static_cast<uint32_t>(row.io_type) << 21);
    EXPECT_EQ(store_bytes_in_use(*block), 0u);
    EXPECT_EQ(store_type_word(*block), row.type_word);
    // The start goes first. In the first row a length of 9 would otherwise make 0 to 8, and a
    // start of 12 beyond that end would be refused.
    ASSERT_EQ(set_text(*block, "StartAddress", "12"), QLX_S_ITEM_OK);
    ASSERT_EQ(set(*block, "Length", Variant(row.length)), QLX_S_ITEM_OK);
    EXPECT_EQ(store_bytes_in_use(*block), row.bytes) << row.io_type;
    EXPECT_EQ(store_address(*block), (static_cast<uint32_t>(row.io_type) << 21) | 12u);
  }

  // Removing the block destroys its store block.
  const uint16_t number = block->BlockNumber();
  // The pointer must not be used after this call, which is why the block number was copied before
  // it.
  ASSERT_EQ(device_->RemoveDataBlock(block), S_OK);
  BlockStatusWord status = 0;
  EXPECT_NE(client_.GetDataBlockStatus(number, &status, &owner), ERROR_SUCCESS);
}

TEST_F(DataBlockTest, IOTypeWriteClearsTheRangeAndDisables) {
  CDataBlock* block = add_block(*device_, kR, 0, 8, "Regs");
  // Set so that the type write below has something to reset: block writes and Enabled go to 0, and
  // the data type goes from 8 to 6, the default for C.
  ASSERT_EQ(set(*block, "BlockWritesEnabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*block, "DataType", Variant(int16_t{8})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_TRUE(block->Enabled());

  ASSERT_EQ(set(*block, "IOType", Variant(int16_t{kC})), QLX_S_ITEM_OK);
  EXPECT_FALSE(block->Enabled());
  EXPECT_EQ(block->Range(), BlockRange{});
  EXPECT_EQ(get_i2(*block, "BlockWritesEnabled"), 0);
  EXPECT_EQ(get_i2(*block, "DataType"), 6);
  // Enabling is refused while the block has no range.
  EXPECT_EQ(set(*block, "Enabled", Variant(int16_t{1})), E_FAIL);
  EXPECT_FALSE(block->Enabled());
  ASSERT_EQ(set_text(*block, "StartAddress", "4"), QLX_S_ITEM_OK);
  // Giving the block a range again does not enable it; that takes a write of its own.
  EXPECT_FALSE(block->Enabled());
  EXPECT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  EXPECT_TRUE(block->Enabled());
  EXPECT_EQ(set(*block, "Enabled", Variant(int16_t{0})), QLX_S_ITEM_OK);
  EXPECT_FALSE(block->Enabled());
}

TEST_F(DataBlockTest, FlagsAndCommandProperties) {
  CDataBlock* bits = add_block(*device_, kI, 0, 8, "Bits");
  EXPECT_EQ(set(*bits, "BlockWritesEnabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i2(*bits, "BlockWritesEnabled"), 0);
  EXPECT_EQ(set(*bits, "OutputDisabled", Variant(int16_t{5})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i2(*bits, "OutputDisabled"), 1);
  EXPECT_EQ(get_i4(*bits, "AccessRights"), 1);
  EXPECT_EQ(set(*bits, "DataScopeOn", Variant(int16_t{-1})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i2(*bits, "DataScopeOn"), 1);

  EXPECT_FALSE(bits->TakeSendBlockWritesRequest());
  EXPECT_EQ(set(*bits, "SendBlockWrites", Variant(int32_t{9})), QLX_S_ITEM_OK);
  // Taking the request also clears it, so one write is seen once, whatever its value.
  EXPECT_TRUE(bits->TakeSendBlockWritesRequest());
  EXPECT_FALSE(bits->TakeSendBlockWritesRequest());

  // The sync-write address keeps all 32 bits of a VT_I4.
  EXPECT_EQ(set(*bits, "SyncIOWrite", Variant(int32_t{(4 << 21) | (5 << 16) | 100})),
            QLX_S_ITEM_OK);
  // The value is laid out like a packed address: type 4, bit 5, element 100. Cut to 16 bits it
  // would be just 100.
  EXPECT_EQ(bits->SyncWriteAddress(), (4u << 21) | (5u << 16) | 100u);
  EXPECT_EQ(set(*bits, "SyncIOWrite", Variant(int32_t{-1})), QLX_S_ITEM_OK);
  EXPECT_EQ(bits->SyncWriteAddress(), 0xFFFFFFFFu);
  EXPECT_EQ(set(*bits, "SyncIORead", Variant(int16_t{1})), QLX_S_ITEM_OK);
}

TEST_F(DataBlockTest, PrimaryPollTimeOfAStartedBlockPollsAtOnce) {
  CDataBlock* block = add_block(*device_, kR, 0, 1, "Timed");
  ASSERT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  // Not started yet: the timers stay as enabling left them.
  ASSERT_EQ(set_text(*block, "PrimaryPollTime", "2"), QLX_S_ITEM_OK);
  EXPECT_EQ(block->Timers().last, 0u);
  EXPECT_EQ(block->Timers().next_due, 0u);
  // Enabling opened the window at the fake clock's 5000 ms. The default access time of 05:00 is
  // 300000 ms, which puts the end at 305000.
  EXPECT_EQ(block->Timers().window_start, 5000u);
  EXPECT_EQ(block->Timers().window_end, 305000u);
  EXPECT_EQ(get_text(*block, "PrimaryPollTime"), "02");
  EXPECT_EQ(set_text(*block, "PrimaryPollTime", ""), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*block, "PrimaryPollTime"), "");
}

TEST_F(DataBlockTest, DatesReadBackWithTwoSecondResolution) {
  CDataBlock* block = new_block();
  // The fixture's clock stands at 10:20:31.5 UTC, which is cut to the even second 30. The third
  // field is the day of the week.
  SYSTEMTIME expected_time{2024, 3, 0, 5, 10, 20, 30, 0};
  DATE expected = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&expected_time, &expected));
  for (const char* name : {"ReadTime", "WriteTime", "ErrorTime"}) {
    const Variant date = get(*block, name);
    EXPECT_EQ(date.vt(), VT_DATE) << name;
    EXPECT_DOUBLE_EQ(date.ref().date, expected) << name;
  }
}

TEST_F(DataBlockTest, TemplatesApplyTypesFirstAndKeepBlockWrites) {
  // The templates must be stored before the block is constructed. An IOType write resets DataType
  // and BlockWritesEnabled, so the values 8 and 1 survive below because IOType is applied before
  // them, whatever the order of these lines.
  write_template("DataBlockDefaults", "DataBlockName", "Regs");
  write_template("DataBlockDefaults", "DataBlockDescription", "Template block");
  write_template("DataBlockDefaults", "DataBlockPrimaryPoll", "2");
  write_template("DataBlockDefaults", "DataBlockPhase", "x");  // refused; the rest still apply
  write_template("DataBlockDefaults", "DataBlockSecondaryPoll", "10");
  write_template("DataBlockDefaults", "DataBlockAccessTime", "");
  write_template("DataBlockDefaults", "DataBlockLatchData", 1u);
  write_template("DataBlockDefaults", "DataBlockDisableOutputs", 1u);
  write_template("DataBlockDefaults", "DataBlockEnableBlockWrites", 1u);
  write_template("DataBlockDefaults", "DataBlockExceptionDeadband", "2.5");
  write_template("DataBlockDefaults", "DataBlockIOType", 3u);
  write_template("DataBlockDefaults", "DataBlockDataType", 8u);
  write_template("DataBlockDefaults", "DataBlockEnabled", 1u);
  write_template("DataBlockDefaults", "DataBlockStartAddress", "5");

  CDataBlock block(*driver_);
  // The template name is a stem, and a number from the driver's name counter follows it.
  EXPECT_EQ(block.Name(), "Regs0");
  EXPECT_EQ(get_text(block, "Description"), "Template block");
  EXPECT_EQ(get_i2(block, "IOType"), kC);
  EXPECT_EQ(get_i2(block, "DataType"), 8);
  EXPECT_EQ(get_i2(block, "BlockWritesEnabled"), 1);
  EXPECT_EQ(get_i2(block, "LatchData"), 1);
  EXPECT_EQ(get_i2(block, "OutputDisabled"), 1);
  EXPECT_EQ(get_text(block, "PrimaryPollTime"), "02");
  EXPECT_EQ(get_text(block, "SecondaryPollTime"), "10");
  EXPECT_EQ(get_text(block, "AccessTime"), "");
  EXPECT_EQ(get_text(block, "Phase"), "00");
  EXPECT_EQ(get(block, "DeadBand").ref().fltVal, 2.5f);
  // Range and Enabled never come from the template.
  EXPECT_EQ(block.Range(), BlockRange{});
  EXPECT_FALSE(block.Enabled());
  EXPECT_EQ(store_type_word(block), 8);

  // Without name generation the template name is not used.
  CDataBlock unnamed(*driver_, true, false);
  EXPECT_EQ(unnamed.Name(), "");
  EXPECT_EQ(get_i2(unnamed, "IOType"), kC);
}

TEST_F(DataBlockTest, GeneratedNamesSkipNamesInUse) {
  // A name held by a device is taken for data blocks too. Counting from 7, DataBlock7 is skipped,
  // DataBlock8 is used, and the counter stops at 9, the next number to try.
  add_device(*channel_, "DataBlock7");
  driver_->DataBlockNameCounter() = 7;
  CDataBlock* block = new_block();
  EXPECT_EQ(block->Name(), "DataBlock8");
  EXPECT_EQ(driver_->DataBlockNameCounter(), 9);
}

}  // namespace
}  // namespace qlx::server::testing
