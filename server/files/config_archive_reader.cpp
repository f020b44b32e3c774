// Reading the configuration file (config_archive.h).
#include <cstring>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/memory30/packed_address.h"
#include "server/files/config_archive.h"
#include "server/files/file_text.h"
#include "server/frames/block_address_rules.h"

namespace qlx::server {
namespace {

// Values of the WORD that starts each record. The writer has its own copies of the four non-null
// tags, and both sets must agree.
constexpr uint16_t kNullTag = 0x0000;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint16_t kMaxClassNameLength = 63;
// Accepted by check_port in addition to 0 to 65535.
constexpr uint32_t kNoPort = 0xFFFFFFFFu;
constexpr uint32_t kMaxPort = 65535;

// Thrown inside the reader; ends the reading at the record.
struct Damage {
  ArchiveError kind;
  std::string reason;
};

// A cursor over the bytes of the file. Each read checks the remaining length before it moves, so
// the position never passes the end and left() cannot wrap. A failed check throws Damage, so
// callers need no error tests between fields.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t offset() const { return pos_; }
  size_t left() const { return bytes_.size() - pos_; }

  [[noreturn]] void fail(ArchiveError kind, std::string reason) const {
    throw Damage{kind, std::move(reason)};
  }
  void need(uint64_t count) const {
    // The count is compared with what is left and not added to the position, so a huge count
    // cannot overflow the test.
    if (count > left()) fail(ArchiveError::kEndOfFile, "the file ends inside a record");
  }
  uint8_t byte() {
    need(1);
    return bytes_[pos_++];
  }
  uint16_t word() {
    need(2);
    const auto value = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
  }
  uint32_t dword() {
    // The low half is read in a statement of its own, because the order of two word() calls within
    // one expression would not be fixed. The bytes 78 56 34 12 give 0x12345678.
    const uint32_t low = word();
    return low | (static_cast<uint32_t>(word()) << 16);
  }
  float real() {
    const uint32_t bits = dword();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string_view take(uint64_t count) {
    need(count);
    // The view points into the input bytes and is valid only as long as they are.
    const std::string_view view(reinterpret_cast<const char*>(bytes_.data() + pos_),
                                static_cast<size_t>(count));
    pos_ += count;
    return view;
  }

  // A length prefix after its first byte was 0xFF and its WORD was read.
  uint64_t long_length(uint16_t first) {
    // Each all-ones value leads to the next wider form: a WORD of 300 is the length itself, 0xFFFF
    // is followed by a DWORD, and a DWORD of 0xFFFFFFFF by two more, the low one first.
    if (first != 0xFFFF) return first;
    const uint32_t length = dword();
    if (length != 0xFFFFFFFFu) return length;
    const uint64_t low = dword();
    const uint64_t high = dword();
    if (high != 0) fail(ArchiveError::kGeneric, "a text length beyond 32 bits");
    return low;
  }

  // A first byte of 5 is followed by 5 bytes of text. After 0xFF comes a WORD, where 0xFFFE marks
  // UTF-16 and starts a second length prefix. Both forms are returned as UTF-8.
  std::string text() {
    const uint8_t first = byte();
    if (first != 0xFF) return FileTextToUtf8(take(first));
    const uint16_t word_length = word();
    if (word_length != 0xFFFE) return FileTextToUtf8(take(long_length(word_length)));
    // A UTF-16 text: its length counts code units.
    const uint8_t units_first = byte();
    const uint64_t units = units_first != 0xFF ? units_first : long_length(word());
    // Halving the bytes left compares in code units: 7 bytes hold at most 3 units.
    if (units > left() / 2) fail(ArchiveError::kEndOfFile, "the file ends inside a text");
    const std::string_view raw = take(units * 2);
    std::u16string utf16(static_cast<size_t>(units), u'\0');
    for (size_t i = 0; i < utf16.size(); ++i) {
      // The casts to uint8_t keep a negative char from spreading its sign into the upper byte.
      utf16[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                       (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    }
    return qlx::com::utf16_to_utf8(utf16);
  }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

void check_port(Reader& in, uint32_t port, const char* name) {
  if (port != kNoPort && port > kMaxPort) {
    in.fail(ArchiveError::kGeneric, std::string(name) + " out of range");
  }
}

// The order of the reads is the layout of the file and must match write_device. Most primary and
// backup values alternate field by field, so swapping two lines would exchange settings without
// any error.
DeviceDescription read_device(Reader& in) {
  DeviceDescription device;
  DeviceStoredFields& f = device.fields;
  device.name_counter = in.dword();
  f.name = in.text();
  f.description = in.text();
  f.primary.station = in.dword();
  f.backup.station = in.dword();
  f.primary.retries = in.dword();
  f.backup.retries = in.dword();
  f.primary.reply_timeout_ms = in.dword();
  f.backup.reply_timeout_ms = in.dword();
  f.primary.delay_ms = in.dword();
  f.backup.delay_ms = in.dword();
  f.enabled = in.dword() != 0;
  f.device_id = in.dword();
  f.primary.address = in.text();
  f.backup.address = in.text();
  f.primary.tcp_or_udp = in.dword();
  f.backup.tcp_or_udp = in.dword();
  f.primary.port = in.dword();
  check_port(in, f.primary.port, "PrimaryIpPort");
  f.backup.port = in.dword();
  check_port(in, f.backup.port, "BackupIpPort");
  return device;
}

// Refuses a block whose stored values contradict each other. IOType is tested first because the
// later checks pass it on to IOTypeLimit and MakeInternalAddress.
void check_block(Reader& in, const DataBlockStoredFields& f) {
  const auto bad = [&](const std::string& why) { in.fail(ArchiveError::kGeneric, why); };
  if (f.io_type < 0 || f.io_type >= kIOTypeCount) bad("IOType out of range");
  if (f.data_type < 0 || f.data_type >= kDataTypeCount) bad("DataType out of range");
  if (f.start_address > kMaxElementAddress || f.end_address > kMaxElementAddress) {
    bad("an element address above 65535");
  }
  if (f.length > IOTypeLimit(f.io_type)) bad("Length beyond the area's limit");
  // A length of 0 is accepted with any start and end. Otherwise a range from 10 to 19 needs the
  // length 10. The test for a reversed range comes before the unsigned subtraction, which would
  // wrap.
  if (f.length != 0 &&
      (f.end_address < f.start_address || f.length != f.end_address - f.start_address + 1)) {
    bad("Length does not match the range");
  }
  if (f.internal_address != MakeInternalAddress(static_cast<uint32_t>(f.io_type),
                                                static_cast<uint16_t>(f.start_address))) {
    bad("the internal address does not match IOType and StartAddress");
  }
}

// Reads the fields in the order in which write_block stores them and checks them only when the
// record is complete, since the checks compare fields with one another.
DataBlockDescription read_block(Reader& in) {
  DataBlockDescription block;
  DataBlockStoredFields& f = block.fields;
  block.name_counter = in.dword();
  f.name = in.text();
  f.description = in.text();
  f.start_address = in.dword();
  f.end_address = in.dword();
  f.length = in.dword();
  f.internal_address = in.dword();
  f.primary_poll_time = in.dword();
  f.secondary_poll_time = in.dword();
  f.access_time = in.dword();
  f.phase = in.dword();
  f.output_disabled = in.dword() != 0;
  f.latch_data = in.dword() != 0;
  f.enabled = in.dword() != 0;
  f.dead_band = in.real();
  f.block_writes_enabled = in.dword() != 0;
  // A stored 0xFFFFFFFF becomes -1 here, which check_block refuses as below 0.
  f.data_type = static_cast<int32_t>(in.dword());
  f.io_type = static_cast<int32_t>(in.dword());
  check_block(in, f);
  return block;
}

// Classes and objects share one index sequence that starts at 1. A stream with a driver and two
// channels numbers them: driver class 1, driver 2, channel class 3, first channel 4, second
// channel 5. The second channel then starts with the tag 0x8003. An entry missing or added out of
// turn would shift all later class tags.
class StreamReader {
 public:
  explicit StreamReader(std::span<const uint8_t> bytes) : in_(bytes) {}

  // The first byte of the record being read.
  uint64_t record_start() const { return record_start_; }

  void run(ArchiveLoad* load) {
    while (in_.left() != 0) {
      // Noted before the tag is read, so a fault in a late field still reports the first byte of
      // its record.
      record_start_ = in_.offset();
      // Only zero bytes left is a normal end. A single byte cannot hold a tag.
      if (in_.left() == 1) in_.fail(ArchiveError::kEndOfFile, "the file ends inside a tag");
      const std::optional<ArchiveClass> kind = read_tag();
      if (!kind) continue;  // a null tag or a reference: nothing to link
      link(*kind, load);
    }
  }

 private:
  // An index entry: a class (its kind) or an object.
  struct Entry {
    bool is_class = false;
    ArchiveClass kind = kDriverClass;
  };

  void add_entry(Entry entry) {
    // The new entry gets the index size() + 1, which must not pass the limit.
    if (entries_.size() + 1 > kMaxArchiveIndex)
      in_.fail(ArchiveError::kBadIndex, "too many objects");
    entries_.push_back(entry);
  }

  ArchiveClass known_class(uint32_t index) {
    // Indices count from 1, so 0 names nothing. An index that belongs to an object is refused as
    // well.
    if (index == 0 || index > entries_.size() || !entries_[index - 1].is_class) {
      in_.fail(ArchiveError::kBadIndex, "a class tag names no class");
    }
    return entries_[index - 1].kind;
  }

  // A reference to an object read before (index 0: the null reference).
  void check_reference(uint32_t index) {
    if (index == 0) return;
    if (index > entries_.size() || entries_[index - 1].is_class) {
      in_.fail(ArchiveError::kBadIndex, "a reference names no object");
    }
  }

  ArchiveClass class_record() {
    in_.word();  // the schema: every schema has the same layout
    const uint16_t length = in_.word();
    // Tested before the name is taken, so an overlong length is reported as an unknown class and
    // not as the end of the file.
    if (length > kMaxClassNameLength) in_.fail(ArchiveError::kBadClass, "an unknown class");
    const std::string_view name = in_.take(length);
    for (size_t i = 0; i < kArchiveClassNames.size(); ++i) {
      if (name == kArchiveClassNames[i]) {
        const auto kind = static_cast<ArchiveClass>(i);
        // The class takes its index before the object that follows it, which read_tag adds
        // afterwards.
        add_entry({true, kind});
        return kind;
      }
    }
    in_.fail(ArchiveError::kBadClass, "an unknown class");
  }

  // The class of the new object that the tag starts; nothing for a null tag or a reference.
  std::optional<ArchiveClass> read_tag() {
    const uint16_t tag = in_.word();
    ArchiveClass kind = kDriverClass;
    if (tag == kNullTag) return std::nullopt;
    // 0xFFFF also has the class bit set, and 0x7FFF would pass as a plain reference, so both are
    // tested before the general cases. Of the rest, 0x8003 is a new object of the class at index
    // 3, and 0x0004 refers to the object at index 4.
    if (tag == kNewClassTag) {
      kind = class_record();
    } else if (tag == kBigObjectTag) {
      const uint32_t value = in_.dword();
      // In the long form the top bit of the DWORD separates a class index from an object
      // reference.
      if ((value & kBigClassTag) == 0) {
        check_reference(value);
        return std::nullopt;
      }
      kind = known_class(value & ~kBigClassTag);
    } else if ((tag & kClassTag) != 0) {
      kind = known_class(tag & ~kClassTag);
    } else {
      check_reference(tag);
      return std::nullopt;
    }
    // The object takes its index before its fields are read.
    add_entry({false, kind});
    return kind;
  }

  // Reads the fields of the new object and attaches it to the parent read last, since the stream
  // gives no parent explicitly. Each object is built in a local variable and appended only when
  // complete, so damage within a record leaves no partial object in the configuration.
  void link(ArchiveClass kind, ArchiveLoad* load) {
    ConfigDescription& config = load->config;
    switch (kind) {
      case kDriverClass:
        // The driver record has no fields after its tag, so only its presence is kept.
        if (load->driver_read) in_.fail(ArchiveError::kBadClass, "a second driver");
        load->driver_read = true;
        return;
      case kChannelClass: {
        if (!load->driver_read) in_.fail(ArchiveError::kBadClass, "a channel before the driver");
        ChannelDescription channel;
        channel.name_counter = in_.dword();
        channel.fields.name = in_.text();
        channel.fields.description = in_.text();
        // Only the value 1 enables a channel, while the flags of devices and data blocks take any
        // nonzero value as true.
        channel.fields.enabled = in_.dword() == 1;
        config.channels.push_back(std::move(channel));
        return;
      }
      case kDeviceClass: {
        if (config.channels.empty()) in_.fail(ArchiveError::kBadClass, "a device without channel");
        DeviceDescription device = read_device(in_);
        config.channels.back().devices.push_back(std::move(device));
        return;
      }
      case kDataBlockClass: {
        if (config.channels.empty() || config.channels.back().devices.empty()) {
          in_.fail(ArchiveError::kBadClass, "a data block without device");
        }
        DataBlockDescription block = read_block(in_);
        config.channels.back().devices.back().blocks.push_back(std::move(block));
        return;
      }
    }
  }

  Reader in_;
  std::vector<Entry> entries_;
  uint64_t record_start_ = 0;
};

}  // namespace

ArchiveLoad ReadArchive(std::span<const uint8_t> bytes) {
  ArchiveLoad load;
  StreamReader reader(bytes);
  try {
    // The result is filled in place, so what was read before a throw is still there for the
    // caller. Empty input gives no fault and leaves driver_read false.
    reader.run(&load);
  } catch (const Damage& damage) {
    load.fault = ArchiveFault{damage.kind, reader.record_start(), damage.reason};
  }
  return load;
}

}  // namespace qlx::server
