// The configuration file's bytes: the worked example, the text prefixes, the tags, damaged and
// cut files, and the checks of the stored values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/files/config_archive.h"
#include "server/files/tests/files_fixture.h"

namespace qlx::server::testing {
namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes* out, std::initializer_list<uint8_t> bytes) {
  out->insert(out->end(), bytes);
}
// Writes the one-byte length form, so the text must be shorter than 255 bytes: a first byte of
// 0xFF announces a longer length.
void put_text(Bytes* out, const std::string& text) {
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}
// Lowest byte first: 5050 is 0x13BA and becomes BA 13 00 00.
void put_dword(Bytes* out, uint32_t v) {
  put(out, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)});
}
// Writes the tag that brings in a class on its first use: the word 0xFFFF, the schema and the
// name's length as words, then the name. "CDriver" takes 6 + 7 = 13 bytes.
void put_class(Bytes* out, const std::string& name, uint8_t schema = 1) {
  put(out, {0xFF, 0xFF, schema, 0x00, static_cast<uint8_t>(name.size()), 0x00});
  out->insert(out->end(), name.begin(), name.end());
}

// The worked example, written out by hand.
Bytes WorkedExampleBytes(uint8_t schema = 1) {
  // Classes and objects share one run of indices, in the order written: class CDriver 1, driver 2,
  // class CChannel 3, channel 4, class CDevice 5, device 6, class CDataBlock 7, block 8. The tags
  // in the tests below are built on these numbers, so adding or moving a record here changes them.
  Bytes b;
  put_class(&b, "CDriver", schema);
  put_class(&b, "CChannel", schema);
  put_dword(&b, 2);
  put_text(&b, "Channel1");
  put_text(&b, "");
  put_dword(&b, 1);
  put_class(&b, "CDevice", schema);
  put_dword(&b, 2);
  put_text(&b, "Device1");
  put_text(&b, "");
  for (uint32_t v : {0u, 0xFFFFFFFFu, 3u, 3u, 1000u, 1000u, 10000u, 10000u, 1u, 0x12345678u}) {
    put_dword(&b, v);
  }
  put_text(&b, "192.168.1.10");
  put_text(&b, "");
  for (uint32_t v : {0u, 0u, 5050u, 0xFFFFFFFFu}) put_dword(&b, v);
  put_class(&b, "CDataBlock", schema);
  put_dword(&b, 2);
  put_text(&b, "DataBlock1");
  put_text(&b, "");
  for (uint32_t v : {0u, 9u, 10u, 0x00800000u, 1000u, 0xFFFFFFFFu, 300000u, 0u, 0u, 0u, 1u,
                     0x3F800000u, 0u, 2u, 4u}) {
    put_dword(&b, v);
  }
  return b;
}

// Offsets in the worked example where each object's record starts (and the end).
constexpr size_t kChannelStart = 13;
// The channel's record is a tag of 14 bytes, a dword of 4, the name of 1 + 8, an empty text of 1
// and a dword of 4, so 13 + 32 = 45.
constexpr size_t kDeviceStart = 45;
// The device's record is a tag of 13 bytes, a dword of 4, texts of 8 and 1, ten dwords, texts of
// 13 and 1 and four dwords: 96 bytes, and 45 + 96 = 141.
constexpr size_t kBlockStart = 141;
// The block's record is a tag of 16 bytes, a dword of 4, texts of 11 and 1 and fifteen dwords: 92
// bytes, and 141 + 92 = 233.
constexpr size_t kExampleSize = 233;

// Holds the writer to bytes built by hand. A round trip alone would miss a mistake that writer and
// reader share.
TEST(ConfigArchive, WritesTheWorkedExampleByteForByte) {
  const auto written = WriteArchive(WorkedExample());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), kExampleSize);
  EXPECT_EQ(*written, WorkedExampleBytes());
}

