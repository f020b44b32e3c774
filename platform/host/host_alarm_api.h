#pragma once
// The SCADA host's alarm and node-name entry points, as the server calls them. The host ships
// them in "hmxalm.dll" and "hmxnode.dll" (libhmxalm.so and libhmxnode.so on this platform).
#include <cstdint>

// Eight 16-bit words of local time: hundredths of a second, second, minute, hour, day, month,
// year, day of the week (0 = Sunday).
inline constexpr int kHostTimeRecordWords = 8;

// The node-name buffer handed to noh_get_myname; the host writes a terminated name of at most
// kHostNodeNameSize - 1 characters.
inline constexpr int kHostNodeNameSize = 64;

extern "C" {

// Sends one alarm text. The server passes (message, 1, node name, time record, 1, 0, 0).
using AlmSendTextFunction = int16_t (*)(const char* message, int16_t kind, const char* node_name,
                                        const uint16_t* time_record, int16_t count, int16_t option1,
                                        int16_t option2);

// Writes this computer's node name; *status is 0 on success.
using NohGetMynameFunction = void (*)(int16_t* status, char* node_name);

}  // extern "C"

inline constexpr const char* kAlarmLibrarySetting = "hmxalm.dll";
inline constexpr const char* kNodeLibrarySetting = "hmxnode.dll";
inline constexpr const char* kAlmSendTextName = "alm_send_text";
inline constexpr const char* kNohGetMynameName = "noh_get_myname";
