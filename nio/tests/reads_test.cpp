// Reads: one table over area, type word, option, conditioning, image bytes and mode, giving the
// value, the quality and the status words; then the old-style read and the host error codes.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nio/read_path.h"
#include "nio/tests/nio_test_fixture.h"
#include "platform/com/variant_holder.h"

namespace qlx::nio::testing {
namespace {

// Puts data blocks into the store as the server would, lets the fake server resolve a text to
// them, and checks what the host gets back through the exported read functions. A table row runs
// one parse and one read through one of four calls, then compares value type, value, quality, both
// status words and any write to the server. The single tests cover what a row cannot hold:
// simulation, a value reused over several reads, the old-style record, and a store replaced under
// a parsed point. A point is parsed before its option, conditioning or offset is set, and those
// come before the read.
enum class Api { kEx, kEx3, kEx2, kOpc };

// One row: the block, its bytes and the resolved address build the server's side, the fields from
// the offset to the call are the host's side, and the rest is what must come back. Rows are filled
// by position, so a field added in the middle shifts the values of every row.
struct ReadCase {
  const char* name;
  BlockSpec block;
  std::vector<uint8_t> bytes;
  // Counted from the start of the area, not of the block. In BitAreaBit the block starts at 16 and
  // the element is 27, so the read takes bit 27 - 16 = 11 of the image, which is the 0x08 of the
  // second byte.
  uint16_t element;
  uint32_t bit;
  // Counts bits for a register bit and elements in the other rows that use it. Bit 30 with offset
  // 3 is bit 33, which carries into bit 1 of the next register; element 10 with offset -1 falls
  // below the block's start and gives 514, since a block grows only upwards.
  int16_t offset;
  // 1 reads a number, 2 a bit and 3 a text. The row with 7 passes the parse, and only the read
  // refuses it, with status 510.
  uint8_t kind;
  // An empty string skips the nio_popt call, and the block's own type then decides: FF FE in an
  // SInt block reads as -2.
  const char* option;
  const char* sigcond;
  // Range for the scaled conditionings. With 0 and 100, 12BN turns raw 0x0FFF (4095) into 100, and
  // 12AL turns raw 0x1000 into 4096 / 4095 * 100, about 100.0244.
  float low, span;
  // Characters wanted by a text read; number and bit rows pass 1. At four characters a register,
  // 10 characters need three registers. The clock forms are not cut to it: the full form gives 23
  // characters for a length of 8.
  uint32_t length;
  Api api;
  // Expected.
  uint16_t status;
  // VT_EMPTY goes with the rows whose status is an error. The same UInt register comes back as
  // VT_R4 from nio_readEx, as VT_R8 from nio_readEx3 and nio_readEx2, and as VT_UI2 from
  // nio_OPCread.
  VARTYPE vt;
  double number;
  // Compared only when the type is VT_BSTR, so it must not be null in those rows; the others leave
  // it null.
  const char* text;
  // Follows the block's status when the value is delivered or zeroed, but the read can lower it:
  // an IEEE32 infinity in a good block gives 0 with 0x1F, and a block too short for the element
  // gives 0x00.
  uint16_t quality;
  uint16_t last_known;
  // Elements counted from the block's start up to the last one needed: a block at 10 that must
  // reach 50 needs 50 - 10 + 1 = 41. Such a read is no error; it returns status 0 with a zero or
  // an empty text until the block is longer.
  int32_t grown_to = 0;  // Length written to the block, 0 for none
};

constexpr uint32_t I = 0, O = 1, R = 4, P = 6, K = 7;
constexpr auto kUInt = BlockTypeCode::UInt;
constexpr auto kSInt = BlockTypeCode::SInt;
constexpr auto kDigital = BlockTypeCode::Digital;
constexpr auto kAscii = BlockTypeCode::Ascii;

// The rows differ from a plain good read in one or two points each, so a failing row names the
// rule that broke. The limit rows belong together: register 5 of a two-register block makes it
// grow to 6, but register 32 of a 32-register block gives 514, and so does a text of 12 characters
// at register 30, which would need registers 30 to 32.
std::vector<ReadCase> Cases() {
  // One register, high byte first: a 16-bit read takes the last two bytes, 0x012C = 300. The Long
  // and SLong rows take all four bytes, so FF FF FF FF reads as 4294967295 or as -1.
  const std::vector<uint8_t> r300 = {0x00, 0x00, 0x01, 0x2C};
  // In the clock rows the resolved bit picks the form of the text: 0 gives the whole "05,03
  // 24-12-31 12:34:56", 3 only "12:34:56", and 9, which is no known form, an empty text that is
  // still good. Each byte is shown by its two hex digits, so 0x24 appears as 24.
  return {
      {"UIntNoneAsSingle",
       {0x100, R, 0, 4, kUInt},
       r300,
       0,
       0,
       0,
       1,
       "UInt",
       "None",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       300,
       nullptr,
       0xC0,
       0},
      {"UIntNoneEx3AsDouble",
       {0x101, R, 0, 4, kUInt},
       r300,
       0,
       0,
       0,
       1,
       "UInt",
       "None",
       0,
       0,
       1,
       Api::kEx3,
       0,
       VT_R8,
       300,
       nullptr,
       0xC0,
       0},
      {"UIntNoneEx2AsDouble",
       {0x102, R, 0, 4, kUInt},
       r300,
       0,
       0,
       0,
       1,
       "UInt",
       "None",
       0,
       0,
       1,
       Api::kEx2,
       0,
       VT_R8,
       300,
       nullptr,
       0xC0,
       0},
      {"UIntOpcInBlockType",
       {0x103, R, 0, 4, kUInt},
       r300,
       0,
       0,
       0,
       1,
       "",
       "None",
       0,
       0,
       1,
       Api::kOpc,
       0,
       VT_UI2,
       300,
       nullptr,
       0xC0,
       0},
      {"Scaled12BN",
       {0x104, R, 0, 4, kUInt},
       {0, 0, 0x0F, 0xFF},
       0,
       0,
       0,
       1,
       "",
       "12BN",
       0,
       100,
       1,
       Api::kEx,
       0,
       VT_R4,
       100,
       nullptr,
       0xC0,
       0},
      {"Scaled12BNDouble",
       {0x105, R, 0, 4, kUInt},
       {0, 0, 0x0F, 0xFF},
       0,
       0,
       0,
       1,
       "",
       "12BN",
       0,
       100,
       1,
       Api::kOpc,
       0,
       VT_R8,
       100,
       nullptr,
       0xC0,
       0},
      {"SIntBlockSigned",
       {0x106, R, 0, 4, kSInt},
       {0, 0, 0xFF, 0xFE},
       0,
       0,
       0,
       1,
       "",
       "None",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       -2,
       nullptr,
       0xC0,
       0},
      {"SLongOption",
       {0x107, R, 0, 4, kUInt},
       {0xFF, 0xFF, 0xFF, 0xFF},
       0,
       0,
       0,
       1,
       "SLong",
       "None",
       0,
       0,
       1,
       Api::kEx3,
       0,
       VT_R8,
       -1,
       nullptr,
       0xC0,
       0},
      {"LongOptionUnsigned",
       {0x108, R, 0, 4, kUInt},
       {0xFF, 0xFF, 0xFF, 0xFF},
       0,
       0,
       0,
       1,
       "Long",
       "None",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       4294967295.0,
       nullptr,
       0xC0,
       0},
      {"PlcFloat",
       {0x109, R, 0, 4, BlockTypeCode::Float},
       {0x80, 0, 0, 0x41},
       0,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       1.0,
       nullptr,
       0xC0,
       0},
      {"Ieee32Infinity",
       {0x10A, R, 0, 4, BlockTypeCode::IEEE32},
       {0x7F, 0x80, 0, 0},
       0,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       0,
       nullptr,
       0x1F,
       0},
      {"Ieee32One",
       {0x10B, R, 0, 4, BlockTypeCode::IEEE32},
       {0x3F, 0x80, 0, 0},
       0,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       1.0,
       nullptr,
       0xC0,
       0},
      {"CommFailureGivesZero",
       {0x10C, R, 0, 4, kUInt, 0x18},
       r300,
       0,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       0,
       nullptr,
       0x18,
       0},
      {"LastKnownIsRead",
       {0x10D, R, 0, 4, kUInt, 0x14},
       r300,
       0,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       300,
       nullptr,
       0x14,
       1},
      // A value in range alarm is current: its quality is uncertain, not last known.
      {"RangeAlarmIsNoLastKnownValue",
       {0x121, R, 0, 4, kUInt},
       {0, 0, 0x10, 0x00},
       0,
       0,
       0,
       1,
       "",
       "12AL",
       0,
       100,
       1,
       Api::kEx,
       0,
       VT_R4,
       100.024429,
       nullptr,
       0x56,
       0},
      {"OpcHasNoQualityGate",
       {0x10E, R, 0, 4, kUInt, 0x18},
       r300,
       0,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kOpc,
       0,
       VT_UI2,
       300,
       nullptr,
       0x18,
       0},
      {"RegisterBit",
       {0x110, R, 0, 4, kDigital},
       {0, 0, 0, 0x20},
       0,
       5,
       0,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       1,
       nullptr,
       0xC0,
       0},
      {"RegisterBitOffsetCarries",
       {0x111, R, 0, 4, kDigital},
       {0, 0, 0, 0, 0, 0, 0, 0x02},
       0,
       30,
       3,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       1,
       nullptr,
       0xC0,
       0},
      {"BitAreaBit",
       {0x112, O, 16, 16, kDigital},
       {0x00, 0x08},
       27,
       0,
       0,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       1,
       nullptr,
       0xC0,
       0},
      {"BitAreaOffset",
       {0x113, O, 16, 16, kDigital},
       {0x00, 0x08},
       25,
       0,
       2,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       1,
       nullptr,
       0xC0,
       0},
      {"PDigitalIsZero",
       {0x114, P, 7, 1, kDigital},
       {0xFF, 0xFF, 0xFF, 0xFF},
       7,
       3,
       0,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       0,
       nullptr,
       0xC0,
       0},
      {"BitAreaWithin31Elements",
       {0x115, I, 10, 31, kDigital},
       {0, 0, 0, 0x40},
       40,
       0,
       0,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       1,
       nullptr,
       0xC0,
       0},
      {"BitAreaGrows",
       {0x116, I, 10, 10, kDigital},
       {0xFF, 0xFF},
       50,
       0,
       0,
       2,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_BOOL,
       0,
       nullptr,
       0x00,
       0,
       41},
      {"RegisterGrows",
       {0x117, R, 0, 2, kUInt},
       r300,
       5,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       0,
       VT_R4,
       0,
       nullptr,
       0x00,
       0,
       6},
      {"TextOnR",
       {0x118, R, 0, 4, kAscii},
       {'H', 'E', 'L', 'L', 'O', 0, 'X', 'X'},
       0,
       0,
       0,
       3,
       "",
       "",
       0,
       0,
       8,
       Api::kEx,
       0,
       VT_BSTR,
       0,
       "HELLO",
       0xC0,
       0},
      {"TextGrowsOverWholeText",
       {0x119, R, 0, 1, kAscii},
       {'A', 'B', 'C', 'D'},
       0,
       0,
       0,
       3,
       "",
       "",
       0,
       0,
       10,
       Api::kEx,
       0,
       VT_BSTR,
       0,
       "",
       0x00,
       0,
       3},
      {"TextPastAreaLimit",
       {0x11A, R, 0, 32, kAscii},
       {},
       30,
       0,
       0,
       3,
       "",
       "",
       0,
       0,
       12,
       Api::kEx,
       514,
       VT_EMPTY,
       0,
       nullptr,
       0x00,
       0},
      {"ClockTime",
       {0x11B, K, 0, 1, BlockTypeCode::Time},
       {5, 3, 0x24, 0x12, 0x31, 0x12, 0x34, 0x56},
       0,
       3,
       0,
       3,
       "",
       "",
       0,
       0,
       8,
       Api::kEx,
       0,
       VT_BSTR,
       0,
       "12:34:56",
       0xC0,
       0},
      {"ClockFull",
       {0x11C, K, 0, 1, BlockTypeCode::Time},
       {5, 3, 0x24, 0x12, 0x31, 0x12, 0x34, 0x56},
       0,
       0,
       0,
       3,
       "",
       "",
       0,
       0,
       8,
       Api::kEx,
       0,
       VT_BSTR,
       0,
       "05,03 24-12-31 12:34:56",
       0xC0,
       0},
      {"ClockUnknownForm",
       {0x11D, K, 0, 1, BlockTypeCode::Time},
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       9,
       0,
       3,
       "",
       "",
       0,
       0,
       8,
       Api::kEx,
       0,
       VT_BSTR,
       0,
       "",
       0xC0,
       0},
      {"BelowFirstElement",
       {0x11E, R, 10, 4, kUInt},
       r300,
       10,
       0,
       -1,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       514,
       VT_EMPTY,
       0,
       nullptr,
       0x00,
       0},
      {"AtRegisterLimit",
       {0x11F, R, 0, 32, kUInt},
       r300,
       32,
       0,
       0,
       1,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       514,
       VT_EMPTY,
       0,
       nullptr,
       0x00,
       0},
      {"UnknownModeKind",
       {0x120, R, 0, 4, kUInt},
       r300,
       0,
       0,
       0,
       7,
       "",
       "",
       0,
       0,
       1,
       Api::kEx,
       510,
       VT_EMPTY,
       0,
       nullptr,
       0xC0,
       0},
  };
}

// Each row runs as its own test, with a new store, a new fake server and a reset library, so a
// Length write or a status left by one row cannot reach the next.
class NioReadTest : public NioTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(NioReadTest, GivesValueQualityAndStatus) {
  const ReadCase& c = GetParam();
  const uint16_t number = add_block(c.block, c.bytes);
  // The fake must know the text before the parse, and it needs the number that the store gave the
  // block.
  resolve_to("POINT", c.block, number, c.element, c.bit);
  HostPoint point;
  NioModeRecord mode = Mode(c.kind, c.low, c.span);
  ASSERT_EQ(parse(point, "POINT", mode), 0);
  // Set after the parse, as a host does that steps through elements from one parsed address: 25
  // resolved plus offset 2 reads element 27.
  point.driver.offset = c.offset;
  NioStatusRecord status{};
  if (c.option[0] != '\0') {
    nio_popt(&status, &point.rec, nullptr, c.option);
    ASSERT_EQ(status.status, 0);
  }
  if (c.sigcond[0] != '\0') {
    nio_psig(&status, &point.rec, nullptr, c.sigcond);
    ASSERT_EQ(status.status, 0);
  }
  // The low word of the option word is the type that the host passes to the Ex reads, so it is
  // taken only after nio_popt has had its chance to change it. nio_OPCread has no such argument.
  const auto type = static_cast<int16_t>(point.driver.optionWord & 0xFFFF);
  NioModeRecordEx extended{};
  // nio_readEx3 and nio_OPCread take the extended record, so it is made from the same mode; the
  // range has to survive the conversion for Scaled12BNDouble to give 100.
  ASSERT_EQ(ModeToExtendedMode(reinterpret_cast<const char*>(&mode), nullptr, &extended), 0);

