// Address, option and signal-conditioning fields and the mode-record converters.
#include <cmath>
#include <cstring>

#include "nio/tests/nio_test_fixture.h"

namespace qlx::nio::testing {
namespace {

class NioFieldsTest : public NioTest {};

// --- mode converters -------------------------------------------------------------------------

TEST(NioModeConvert, ShortAnalogBecomesExtendedByteForByte) {
  // The short analog form is 16 bytes: kind, one byte, span as a float at 2, low as a float at 6,
  // one byte at 10 and five carried bytes at 11. The extended form widens the floats to doubles at
  // 2 and 10, which moves the rest to 18 and 19.
  uint8_t mode[16] = {1, 0x22};
  const float span = 100.0f;
  const float low = -5.0f;
  // The values lie at offsets that are not aligned for a float, so they are copied in instead of
  // written through a float pointer.
  std::memcpy(mode + 2, &span, 4);
  std::memcpy(mode + 6, &low, 4);
  mode[10] = 4;
  const uint8_t carried[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  std::memcpy(mode + 11, carried, 5);
  NioModeRecordEx ex{};
  ASSERT_EQ(ModeToExtendedMode(reinterpret_cast<const char*>(mode), nullptr, &ex), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ex);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0x22);
  double d = 0;
  std::memcpy(&d, bytes + 2, 8);
  EXPECT_EQ(d, 100.0);
  std::memcpy(&d, bytes + 10, 8);
  EXPECT_EQ(d, -5.0);
  EXPECT_EQ(bytes[18], 4);
  EXPECT_EQ(std::memcmp(bytes + 19, carried, 5), 0);

  // Back again: the same 16 bytes.
  uint8_t back[16] = {};
  // 100 and -5 are exact in both widths, so the way through double and back can be compared byte
  // by byte.
  ASSERT_EQ(ExtendedModeToMode(&ex, reinterpret_cast<char*>(back), nullptr), 0);
  EXPECT_EQ(std::memcmp(back, mode, 16), 0);
}

// With an extra record, the kind decides where its 34 bytes go. For kind 2, bytes 0-15 land at 2,
// byte 16 at 18, bytes 17-32 at 19 and byte 33 at 35.
TEST(NioModeConvert, ExtraRecordMovesAnalogAndDigitalFields) {
  uint8_t extra[34];
  // The bytes run from 0x40 to 0x61 without a repeat, so a field moved to a wrong offset shows up.
  for (int i = 0; i < 34; ++i) extra[i] = static_cast<uint8_t>(0x40 + i);
  uint8_t mode[18] = {2, 0};
  NioModeRecordEx ex{};
  ASSERT_EQ(ModeToExtendedMode(reinterpret_cast<const char*>(mode), extra, &ex), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ex);
  EXPECT_EQ(std::memcmp(bytes + 2, extra, 16), 0);
  EXPECT_EQ(bytes[18], extra[16]);
  EXPECT_EQ(std::memcmp(bytes + 19, extra + 17, 16), 0);
  EXPECT_EQ(bytes[35], extra[33]);

  // For kind 1 the extra bytes follow the analog fields: 0-31 land at 19, byte 32 at 51 and byte
  // 33 at 52.
  mode[0] = 1;
  ASSERT_EQ(ModeToExtendedMode(reinterpret_cast<const char*>(mode), extra, &ex), 0);
  EXPECT_EQ(std::memcmp(bytes + 19, extra, 32), 0);
  EXPECT_EQ(bytes[51], extra[32]);
  EXPECT_EQ(bytes[52], extra[33]);

  uint8_t back_extra[34] = {};
  uint8_t back[16] = {};
  ASSERT_EQ(ExtendedModeToMode(&ex, reinterpret_cast<char*>(back), back_extra), 0);
  EXPECT_EQ(std::memcmp(back_extra, extra, 34), 0);
}

// Each 32-bit value loses its highest byte: 0x11223344 is stored as 44 33 22 and then a zero.
TEST(NioModeConvert, DigitalShortFormCarriesThreeBytesOfEachValue) {
  NioModeRecordEx ex{};
  ex.kind = 2;
  ex.digital.values2[0] = 0x11223344u;
  ex.digital.values2[1] = 0x55667788u;
  ex.digital.values19[0] = 0x99AABBCCu;
  ex.digital.values19[1] = 0x01020304u;
  uint8_t mode[18];
  // The filler proves that the converter writes the zero bytes itself.
  std::memset(mode, 0xEE, sizeof mode);
  ASSERT_EQ(ExtendedModeToMode(&ex, reinterpret_cast<char*>(mode), nullptr), 0);
  const uint8_t expected[18] = {2, 0,    0x44, 0x33, 0x22, 0,    0x88, 0x77, 0x66,
                                0, 0xCC, 0xBB, 0xAA, 0,    0x04, 0x03, 0x02, 0};
  EXPECT_EQ(std::memcmp(mode, expected, 18), 0);
}

// A low value beyond the range of a float is cut to the largest float of its sign and reported
// with 1707; 1e-40 becomes 0 and counts as success.
TEST(NioModeConvert, LowValueIsClampedToTheSinglesRange) {
  struct Case {
    double low;
    float expected;
    int32_t answer;
  };
  for (const Case& c : {Case{1e40, 3.402823e38f, 1707}, Case{-1e40, -3.402823e38f, 1707},
                        Case{1e-40, 0.0f, 0}, Case{2.5, 2.5f, 0}}) {
    NioModeRecordEx ex{};
    ex.kind = 1;
    ex.scaled.low = c.low;
    ex.scaled.byte18 = 9;
    NioModeRecord mode{};
    EXPECT_EQ(ExtendedModeToMode(&ex, reinterpret_cast<char*>(&mode), nullptr), c.answer);
    EXPECT_EQ(+mode.scaled.low, c.expected) << c.low;
    // The byte is not carried over unchanged here: 9 in byte18 arrives as 6 in byte10, while the 4
    // of the round trip above stays 4.
    EXPECT_EQ(+mode.scaled.byte10, 6);
  }
  // Null records are refused with 100 in both directions.
  EXPECT_EQ(ModeToExtendedMode(nullptr, nullptr, nullptr), 100);
  EXPECT_EQ(ExtendedModeToMode(nullptr, nullptr, nullptr), 100);
}

// --- hardware options ------------------------------------------------------------------------

TEST_F(NioFieldsTest, OptionTextsSetTypeAndSign) {
  struct Case {
    const char* text;
    uint16_t status;
    uint32_t word;
  };
  for (const Case& c : {Case{"slong", 0, 0x80000003u}, Case{"Long", 0, 3u},
                        Case{"SInt", 0, 0x80000002u}, Case{"Float", 0, 4u}, Case{"BOOL", 0, 11u},
                        Case{"", 0, 0u}, Case{"word", 515, 0x12340007u}}) {
    HostPoint point;
    // The start word has type bits 7 and foreign bits 0x12340000. "SInt" replaces the 7 and sets
    // the top bit for the sign, giving 0x92340002; the refused "word" leaves 0x12340007 as it was.
    point.driver.optionWord = 0x12340007u;  // other bits stay
    NioStatusRecord status{};
    nio_popt(&status, &point.rec, nullptr, c.text);
    EXPECT_EQ(status.status, c.status) << c.text;
    // For a refused text the case holds the complete expected word, so the foreign bits are added
    // only on success.
    EXPECT_EQ(+point.driver.optionWord, c.status == 0 ? (0x12340000u | c.word) : c.word) << c.text;
  }
}

TEST_F(NioFieldsTest, OptionWordGivesItsName) {
  struct Case {
    uint32_t word;
    const char* text;
    uint16_t status;
  };
  // The top bit chooses between two names only for the integer types: 2 is UInt and 0x80000002 is
  // SInt, while 4 and 11 with that bit are still Float and Bool. Type 8 has no name and answers
  // 515.
  for (const Case& c : {Case{0, "", 0}, Case{2, "UInt", 0}, Case{0x80000002u, "SInt", 0},
                        Case{0x80000003u, "SLong", 0}, Case{0x80000004u, "Float", 0},
                        Case{0x8000000Bu, "Bool", 0}, Case{8, "", 515}}) {
    HostPoint point;
    point.driver.optionWord = c.word;
    char buffer[20];
    // With the buffer full of x, the string comparison passes only if the export writes the
    // terminator.
    std::memset(buffer, 'x', sizeof buffer);
    NioStatusRecord status{};
    nio_dopt(&status, &point.rec, nullptr, buffer, sizeof buffer);
    EXPECT_EQ(status.status, c.status);
    EXPECT_STREQ(buffer, c.text);
  }
  // A short buffer still holds a terminated text.
  HostPoint point;
  point.driver.optionWord = 0x80000003u;
  char small[3] = {'x', 'x', 'x'};
  NioStatusRecord status{};
  // Three bytes hold two letters of "SLong" and the terminator.
  nio_dopt(&status, &point.rec, nullptr, small, sizeof small);
  EXPECT_STREQ(small, "SL");
}

// The size counts each name with its terminator: 5 + 6 + 5 + 5 + 5 + 6 + 5 = 37.
TEST_F(NioFieldsTest, OptionListHasSevenNamesOf37Bytes) {
  NioStatusRecord status{};
  int32_t count = 0;
  int32_t size = 0;
  nio_EnumOptions(&status, &count, &size, nullptr);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(size, 37);

  char buffer[64];
  // The size goes both ways: capacity of the buffer on the way in, size of the whole list on the
  // way out. It must be set again before each call with a buffer.
  size = sizeof buffer;
  nio_EnumOptions(&status, &count, &size, buffer);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(std::memcmp(buffer, "None\0Float\0UInt\0SInt\0Long\0SLong\0Bool\0", 37), 0);

  char ten[10];
  std::memset(ten, 'x', sizeof ten);
  size = sizeof ten;
  nio_EnumOptions(&status, &count, &size, ten);
  // "None" takes 5 of the 10 bytes and "Float" would need 6 more, so only whole names are copied
  // and the rest stays x. Count and size still describe the full list, so the host can come back
  // with a larger buffer.
  EXPECT_EQ(status.status, 515);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(size, 37);
  EXPECT_EQ(std::memcmp(ten, "None\0xxxxx", 10), 0);

  size = 0;
  nio_OptionsSize(&status, &size);
  EXPECT_EQ(size, 37);
}

// --- signal conditioning ---------------------------------------------------------------------

TEST_F(NioFieldsTest, ConditioningNamesParseAndDisplay) {
  HostPoint point;
  NioStatusRecord status{};
  nio_psig(&status, &point.rec, nullptr, "12BN");
  ASSERT_EQ(status.status, 0);
  // The type must be other than 0 here, or the reset after the refused name below would prove
  // nothing.
  EXPECT_NE(+point.driver.sigCondType, 0);
  char name[32];
  nio_dsig(&status, &point.rec, nullptr, name, sizeof name);
  EXPECT_EQ(status.status, 0);
  EXPECT_STREQ(name, "12BN");

  nio_psig(&status, &point.rec, nullptr, "nonsense");
  EXPECT_EQ(status.status, 516);
  EXPECT_EQ(+point.driver.sigCondType, 0);
}

// The usual two steps of a host: ask for the size with a null buffer, then fetch with a buffer of
// just that size, 603 bytes.
TEST_F(NioFieldsTest, ConditioningListHasTwentyEntries) {
  NioStatusRecord status{};
  int32_t count = 0;
  int32_t size = 0;
  nio_EnumSigCond(&status, &count, &size, nullptr);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(size, 603);
  int32_t only_size = 0;
  nio_SigCondSize(&status, &only_size);
  EXPECT_EQ(only_size, 603);

  std::vector<char> buffer(603);
  size = 603;
  nio_EnumSigCond(&status, &count, &size, buffer.data());
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(std::strncmp(buffer.data(), "None - ", 7), 0);

  // The first entry does not fit: nothing is copied.
  char tiny[4] = {'x', 'x', 'x', 'x'};
  size = sizeof tiny;
  nio_EnumSigCond(&status, &count, &size, tiny);
  // The same shortage that answers 515 for the option list answers 516 here, since each list
  // brings its own error code.
  EXPECT_EQ(status.status, 516);
  EXPECT_EQ(tiny[0], 'x');
}

// --- addresses -------------------------------------------------------------------------------

TEST_F(NioFieldsTest, AddressTextResolvesIntoTheRecord) {
  const BlockSpec block{0x5001, 4, 100, 10, BlockTypeCode::UInt};
  const uint16_t number = add_block(block);
  resolve_to("R105", block, number, 105);
  HostPoint point;
  // The lower-case text finds the same address, and the record then holds the server's spelling.
  ASSERT_EQ(parse(point, "r105", Mode(1)), 0);
  EXPECT_EQ(+point.driver.blockHandle, 0x5001u);
  EXPECT_EQ(+point.driver.packedAddress, PackedAddress::Make(4, 105, 0).value);
  // The device the server returned is kept as the hint for the next resolution.
  EXPECT_EQ(+point.driver.deviceHint, 77u);
  EXPECT_EQ(+point.text.blockNumber, number);
  EXPECT_EQ(+point.text.addressKind, 0u);
  EXPECT_STREQ(point.text.addressText, "R105");  // the server's canonical text
  EXPECT_EQ(fake_->hints, std::vector<int32_t>{0});

  // The same text again sends the device found; another text a zero hint.
  ASSERT_EQ(parse(point, "R105", Mode(1)), 0);
  resolve_to("R106", block, number, 106);
  ASSERT_EQ(parse(point, "R106", Mode(1)), 0);
  EXPECT_EQ(fake_->hints, (std::vector<int32_t>{0, 77, 0}));

  // A refused text: 514, the record keeps its fields.
  EXPECT_EQ(parse(point, "X1", Mode(1)), 514);
  // The refused "X1" must leave the address of R106, the last text that was resolved.
  EXPECT_EQ(+point.driver.packedAddress, PackedAddress::Make(4, 106, 0).value);
  // No server: 510.
  fake_->gone = RPC_E_DISCONNECTED;
  // Both ways to a server are closed: the existing object answers that it is disconnected, and the
  // new factory creates none. The pause of 0 replaces the usual wait.
  NioProcess::get().reset_for_testing([](IQLXDriver**) { return E_FAIL; }, 0);
  EXPECT_EQ(parse(point, "R106", Mode(1)), 510);
}

TEST_F(NioFieldsTest, DisplayedAddressIsResolvedAgainForAnotherOwner) {
  const BlockSpec block{0x6001, 4, 0, 10, BlockTypeCode::UInt};
  const uint16_t number = add_block(block);
  resolve_to("R3", block, number, 3);
  HostPoint point;
  ASSERT_EQ(parse(point, "R3", Mode(1)), 0);

  char buffer[16];
  NioStatusRecord status{};
  nio_daddr(&status, &point.rec, nullptr, buffer, sizeof buffer);
  EXPECT_EQ(status.status, 0);
  EXPECT_STREQ(buffer, "R3");
  EXPECT_EQ(fake_->set_address_calls, 1);  // the owner still matches

  // The block was recreated under another owner: resolved again before it is shown.
  ASSERT_EQ(server_store_.DestroyDataBlock(number), ERROR_SUCCESS);
  // The text, the area and the offset stay the same; only the owner changes from 0x6001 to 0x6002,
  // and that alone must cause the second resolution.
  const BlockSpec again{0x6002, 4, 0, 10, BlockTypeCode::UInt};
  const uint16_t renumbered = add_block(again);
  resolve_to("R3", again, renumbered, 3);
  nio_daddr(&status, &point.rec, nullptr, buffer, sizeof buffer);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(fake_->set_address_calls, 2);
  EXPECT_EQ(+point.driver.blockHandle, 0x6002u);

  // A short buffer: the text cut, terminated within the length; a negative length refused.
  char small[2] = {'x', 'x'};
  nio_daddr(&status, &point.rec, nullptr, small, sizeof small);
  // Two bytes leave room for one letter and the terminator.
  EXPECT_STREQ(small, "R");
  nio_daddr(&status, &point.rec, nullptr, small, -1);
  EXPECT_EQ(status.status, 514);

  // Resolution fails: the stored text is shown.
  fake_->addresses.clear();
  // Handle 0 no longer matches the block's owner, which forces a resolution, and the emptied
  // address table makes it fail. Showing the text still counts as success.
  point.driver.blockHandle = 0;
  nio_daddr(&status, &point.rec, nullptr, buffer, sizeof buffer);
  EXPECT_EQ(status.status, 0);
  EXPECT_STREQ(buffer, "R3");
}

// After a failed start the exports answer 510 before they do any work.
TEST_F(NioFieldsTest, FailedStartUpAnswers510Everywhere) {
  NioProcess::get().fail_start_for_testing();
  HostPoint point;
  EXPECT_EQ(parse(point, "R1", Mode(1)), 510);
  NioStatusRecord status{};
  int32_t count = 0;
  int32_t size = 0;
  nio_EnumOptions(&status, &count, &size, nullptr);
  EXPECT_EQ(status.status, 510);
  // The parse was refused before it reached the server.
  EXPECT_EQ(fake_->set_address_calls, 0);

  // The exports that do nothing else answer it too.
  struct Case {
    const char* name;
    void (*call)(NioStatusRecord*);
  };
  for (const Case& c :
       {Case{"nio_CleanUp", [](NioStatusRecord* s) { nio_CleanUp(s); }},
        Case{"nio_reset", [](NioStatusRecord* s) { (void)nio_reset(s); }},
        Case{"nio_tick_enable", [](NioStatusRecord* s) { (void)nio_tick_enable(s); }},
        Case{"nio_tick_disable", [](NioStatusRecord* s) { (void)nio_tick_disable(s); }}}) {
    // Set anew for each case, so that the 510 of one export cannot pass for the answer of the
    // next.
    status = NioStatusRecord{0xFFFF, 0};
    c.call(&status);
    EXPECT_EQ(status.status, 510) << c.name;
  }
}

}  // namespace
}  // namespace qlx::nio::testing
