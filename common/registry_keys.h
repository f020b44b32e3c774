#pragma once
// Registry keys of the product's settings, below HKEY_LOCAL_MACHINE.

inline constexpr const char* kDriverRegistryKey = "Software\\Kelvrad\\Drivers\\QLX";
inline constexpr const char* kDriverDefaultsKey = "Software\\Kelvrad\\Drivers\\QLX\\DriverDefaults";
