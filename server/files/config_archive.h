#pragma once
// The configuration file ("*.QLX"): an object stream without header, count or trailer. The
// driver record first; then each channel followed by its devices, each device followed by its
// data blocks. Numbers are little-endian; texts carry a length prefix (1, 3, 7 or 15 bytes);
// each object starts with a tag that introduces its class (the first time) or names the class
// by index.
//
// The reader parses into a plain description and checks every record. The first record that
// is damaged (cut short, an unknown class, a bad index, a value out of range, a second driver,
// an object without its parent) ends the reading there; the objects read completely before it
// stay. The end of the file where a tag would start is the normal end.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/files/config_description.h"

namespace qlx::server {

// Kinds of archive errors, numbered as the format's framework numbers them.
enum class ArchiveError : int {
  kGeneric = 1,
  kEndOfFile = 3,
  kBadIndex = 5,
  kBadClass = 6,
};

// The classes of the stream, in the order of ArchiveClass.
enum ArchiveClass : size_t { kDriverClass, kChannelClass, kDeviceClass, kDataBlockClass };
inline constexpr std::array<std::string_view, 4> kArchiveClassNames = {"CDriver", "CChannel",
                                                                       "CDevice", "CDataBlock"};

// Largest index of a class or object in one stream.
inline constexpr uint32_t kMaxArchiveIndex = 0x3FFFFFFD;

struct ArchiveFault {
  ArchiveError kind = ArchiveError::kGeneric;
  uint64_t offset = 0;  // the first byte of the damaged record
  std::string reason;
};

struct ArchiveLoad {
  ConfigDescription config;
  bool driver_read = false;
  std::optional<ArchiveFault> fault;
};

ArchiveLoad ReadArchive(std::span<const uint8_t> bytes);

// The stream of the configuration; nothing when it would need more than kMaxArchiveIndex
// indices.
std::optional<std::vector<uint8_t>> WriteArchive(const ConfigDescription& config);

// Writes a text's length prefix and bytes (the shortest form).
void AppendArchiveText(const std::string& text, std::vector<uint8_t>* out);

}  // namespace qlx::server
