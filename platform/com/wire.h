#pragma once
// The wire form of COM values in bus messages. Every value type that an interface carries has a
// Codec: its bus signature and how it is written to and read from a message, exactly (a BSTR's
// bytes including an odd last byte and zeros, a float's bits, VARIANTs with their VARTYPE and
// nested SAFEARRAYs). Interface pointers travel as references (bus name, object path, the
// object's interface identifiers) that a MarshalContext makes and resolves.
//
// Signatures:
//   short "n", unsigned short "q", long "i", unsigned long "u", hyper "x", "t", double "d",
//   char and bytes "y", float "u" (its IEEE bits), GUID "ay" (16 bytes),
//   BSTR "(bay)" (not null, bytes), VARIANT "(qv)" (VARTYPE, value), interface "(soay)".
// In a VARIANT: VT_EMPTY and VT_NULL carry "y" 0, VT_BOOL "n", VT_CY "x", VT_DATE "d",
// VT_ERROR "i"; an array VT_ARRAY|T carries "(auai<elements>)": the element counts and lower
// bounds first dimension first (none for a null array), then the elements in memory order in
// the columns that wire_array.cpp describes (fixed-size types "a<t>", BSTR "auay", VARIANT
// "aqatauayav", DECIMAL "a(qyyut)", interfaces "a(soay)"). VT_BYREF values travel as the value
// they refer to.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interface_traits.h"
#include "platform/com/variant.h"

namespace qlx::com::wire {

class Writer;
class Reader;

// Turns interface pointers into references and back, for one connection and one peer.
class MarshalContext {
 public:
  virtual ~MarshalContext() = default;
  // Writes "(soay)" for `object` (null writes the null reference).
  virtual HRESULT write_interface(Writer& writer, IUnknown* object) = 0;
  // Reads "(soay)" into an owned identity pointer (null for the null reference).
  virtual HRESULT read_interface(Reader& reader, IUnknown** object) = 0;
  // A stub is about to call the object's method, and has called it: the connection is not
  // held while the method runs.
  virtual void method_starts() {}
  virtual void method_ended(HRESULT) {}
  // The stub has written the reply (`written` tells how that went) and still holds its values:
  // the reply leaves now, before the stub lets its references go.
  virtual HRESULT reply_written(HRESULT written) { return written; }
};

// The HRESULT for a negative errno of sd-bus.
HRESULT from_errno(int error);

// A GUID's 16 wire bytes (Data1..Data3 big-endian, then Data4) and back.
void guid_to_wire(const GUID& guid, uint8_t bytes[16]);
GUID guid_from_wire(const uint8_t bytes[16]);

class Writer {
 public:
  Writer(sd_bus_message* message, MarshalContext* context) : m_(message), context_(context) {}
  sd_bus_message* message() const { return m_; }
  MarshalContext* context() const { return context_; }

  HRESULT open(char type, const char* contents) {
    return check(sd_bus_message_open_container(m_, type, contents));
  }
  HRESULT close() { return check(sd_bus_message_close_container(m_)); }
  template <class T>
  HRESULT basic(char type, T value) {
    return check(sd_bus_message_append_basic(m_, type, &value));
  }
  // Strings and object paths are given as themselves.
  HRESULT basic(char type, const char* text) {
    return check(sd_bus_message_append_basic(m_, type, text));
  }
  HRESULT bytes(const void* data, size_t size) {
    return check(sd_bus_message_append_array(m_, 'y', data, size));
  }
  HRESULT fixed_array(char type, const void* data, size_t size) {
    return check(sd_bus_message_append_array(m_, type, data, size));
  }
  // Appends an array of `size` bytes of fixed-size `type` values and gives its space to fill;
  // the space is valid until the next append.
  HRESULT column(char type, size_t size, void** space) {
    return check(sd_bus_message_append_array_space(m_, type, size, space));
  }
  static HRESULT check(int r) { return r < 0 ? from_errno(r) : S_OK; }

 private:
  sd_bus_message* m_;
  MarshalContext* context_;
};

class Reader {
 public:
  // Deepest nesting of VARIANTs in arrays that a reader accepts.
  static constexpr int kMaxDepth = 8;

  Reader(sd_bus_message* message, MarshalContext* context) : m_(message), context_(context) {}
  sd_bus_message* message() const { return m_; }
  MarshalContext* context() const { return context_; }

  HRESULT enter(char type, const char* contents) {
    return expect(sd_bus_message_enter_container(m_, type, contents));
  }
  HRESULT exit() { return check(sd_bus_message_exit_container(m_)); }
  template <class T>
  HRESULT basic(char type, T* value) {
    return expect(sd_bus_message_read_basic(m_, type, value));
  }
  HRESULT bytes(const void** data, size_t* size) {
    return expect(sd_bus_message_read_array(m_, 'y', data, size));
  }
  HRESULT fixed_array(char type, const void** data, size_t* size) {
    return expect(sd_bus_message_read_array(m_, type, data, size));
  }
  // As fixed_array, where an empty array is fine (*size 0).
  HRESULT column(char type, const void** data, size_t* size) {
    *size = 0;
    return check(sd_bus_message_read_array(m_, type, data, size));
  }
  // Whether the current container has more elements.
  bool at_end() { return sd_bus_message_at_end(m_, 0) > 0; }

  int depth = 0;