  // Both words start at 0xFFFF, so an expected 0 shows that the read wrote them, including the
  // last-known word on good reads.
  status = NioStatusRecord{0xFFFF, 0xFFFF};
  FILETIME time{};
  uint16_t quality = 0;
  qlx::com::Variant value;
  VARTYPE block_type = VT_EMPTY;
  switch (c.api) {
    case Api::kEx:
      nio_readEx(&status, &point.rec, &mode, &time, &quality, c.length, value.get(), type);
      break;
    case Api::kEx3:
      nio_readEx3(&status, &point.rec, &extended, &time, &quality, c.length, value.get(), 0, type,
                  nullptr, nullptr);
      break;
    case Api::kEx2:
      nio_readEx2(&status, &point.rec, &mode, &time, &quality, c.length, value.get(), 0, type);
      break;
    case Api::kOpc:
      nio_OPCread(&status, &point.rec, &extended, &time, &quality, c.length, value.get(), nullptr,
                  &block_type);
      break;
  }
  EXPECT_EQ(status.status, c.status);
  EXPECT_EQ(status.lastKnown, c.last_known);
  EXPECT_EQ(quality, c.quality);
  // ASSERT, because the switch below reads the union member that belongs to the expected type;
  // with another type in the value it would read the wrong member.
  ASSERT_EQ(value.vt(), c.vt);
  switch (c.vt) {
    case VT_R4:
      // Compared in single precision, where 4294967295 rounds to 4294967296 and the scaled
      // 100.024429 is not exact either.
      EXPECT_FLOAT_EQ(value.ref().fltVal, static_cast<float>(c.number));
      break;
    case VT_R8:
      EXPECT_DOUBLE_EQ(value.ref().dblVal, c.number);
      break;
    case VT_UI2:
      EXPECT_EQ(value.ref().uiVal, c.number);
      break;
    case VT_BOOL:
      // True is 1 here, not the -1 of VARIANT_TRUE, so a host that compares with VARIANT_TRUE
      // would see a difference.
      EXPECT_EQ(value.ref().boolVal, static_cast<int16_t>(c.number));
      break;
    case VT_BSTR:
      EXPECT_EQ(qlx::com::to_utf8(value.ref().bstrVal), c.text);
      break;
    default:
      break;
  }
  if (c.api == Api::kOpc && c.status == 0) {
    // The type reported beside the value must match the value itself, also where scaling turned a
    // UInt block into a VT_R8.
    EXPECT_EQ(block_type, c.vt);
  }
  // Error rows and rows whose block must grow have quality 0 or a failing status, or both, and
  // their time is not checked.
  if (c.status == 0 && c.quality != 0) {
    EXPECT_EQ(time.dwLowDateTime, 0x11223344u);  // the block's time stamp
  }
  if (c.grown_to != 0) {
    // ASSERT guards the index below. Exactly one write is expected, addressed to the block's
    // owner.
    ASSERT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(fake_->writes[0].name, "Length");
    EXPECT_EQ(fake_->writes[0].handle, static_cast<int32_t>(c.block.owner));
    EXPECT_EQ(fake_->writes[0].value.ref().lVal, c.grown_to);
  } else {
    // Without growth the read writes nothing to the server; this also holds for the 514 rows,
    // where asking for more elements could not help.
    EXPECT_TRUE(fake_->writes.empty());
  }
}

// The row's name becomes the end of the test's name, so names must be unique and use only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, NioReadTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& param) {
                           return std::string(param.param.name);
                         });

