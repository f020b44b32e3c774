#pragma once
// IDriverMessage (dual): messages that a client posts into the server's message log. A posted
// text is cut to its first kDriverMessageMaxChars characters (UTF-16 units, as SysStringLen counts
// them; one fewer when the cut would split a surrogate pair) before it is logged or shown, and its
// control characters and line or paragraph separators become blanks.
#include <cstdint>

#include "platform/com/standard_interfaces.h"

inline constexpr uint32_t kDriverMessageMaxChars = 1024;

#define QLX_IDRIVERMESSAGE_METHODS(M) \
  M(PostInfo, (In<BSTR>, text))       \
  M(PostWarning, (In<BSTR>, text))    \
  M(PostError, (In<BSTR>, text))      \
  M(PostDebug, (In<BSTR>, text))

QLX_COM_INTERFACE(IDriverMessage, IDispatch, "Kelvrad.QLXDrv.IDriverMessage", 0xF9A9B5F9, 0x28CE,
                  0x408D, 0x8B, 0xC1, 0x71, 0x37, 0x55, 0x44, 0x3B, 0x46,
                  QLX_IDRIVERMESSAGE_METHODS)
