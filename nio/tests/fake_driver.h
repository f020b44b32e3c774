/*
 * Stands in for the I/O server's COM object: a base class answers E_NOTIMPL to the interface's
 * methods, and a derived class overrides those the tests need. A test fills the public answer
 * fields, lets the library call in, and then reads the public logs. Address texts registered with
 * add are what SetDataAddress finds and GetDataAddress searches in reverse. The overrides run
 * under one lock, but the public fields are open to the tests without it, so they should be set
 * and read while no other thread is calling.
 */
#pragma once
// A fake I/O server object for the NIO library's tests: it resolves the addresses it was given,
// records the calls the library makes and answers as the test sets it up. Methods the library
// never calls answer E_NOTIMPL.
#include <strings.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/interfaces/driver.h"
#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant_holder.h"

namespace qlx::nio::testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Expands a method name and its parameter list into an override that answers E_NOTIMPL. The
// parameters stay unused, hence the silenced warning around it.
#define QLX_NIO_FAKE_METHOD(method, ...)                                               \
  HRESULT method(QLX_PP_FOR(QLX_COM_PARAM_DECL, QLX_PP_COMMA, __VA_ARGS__)) override { \
    return E_NOTIMPL;                                                                  \
  }
// Every method of IQLXDriver answering E_NOTIMPL.
class NotImplementedDriver : public qlx::com::ComObject<IQLXDriver> {
 public:
  QLX_IDISPATCH_METHODS(QLX_NIO_FAKE_METHOD)
  QLX_IDRIVER_METHODS(QLX_NIO_FAKE_METHOD)
  QLX_IQLXDRIVER_METHODS(QLX_NIO_FAKE_METHOD)
};
#undef QLX_NIO_FAKE_METHOD
#pragma GCC diagnostic pop

// What SetDataAddress hands out for one text: handle goes to its block output, and device replaces
// the hint the caller sent.
struct FakeAddress {
  std::string text;  // canonical text
  int32_t packed = 0;
  int32_t kind = 0;
  int32_t handle = 0;
  int32_t number = 0;
  int32_t device = 0;
};

// A property write by a single name. The value is a copy of its own, so it stays valid after the
// caller frees the original.
struct PropertyWrite {
  int32_t handle;
  std::string name;
  qlx::com::Variant value;
};

// The arguments of one RegisterException call. Refused calls are here as well, since
// register_answer is returned only after the entry is made.
struct Registration {
  int16_t on;
  int32_t block;
  int32_t packed;
  int32_t kind;
  char tag_byte;
  int16_t tag_word;
  int32_t mode_kind;
  int32_t deadband;
};

class FakeDriver : public NotImplementedDriver {
 public:
  // Answers of the fake.
  std::map<std::string, FakeAddress> addresses;  // by upper-case text
  HRESULT gone = S_OK;                           // every call answers this when set
  // Makes GetDataAddress fail even for an address it knows.
  bool refuse_get_address = false;
  HRESULT register_answer = S_OK;
  HRESULT property_answer = S_OK;
  int32_t counters[6] = {};
  int32_t failing_counter = -1;             // index of a counter answered with an item error
  std::function<void()> on_property_write;  // called inside SetPropertyData
  // When set, makes the values and errors of the statistics read in place of the counters.
  std::function<void(VARIANT* values, VARIANT* errors)> statistics_answer;

  // What the library did.
  std::vector<int32_t> hints;  // device hint of every SetDataAddress
  // Counted even when the server is gone, whereas hints grows only for calls that got past that
  // check.
  int32_t set_address_calls = 0;
  int32_t nio_refs = 0;
  std::vector<int32_t> nio_ref_callers;
  std::vector<int32_t> polls;
  std::vector<int32_t> switches;
  std::vector<PropertyWrite> writes;
  std::vector<Registration> registrations;
  int32_t reset_calls = 0;

  // The given text becomes the canonical one. Adding a text again replaces its entry, which is how
  // a test moves an address to a recreated block.
  void add(const std::string& text, FakeAddress address) {
    address.text = text;
    addresses[upper(text)] = address;
  }