// A driver stores no fields of its own, so its class tag is the whole record, and a file that ends
// right after it is complete.
TEST(ConfigArchive, ADriverWithoutChannelsIsThirteenBytes) {
  const auto written = WriteArchive({});
  ASSERT_TRUE(written);
  Bytes expected;
  put_class(&expected, "CDriver");
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(written->size(), 13u);
  const ArchiveLoad load = ReadArchive(expected);
  EXPECT_TRUE(load.driver_read);
  EXPECT_FALSE(load.fault);
  EXPECT_TRUE(load.config.channels.empty());
}

// Both runs differ only in the schema word of the class tags and must load the same configuration.
TEST(ConfigArchive, ReadsTheWorkedExampleAndAnySchema) {
  for (const uint8_t schema : {1, 2}) {
    const ArchiveLoad load = ReadArchive(WorkedExampleBytes(schema));
    EXPECT_TRUE(load.driver_read);
    EXPECT_FALSE(load.fault) << load.fault->reason;
    EXPECT_EQ(load.config, WorkedExample()) << "schema " << int{schema};
  }
}

TEST(ConfigArchive, LaterObjectsOfAClassTakeTheShortTag) {
  ConfigDescription config = WorkedExample();
  config.channels[0].devices.push_back(config.channels[0].devices[0]);
  // Copied after the device was doubled, so the file holds two channels with two devices each, and
  // both the channel and the device class come up again.
  config.channels.push_back(config.channels[0]);
  const auto written = WriteArchive(config);
  ASSERT_TRUE(written);
  // The second device of the first channel follows the first device's block.
  EXPECT_EQ((*written)[kExampleSize], 0x05);
  // The two bytes form the word 0x8005: the top bit marks a class tag, and 5 is the index that
  // CDevice received.
  EXPECT_EQ((*written)[kExampleSize + 1], 0x80);
  EXPECT_EQ(ReadArchive(*written).config, config);
}

TEST(ConfigArchive, TextLengthPrefixes) {
  struct Case {
    size_t length;
    Bytes prefix;
  };
  // The lengths sit on both sides of each limit. Up to 254 one byte is enough; from 255 on, 0xFF
  // and a word follow, so 300, or 0x012C, ends in 2C 01. At 65534 the word would be 0xFFFE, which
  // opens the UTF-16 form, so 0xFFFF and a dword are used instead.
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes out;
    AppendArchiveText(std::string(c.length, 'a'), &out);
    ASSERT_EQ(out.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.prefix.size())), c.prefix)
        << c.length;
    // Read back as a channel's description.
    ConfigDescription config;
    config.channels.push_back({1, {"C", std::string(c.length, 'a'), false}, {}});
    const auto written = WriteArchive(config);
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadArchive(*written).config, config) << c.length;
  }
}

// A driver and a channel whose description is given as raw prefix and bytes.
Bytes ChannelWithRawDescription(const Bytes& raw) {
  Bytes b;
  put_class(&b, "CDriver");
  put_class(&b, "CChannel");
  put_dword(&b, 1);
  put_text(&b, "C");
  b.insert(b.end(), raw.begin(), raw.end());
  // This dword after the text also tests the length: a text read too short or too long would shift
  // it, and the record would not end with the file.
  put_dword(&b, 0);
  return b;
}

