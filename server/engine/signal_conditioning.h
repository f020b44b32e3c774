#pragma once
// The server's binding of the signal-conditioning library: the two 32-bit conversions, bound by
// name once for the whole process. The library is named by the registry value SignalDll under
// the driver key (empty or missing: acronym + "Sig.Dll") and loaded by the rule of the product's
// library folder; it stays loaded for the life of the process. A failed binding is tried again
// at the next use.
#include <cstdint>
#include <optional>
#include <string>

#include "sigcond/sig_cond.h"

namespace qlx::server {

struct SigCondFunctions {
  InputSigCond32Fn input = nullptr;
  OutputSigCond32Fn output = nullptr;
};

// Raw-width flag passed with 16-bit raw values, so that linear scaling has its full scale.
inline constexpr int32_t kSigCond16BitRaw = static_cast<int32_t>(qlx::sigcond::kRaw16Bit);

// The flags of a 16-bit value written through conditioning `type`: the linear entry scales over
// the unsigned full scale; every other count is the signed value of a VT_I2, kept in its range.
inline int32_t SigCond16BitOutputFlags(int16_t type) {
  return type == static_cast<int16_t>(qlx::sigcond::kSigCondLinear)
             ? kSigCond16BitRaw
             : kSigCond16BitRaw | static_cast<int32_t>(qlx::sigcond::kRawSigned);
}

// The library setting: the SignalDll value (at most 128 characters), else acronym + "Sig.Dll".
std::string SignalLibrarySetting(const std::string& acronym);

// Loads the library when it is not loaded yet and binds "InputSigCond32" and "OutputSigCond32";
// 1 when both are bound, else 0.
uint32_t LoadSignalConditioning(const std::string& acronym);

// The bound functions, binding them first when needed; nothing when they cannot be bound.
std::optional<SigCondFunctions> SignalConditioning(const std::string& acronym);

}  // namespace qlx::server
