#pragma once
// Duration texts: the form in which the server shows and accepts every poll time, delay and
// time-out. "[[[d:]hh:]mm:]ss[.t]" with the locale's time and decimal separators.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qlx::server {

// The separators a duration text uses. A time separator longer than 10 characters and a
// decimal separator longer than 5 are cut to those lengths.
struct DurationSeparators {
  std::string time_separator = ":";
  std::string decimal_separator = ".";
};

// The separators of the process locale formats (platform/os/locale_format.h).
DurationSeparators locale_duration_separators();

}  // namespace qlx::server

// Size of the buffer FormatDuration writes into.
inline constexpr std::size_t kDurationTextSize = 128;

// Reads a duration text into milliseconds. Fields are unsigned decimal numbers: one is
// seconds, two minutes and seconds, three hours, minutes and seconds, four days, hours,
// minutes and seconds; one digit of tenths may follow the decimal separator. Fields out of
// range (days 6, hours 23, minutes and seconds 59) are refused, except a text of seconds only,
// which may name any number of seconds whose milliseconds fit 32 bits. An empty text is 0.
// *milliseconds is 0 on failure. Without separators, those of the process locale formats.
bool ParseDuration(const char* text, uint32_t* milliseconds);
bool ParseDuration(const char* text, uint32_t* milliseconds,
                   const qlx::server::DurationSeparators& separators);

// Writes the duration text of milliseconds (cut to tenths) into text, which must hold
// kDurationTextSize bytes. Without separators, those of the process locale formats.
void FormatDuration(uint32_t milliseconds, char* text);
void FormatDuration(uint32_t milliseconds, char* text,
                    const qlx::server::DurationSeparators& separators);

// The same text as a string.
std::string FormatDurationText(uint32_t milliseconds,
                               const qlx::server::DurationSeparators& separators);
