// Writes: the OutputRecord queued per kind, control addresses, the synchronous-write order and
// simulation writes into the block image.
#include <cstring>
#include <string>
#include <vector>

#include "nio/tests/nio_test_fixture.h"
#include "platform/com/variant_holder.h"

namespace qlx::nio::testing {
namespace {

constexpr uint32_t O = 1, R = 4;

// One point at a time: point_on builds a block and resolves the point onto it, send or opc_send
// writes through an export, and queued or image shows where the write went. A test that needs
// several points at once parses its own HostPoint instead of using point_.
class NioWriteTest : public NioTest {
 protected:
  // A point resolved to `element` (bit `bit`) of a new block.
  void point_on(const BlockSpec& block, uint16_t element, uint32_t bit = 0, int32_t kind = 0,
                const std::vector<uint8_t>& bytes = {}) {
    // The block number is kept because image() reads the block back by it. Calling point_on again
    // moves both point_ and number_ to the new block, so an earlier block can no longer be checked
    // through image().
    number_ = add_block(block, bytes);
    resolve_to("P", block, number_, element, bit, kind);
    ASSERT_EQ(parse(point_, "P", Mode(1)), 0);
  }

  // Drains the store rather than peeking: each GetOutputHead takes the record it returns off the
  // queue, which is what ends the loop. A second call therefore shows only what was queued since
  // the first, and loops over cases can expect exactly one record per write.
  std::vector<OutputRecord> queued() {
    std::vector<OutputRecord> records;
    OutputRecord r{};
    while (server_store_.GetOutputHead(&r) == ERROR_SUCCESS) records.push_back(r);
    return records;
  }

  // Reads the first `bytes` bytes of the block made by the last point_on, as the store holds them,
  // so expected values are in the controller's byte order and not the host's.
  std::vector<uint8_t> image(uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    EXPECT_EQ(server_store_.GetDataBlock(number_, bytes, out.data(), 0, 1), ERROR_SUCCESS);
    return out;
  }

  // Sends through nio_sendEx and returns its status. A non-empty option is applied to the point
  // first, because the type argument below is taken from the point's option word.
  uint16_t send(uint8_t kind, qlx::com::Variant value, const char* option = "") {
    NioStatusRecord status{};
    if (option[0] != '\0') nio_popt(&status, &point_.rec, nullptr, option);
    NioModeRecord mode = Mode(kind);
    uint16_t quality = 0;
    // Overwrites what nio_popt left, so that a 0 returned from here can only have been written by
    // nio_sendEx.
    status = NioStatusRecord{0xFFFF, 0};
    nio_sendEx(&status, &point_.rec, &mode, &quality, nullptr, value.get(),
               static_cast<int16_t>(point_.driver.optionWord & 0xFFFF));
    return status.status;
  }

  // Sends through nio_OPCsend, where the wanted type is given as a VARTYPE in `target` and the
  // point's option word is not passed. `synchronous` asks for the write to be announced to the
  // server before it is queued.
  uint16_t opc_send(qlx::com::Variant value, int16_t target, bool synchronous = false) {
    NioModeRecordEx mode{};
    mode.kind = 1;
    NioStatusRecord status{0xFFFF, 0};
    uint16_t quality = 0;
    nio_OPCsend(&status, &point_.rec, &mode, &quality, nullptr, value.get(), 0, target,
                synchronous ? 1 : 0);
    return status.status;
  }

