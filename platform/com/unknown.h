#pragma once
// IUnknown, the root of every interface: identity and reference counting. An object frees
// itself when its last reference is released; nobody deletes it through an interface pointer,
// so the destructor is protected (it is virtual only so that implementation classes need no
// destructor of their own to be safe).
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct IDispatch;