TEST(ConfigArchive, ReadsTheWideAndLongTextForms) {
  struct Case {
    const char* what;
    Bytes raw;
    std::string text;
  };
  // The UTF-16 length counts units, not bytes: 2 covers the four bytes of "h" and U+00E9, which is
  // C3 A9 in UTF-8. In the 8-byte form each shorter length is filled with ones, seven 0xFF in all,
  // before the real length follows.
  const Case cases[] = {
      {"UTF-16 short", {0xFF, 0xFE, 0xFF, 0x02, 'h', 0x00, 0xE9, 0x00}, "h\xC3\xA9"},
      {"UTF-16 word length", {0xFF, 0xFE, 0xFF, 0xFF, 0x01, 0x00, 'x', 0x00}, "x"},
      {"8-byte length",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'},
       "ok"},
      {"Windows-1252", {0x03, 'a', 0xE9, 0x80}, "a\xC3\xA9\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    const ArchiveLoad load = ReadArchive(ChannelWithRawDescription(c.raw));
    ASSERT_EQ(load.config.channels.size(), 1u) << c.what;
    EXPECT_FALSE(load.fault) << c.what;
    EXPECT_EQ(load.config.channels[0].fields.description, c.text) << c.what;
  }
  // An 8-byte length with its upper half set is damage.
  const ArchiveLoad load = ReadArchive(ChannelWithRawDescription(
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 1, 'o', 'k'}));
  EXPECT_TRUE(load.driver_read);
  EXPECT_TRUE(load.config.channels.empty());
  ASSERT_TRUE(load.fault);
  EXPECT_EQ(load.fault->kind, ArchiveError::kGeneric);
  // The offset is that of the record in which the damage lies, 13 here, not that of the bad length
  // inside it.
  EXPECT_EQ(load.fault->offset, kChannelStart);
}

TEST(ConfigArchive, ACutFileKeepsEveryCompleteObject) {
  struct Case {
    size_t size;
    size_t channels, devices, blocks;
    bool damaged;
  };
  // A cut between two records is no damage, since nothing tells that more should follow; a cut
  // inside one is. So 45 bytes give one channel and no fault, while 139 bytes keep that channel
  // and report the unfinished device.
  const Case cases[] = {
      {0, 0, 0, 0, false},                  // nothing at all
      {1, 0, 0, 0, true},                   // inside the driver's tag
      {8, 0, 0, 0, true},                   // inside the driver's class name
      {kChannelStart, 0, 0, 0, false},      // after the driver
      {kChannelStart + 1, 0, 0, 0, true},   // inside a tag
      {kChannelStart + 20, 0, 0, 0, true},  // inside the channel's name
      {kDeviceStart, 1, 0, 0, false},       // after the channel
      {kBlockStart - 2, 1, 0, 0, true},     // inside the device's last field
      {kBlockStart, 1, 1, 0, false},        // after the device
      {kBlockStart + 30, 1, 1, 0, true},    // inside the block's name
      {kExampleSize - 1, 1, 1, 0, true},    // inside the block's last field
      {kExampleSize, 1, 1, 1, false},
  };
  const Bytes whole = WorkedExampleBytes();
  for (const Case& c : cases) {
    const ArchiveLoad load =
        ReadArchive(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.size)));
    // The driver's record is complete at byte 13, so the flag depends on that size alone, whatever
    // is damaged later.
    EXPECT_EQ(load.driver_read, c.size >= kChannelStart) << c.size;
    EXPECT_EQ(load.fault.has_value(), c.damaged) << c.size;
    if (load.fault) {
      EXPECT_EQ(load.fault->kind, ArchiveError::kEndOfFile) << c.size;
    }
    size_t devices = 0, blocks = 0;
    for (const auto& channel : load.config.channels) {
      devices += channel.devices.size();
      for (const auto& device : channel.devices) blocks += device.blocks.size();
    }
    EXPECT_EQ(load.config.channels.size(), c.channels) << c.size;
    EXPECT_EQ(devices, c.devices) << c.size;
    EXPECT_EQ(blocks, c.blocks) << c.size;
  }
}

