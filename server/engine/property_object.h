#pragma once
// The property reads and writes by name that every kind of configuration object shares, made
// from the kind's property list (property_list.h). An object derives from
// PropertyObject<Object, Kind>, makes it a friend and gives the by-row forms:
//
//   HRESULT read_property(Row row, VARIANT* value);  // the Put... result
//   int32_t write_property(Row row, const WrittenValue& written);  // its item code
//   uint32_t read_counter(MessageCounter counter);
//   void reset_counter(MessageCounter counter, std::string_view name, const VARIANT& value);
//
// The message counters (MsgTransmitCount and the others of message_counters.h) go to the last
// two, every other row of the table to the first two: write_property sees only writable rows,
// with the value already taken as the row's WriteAs says. An object with a writable name also
// gives std::mutex& name_lock(), which guards its name_.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/interfaces/server_hresults.h"
#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "server/engine/message_counters.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/property_list.h"
#include "server/engine/property_table.h"
#include "server/engine/property_values.h"
#include "server/engine/variant_arrays.h"

namespace qlx::server {

template <class Object, class Kind>
class PropertyObject {
 public:
  using Properties = Kind;
  using Row = typename Kind::Row;

  // Number of rows of the property table, and of the configurable list.
  static constexpr uint32_t kPropertyCount = static_cast<uint32_t>(Kind::kCount);
  static constexpr uint32_t kConfigurableCount = static_cast<uint32_t>(Kind::kConfigurableCount);

  static const PropertyTable& PropertyNames() { return Kind::kTable; }
  // The configurable (settable) properties, in their own order.
  static std::span<const std::string_view> ConfigurableNames() { return Kind::kConfigurableNames; }
  // All property names in table order, or the configurable list, as VT_BSTR into a VARIANT
  // array; QLX_E_ARRAY_STORE when an element cannot be stored.
  static HRESULT GetPropertyNames(SAFEARRAY* names, bool configurable_only = false) {
    return PutNames(names, configurable_only ? ConfigurableNames() : PropertyNames().names());
  }

  // Reads or writes the property of that name (letter case aside). S_OK when done; S_FALSE
  // with the item code in *error (VT_ERROR) when the name is unknown (QLX_E_UNKNOWN_PROPERTY),
  // the property cannot be written (QLX_E_READ_ONLY), the value does not convert
  // (QLX_E_WRONG_TYPE) or is refused; a failure (also in *error) when a read cannot make its
  // value or a write is refused outright (E_FAIL). An empty name answers per the kind.
  HRESULT GetProperty(std::string_view name, VARIANT* value, VARIANT* error) {
    if (name.empty()) return empty_name(error);
    const auto row = Kind::kTable.Find(name);
    if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
    const Row property = static_cast<Row>(*row);
    if (const auto counter = MessageCounterOfProperty(Kind::Name(property))) {
      return FinishRead(PutCount(value, object().read_counter(*counter)), error);
    }
    return FinishRead(object().read_property(property, value), error);
  }

  HRESULT SetProperty(std::string_view name, const VARIANT& value, VARIANT* error) {
    if (name.empty()) return empty_name(error);
    const auto row = Kind::kTable.Find(name);
    if (!row) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
    const Row property = static_cast<Row>(*row);
    const PropertyInfo& info = Kind::Info(property);
    if (info.access == PropertyAccess::kReadOnly) return FinishItem(QLX_E_READ_ONLY, error);
    if (info.access == PropertyAccess::kNoWrite) return FailItem(E_FAIL, error);
    if (const auto counter = MessageCounterOfProperty(info.name)) {
      object().reset_counter(*counter, info.name, value);
      return FinishItem(QLX_S_ITEM_OK, error);
    }
    WrittenValue written;
    const int32_t code = TakeWrittenValue(info.write_as, value, &written);
    if (code != QLX_S_ITEM_OK) return FinishItem(code, error);
    return FinishItem(object().write_property(property, written), error);
  }

  // The same with the name as a VARIANT; a name that is not VT_BSTR is unknown.
  HRESULT GetProperty(const VARIANT& name, VARIANT* value, VARIANT* error) {
    return WithPropertyName(name, error,
                            [&](std::string_view text) { return GetProperty(text, value, error); });
  }

  HRESULT SetProperty(const VARIANT& name, const VARIANT& value, VARIANT* error) {
    return WithPropertyName(name, error,
                            [&](std::string_view text) { return SetProperty(text, value, error); });
  }

 protected:
  // Applies the name rules and the tree's uniqueness to a new name, then stores it.
  int32_t set_name(const std::string& text) {
    std::string name;
    const int32_t code = NormalizeObjectName(text, &name);
    if (code != QLX_S_ITEM_OK) return code;
    Object& self = object();
    if (self.Driver().IsNameInUse(name, &self)) return QLX_E_NAME_IN_USE;
    std::lock_guard<std::mutex> lock(self.name_lock());
    self.name_ = std::move(name);
    return QLX_S_ITEM_OK;
  }

 private:
  Object& object() { return static_cast<Object&>(*this); }

  static HRESULT empty_name(VARIANT* error) {
    if constexpr (Kind::kEmptyName == EmptyName::kFails) {
      return FailItem(E_FAIL, error);
    } else {
      return FinishItem(QLX_S_ITEM_OK, error);
    }
  }
};

}  // namespace qlx::server
