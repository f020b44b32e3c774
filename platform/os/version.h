#pragma once
// Build-time version facts of the product (this platform's version resource).
namespace qlx::os {
inline constexpr const char* kInternalName = "QLX";
inline constexpr const char* kProductName = "QLXDrv I/O Server";
inline constexpr const char* kFileDescription = "QLX I/O Server";
inline constexpr const char* kProductVersion = "7.20.3";
inline constexpr unsigned kVersionMajor = 7;
inline constexpr unsigned kVersionMinor = 20;
inline constexpr unsigned kVersionPatch = 3;
}  // namespace qlx::os
