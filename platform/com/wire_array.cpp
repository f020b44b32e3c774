// The wire form of SAFEARRAYs: "(auai<elements>)", the element counts and the lower bounds of
// the dimensions, first dimension first (both empty for a null array), then the elements in
// memory order:
//   fixed-size types  "a<t>"          the element block as it is;
//   BSTR              "auay"          each text's byte length (kNullText: a null BSTR), then all
//                                     texts' bytes one after the other;
//   VARIANT           "aqatauayav"    each element's VARTYPE; the bits of each fixed-size value,
//                                     zero-extended; the BSTRs as above; a "v" for each interface
//                                     or array value (VT_EMPTY and VT_NULL carry nothing);
//   interface         "a(soay)", DECIMAL "a(qyyut)".
// A VARIANT or BSTR array so opens the same few containers whatever its length. A reader checks
// each column against the element count before it makes the array, and that the columns are
// used up exactly.
#include <cstring>
#include <vector>

#include "platform/com/vartype_info.h"
#include "platform/com/wire_detail.h"

namespace qlx::com::wire::detail {
namespace {

// The length that marks a null BSTR.
constexpr uint32_t kNullText = 0xFFFFFFFFu;
// Dimensions whose bounds a reader keeps without allocating.
constexpr size_t kLocalDims = 4;

struct ArraySignatures {
  std::string full[VT_RECORD];   // "(auai<elements>)"
  std::string inner[VT_RECORD];  // the same without the parentheses
};

const ArraySignatures& signatures() {
  // Never destroyed: a thread may still marshal while the process exits.
  static const auto* table = [] {
    auto* t = new ArraySignatures;
    for (VARTYPE vt = 0; vt < VT_RECORD; ++vt) {
      if (!is_array_element_type(vt)) continue;
      std::string elements;
      if (vt == VT_BSTR) {
        elements = "auay";
      } else if (vt == VT_VARIANT) {
        elements = "aqatauayav";
      } else {
        elements = "a" + std::string(scalar_signature(vt));
      }
      t->inner[vt] = "auai" + elements;
      t->full[vt] = "(" + t->inner[vt] + ")";
    }
    return t;
  }();
  return *table;
}

// --- writing ---

HRESULT write_bounds(Writer& w, const SAFEARRAY* array, uint64_t* count) {
  const uint32_t dims = array ? array->cDims : 0;
  *count = dims ? 1 : 0;
  void* space = nullptr;
  HRESULT hr = w.column('u', dims * sizeof(uint32_t), &space);
  // rgsabound holds the last dimension first.
  for (uint32_t d = 0; SUCCEEDED(hr) && d < dims; ++d) {
    const uint32_t elements = array->rgsabound[dims - 1 - d].cElements;
    std::memcpy(static_cast<char*>(space) + d * sizeof elements, &elements, sizeof elements);
    *count *= elements;
  }
  if (SUCCEEDED(hr)) hr = w.column('i', dims * sizeof(int32_t), &space);
  for (uint32_t d = 0; SUCCEEDED(hr) && d < dims; ++d) {
    const int32_t lower = array->rgsabound[dims - 1 - d].lLbound;
    std::memcpy(static_cast<char*>(space) + d * sizeof lower, &lower, sizeof lower);
  }
  return hr;
}

// The bits of a fixed-size value of `size` bytes, zero-extended.
uint64_t number_bits(const void* value, uint32_t size) {
  switch (size) {
    case 1: {
      uint8_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case 2: {
      uint16_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case 4: {
      uint32_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default: {
      uint64_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
  }
}

// Writes the "auay" of texts: `each(f)` calls f(BSTR) for every text in order.
template <class EachText>
HRESULT write_texts(Writer& w, uint64_t texts, uint64_t bytes, const EachText& each) {
  void* space = nullptr;
  HRESULT hr = w.column('u', texts * sizeof(uint32_t), &space);
  if (FAILED(hr)) return hr;
  auto* lengths = static_cast<char*>(space);
  each([&](BSTR text) {
    const uint32_t length = text ? SysStringByteLen(text) : kNullText;
    std::memcpy(lengths, &length, sizeof length);
    lengths += sizeof length;
  });
  hr = w.column('y', bytes, &space);
  if (FAILED(hr)) return hr;
  auto* out = static_cast<char*>(space);
  each([&](BSTR text) {
    const uint32_t length = text ? SysStringByteLen(text) : 0;
    if (length) std::memcpy(out, text, length);
    out += length;
  });
  return S_OK;
}

// What a VARIANT element contributes: a number, a text or a value of its own.
enum class Column { kNone, kNumber, kText, kValue };

Column column_of(VARTYPE vt) {
  if (vt == VT_EMPTY || vt == VT_NULL) return Column::kNone;
  if (vt == VT_BSTR) return Column::kText;
  char fixed = 0;
  return fixed_wire_type(vt, &fixed) ? Column::kNumber : Column::kValue;
}

// Calls f(vt, value) for each element of a VARIANT array, its VT_BYREF followed.
template <class F>
void each_resolved(const char* data, uint32_t stride, uint64_t count, const F& f) {
  for (uint64_t i = 0; i < count; ++i) {
    VARTYPE vt = VT_EMPTY;
    const void* value = nullptr;
    resolve(*reinterpret_cast<const VARIANT*>(data + i * stride), &vt, &value);
    f(vt, value);
  }
}

HRESULT write_variants(Writer& w, const char* data, uint32_t stride, uint64_t count) {
  // Each column is filled as soon as it is reserved: a later one may move the message body.
  uint64_t numbers = 0;
  uint64_t texts = 0;
  uint64_t text_bytes = 0;
  for (uint64_t i = 0; i < count; ++i) {
    VARTYPE vt = VT_EMPTY;
    const void* value = nullptr;
    const HRESULT hr = resolve(*reinterpret_cast<const VARIANT*>(data + i * stride), &vt, &value);
    if (FAILED(hr)) return hr;
    if (variant_value_signature(vt).empty()) return DISP_E_BADVARTYPE;
    const Column column = column_of(vt);
    if (column == Column::kNumber) ++numbers;
    if (column == Column::kText) {
      ++texts;
      if (const BSTR text = *static_cast<const BSTR*>(value)) text_bytes += SysStringByteLen(text);
    }
  }
  void* space = nullptr;
  HRESULT hr = w.column('q', count * sizeof(VARTYPE), &space);
  if (FAILED(hr)) return hr;
  auto* types = static_cast<char*>(space);
  each_resolved(data, stride, count, [&](VARTYPE vt, const void*) {
    std::memcpy(types, &vt, sizeof vt);
    types += sizeof vt;
  });
  hr = w.column('t', numbers * sizeof(uint64_t), &space);
  if (FAILED(hr)) return hr;
  auto* bits = static_cast<char*>(space);
  each_resolved(data, stride, count, [&](VARTYPE vt, const void* value) {
    if (column_of(vt) != Column::kNumber) return;
    const uint64_t number = number_bits(value, element_size(vt));
    std::memcpy(bits, &number, sizeof number);
    bits += sizeof number;
  });
  hr = write_texts(w, texts, text_bytes, [&](const auto& f) {
    each_resolved(data, stride, count, [&](VARTYPE vt, const void* value) {
      if (column_of(vt) == Column::kText) f(*static_cast<const BSTR*>(value));
    });
  });
  if (SUCCEEDED(hr)) hr = w.open('a', "v");
  for (uint64_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    VARTYPE vt = VT_EMPTY;
    const void* value = nullptr;
    resolve(*reinterpret_cast<const VARIANT*>(data + i * stride), &vt, &value);
    if (column_of(vt) == Column::kValue) hr = write_variant_value(w, vt, value);
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

HRESULT write_elements(Writer& w, VARTYPE element, const char* data, uint32_t stride,
                       uint64_t count) {
  char fixed = 0;
  if (fixed_wire_type(element, &fixed)) {
    return w.fixed_array(fixed, count ? data : "", count * stride);
  }
  if (element == VT_VARIANT) return write_variants(w, data, stride, count);
  if (element == VT_BSTR) {
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (const BSTR text = *reinterpret_cast<const BSTR*>(data + i * stride)) {
        bytes += SysStringByteLen(text);
      }
    }
    return write_texts(w, count, bytes, [&](const auto& f) {
      for (uint64_t i = 0; i < count; ++i) f(*reinterpret_cast<const BSTR*>(data + i * stride));
    });
  }
  HRESULT hr = w.open('a', scalar_signature(element).data());
  for (uint64_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    hr = write_element(w, element, data + i * stride);
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

// --- reading ---

// The bounds of an array being read, first dimension first; none for a null array.
class Bounds {
 public:
  HRESULT read(Reader& r) {
    const void* counts = nullptr;
    const void* lowers = nullptr;
    size_t counts_size = 0;
    size_t lowers_size = 0;
    HRESULT hr = r.column('u', &counts, &counts_size);
    if (SUCCEEDED(hr)) hr = r.column('i', &lowers, &lowers_size);
    if (FAILED(hr)) return hr;
    dims_ = counts_size / sizeof(uint32_t);
    if (counts_size != lowers_size || counts_size % sizeof(uint32_t) != 0 || dims_ > 0xFFFF) {
      return RPC_E_INVALID_DATAPACKET;
    }
    if (dims_ > kLocalDims) heap_.resize(dims_);
    SAFEARRAYBOUND* bounds = data();
    count_ = dims_ ? 1 : 0;
    for (size_t d = 0; d < dims_; ++d) {
      std::memcpy(&bounds[d].cElements, static_cast<const char*>(counts) + d * sizeof(uint32_t),
                  sizeof(uint32_t));
      std::memcpy(&bounds[d].lLbound, static_cast<const char*>(lowers) + d * sizeof(int32_t),
                  sizeof(int32_t));
      count_ *= bounds[d].cElements;
      if (count_ > kSafeArrayMaxBytes) return RPC_E_INVALID_DATAPACKET;
    }
    return S_OK;
  }
  uint64_t count() const { return count_; }
  // The array for these bounds (null for none); E_OUTOFMEMORY when it cannot be made.
  HRESULT create(VARTYPE element, SAFEARRAY** array) {
    *array = nullptr;
    if (dims_ == 0) return S_OK;
    *array = SafeArrayCreate(element, static_cast<uint32_t>(dims_), data());
    return *array ? S_OK : E_OUTOFMEMORY;
  }

 private:
  SAFEARRAYBOUND* data() { return dims_ > kLocalDims ? heap_.data() : local_; }

  SAFEARRAYBOUND local_[kLocalDims]{};
  std::vector<SAFEARRAYBOUND> heap_;
  size_t dims_ = 0;
  uint64_t count_ = 0;
};

// A column of fixed-size wire values, taken in order.
class FixedColumn {
 public:
  HRESULT read(Reader& r, char type, size_t size) {
    size_ = size;
    const HRESULT hr = r.column(type, &data_, &bytes_);
    return SUCCEEDED(hr) && bytes_ % size_ != 0 ? RPC_E_INVALID_DATAPACKET : hr;
  }
  size_t count() const { return bytes_ / size_; }
  bool used_up() const { return next_ == count(); }
  // The next value's bytes, null when the column has no more.
  const char* next() {
    if (next_ >= count()) return nullptr;
    return static_cast<const char*>(data_) + size_ * next_++;
  }

 private:
  const void* data_ = nullptr;
  size_t bytes_ = 0;
  size_t size_ = 1;
  size_t next_ = 0;
};

// The "auay" of texts, taken in order.
class TextColumn {
 public:
  HRESULT read(Reader& r) {
    const HRESULT hr = lengths_.read(r, 'u', sizeof(uint32_t));
    return SUCCEEDED(hr) ? r.column('y', &bytes_, &size_) : hr;
  }
  size_t count() const { return lengths_.count(); }
  bool used_up() const { return lengths_.used_up() && offset_ == size_; }
  HRESULT next(BSTR* text) {
    const char* field = lengths_.next();
    if (!field) return RPC_E_INVALID_DATAPACKET;
    uint32_t length = 0;
    std::memcpy(&length, field, sizeof length);
    if (length == kNullText) return S_OK;
    if (length > kBstrMaxBytes || length > size_ - offset_) return RPC_E_INVALID_DATAPACKET;
    const char* bytes = length ? static_cast<const char*>(bytes_) + offset_ : "";
    const BSTR b = SysAllocStringByteLen(bytes, length);
    if (!b) return E_OUTOFMEMORY;
    offset_ += length;
    *text = b;
    return S_OK;
  }

 private:
  FixedColumn lengths_;
  const void* bytes_ = nullptr;
  size_t size_ = 0;
  size_t offset_ = 0;
};

// Reads the next number of the column into the value field of `v` as a value of type `vt`.
HRESULT read_number(FixedColumn& numbers, VARTYPE vt, VARIANT* v) {
  const char* field = numbers.next();
  if (!field) return RPC_E_INVALID_DATAPACKET;
  uint64_t bits = 0;
  std::memcpy(&bits, field, sizeof bits);
  const uint32_t size = element_size(vt);
  if (size < sizeof bits && (bits >> (8 * size)) != 0) return RPC_E_INVALID_DATAPACKET;
  switch (size) {
    case 1: {
      const auto b = static_cast<uint8_t>(bits);
      std::memcpy(&v->lVal, &b, sizeof b);
      break;
    }
    case 2: {
      const auto b = static_cast<uint16_t>(bits);
      std::memcpy(&v->lVal, &b, sizeof b);
      break;
    }
    case 4: {
      const auto b = static_cast<uint32_t>(bits);
      std::memcpy(&v->lVal, &b, sizeof b);
      break;
    }
    default:
      std::memcpy(&v->lVal, &bits, sizeof bits);
      break;
  }
  return S_OK;
}

// Reads the columns of a VARIANT array and makes the array (once each element has its entry in
// the types column, so that claimed bounds never allocate more than the message carries), then
// fills it in place.
HRESULT read_variants(Reader& r, Bounds& bounds, SAFEARRAY** out) {
  FixedColumn types;
  FixedColumn numbers;
  TextColumn texts;
  HRESULT hr = types.read(r, 'q', sizeof(VARTYPE));
  if (SUCCEEDED(hr)) hr = numbers.read(r, 't', sizeof(uint64_t));
  if (SUCCEEDED(hr)) hr = texts.read(r);
  if (SUCCEEDED(hr) && types.count() != bounds.count()) hr = RPC_E_INVALID_DATAPACKET;
  if (SUCCEEDED(hr)) hr = bounds.create(VT_VARIANT, out);
  if (SUCCEEDED(hr)) hr = r.enter('a', "v");
  if (FAILED(hr)) return hr;
  // No array (no bounds): no elements either.
  auto* data = static_cast<VARIANT*>(*out ? (*out)->pvData : nullptr);
  const uint64_t count = data ? bounds.count() : 0;
  for (uint64_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    const char* type = types.next();
    if (!type) return RPC_E_INVALID_DATAPACKET;
    VARTYPE vt = VT_EMPTY;
    std::memcpy(&vt, type, sizeof vt);
    if (!is_valid_variant_type(vt) || variant_value_signature(vt).empty()) {
      return RPC_E_INVALID_DATAPACKET;
    }
    VARIANT& v = data[i];
    switch (column_of(vt)) {
      case Column::kNone:
        break;
      case Column::kNumber:
        hr = read_number(numbers, vt, &v);
        break;
      case Column::kText:
        hr = texts.next(&v.bstrVal);
        break;
      case Column::kValue:
        hr = read_tagged_value(r, vt, &v);
        break;
    }
    if (SUCCEEDED(hr)) v.vt = vt;
  }
  if (SUCCEEDED(hr) && (!numbers.used_up() || !texts.used_up() || !r.at_end())) {
    hr = RPC_E_INVALID_DATAPACKET;
  }
  if (SUCCEEDED(hr)) hr = r.exit();
  return hr;
}

// As read_variants, for a BSTR array.
HRESULT read_bstrs(Reader& r, Bounds& bounds, SAFEARRAY** out) {
  TextColumn texts;
  HRESULT hr = texts.read(r);
  if (SUCCEEDED(hr) && texts.count() != bounds.count()) hr = RPC_E_INVALID_DATAPACKET;
  if (SUCCEEDED(hr)) hr = bounds.create(VT_BSTR, out);
  if (FAILED(hr)) return hr;
  auto* data = static_cast<BSTR*>(*out ? (*out)->pvData : nullptr);
  const uint64_t count = data ? bounds.count() : 0;
  for (uint64_t i = 0; SUCCEEDED(hr) && i < count; ++i) hr = texts.next(&data[i]);
  if (SUCCEEDED(hr) && !texts.used_up()) hr = RPC_E_INVALID_DATAPACKET;
  return hr;
}

// Frees what `count` elements of type `vt` read into `data` own.
void clear_elements(VARTYPE vt, char* data, uint64_t count) {
  const uint32_t size = element_size(vt);
  for (uint64_t i = 0; i < count; ++i) {
    void* e = data + i * size;
    if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && *static_cast<IUnknown**>(e)) {
      (*static_cast<IUnknown**>(e))->Release();
    }
  }
}

// Interface and DECIMAL elements, one container each: they are read before the array is made,
// so that claimed bounds never allocate more than the message carries.
HRESULT read_listed(Reader& r, VARTYPE element, const Bounds& bounds, std::vector<char>* out) {
  const uint32_t size = element_size(element);
  HRESULT hr = r.enter('a', scalar_signature(element).data());
  uint64_t read = 0;
  while (SUCCEEDED(hr) && !r.at_end()) {
    if (read == bounds.count()) {
      hr = RPC_E_INVALID_DATAPACKET;
      break;
    }
    out->resize(out->size() + size);
    hr = read_element(r, element, out->data() + read * size);
    if (SUCCEEDED(hr)) ++read;
  }
  if (SUCCEEDED(hr) && read != bounds.count()) hr = RPC_E_INVALID_DATAPACKET;
  if (SUCCEEDED(hr)) hr = r.exit();
  if (FAILED(hr)) clear_elements(element, out->data(), read);
  return hr;
}

HRESULT read_elements(Reader& r, VARTYPE element, Bounds& bounds, SAFEARRAY** out) {
  const uint64_t count = bounds.count();
  const uint32_t size = element_size(element);
  char fixed = 0;
  if (fixed_wire_type(element, &fixed)) {
    const void* wire = nullptr;
    size_t bytes = 0;
    HRESULT hr = r.column(fixed, &wire, &bytes);
    if (SUCCEEDED(hr) && bytes != count * size) hr = RPC_E_INVALID_DATAPACKET;
    if (SUCCEEDED(hr)) hr = bounds.create(element, out);
    if (SUCCEEDED(hr) && *out && bytes) std::memcpy((*out)->pvData, wire, bytes);
    return hr;
  }
  if (element == VT_VARIANT || element == VT_BSTR) {
    return element == VT_VARIANT ? read_variants(r, bounds, out) : read_bstrs(r, bounds, out);
  }
  std::vector<char> elements;
  HRESULT hr = read_listed(r, element, bounds, &elements);
  if (FAILED(hr)) return hr;
  hr = bounds.create(element, out);
  if (FAILED(hr)) {
    clear_elements(element, elements.data(), elements.size() / size);
    return hr;
  }
  if (*out && !elements.empty()) std::memcpy((*out)->pvData, elements.data(), elements.size());
  return S_OK;
}

}  // namespace

std::string_view array_signature(VARTYPE element) {
  return element < VT_RECORD ? std::string_view(signatures().full[element]) : std::string_view();
}

HRESULT write_array(Writer& w, VARTYPE element, SAFEARRAY* array) {
  if (array_signature(element).empty()) return DISP_E_BADVARTYPE;
  HRESULT hr = w.open('r', signatures().inner[element].c_str());
  uint64_t count = 0;
  if (SUCCEEDED(hr)) hr = write_bounds(w, array, &count);
  if (SUCCEEDED(hr)) {
    hr = write_elements(w, element, array ? static_cast<const char*>(array->pvData) : nullptr,
                        array ? array->cbElements : 0, count);
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

HRESULT read_array(Reader& r, VARTYPE element, SAFEARRAY** out) {
  if (array_signature(element).empty()) return RPC_E_INVALID_DATAPACKET;
  Bounds bounds;
  HRESULT hr = r.enter('r', signatures().inner[element].c_str());
  if (SUCCEEDED(hr)) hr = bounds.read(r);
  SAFEARRAY* array = nullptr;
  if (SUCCEEDED(hr)) hr = read_elements(r, element, bounds, &array);
  if (SUCCEEDED(hr)) hr = r.exit();
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  *out = array;
  return S_OK;
}

}  // namespace qlx::com::wire::detail