class NioReadPathTest : public NioTest {};

// The address kind 2 passed to resolve_to is what makes this a control address. The block has no
// image bytes, and the read still gives a good VT_BOOL.
TEST_F(NioReadPathTest, ControlAddressReadsAsGoodZero) {
  const BlockSpec block{0x300, R, 0, 4, kUInt};
  const uint16_t number = add_block(block);
  resolve_to("POLL", block, number, 0, 0, 2);
  HostPoint point;
  ASSERT_EQ(parse(point, "POLL", Mode(2)), 0);
  NioModeRecord mode = Mode(2);
  NioStatusRecord status{};
  // Quality is read as well as written here: the good bits are added to what the host passed in,
  // 0x03 | 0xC0 = 0xC3.
  uint16_t quality = 0x0003;
  qlx::com::Variant value;
  nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(quality, 0xC3);
  EXPECT_EQ(value.vt(), VT_BOOL);
}

TEST_F(NioReadPathTest, SimulationReadsAreGood) {
  // Must come before the parse, since it resets the library state that SetUp made and with it the
  // simulation mode.
  install(1);
  const BlockSpec block{0x301, R, 0, 4, kUInt, 0x18};
  const uint16_t number = add_block(block, {0, 0, 0, 9});
  resolve_to("R0", block, number, 0);
  HostPoint point;
  NioModeRecord mode = Mode(1);
  ASSERT_EQ(parse(point, "R0", mode), 0);
  NioStatusRecord status{};
  uint16_t quality = 0;
  qlx::com::Variant value;
  nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
  // Simulation adds the good bits to the block's status, 0x18 | 0xC0 = 0xD8, and the value is 9;
  // without simulation the same status gives zero, as the row CommFailureGivesZero shows.
  EXPECT_EQ(quality, 0xD8);
  EXPECT_EQ(value.ref().fltVal, 9.0f);
}