  static HRESULT check(int r) { return r < 0 ? from_errno(r) : S_OK; }
  // As check, and 0 (nothing there of that type) is a malformed message too.
  static HRESULT expect(int r) {
    return r <= 0 ? (r < 0 ? from_errno(r) : RPC_E_INVALID_DATAPACKET) : S_OK;
  }

 private:
  sd_bus_message* m_;
  MarshalContext* context_;
};

// Codec<T>: signature, write, read (into zero-initialised storage; a failed read leaves nothing
// to free) and clear (frees what a read or the callee made).
template <class T, class Enable = void>
struct Codec;

template <class T, char Type, const char* Signature>
struct BasicCodec {
  static constexpr std::string_view signature = Signature;
  static HRESULT write(Writer& w, const T& v) { return w.basic(Type, v); }
  static HRESULT read(Reader& r, T* v) { return r.basic(Type, v); }
  static void clear(T*) {}
};

inline constexpr char kSigN[] = "n";
inline constexpr char kSigQ[] = "q";
inline constexpr char kSigI[] = "i";
inline constexpr char kSigU[] = "u";
inline constexpr char kSigX[] = "x";
inline constexpr char kSigT[] = "t";
inline constexpr char kSigD[] = "d";
inline constexpr char kSigY[] = "y";

template <>
struct Codec<int16_t> : BasicCodec<int16_t, 'n', kSigN> {};
template <>
struct Codec<uint16_t> : BasicCodec<uint16_t, 'q', kSigQ> {};
template <>
struct Codec<int32_t> : BasicCodec<int32_t, 'i', kSigI> {};
template <>
struct Codec<uint32_t> : BasicCodec<uint32_t, 'u', kSigU> {};
template <>
struct Codec<int64_t> : BasicCodec<int64_t, 'x', kSigX> {};
template <>
struct Codec<uint64_t> : BasicCodec<uint64_t, 't', kSigT> {};
template <>
struct Codec<double> : BasicCodec<double, 'd', kSigD> {};
template <>
struct Codec<uint8_t> : BasicCodec<uint8_t, 'y', kSigY> {};

template <>
struct Codec<char> {
  static constexpr std::string_view signature = "y";
  static HRESULT write(Writer& w, const char& v) { return w.basic('y', static_cast<uint8_t>(v)); }
  static HRESULT read(Reader& r, char* v) {
    uint8_t b = 0;
    const HRESULT hr = r.basic('y', &b);
    if (SUCCEEDED(hr)) *v = static_cast<char>(b);
    return hr;
  }
  static void clear(char*) {}
};

template <>
struct Codec<float> {
  static constexpr std::string_view signature = "u";
  static HRESULT write(Writer& w, const float& v);
  static HRESULT read(Reader& r, float* v);
  static void clear(float*) {}
};

template <>
struct Codec<GUID> {
  static constexpr std::string_view signature = "ay";
  static HRESULT write(Writer& w, const GUID& v);
  static HRESULT read(Reader& r, GUID* v);
  static void clear(GUID*) {}
};

template <>
struct Codec<BSTR> {
  static constexpr std::string_view signature = "(bay)";
  static HRESULT write(Writer& w, const BSTR& v);
  static HRESULT read(Reader& r, BSTR* v);
  static void clear(BSTR* v);
};

template <>
struct Codec<VARIANT> {
  static constexpr std::string_view signature = "(qv)";
  static HRESULT write(Writer& w, const VARIANT& v);
  static HRESULT read(Reader& r, VARIANT* v);
  static void clear(VARIANT* v);
};

// The reference form of an interface pointer.
inline constexpr std::string_view kInterfaceSignature = "(soay)";
HRESULT write_interface(Writer& w, IUnknown* object);
// Reads a reference and asks it for `iid`; an object without that interface reads as null.
HRESULT read_interface(Reader& r, REFIID iid, void** object);

template <class Itf>
struct Codec<Itf*, std::enable_if_t<std::is_base_of_v<IUnknown, Itf>>> {
  static constexpr std::string_view signature = kInterfaceSignature;
  static HRESULT write(Writer& w, Itf* const& v) { return write_interface(w, v); }
  static HRESULT read(Reader& r, Itf** v) {
    return read_interface(r, InterfaceTraits<Itf>::iid, reinterpret_cast<void**>(v));
  }
  static void clear(Itf** v) {
    if (*v) (*v)->Release();
    *v = nullptr;
  }
};

// Value signature of a VARIANT of type `vt` (no VT_BYREF); empty for a type that cannot travel.
std::string_view variant_value_signature(VARTYPE vt);
// Writes the value of type `vt` (no VT_BYREF) stored at `value` (a VARIANT's value field or the
// target of a VT_BYREF pointer) as the contents of a "v".
HRESULT write_variant_value(Writer& w, VARTYPE vt, const void* value);
// Writes a VARIANT whose type may carry VT_BYREF as "(qv)" with that flag kept; the value is
// the one referred to (IDispatch::Invoke arguments that the callee writes back).
HRESULT write_argument(Writer& w, const VARIANT& v);
// Reads "(qv)" where the VARTYPE may carry VT_BYREF: *vt gets the full type, `value` (a
// VARIANT, zero on entry) the value with its base type.
HRESULT read_argument(Reader& r, VARTYPE* vt, VARIANT* value);

}  // namespace qlx::com::wire
