/*
 * Declares the C entry points through which a caller fills address records, reads and writes
 * points, handles exceptions and fetches statistics. The caller keeps one NioAddressRecord between
 * calls; it is working state and not a constant key, since a read may resolve its block again or
 * reset its signal-conditioning type. Reads report failure through the status record in the first
 * argument and leave value, quality and time in the caller's storage. C linkage puts no parameter
 * types into the symbol names, so a changed signature still loads while an already built caller
 * passes the old arguments.
 */
#pragma once
// The C exports of libQLXSTSR.so, the NIO interface that the SCADA host loads as its driver and
// that the OPC server calls. Arguments marked `unused` are part of the host's calling contract
// and are not read. Every export answers 510 in its status record when the library could not
// start in this process.
#include <cstdint>

#include "nio/nio_records.h"
#include "platform/com/variant.h"
#include "platform/memory30/common_memory_records.h"
#include "platform/os/time_types.h"

// Keeps the symbol in the dynamic symbol table even when the library is built with hidden
// visibility; without it a lookup by name fails.
#define QLX_NIO_EXPORT __attribute__((visibility("default")))

extern "C" {

// Address, option and signal-conditioning fields.
QLX_NIO_EXPORT void nio_paddr(NioStatusRecord* status, NioAddressRecord* rec,
                              const NioModeRecord* mode, const char* text);
// The length is 16 bits wide here but 32 bits in nio_dopt and nio_dsig, so one shared function
// pointer type does not fit all three.
QLX_NIO_EXPORT void nio_daddr(NioStatusRecord* status, NioAddressRecord* rec,
                              const NioModeRecord* mode, char* buffer, int16_t length);
QLX_NIO_EXPORT void nio_popt(NioStatusRecord* status, NioAddressRecord* rec, const void* unused,
                             const char* text);
QLX_NIO_EXPORT void nio_dopt(NioStatusRecord* status, NioAddressRecord* rec, const void* unused,
                             char* buffer, int32_t length);
QLX_NIO_EXPORT void nio_EnumOptions(NioStatusRecord* status, int32_t* count, int32_t* size,
                                    char* buffer);
QLX_NIO_EXPORT void nio_OptionsSize(NioStatusRecord* status, int32_t* size);
QLX_NIO_EXPORT void nio_psig(NioStatusRecord* status, NioAddressRecord* rec, const void* unused,
                             const char* text);
QLX_NIO_EXPORT void nio_dsig(NioStatusRecord* status, NioAddressRecord* rec, const void* unused,
                             char* buffer, int32_t length);
QLX_NIO_EXPORT void nio_EnumSigCond(NioStatusRecord* status, int32_t* count, int32_t* size,
                                    char* buffer);
QLX_NIO_EXPORT void nio_SigCondSize(NioStatusRecord* status, int32_t* size);
// 100 when a required pointer is null, else 0.
QLX_NIO_EXPORT int32_t ModeToExtendedMode(const char* mode, const void* extra,
                                          NioModeRecordEx* out);
// 100 when a required pointer is null, 1707 when the low value was clamped, else 0.
QLX_NIO_EXPORT int32_t ExtendedModeToMode(const NioModeRecordEx* ex, char* mode, void* extra);

// Reads.
QLX_NIO_EXPORT void nio_readEx(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                               FILETIME* time, uint16_t* quality, uint32_t length, VARIANT* value,
                               int16_t type);
// Converts only analog values to `resultType`, where 0 means VT_R8. A quality that is neither good
// nor last known gives VT_R4 0.0 without conversion, so check `vt` before using the value.
QLX_NIO_EXPORT void nio_readEx3(NioStatusRecord* status, NioAddressRecord* rec,
                                NioModeRecordEx* mode, FILETIME* time, uint16_t* quality,
                                uint32_t length, VARIANT* value, int16_t resultType, int16_t type,
                                const void* unused1, const void* unused2);
// Same result as nio_readEx3, for callers that hold the shorter NioModeRecord.
QLX_NIO_EXPORT void nio_readEx2(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                                FILETIME* time, uint16_t* quality, uint32_t length, VARIANT* value,
                                int16_t resultType, int16_t type);
// Reads on even when the quality is bad, and lets the block's type decide the value's type. A
// point read as analog has its kind written back into `mode`, so set the kind again before reusing
// that record for another point.
QLX_NIO_EXPORT void nio_OPCread(NioStatusRecord* status, NioAddressRecord* rec,
                                NioModeRecordEx* mode, FILETIME* time, uint16_t* quality,
                                uint32_t length, VARIANT* value, const void* unused,
                                VARTYPE* blockType);
// `typeSize` is both input and output: its high byte asks for a text length. Set it before each
// text read, because an unusable read leaves 0x0403, which would then ask for 4 characters.
QLX_NIO_EXPORT void nio_read(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                             NioValueRecord* value);

// Writes.
QLX_NIO_EXPORT void nio_sendEx(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                               uint16_t* quality, const void* unused, VARIANT* value, int16_t type);
// Takes the extended mode record, unlike nio_sendEx and nio_sendEx2; ModeToExtendedMode makes one
// from the short form.
QLX_NIO_EXPORT void nio_sendEx3(NioStatusRecord* status, NioAddressRecord* rec,
                                NioModeRecordEx* mode, uint16_t* quality, const void* unused,
                                VARIANT* value, int16_t type, const void* unused1,
                                const void* unused2);
QLX_NIO_EXPORT void nio_sendEx2(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                                uint16_t* quality, const void* unused, VARIANT* value,
                                int16_t type);
QLX_NIO_EXPORT void nio_OPCsend(NioStatusRecord* status, NioAddressRecord* rec,
                                NioModeRecordEx* mode, uint16_t* quality, const void* unused,
                                VARIANT* value, int16_t type, int16_t targetType,
                                int32_t synchronous);
QLX_NIO_EXPORT void nio_send(NioStatusRecord* status, NioAddressRecord* rec, NioModeRecord* mode,
                             NioValueRecord* value);

// Exceptions and statistics.
QLX_NIO_EXPORT int32_t nio_on(NioStatusRecord* status, NioAddressRecord* rec,
                              const NioModeRecord* mode, const ExceptionEntry* ref,
                              int16_t deadband);
QLX_NIO_EXPORT int32_t nio_off(NioStatusRecord* status, NioAddressRecord* rec,
                               const NioModeRecord* mode, const ExceptionEntry* ref);
// The last GetExceptionHead result (0 when nothing was taken).
QLX_NIO_EXPORT int32_t nio_fetch(const void* unused1, const void* unused2, ExceptionEntry* entries,
                                 int16_t max, int16_t* count);
QLX_NIO_EXPORT void nio_read_stats(NioStatusRecord* status, const void* unused1,
                                   const void* unused2, const void* unused3, NioStatsRecord* stats);
QLX_NIO_EXPORT void nio_reset_stats(NioStatusRecord* status);
// Answers an HRESULT, so test it with FAILED and not against the status codes.
QLX_NIO_EXPORT HRESULT nio_enable_options(NioStatusRecord* status);
// `status` may be null.
QLX_NIO_EXPORT void nio_CleanUp(NioStatusRecord* status);
QLX_NIO_EXPORT int32_t nio_reset(NioStatusRecord* status);
QLX_NIO_EXPORT int32_t nio_tick_enable(NioStatusRecord* status);
QLX_NIO_EXPORT int32_t nio_tick_disable(NioStatusRecord* status);
// This export, nio_tick and nio_reload_dit have neither a status record nor a result, so the
// caller is not told of a failure.
QLX_NIO_EXPORT void nio_getsub();
QLX_NIO_EXPORT void nio_tick();
QLX_NIO_EXPORT void nio_reload_dit();
// Always 0.
QLX_NIO_EXPORT int32_t ConvertHMXTypeToOLEType(uint32_t type, VARTYPE* vt, int32_t* isSigned);

}  // extern "C"
