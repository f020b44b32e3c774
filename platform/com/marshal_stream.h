#pragma once
// Handing an interface pointer to another apartment of the process: the pointer is marshalled
// into a stream on one thread and taken out on the other. A proxy becomes a proxy of the
// receiving apartment's own connection (which takes its own reference on the remote object
// before the stream's is let go); an object of this process is handed over as it is.
#include <cstdint>

#include "platform/com/interface_traits.h"

inline constexpr IID IID_IStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IStream : IUnknown {
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* read) = 0;
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* written) = 0;
};

QLX_COM_INTERFACE_TRAITS(IStream, IUnknown);

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream);
// Takes the interface out of the stream (in the calling thread's apartment) and releases the
// stream, also on failure.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object);