// A host reads into the same value again and again: each read gives the block's text as it is
// now, whatever the value held before (a text of the same length, another length, a number).
TEST_F(NioReadPathTest, TextReadAgainIntoTheSameValueIsTheNewText) {
  const BlockSpec block{0x303, R, 0, 4, kAscii};
  const uint16_t number = add_block(block, {'H', 'E', 'L', 'L', 'O', 0});
  resolve_to("R0", block, number, 0);
  HostPoint point;
  NioModeRecord mode = Mode(3);
  ASSERT_EQ(parse(point, "R0", mode), 0);
  NioStatusRecord status{};
  uint16_t quality = 0;
  qlx::com::Variant value;
  // Writes a text into the block and reads it back into the one shared value, so the calls below
  // depend on their order: each starts from the string that the call before it left.
  const auto read_text = [&](std::string_view text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Padding to the block's 16 bytes wipes the rest of the longer text before it and ends the new
    // one. A 16-character text has no zero after it and ends at the requested length.
    bytes.resize(16, 0);
    EXPECT_EQ(server_store_.SetDataBlock(number, 16, bytes.data(), 0), ERROR_SUCCESS);
    nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 16, value.get(), 0);
    EXPECT_EQ(status.status, 0);
    return value.vt() == VT_BSTR ? qlx::com::to_utf8(value.ref().bstrVal) : std::string("?");
  };
  EXPECT_EQ(read_text("HELLO"), "HELLO");
  // Kept only to compare addresses: an equal pointer after the next read proves that the string
  // was not allocated again.
  const BSTR first = value.ref().bstrVal;
  EXPECT_EQ(read_text("WORLD"), "WORLD");
  EXPECT_EQ(SysStringLen(value.ref().bstrVal), 5u);
  EXPECT_EQ(value.ref().bstrVal, first);  // the same length is rewritten in place
  EXPECT_EQ(read_text("HI"), "HI");
  EXPECT_EQ(SysStringLen(value.ref().bstrVal), 2u);
  // Five bytes but three characters, so the new length cannot be taken from the byte count.
  EXPECT_EQ(read_text("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(read_text(""), "");
  // Longer texts are widened eight characters at a time: a character outside ASCII in either
  // part makes a new text of the right length.
  EXPECT_EQ(read_text("LINE 4 PUMP 12 A"), "LINE 4 PUMP 12 A");
  const BSTR sixteen = value.ref().bstrVal;
  EXPECT_EQ(read_text("LINE 5 FAN 7 OFF"), "LINE 5 FAN 7 OFF");
  EXPECT_EQ(value.ref().bstrVal, sixteen);
  EXPECT_EQ(read_text("KLMNOPQRST"), "KLMNOPQRST");
  // Ten bytes, as many as the string before it has characters, but only nine characters: the last
  // one takes two bytes. Rewriting in place by byte count would leave a string one character too
  // long.
  EXPECT_EQ(read_text("ABCDEFGH\xC3\xA9"), "ABCDEFGH\xC3\xA9");
  EXPECT_EQ(SysStringLen(value.ref().bstrVal), 9u);
  EXPECT_EQ(read_text("KLMNOPQRST"), "KLMNOPQRST");
  const BSTR ten = value.ref().bstrVal;
  EXPECT_EQ(read_text("UVWXYZ0123"), "UVWXYZ0123");
  EXPECT_EQ(value.ref().bstrVal, ten);  // eight characters and a tail, rewritten in place
  EXPECT_EQ(read_text("ABC\u00E9FGHIJ"), "ABC\u00E9FGHIJ");
  EXPECT_EQ(SysStringLen(value.ref().bstrVal), 9u);
  // A text of an odd number of bytes (two characters and one byte) is not one of two characters.
  VARIANT* odd = value.put();
  odd->vt = VT_BSTR;
  // SysStringLen halves the byte length, 5 / 2 = 2, the same as for "HI"; only the byte length
  // tells them apart, and the new string must have 4.
  odd->bstrVal = SysAllocStringByteLen("abcde", 5);
  EXPECT_EQ(read_text("HI"), "HI");
  EXPECT_EQ(SysStringByteLen(value.ref().bstrVal), 4u);
  EXPECT_EQ(value.ref().bstrVal[2], u'\0');

  // A number point read into the value that holds a text.
  const BlockSpec numbers{0x304, R, 0, 4, kUInt};
  const uint16_t second = add_block(numbers, {0, 0, 0, 7});
  resolve_to("R1", numbers, second, 0);
  HostPoint number_point;
  NioModeRecord analog = Mode(1);
  ASSERT_EQ(parse(number_point, "R1", analog), 0);
  // The value still holds the string "HI"; the read must change its type as well as its content.
  nio_readEx(&status, &number_point.rec, &analog, nullptr, &quality, 1, value.get(), 0);
  ASSERT_EQ(value.vt(), VT_R4);
  EXPECT_EQ(value.ref().fltVal, 7.0f);
}

TEST_F(NioReadPathTest, OldStyleReadFillsTheValueRecord) {
  const BlockSpec bad{0x302, R, 0, 4, kUInt, 0x18};
  const uint16_t number = add_block(bad, {0, 0, 0, 9});
  resolve_to("R0", bad, number, 0);
  HostPoint point;
  NioModeRecord mode = Mode(1);
  ASSERT_EQ(parse(point, "R0", mode), 0);
  uint8_t storage[16];
  std::memset(storage, 0xEE, sizeof storage);
  NioValueRecord record{0, 0xFFFF, storage};
  NioStatusRecord status{};
  nio_read(&status, &point.rec, &mode, &record);
  // The high byte is the size of the data, 4 for the single stored below. The 4293 is what
  // HostErrorCode gives for the block's status 0x18.
  EXPECT_EQ(record.typeSize, 0x0403);
  EXPECT_EQ(record.hostError, 4293);
  // Starts at 1, so the zero must come from the storage, which the read has to clear over the 0xEE
  // fill.
  float f = 1;
  std::memcpy(&f, storage, 4);
  EXPECT_EQ(f, 0.0f);

  // A text point: as many characters as the record's text length, and the terminator after them.
  const BlockSpec text{0x303, R, 0, 4, kAscii};
  const uint16_t text_number = add_block(text, {'A', 'B', 'C', 'D', 'E', 'F', 0});
  resolve_to("T0", text, text_number, 0);
  HostPoint text_point;
  NioModeRecord text_mode = Mode(3);
  ASSERT_EQ(parse(text_point, "T0", text_mode), 0);
  for (const auto& [length, expected] : {std::pair<uint16_t, const char*>{4, "ABCD"}, {1, "A"}}) {
    std::memset(storage, 0xEE, sizeof storage);
    // On input the high byte gives the text length: 4 becomes 0x0400. The storage must have room
    // for one byte more, for the terminator.
    NioValueRecord text_record{static_cast<uint16_t>(length << 8), 0xFFFF, storage};
    nio_read(&status, &text_point.rec, &text_mode, &text_record);
    EXPECT_EQ(text_record.typeSize, length << 8);
    EXPECT_EQ(text_record.hostError, 0);
    EXPECT_STREQ(reinterpret_cast<char*>(storage), expected);
    // For length 4 the text fills bytes 0 to 3 and the terminator byte 4, so byte 5 must still
    // hold the fill.
    EXPECT_EQ(storage[length + 1], 0xEE);  // nothing written beyond the terminator
  }
}

// The lowest bits count too: 0x55 and 0x54 give different codes, and 0x1F gives 2185 where 0x1C
// gives 4297. A last-known value (0x14) is reported with the same code as a communication failure
// (0x18).
TEST(NioHostErrorCode, FollowsTheQualityTable) {
  struct Case {
    uint16_t q;
    uint16_t code;
  };
  for (const Case& c :
       {Case{0xC0, 0}, Case{0x55, 4162}, Case{0x54, 4163}, Case{0x80, 4297}, Case{0x20, 4293},
        Case{0x00, 4297}, Case{0x04, 4297}, Case{0x0C, 4292}, Case{0x10, 4292}, Case{0x1F, 2185},
        Case{0x1C, 4297}, Case{0x18, 4293}, Case{0x14, 4293}}) {
    EXPECT_EQ(HostErrorCode(c.q), c.code) << std::hex << c.q;
  }
}

// A new run's store (made by `next_run`) with the block of "R0" under a new owner and number,
// its first register holding `value`; the fake server resolves "R0" to it.
void move_r0_to_new_run(CCommonMemory& next_run, uint32_t owner, uint8_t value,
                        FakeDriver& server) {
  ASSERT_EQ(next_run.CreateStore(), ERROR_SUCCESS);
  uint16_t renumbered = 0;
  ASSERT_EQ(next_run.CreateDataBlock(&renumbered, kDataBlockSize, owner), ERROR_SUCCESS);
  ASSERT_EQ(next_run.SetInternalAddress(renumbered, MakeInternalAddress(R, 0), 0), ERROR_SUCCESS);
  // Four registers of four bytes, the same size as the block in the first run.
  ASSERT_EQ(next_run.SetBytesInUse(renumbered, 16), ERROR_SUCCESS);
  const uint8_t image[4] = {0, 0, 0, value};
  ASSERT_EQ(next_run.SetDataBlock(renumbered, 4, image, 0), ERROR_SUCCESS);
  ASSERT_EQ(next_run.SetDataBlockStatus(renumbered, 0xC0), ERROR_SUCCESS);
  FakeAddress moved;
  moved.packed = static_cast<int32_t>(PackedAddress::Make(R, 0, 0).value);
  moved.handle = owner;
  moved.number = renumbered;
  server.add("R0", moved);
}

// The point is parsed once and never again. After the restart its record still names owner 0x400,
// and the read itself has to notice the new run, resolve the text again and carry on with owner
// 0x9400.
TEST_F(NioReadPathTest, NewRunIsReadAfterAServerRestart) {
  const BlockSpec block{0x400, R, 0, 4, kUInt};
  const uint16_t number = add_block(block, {0, 0, 0, 1});
  resolve_to("R0", block, number, 0);
  HostPoint point;
  NioModeRecord mode = Mode(1);
  ASSERT_EQ(parse(point, "R0", mode), 0);
  NioStatusRecord status{};
  uint16_t quality = 0;
  qlx::com::Variant value;
  // A control write would need the connection; make it now.
  ASSERT_TRUE(NioProcess::get().shared_server());
  nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
  EXPECT_EQ(value.ref().fltVal, 1.0f);
  ASSERT_EQ(fake_->nio_refs, 1);

  // The server restarts: a new server object, a new store, a new owner for the block.
  const qlx::com::ComPtr<FakeDriver> old_server = fake_;
  // The old object stays alive through old_server, so its count can still be checked at the end.
  old_server->gone = RPC_E_SERVER_DIED;
  // The connect function from install looks at fake_ when it is called, so the next connection
  // goes to this object.
  fake_ = qlx::com::make_object<FakeDriver>();
  CCommonMemory next_run(15, "QLX");
  move_r0_to_new_run(next_run, 0x9400, 2, *fake_.get());

  nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(value.ref().fltVal, 2.0f);
  // The unary plus gives EXPECT_EQ a copy of the field instead of a reference into the record.
  EXPECT_EQ(+point.driver.blockHandle, 0x9400u);
  // The old run's connection was dropped: the next use attaches to the new server.
  EXPECT_FALSE(NioProcess::get().connected());
  ASSERT_TRUE(NioProcess::get().shared_server());
  EXPECT_EQ(fake_->nio_refs, 1);
  // Still 1: nothing was attached to the dead server a second time.
  EXPECT_EQ(old_server->nio_refs, 1);
}

// Here fake_ stays the same object and only the store is new. Attaching again for the new run
// without settling the old attachment would leave the server counting this process twice.
TEST_F(NioReadPathTest, NewStoreOfTheSameServerCountsThisProcessOnce) {
  const BlockSpec block{0x401, R, 0, 4, kUInt};
  const uint16_t number = add_block(block, {0, 0, 0, 1});
  resolve_to("R0", block, number, 0);
  HostPoint point;
  NioModeRecord mode = Mode(1);
  ASSERT_EQ(parse(point, "R0", mode), 0);
  NioStatusRecord status{};
  uint16_t quality = 0;
  qlx::com::Variant value;
  nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
  ASSERT_TRUE(NioProcess::get().shared_server());
  ASSERT_EQ(fake_->nio_refs, 1);

  // The same server makes a new store (a configuration loaded): a new run of the store.
  CCommonMemory next_run(15, "QLX");
  move_r0_to_new_run(next_run, 0x9401, 0, *fake_.get());
  nio_readEx(&status, &point.rec, &mode, nullptr, &quality, 1, value.get(), 0);
  // The new owner shows that the read did move to the new run, so the count checked below is the
  // one after the change.
  EXPECT_EQ(+point.driver.blockHandle, 0x9401u);
  ASSERT_TRUE(NioProcess::get().shared_server());
  EXPECT_EQ(fake_->nio_refs, 1);
}

}  // namespace
}  // namespace qlx::nio::testing
