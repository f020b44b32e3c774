#pragma once
// The table of signal-conditioning entries (index = type code) and the text operations on it.
#include <array>
#include <cstdint>
#include <optional>

#include "sigcond/sig_cond.h"

namespace qlx::sigcond {

struct SigCondEntry {
  const char* name;
  const char* description;
};

inline constexpr std::array<SigCondEntry, kSigCondCount> SigCondTable{{
    {"None", "No Signal Conditioning"},
    {"12BN", "12 Bit Binary with No Alarming"},
    {"12AL", "12 Bit Binary with Alarming"},
    {"15BN", "15 Bit Binary with No Alarming"},
    {"15AL", "15 Bit Binary with Alarming"},
    {"Lin", "Linear Signal Conditioning"},
    {"3BCD", "3 Digit Binary Coded Decimal"},
    {"4BCD", "4 Digit Binary Coded Decimal"},
    {"13BN", "13 Bit Binary with No Alarming"},
    {"13AL", "13 Bit Binary with Alarming"},
    {"8BN", "8 Bit Binary with No Alarming"},
    {"8AL", "8 Bit Binary with Alarming"},
    {"MUL1", "Multiply by 10"},
    {"MUL2", "Multiply by 100"},
    {"MUL3", "Multiply by 1000"},
    {"MUL4", "Multiply by 10000"},
    {"DIV1", "Divide by 10"},
    {"DIV2", "Divide by 100"},
    {"DIV3", "Divide by 1000"},
    {"DIV4", "Divide by 10000"},
}};

// Copies entry `index`'s name and description into the caller's buffers. The lengths are in-out:
// buffer sizes in bytes on entry, text lengths without the terminator on success. When either
// buffer cannot hold its text and terminator (or is missing), nothing is copied and the result is
// kSigCondBufferTooSmall. `index` must be below kSigCondCount.
uint32_t copy_entry(uint32_t index, char* name, uint32_t* nameLen, char* desc, uint32_t* descLen);

// The first entry whose name equals `text` regardless of ASCII letter case.
std::optional<uint32_t> find_entry(const char* text);

}  // namespace qlx::sigcond