TEST(ConfigArchive, DamagedRecordsEndTheReadingThere) {
  struct Case {
    const char* what;
    Bytes tail;  // after the driver and the channel of the worked example
    ArchiveError kind;
  };
  Bytes long_name;
  put_class(&long_name, std::string(64, 'C'));
  Bytes other_class;
  put_class(&other_class, "CWindow");
  // The word 0x8001 is a class tag for index 1, CDriver. The index is in order but the class may
  // not come again, so the fault is a bad class and not a bad index.
  Bytes second_driver = {0x01, 0x80};
  Bytes tag_of_object = {0x04, 0x80};       // index 4 is the channel, not a class
  Bytes tag_beyond = {0x09, 0x80};          // nothing has index 9 yet
  Bytes reference_to_class = {0x03, 0x00};  // index 3 is the channel's class
  // The word 0x7FFF announces a 32-bit tag. The value 9 has no top bit, so it refers to an object,
  // and no index that high has been given out.
  Bytes long_reference_beyond = {0xFF, 0x7F, 0x09, 0x00, 0x00, 0x00};
  Bytes block_without_device;
  // The class itself is known, but the record comes right after the channel, before there is a
  // device to hold the block.
  put_class(&block_without_device, "CDataBlock");
  const Case cases[] = {
      {"class name of 64 bytes", long_name, ArchiveError::kBadClass},
      {"unknown class", other_class, ArchiveError::kBadClass},
      {"second driver", second_driver, ArchiveError::kBadClass},
      {"class tag of an object", tag_of_object, ArchiveError::kBadIndex},
      {"class tag beyond", tag_beyond, ArchiveError::kBadIndex},
      {"reference to a class", reference_to_class, ArchiveError::kBadIndex},
      {"long reference beyond", long_reference_beyond, ArchiveError::kBadIndex},
      {"block without device", block_without_device, ArchiveError::kBadClass},
  };
  const Bytes whole = WorkedExampleBytes();
  for (const Case& c : cases) {
    // Every tail starts at byte 45, behind a complete channel. The checks below can therefore
    // expect one channel kept and the fault at that offset in each case.
    Bytes bytes(whole.begin(), whole.begin() + kDeviceStart);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const ArchiveLoad load = ReadArchive(bytes);
    EXPECT_TRUE(load.driver_read) << c.what;
    EXPECT_EQ(load.config.channels.size(), 1u) << c.what;
    ASSERT_TRUE(load.fault) << c.what;
    EXPECT_EQ(load.fault->kind, c.kind) << c.what;
    EXPECT_EQ(load.fault->offset, kDeviceStart) << c.what;
  }
}

// Null tags and references to an object already read add nothing and must not end the reading:
// four of them stand before the second channel, which still has to arrive. Its long class tag is
// 0x80000003, the index of CChannel with the top bit of the dword set.
TEST(ConfigArchive, ReadsLongFormTagsNullTagsAndReferences) {
  const Bytes whole = WorkedExampleBytes();
  Bytes bytes(whole.begin(), whole.begin() + kDeviceStart);
  put(&bytes, {0x00, 0x00});                          // null
  put(&bytes, {0x04, 0x00});                          // reference to the channel
  put(&bytes, {0xFF, 0x7F, 0x04, 0x00, 0x00, 0x00});  // long reference to the channel
  put(&bytes, {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00});  // long null reference
  // A second channel with the long class tag.
  put(&bytes, {0xFF, 0x7F, 0x03, 0x00, 0x00, 0x80});
  put_dword(&bytes, 5);
  put_text(&bytes, "Channel2");
  put_text(&bytes, "second");
  put_dword(&bytes, 0);
  const ArchiveLoad load = ReadArchive(bytes);
  EXPECT_FALSE(load.fault) << load.fault->reason;
  ASSERT_EQ(load.config.channels.size(), 2u);
  EXPECT_EQ(load.config.channels[1].name_counter, 5u);
  EXPECT_EQ(load.config.channels[1].fields, (ChannelStoredFields{"Channel2", "second", false}));
}

