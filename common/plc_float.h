#pragma once
// PlcFloat: the controller's 32-bit floating-point format, 4 bytes P0 P1 P2 P3 in controller order.
//   P0 P1 P2: 24-bit mantissa M, high byte first (normalised: top bit of P0 set, 0.5 <= M/2^24 < 1)
//   P3: bit 7 the sign, bits 0-6 the exponent plus 64
//   value = (-1)^sign * (M / 2^24) * 2^((P3 & 0x7F) - 64); zero is four 0 bytes.
// As a u32 the element is read high byte first: P0 in bits 24-31 ... P3 in bits 0-7.
#include <cstdint>

// The IEEE single for a PlcFloat element; 0 gives 0.0.
float PlcFloatToIeee(uint32_t v);

// The PlcFloat element for an IEEE single. 0, values outside the format's range
// (|f| < 2^-63 or |f| > 2^63 - 2^39), NaN and infinities give 0.
uint32_t IeeeToPlcFloat(float f);

// False for infinities, NaN and denormals; true otherwise (zero included).
bool IsValidFloat(float f);