  HostPoint point_;
  uint16_t number_ = 0;
};

TEST_F(NioWriteTest, QueuesOneRecordPerKind) {
  struct Case {
    const char* name;
    BlockSpec block;
    // The element and bit are what the record's packed address must name; the block's owner must
    // come back as the record's owner.
    uint16_t element;
    uint32_t bit;
    uint8_t kind;
    const char* option;
    qlx::com::Variant value;
    ModeKind mode_kind;
    ValueCode code;
    std::vector<uint8_t> data;
  };
  // Record data is low byte first: 12.5 as UInt is cut to 12 and stored as 12, 0, and the single
  // 1.0 (0x3F800000) ends in 0x80, 0x3F. SLongRaw sets the option SLong on a UInt block and gets
  // four bytes, so the option outranks the block's type; with no option, FloatBlockSingle follows
  // the block. A digital true is stored as 1, although a VARIANT_BOOL true is -1.
  const std::vector<Case> cases = {
      {"DigitalOnO",
       {0x500, O, 0, 16, BlockTypeCode::Digital},
       3,
       0,
       2,
       "",
       qlx::com::Variant(int32_t{1}),
       ModeKind::Digital,
       ValueCode::None,
       {1}},
      {"DigitalTrueIsOne",
       {0x501, R, 0, 4, BlockTypeCode::Digital},
       1,
       7,
       2,
       "",
       qlx::com::Variant(true),
       ModeKind::Digital,
       ValueCode::None,
       {1}},
      {"UIntTruncates",
       {0x502, R, 0, 4, BlockTypeCode::UInt},
       2,
       0,
       1,
       "UInt",
       qlx::com::Variant(12.5),
       ModeKind::Analog,
       ValueCode::I2,
       {12, 0}},
      {"SLongRaw",
       {0x503, R, 0, 4, BlockTypeCode::UInt},
       2,
       0,
       1,
       "SLong",
       qlx::com::Variant(int32_t{-1}),
       ModeKind::Analog,
       ValueCode::I4,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"FloatBlockSingle",
       {0x504, R, 0, 4, BlockTypeCode::Float},
       0,
       0,
       1,
       "",
       qlx::com::Variant(1.0),
       ModeKind::Analog,
       ValueCode::R4,
       {0, 0, 0x80, 0x3F}},
      {"TextOnR",
       {0x505, R, 0, 4, BlockTypeCode::Ascii},
       0,
       0,
       3,
       "",
       qlx::com::Variant("HI"),
       ModeKind::Text,
       ValueCode::None,
       {'H', 'I'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostPoint point;
    const uint16_t number = add_block(c.block);
    resolve_to(c.name, c.block, number, c.element, c.bit);
    ASSERT_EQ(parse(point, c.name, Mode(c.kind)), 0);
    NioStatusRecord status{};
    if (c.option[0] != '\0') nio_popt(&status, &point.rec, nullptr, c.option);
    NioModeRecord mode = Mode(c.kind);
    uint16_t quality = 0;
    qlx::com::Variant value = c.value;
    nio_sendEx(&status, &point.rec, &mode, &quality, nullptr, value.get(),
               static_cast<int16_t>(point.driver.optionWord & 0xFFFF));
    ASSERT_EQ(status.status, 0);
    EXPECT_EQ(quality, 0xC0);
    // Emptying the queue here is also what lets the next case expect a single record.
    const std::vector<OutputRecord> records = queued();
    ASSERT_EQ(records.size(), 1u);
    const OutputRecord& r = records[0];
    EXPECT_EQ(r.packedAddress.value, PackedAddress::Make(c.block.area, c.element, c.bit).value);
    EXPECT_EQ(r.owner, c.block.owner);
    EXPECT_EQ(r.modeKind, c.mode_kind);
    EXPECT_EQ(r.valueCode, c.code);
    // The length must match before the bytes are compared, since memcmp reads as many bytes as the
    // case expects.
    ASSERT_EQ(r.dataLength, c.data.size());
    EXPECT_EQ(std::memcmp(r.data, c.data.data(), c.data.size()), 0);
  }
}

// A whole number written without conditioning through each export reaches the record as the
// point's type holds it: exactly within the type's range, else the nearest end of that range. The
// single-precision exports (nio_send, nio_sendEx) round the value to a single first.
TEST_F(NioWriteTest, WholeNumbersAreWrittenExactlyOrClampedToThePointsRange) {
  enum class Export { kSend, kSendEx, kSendEx2, kSendEx3, kOpc };
  // Chosen around the ends of the 32-bit ranges. A single has 24 significant bits, so 2147483647
  // rounds up to 2147483648 and 4294967295 to 4294967296; 0, -1 and the powers of two are held
  // exactly.
  const double kValues[] = {0, 2147483647.0, 2147483648.0, 4294967295.0, -1, 4294967296.0};
  struct Case {
    const char* option;
    // nio_OPCsend is given this type; the other exports work from the option, so both must name
    // the same range.
    VARTYPE opc_target;
    bool wide;
    uint32_t exact[6];   // in the order of kValues
    uint32_t single[6];  // the same values rounded to a single first
  };
  // The two columns differ in one place: 2147483647 as Long is 0x7FFFFFFF exactly, but 0x80000000
  // after rounding to a single. As SLong the rounded value lies one above the range and is clamped
  // back to 0x7FFFFFFF, which hides the rounding. For the unsigned types -1 is clamped to 0; for
  // the signed ones it stays, as all bits set.
  const Case cases[] = {
      {"Long",
       VT_UI4,
       true,
       {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF},
       {0, 0x80000000, 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF}},
      {"SLong",
       VT_I4,
       true,
       {0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF},
       {0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}},
      {"UInt",
       VT_UI2,
       false,
       {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF},
       {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF}},
      {"SInt",
       VT_I2,
       false,
       {0, 0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF, 0x7FFF},
       {0, 0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF, 0x7FFF}},
  };
  // Each option gets a block with an owner of its own, 0x540 to 0x543, so that no two blocks share
  // a handle.
  uint32_t owner = 0x540;
  for (const Case& c : cases) {
    HostPoint point;
    const BlockSpec block{owner++, R, 0, 4, BlockTypeCode::UInt};
    resolve_to(c.option, block, add_block(block), 1);
    ASSERT_EQ(parse(point, c.option, Mode(1)), 0);
    NioStatusRecord status{};
    nio_popt(&status, &point.rec, nullptr, c.option);
    ASSERT_EQ(status.status, 0);
    const auto type = static_cast<int16_t>(point.driver.optionWord & 0xFFFF);
    for (const Export api :
         {Export::kSend, Export::kSendEx, Export::kSendEx2, Export::kSendEx3, Export::kOpc}) {
      for (size_t i = 0; i < std::size(kValues); ++i) {
        SCOPED_TRACE(std::string(c.option) + " export " + std::to_string(static_cast<int>(api)) +
                     " value " + std::to_string(kValues[i]));
        NioModeRecord mode = Mode(1);
        NioModeRecordEx extended{};
        extended.kind = 1;
        qlx::com::Variant value(kValues[i]);
        uint16_t quality = 0;
        status = NioStatusRecord{0xFFFF, 0};
        double stored = kValues[i];
        // nio_send reads the value through a pointer instead of a VARIANT, so `stored` has to live
        // until the call returns.
        NioValueRecord record{8, 0xFFFF, &stored};
        switch (api) {
          case Export::kSend:
            nio_send(&status, &point.rec, &mode, &record);
            break;
          case Export::kSendEx:
            nio_sendEx(&status, &point.rec, &mode, &quality, nullptr, value.get(), type);
            break;
          case Export::kSendEx2:
            nio_sendEx2(&status, &point.rec, &mode, &quality, nullptr, value.get(), type);
            break;
          case Export::kSendEx3:
            nio_sendEx3(&status, &point.rec, &extended, &quality, nullptr, value.get(), type,
                        nullptr, nullptr);
            break;
          case Export::kOpc:
            nio_OPCsend(&status, &point.rec, &extended, &quality, nullptr, value.get(), 0,
                        static_cast<int16_t>(c.opc_target), 0);
            break;
        }
        ASSERT_EQ(status.status, 0);
        const std::vector<OutputRecord> records = queued();
        ASSERT_EQ(records.size(), 1u);
        const bool single = api == Export::kSend || api == Export::kSendEx;
        const uint32_t expected = single ? c.single[i] : c.exact[i];
        EXPECT_EQ(records[0].valueCode, c.wide ? ValueCode::I4 : ValueCode::I2);
        // Raw16 is compared without sign extension, so -1 as SInt is expected as 0xFFFF and not
        // 0xFFFFFFFF.
        EXPECT_EQ(c.wide ? records[0].Raw32() : records[0].Raw16(), expected);
      }
    }
  }
}

// The point resolves with kind 2, so a write to it becomes a poll of the block's handle, 0x510, on
// the server. Since the call needs the server itself, one found gone answers 510 and is let go.
TEST_F(NioWriteTest, ControlAddressCallsTheServerAndQueuesNothing) {
  point_on({0x510, R, 0, 4, BlockTypeCode::UInt}, 0, 0, 2);
  EXPECT_EQ(send(1, qlx::com::Variant(int32_t{1})), 0);
  EXPECT_EQ(fake_->polls, std::vector<int32_t>{0x510});
  EXPECT_TRUE(queued().empty());

  fake_->gone = RPC_E_DISCONNECTED;
  EXPECT_EQ(send(1, qlx::com::Variant(int32_t{1})), 510);
  EXPECT_FALSE(NioProcess::get().connected());  // the next call connects again
}

// The server resolves a control address to the handle of its channel, device or block and no
// block number: the object is not a block of the store.
TEST_F(NioWriteTest, ControlAddressNeedsNoBlockInTheStore) {
  struct Case {
    const char* text;
    int32_t kind;
  };
  // No add_block here: the handles 0x521 to 0x524 exist only in the fake server, and every write
  // must still answer 0.
  for (const Case& c :
       {Case{"!Sw:dev", 1}, Case{"!Po:blk", 2}, Case{"!Mo:blk", 3}, Case{"!Se:blk", 4}}) {
    FakeAddress control;
    control.kind = c.kind;
    control.handle = 0x520 + c.kind;
    fake_->add(c.text, control);
    HostPoint point;
    ASSERT_EQ(parse(point, c.text, Mode(1)), 0);
    NioModeRecord mode = Mode(1);
    NioStatusRecord status{0xFFFF, 0};
    uint16_t quality = 0;
    qlx::com::Variant value(int32_t{1});
    nio_sendEx(&status, &point.rec, &mode, &quality, nullptr, value.get(), 0);
    EXPECT_EQ(status.status, 0) << c.text;
  }
  // Each kind takes its own path: 1 is a switch call, 2 a poll, and 3 and 4 are property writes
  // that differ by name. The handle shows that each call reached its own object.
  EXPECT_EQ(fake_->switches, std::vector<int32_t>{0x521});
  EXPECT_EQ(fake_->polls, std::vector<int32_t>{0x522});
  ASSERT_EQ(fake_->writes.size(), 2u);
  EXPECT_EQ(fake_->writes[0].name, "Enabled");
  EXPECT_EQ(fake_->writes[0].handle, 0x523);
  EXPECT_EQ(fake_->writes[1].name, "SendBlockWrites");
  EXPECT_EQ(fake_->writes[1].handle, 0x524);
  EXPECT_TRUE(queued().empty());
}

// Kind 3 on a point that does have a block: the property write carries that block's handle, and a
// value of 0 is sent to the server like any other.
TEST_F(NioWriteTest, EnableWritesTheBlockProperty) {
  point_on({0x511, R, 0, 4, BlockTypeCode::UInt}, 0, 0, 3);
  EXPECT_EQ(send(1, qlx::com::Variant(int32_t{0})), 0);
  ASSERT_EQ(fake_->writes.size(), 1u);
  EXPECT_EQ(fake_->writes[0].name, "Enabled");
  EXPECT_EQ(fake_->writes[0].handle, 0x511);
}

TEST_F(NioWriteTest, FailedResolutionQueuesNothing) {
  point_on({0x512, R, 0, 4, BlockTypeCode::UInt}, 0);
  // With its handle cleared the point must be resolved again by the send, and with no addresses
  // left in the fake server that fails with 514.
  point_.driver.blockHandle = 0;
  fake_->addresses.clear();
  EXPECT_EQ(send(1, qlx::com::Variant(int32_t{5})), 514);
  EXPECT_TRUE(queued().empty());
}

// The limit is the record's 256 bytes, not the block's size: 32 elements of four bytes make 128,
// yet 256 characters are accepted. Only the accepted text is in the queue.
TEST_F(NioWriteTest, TextLongerThanARecordAnswers530) {
  point_on({0x513, R, 0, 32, BlockTypeCode::Ascii}, 0);
  EXPECT_EQ(send(3, qlx::com::Variant(std::string(257, 'x'))), 530);
  EXPECT_EQ(send(3, qlx::com::Variant(std::string(256, 'x'))), 0);
  EXPECT_EQ(queued().size(), 1u);
}

// 1e40 is a valid double but beyond the largest single, about 3.4e38. Text that is no number
// answers 510 for a single but 530 for a boolean, so the status depends on the target too. The
// queue is checked before the good write, to show that none of the three failures left a record.
TEST_F(NioWriteTest, OpcValuesThatDoNotFitAnswer530) {
  point_on({0x514, R, 0, 4, BlockTypeCode::Float}, 0);
  EXPECT_EQ(opc_send(qlx::com::Variant(1e40), VT_R4), 530);
  EXPECT_EQ(opc_send(qlx::com::Variant("abc"), VT_R4), 510);
  EXPECT_EQ(opc_send(qlx::com::Variant("abc"), VT_BOOL), 530);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(opc_send(qlx::com::Variant(2.5), VT_R4), 0);
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(NioWriteTest, SynchronousWriteIsAnnouncedBeforeItIsQueued) {
  point_on({0x515, R, 0, 4, BlockTypeCode::UInt}, 2);
  // 99 is a count this test cannot reach, so it remains visible if the announcement never comes.
  uint32_t queued_when_announced = 99;
  // Runs inside the fake server's property write and counts the queue at that moment; 0 there and
  // one record afterwards prove the order. It holds a reference to a local, so it must not run
  // after this test's body.
  fake_->on_property_write = [&] { server_store_.GetOutputCount(&queued_when_announced); };
  EXPECT_EQ(opc_send(qlx::com::Variant(int32_t{7}), VT_UI2, true), 0);
  ASSERT_EQ(fake_->writes.size(), 1u);
  EXPECT_EQ(fake_->writes[0].name, "SyncIOWrite");
  EXPECT_EQ(fake_->writes[0].value.ref().lVal,
            static_cast<int32_t>(PackedAddress::Make(R, 2, 0).value));
  EXPECT_EQ(queued_when_announced, 0u);
  EXPECT_EQ(queued().size(), 1u);
}

// With install(1) in force the same nio_sendEx changes the block's bytes in the store, and no
// record is queued.
TEST_F(NioWriteTest, SimulationWritesGoIntoTheImage) {
  install(1);
  struct Case {
    const char* name;
    BlockSpec block;
    uint16_t element;
    uint32_t bit;
    uint8_t kind;
    qlx::com::Variant value;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
    uint16_t status = 0;
  };
  // Element 11 on O is bit 3 of byte 1, giving 0x08. R elements take four bytes, high byte first:
  // clearing bit 4 of element 1 turns the last byte from 0xFF into 0xEF, and 300 (0x012C) replaces
  // all four bytes, the upper two with zeros. Ieee32 and PlcFloat store the same 1.0 in different
  // layouts. The text is cut to the block's four bytes, leaving the two beyond them untouched.
  const std::vector<Case> cases = {
      {"DigitalOnO",
       {0x520, O, 0, 16, BlockTypeCode::Digital},
       11,
       0,
       2,
       qlx::com::Variant(int32_t{1}),
       {0x00, 0x00},
       {0x00, 0x08}},
      {"DigitalOffOnR",
       {0x521, R, 0, 2, BlockTypeCode::Digital},
       1,
       4,
       2,
       qlx::com::Variant(int32_t{0}),
       {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xEF}},
      {"Ieee32",
       {0x522, R, 0, 1, BlockTypeCode::IEEE32},
       0,
       0,
       1,
       qlx::com::Variant(1.0),
       {0, 0, 0, 0},
       {0x3F, 0x80, 0x00, 0x00}},
      {"PlcFloat",
       {0x523, R, 0, 1, BlockTypeCode::Float},
       0,
       0,
       1,
       qlx::com::Variant(1.0),
       {0, 0, 0, 0},
       {0x80, 0x00, 0x00, 0x41}},
      {"UInt",
       {0x524, R, 0, 1, BlockTypeCode::UInt},
       0,
       0,
       1,
       qlx::com::Variant(int32_t{300}),
       {9, 9, 9, 9},
       {0x00, 0x00, 0x01, 0x2C}},
      {"TextClampedToBytesInUse",
       {0x525, R, 0, 1, BlockTypeCode::Ascii},
       0,
       0,
       3,
       qlx::com::Variant("ABCDEFGH"),
       {0, 0, 0, 0, 0, 0},
       {'A', 'B', 'C', 'D', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves point_ and number_ to this case's block, so the image read below is the one just
    // written.
    point_on(c.block, c.element, c.bit, 0, c.before);
    NioStatusRecord status{};
    NioModeRecord mode = Mode(c.kind);
    uint16_t quality = 0;
    qlx::com::Variant value = c.value;
    nio_sendEx(&status, &point_.rec, &mode, &quality, nullptr, value.get(), 0);
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(image(static_cast<uint32_t>(c.after.size())), c.after);
    EXPECT_TRUE(queued().empty());
  }
}

// The record's first field says how the pointed-to value is read: 2 goes with the 16-bit integer
// here, and 300 arrives unchanged. hostError starts at 0xFFFF so that the 0 must come from the
// call.
TEST_F(NioWriteTest, OldStyleRecordIsSentAsItsType) {
  point_on({0x530, R, 0, 4, BlockTypeCode::UInt}, 1);
  uint16_t raw = 300;
  NioValueRecord record{2, 0xFFFF, &raw};
  NioModeRecord mode = Mode(1);
  NioStatusRecord status{};
  nio_send(&status, &point_.rec, &mode, &record);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(record.hostError, 0);
  const std::vector<OutputRecord> records = queued();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Raw16(), 300);

  // A type that nio_send does not know is answered with 510, although the pointer is valid.
  NioValueRecord unknown{9, 0xFFFF, &raw};
  nio_send(&status, &point_.rec, &mode, &unknown);
  EXPECT_EQ(status.status, 510);
}

}  // namespace
}  // namespace qlx::nio::testing