TEST(ConfigArchive, WritesLongFormTagsPastTheShortIndices) {
  ConfigDescription config = WorkedExample();
  auto& blocks = config.channels[0].devices[0].blocks;
  // The first block has index 8, so 0x7FFE blocks reach index 0x8005, and the last seven lie past
  // the short range.
  blocks.resize(0x7FFE, blocks[0]);
  const auto written = WriteArchive(config);
  ASSERT_TRUE(written);
  // Index 0x7FFE is the last short one: objects 8, 9, ... take 0x7FF9 + ... short tags; the
  // block with index 0x7FFF is written with the long tag.
  const size_t record = 4 + 1 + 10 + 1 + 15 * 4;
  // The first block is left out, because the 233 bytes of the example already contain it with its
  // full class tag. Each further one takes 2 + 76 = 78 bytes, which puts the first long tag at 233
  // + 32758 * 78 = 2555357.
  const size_t short_blocks = 0x7FFE - 8;  // indices 9 to 0x7FFE
  const size_t at = kExampleSize + short_blocks * (2 + record);
  ASSERT_GT(written->size(), at + 6);
  // The bytes are the word 0x7FFF, which announces a long tag, and the dword 0x80000007: the top
  // bit for a class and the index 7 of CDataBlock.
  EXPECT_EQ(
      Bytes(written->begin() + static_cast<long>(at), written->begin() + static_cast<long>(at) + 6),
      (Bytes{0xFF, 0x7F, 0x07, 0x00, 0x00, 0x80}));
  EXPECT_EQ(ReadArchive(*written).config, config);
}

TEST(ConfigArchive, RefusesStoredValuesOutOfRange) {
  struct Case {
    const char* what;
    void (*change)(DataBlockStoredFields&);
  };
  const Case cases[] = {
      {"IOType 8", [](DataBlockStoredFields& f) { f.io_type = 8; }},
      {"DataType 9", [](DataBlockStoredFields& f) { f.data_type = 9; }},
      {"end above 65535", [](DataBlockStoredFields& f) { f.end_address = 65536; }},
      {"length beyond the area",
       [](DataBlockStoredFields& f) {
         // With a start of 0, a length of 33 agrees with 32 - 0 + 1, so only the size of the area
         // can refuse this block.
         f.end_address = 32;
         f.length = 33;
       }},
      {"length not end - start + 1", [](DataBlockStoredFields& f) { f.length = 9; }},
      {"internal address of another area",
       [](DataBlockStoredFields& f) { f.internal_address = 0x00600000; }},
      {"internal address of another start",
       [](DataBlockStoredFields& f) { f.internal_address = 0x00800001; }},
  };
  for (const Case& c : cases) {
    ConfigDescription config = WorkedExample();
    c.change(config.channels[0].devices[0].blocks[0].fields);
    const auto written = WriteArchive(config);
    // The writer stores the values without checking them; the ranges are enforced when the archive
    // is read.
    ASSERT_TRUE(written);
    const ArchiveLoad load = ReadArchive(*written);
    ASSERT_TRUE(load.fault) << c.what;
    // The fault names the start of the refused block, 141, whichever field was wrong, and the
    // device read before it is kept.
    EXPECT_EQ(load.fault->offset, kBlockStart) << c.what;
    EXPECT_EQ(load.config.channels[0].devices[0].blocks.size(), 0u) << c.what;
    EXPECT_EQ(load.config.channels[0].devices.size(), 1u) << c.what;
  }
  // A block without a range is taken.
  ConfigDescription config = WorkedExample();
  auto& f = config.channels[0].devices[0].blocks[0].fields;
  // An end and length of 0 break the rule above, which would ask for a length of 1 at start 0; the
  // reader has to take the pair as a case of its own.
  f.end_address = 0;
  f.length = 0;
  EXPECT_FALSE(ReadArchive(*WriteArchive(config)).fault);
  // Ports: none or up to 65535.
  config = WorkedExample();
  // One more than 16 bits can hold. Ports are stored as dwords, so the value survives the writing
  // and is caught on reading.
  config.channels[0].devices[0].fields.backup.port = 65536;
  const ArchiveLoad load = ReadArchive(*WriteArchive(config));
  ASSERT_TRUE(load.fault);
  // A bad port refuses the whole device, so the fault lies at byte 45 and not at the port's own
  // place.
  EXPECT_EQ(load.fault->offset, kDeviceStart);
  EXPECT_EQ(load.fault->reason, "BackupIpPort out of range");
}

}  // namespace
}  // namespace qlx::server::testing
