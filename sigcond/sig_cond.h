#pragma once
// Signal conditioning: the C exports of libQLXSig.so. Its users bind them by name; the pointer
// types below match the exports exactly.
//
// Conversions take (type, low, span, raw or value, output, flags, quality), span = high - low.
// Every conversion marks the quality word good first; a type outside the table, a linear input
// without a raw size and a scaled output (binary, linear, BCD) with span 0 mark it bad
// (configuration error) and leave the output unwritten. Results that an integer raw cannot hold
// saturate; an unsigned linear raw as wide as the raw argument is stored as its bits. The counts of
// "None", "MUL" and "DIV" saturate to the range of the raw size that the flags give, signed or
// unsigned by the sign flag (an unsigned 32-bit count in the 32-bit functions is stored as its
// bits), and without a size to the range of the raw argument.
#include <cstdint>

#define QLX_SIGCOND_EXPORT __attribute__((visibility("default")))

extern "C" {
QLX_SIGCOND_EXPORT uint32_t GetFirstSigCond(char* name, uint32_t* nameLen, char* desc,
                                            uint32_t* descLen);
QLX_SIGCOND_EXPORT uint32_t GetNextSigCond(char* name, uint32_t* nameLen, char* desc,
                                           uint32_t* descLen);
QLX_SIGCOND_EXPORT uint32_t ParseSigCond(const char* text, uint32_t* type);
QLX_SIGCOND_EXPORT uint32_t DisplaySigCond(uint32_t type, char* name, uint32_t* nameLen, char* desc,
                                           uint32_t* descLen);
QLX_SIGCOND_EXPORT void InputSigCond32(uint32_t type, float low, float span, int32_t raw,
                                       float* value, int32_t flags, uint16_t* quality);
QLX_SIGCOND_EXPORT void OutputSigCond32(uint32_t type, float low, float span, float value,
                                        int32_t* raw, int32_t flags, uint16_t* quality);
QLX_SIGCOND_EXPORT void InputSigCond64(uint32_t type, double low, double span, long long raw,
                                       double* value, int32_t flags, uint16_t* quality);
QLX_SIGCOND_EXPORT void OutputSigCond64(uint32_t type, double low, double span, double value,
                                        long long* raw, int32_t flags, uint16_t* quality);
}

using GetFirstSigCondFn = decltype(&GetFirstSigCond);
using GetNextSigCondFn = decltype(&GetNextSigCond);
using ParseSigCondFn = decltype(&ParseSigCond);
using DisplaySigCondFn = decltype(&DisplaySigCond);
using InputSigCond32Fn = decltype(&InputSigCond32);
using OutputSigCond32Fn = decltype(&OutputSigCond32);
using InputSigCond64Fn = decltype(&InputSigCond64);
using OutputSigCond64Fn = decltype(&OutputSigCond64);

namespace qlx::sigcond {

// Number of table entries; type codes are 0 .. kSigCondCount - 1.
inline constexpr uint32_t kSigCondCount = 20;

// Type codes with a meaning of their own to callers.
inline constexpr uint32_t kSigCondNone = 0;
inline constexpr uint32_t kSigCondLinear = 5;

// Flags: raw size and sign (the linear entry's full scale; the range of a plain count).
inline constexpr uint32_t kRawSigned = 0x80000000u;
inline constexpr uint32_t kRaw16Bit = 0x40000000u;
inline constexpr uint32_t kRaw32Bit = 0x20000000u;
inline constexpr uint32_t kRaw64Bit = 0x10000000u;  // 64-bit functions only

// Return codes of the table functions.
inline constexpr uint32_t kSigCondOk = 0;
inline constexpr uint32_t kSigCondBufferTooSmall = 8;
inline constexpr uint32_t kSigCondNoSuchEntry = 31;
inline constexpr uint32_t kSigCondNameNotFound = 123;

}  // namespace qlx::sigcond
