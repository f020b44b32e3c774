// Writing the configuration file (config_archive.h).
#include <array>
#include <cstring>
#include <string_view>

#include "server/files/config_archive.h"

namespace qlx::server {
namespace {

constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;

// Appends to a vector that the caller owns and counts the indices as StreamReader does. Both sides
// must count alike, because a class tag carries nothing but the index.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(*out) {}

  void word(uint16_t value) {
    out_.push_back(static_cast<uint8_t>(value));
    out_.push_back(static_cast<uint8_t>(value >> 8));
  }
  void dword(uint32_t value) {
    word(static_cast<uint16_t>(value));
    word(static_cast<uint16_t>(value >> 16));
  }
  // True has to be stored as exactly 1, because the reader enables a channel for no other value.
  void flag(bool value) { dword(value ? 1 : 0); }
  void real(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    dword(bits);
  }
  void text(const std::string& value) { AppendArchiveText(value, &out_); }

  // The object's tag (with its class record the first time). False when out of indices.
  bool begin_object(ArchiveClass slot) {
    uint32_t& class_index = class_index_[slot];
    // Indices start at 1, so 0 means that the class has not been introduced in this stream.
    if (class_index == 0) {
      // The first object of a class needs two indices, one for the class and one for itself.
      if (next_index_ + 1 > kMaxArchiveIndex) return false;
      class_index = next_index_++;
      word(kNewClassTag);
      // The schema number, which the reader skips.
      word(1);
      word(static_cast<uint16_t>(kArchiveClassNames[slot].size()));
      out_.insert(out_.end(), kArchiveClassNames[slot].begin(), kArchiveClassNames[slot].end());
    } else if (class_index < kBigObjectTag && next_index_ <= 0x7FFE) {
      if (next_index_ > kMaxArchiveIndex) return false;
      word(static_cast<uint16_t>(kClassTag + class_index));
    } else {
      if (next_index_ > kMaxArchiveIndex) return false;
      word(kBigObjectTag);
      dword(kBigClassTag | class_index);
    }
    // Counts the object itself. The class was counted above when it was introduced.
    ++next_index_;
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
  std::array<uint32_t, 4> class_index_{};
  uint32_t next_index_ = 1;
};

// The field order must stay the same as in read_block, since nothing in the stream names a field.
// False means that the indices ran out.
bool write_block(Writer& w, const DataBlockDescription& block) {
  if (!w.begin_object(kDataBlockClass)) return false;
  const DataBlockStoredFields& f = block.fields;
  w.dword(block.name_counter);
  w.text(f.name);
  w.text(f.description);
  w.dword(f.start_address);
  w.dword(f.end_address);
  w.dword(f.length);
  w.dword(f.internal_address);
  w.dword(f.primary_poll_time);
  w.dword(f.secondary_poll_time);
  w.dword(f.access_time);
  w.dword(f.phase);
  w.flag(f.output_disabled);
  w.flag(f.latch_data);
  w.flag(f.enabled);
  w.real(f.dead_band);
  w.flag(f.block_writes_enabled);
  w.dword(static_cast<uint32_t>(f.data_type));
  w.dword(static_cast<uint32_t>(f.io_type));
  return true;
}

bool write_device(Writer& w, const DeviceDescription& device) {
  if (!w.begin_object(kDeviceClass)) return false;
  const DeviceStoredFields& f = device.fields;
  w.dword(device.name_counter);
  w.text(f.name);
  w.text(f.description);
  w.dword(f.primary.station);
  w.dword(f.backup.station);
  w.dword(f.primary.retries);
  w.dword(f.backup.retries);
  w.dword(f.primary.reply_timeout_ms);
  w.dword(f.backup.reply_timeout_ms);
  w.dword(f.primary.delay_ms);
  w.dword(f.backup.delay_ms);
  w.flag(f.enabled);
  w.dword(f.device_id);
  w.text(f.primary.address);
  w.text(f.backup.address);
  w.dword(f.primary.tcp_or_udp);
  w.dword(f.backup.tcp_or_udp);
  w.dword(f.primary.port);
  w.dword(f.backup.port);
  // The blocks follow their device directly, because the reader attaches each block to the device
  // read last.
  for (const DataBlockDescription& block : device.blocks) {
    if (!write_block(w, block)) return false;
  }
  return true;
}

}  // namespace

// Lengths up to 254 take one byte, so 254 gives FE. 255 gives FF FF 00 and 300 gives FF 2C 01. The
// WORD form stops at 65533, because the reader takes 0xFFFE as the mark of a UTF-16 text, so 65534
// is written as FF FF FF FE FF 00 00.
void AppendArchiveText(const std::string& text, std::vector<uint8_t>* out) {
  std::vector<uint8_t> prefix;
  Writer w(&prefix);
  const uint64_t n = text.size();
  if (n < 0xFF) {
    prefix.push_back(static_cast<uint8_t>(n));
  } else {
    prefix.push_back(0xFF);
    if (n < 0xFFFE) {
      w.word(static_cast<uint16_t>(n));
    } else {
      w.word(0xFFFF);
      if (n < 0xFFFFFFFFu) {
        w.dword(static_cast<uint32_t>(n));
      } else {
        w.dword(0xFFFFFFFFu);
        w.dword(static_cast<uint32_t>(n));
        w.dword(static_cast<uint32_t>(n >> 32));
      }
    }
  }
  out->insert(out->end(), prefix.begin(), prefix.end());
  out->insert(out->end(), text.begin(), text.end());
}

std::optional<std::vector<uint8_t>> WriteArchive(const ConfigDescription& config) {
  std::vector<uint8_t> out;
  Writer w(&out);
  // Written even when there are no channels, since the reader refuses a channel before the driver.
  // An empty configuration gives 13 bytes: three WORDs and the 7 letters of the class name.
  if (!w.begin_object(kDriverClass)) return std::nullopt;
  for (const ChannelDescription& channel : config.channels) {
    if (!w.begin_object(kChannelClass)) return std::nullopt;
    w.dword(channel.name_counter);
    w.text(channel.fields.name);
    w.text(channel.fields.description);
    w.flag(channel.fields.enabled);
    for (const DeviceDescription& device : channel.devices) {
      // On failure the bytes collected so far are dropped with the local vector, so the caller
      // never gets a partial stream.
      if (!write_device(w, device)) return std::nullopt;
    }
  }
  return out;
}

}  // namespace qlx::server
