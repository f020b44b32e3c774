#pragma once
// Names of kernel objects shared between the server and its clients. MakeGlobalObjectName puts
// "Global\" in front of a name when the server's service is installed on a system whose sessions
// would otherwise keep the processes apart; the prefix stays part of the name on this platform.
#include <cstdint>

#include "platform/os/platform_facts.h"

// `name`, with or without "Global\" in front, in `result`; null when an argument is null or
// `result` (of `resultSize` bytes) lacks room for the prefix, the name and the terminator.
// Uses qlx::os::platform_facts().
char* MakeGlobalObjectName(char* result, const char* name, int32_t resultSize,
                           const char* serviceName);
char* MakeGlobalObjectName(char* result, const char* name, int32_t resultSize,
                           const char* serviceName, const qlx::os::PlatformFacts& facts);

// True when a service of that name is registered (queried with read access only).
bool IsServiceInstalled(const char* serviceName);
