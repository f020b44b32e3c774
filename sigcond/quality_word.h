#pragma once
// Changes that a conversion makes to the caller's quality word (OPC quality bits: the low byte
// holds quality, substatus and limit bits; the high byte belongs to the caller).
#include <cstdint>

namespace qlx::sigcond {

// Good; every conversion starts with this.
inline void mark_good(uint16_t& quality) {
  quality |= 0xC0;
}

// Uncertain, engineering units exceeded, high limited.
inline void mark_range_alarm(uint16_t& quality) {
  quality = static_cast<uint16_t>((quality & 0xFF00) | 0x56);
}

// Bad, sensor failure; the limit bits are kept.
inline void mark_sensor_failure(uint16_t& quality) {
  quality = static_cast<uint16_t>((quality & 0xFF13) | 0x10);
}

// Bad, configuration error; the limit bits are kept.
inline void mark_configuration_error(uint16_t& quality) {
  quality = static_cast<uint16_t>((quality & 0xFF07) | 0x04);
}

}  // namespace qlx::sigcond