  HRESULT put_NioRef(int32_t caller) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    ++nio_refs;
    nio_ref_callers.push_back(caller);
    return S_OK;
  }
  // Reading this property is the detach: the getter itself lowers the count that put_NioRef raised
  // and returns the new one.
  HRESULT get_NioRef(int32_t* count) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    *count = --nio_refs;
    return S_OK;
  }
  HRESULT Poll(int32_t handle) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    polls.push_back(handle);
    return S_OK;
  }
  HRESULT Switch(int32_t handle) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    switches.push_back(handle);
    return S_OK;
  }
  HRESULT SetDataAddress(BSTR text, int16_t, int32_t* device, int32_t* packed, int32_t* kind,
                         int32_t* block, int32_t* number) override {
    std::lock_guard lock(mutex_);
    ++set_address_calls;
    if (FAILED(gone)) return gone;
    // The device parameter goes both ways, so the hint must be saved before the found device
    // overwrites it.
    hints.push_back(*device);
    auto it = addresses.find(upper(qlx::com::to_utf8(text)));
    // An unknown text leaves the outputs untouched, though its hint has been recorded.
    if (it == addresses.end()) return E_FAIL;
    *device = it->second.device;
    *packed = it->second.packed;
    *kind = it->second.kind;
    *block = it->second.handle;
    *number = it->second.number;
    return S_OK;
  }
  // The reverse search: packed address, kind and handle must all match. The caller owns the
  // returned string.
  HRESULT GetDataAddress(int32_t packed, int32_t kind, int32_t block, int16_t,
                         BSTR* text) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    if (refuse_get_address) return E_INVALIDARG;
    for (const auto& [key, a] : addresses) {
      if (a.packed == packed && a.kind == kind && a.handle == block) {
        *text = qlx::com::to_bstr(a.text);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT SetPropertyData(int32_t handle, VARIANT names, VARIANT values, VARIANT* errors) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    // Runs with the lock held and before the write is recorded. The recursive mutex lets the
    // callback call the fake again on the same thread.
    if (on_property_write) on_property_write();
    if (names.vt == VT_BSTR) {
      // A single name is a property write. The copy is attached rather than copied again, so the
      // holder alone frees it. Other forms of names count as a statistics reset.
      writes.push_back({handle, qlx::com::to_utf8(names.bstrVal), qlx::com::Variant::attach([&] {
                          VARIANT copy;
                          VariantInit(&copy);
                          VariantCopy(&copy, &values);
                          return copy;
                        }())});
    } else {
      ++reset_calls;
    }
    if (errors != nullptr) {
      // Cleared first, because the assignment below would otherwise lose what the VARIANT held.
      // For a single name it stays empty.
      VariantClear(errors);
      if ((names.vt & VT_ARRAY) != 0) *errors = error_array();
    }
    return property_answer;
  }
  HRESULT GetPropertyData(int32_t handle, VARIANT, VARIANT* values, VARIANT* errors) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    // Only handle 0 has properties to read. A failing property_answer goes before the E_FAIL for
    // another handle.
    if (handle != 0 || FAILED(property_answer))
      return FAILED(property_answer) ? property_answer : E_FAIL;
    if (statistics_answer) {
      VariantClear(values);
      VariantClear(errors);
      statistics_answer(values, errors);
      return S_OK;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 6);
    for (int32_t i = 0; i < 6; ++i) {
      qlx::com::Variant v(counters[i]);
      SafeArrayPutElement(array, &i, v.get());
    }
    VariantClear(values);
    values->vt = VT_ARRAY | VT_VARIANT;
    values->parray = array;
    VariantClear(errors);
    *errors = error_array();
    return S_OK;
  }
  HRESULT RegisterException(int16_t on, int32_t block, int32_t packed, int32_t kind, char tag_byte,
                            int16_t tag_word, int32_t mode_kind, int32_t deadband) override {
    std::lock_guard lock(mutex_);
    if (FAILED(gone)) return gone;
    registrations.push_back({on, block, packed, kind, tag_byte, tag_word, mode_kind, deadband});
    return register_answer;
  }

 private:
  std::recursive_mutex mutex_;  // host threads call at once
  static std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
  }
  // Six item errors, 0 apart from -1 at failing_counter. The default index -1 matches no item, so
  // all six are 0. The caller takes over the array.
  VARIANT error_array() const {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 6);
    for (int32_t i = 0; i < 6; ++i) {
      qlx::com::Variant v(i == failing_counter ? int32_t{-1} : int32_t{0});
      SafeArrayPutElement(array, &i, v.get());
    }
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
    return out;
  }
};

}  // namespace qlx::nio::testing
