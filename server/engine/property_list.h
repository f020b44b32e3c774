#pragma once
// The one description of a kind of configuration object's properties, and what is made from
// it. Each kind lists its properties once, as an X-macro in name order (letter case aside):
//
//   #define QLX_EXAMPLE_PROPERTIES(P)
//     P(Count, VT_I4, kAny, kReadOnly, 0)
//     P(Name, VT_BSTR, kTextOnly, kReadWrite, 1)
//
// each row giving the name, the type a read gives, how a write takes its value (WriteAs), who
// may write it (PropertyAccess) and its place in the list of configurable properties (1, 2, ...; 0
// when it is not in that list). From the list come the row enumeration (kCount, kName: the rows of
// the sorted table), the name table, the configurable list in its own order and the counts;
// the order of the names and the places of the configurable list are checked at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/variant.h"
#include "server/engine/property_table.h"

namespace qlx::server {

// How a write takes its value before the object applies it.
enum class WriteAs : uint8_t {
  kAny,       // the value is not looked at: the write resets the property or does nothing
  kI2,        // converted to VT_I2 (ValueAsI2)
  kI4,        // converted to VT_I4 (ValueAsI4)
  kR4,        // converted to VT_R4 (ValueAsR4)
  kText,      // converted to text (ValueAsText)
  kTextOnly,  // text given as VT_BSTR only (TextOnlyValue)
};

enum class PropertyAccess : uint8_t {
  kReadWrite,
  kReadOnly,  // a write answers the item code QLX_E_READ_ONLY
  kNoWrite,   // a write fails the whole call with E_FAIL
};

// How a call with an empty property name answers.
enum class EmptyName : uint8_t {
  kDoesNothing,  // S_OK, item code QLX_S_ITEM_OK
  kFails,        // E_FAIL
};

struct PropertyInfo {
  std::string_view name;
  VARTYPE type;
  WriteAs write_as;
  PropertyAccess access;
  uint32_t configurable;
};

// The parts of an X-macro row.
#define QLX_PROPERTY_ROW(name, type, write_as, access, configurable) k##name,
#define QLX_PROPERTY_INFO(name, type, write_as, access, configurable)        \
  ::qlx::server::PropertyInfo{#name, type, ::qlx::server::WriteAs::write_as, \
                              ::qlx::server::PropertyAccess::access, configurable},

// The rows of the five Msg... message counters (message_counters.h), which every kind lists
// together; PollOverrunCount, the sixth, sorts apart. A write resets the counter.
#define QLX_MSG_COUNTER_PROPERTIES(P)            \
  P(MsgErrorCount, VT_I4, kAny, kReadWrite, 0)   \
  P(MsgReceiveCount, VT_I4, kAny, kReadWrite, 0) \
  P(MsgRetryCount, VT_I4, kAny, kReadWrite, 0)   \
  P(MsgTimeoutCount, VT_I4, kAny, kReadWrite, 0) \
  P(MsgTransmitCount, VT_I4, kAny, kReadWrite, 0)

namespace property_list {

template <std::size_t N>
constexpr std::size_t configurable_count(const std::array<PropertyInfo, N>& rows) {
  std::size_t count = 0;
  for (const PropertyInfo& row : rows) count += row.configurable != 0 ? 1 : 0;
  return count;
}

// True when the configurable places are 1 to the number of configurable rows, each once.
template <std::size_t N>
constexpr bool places_complete(const std::array<PropertyInfo, N>& rows) {
  const std::size_t count = configurable_count(rows);
  for (std::size_t place = 1; place <= count; ++place) {
    std::size_t holders = 0;
    for (const PropertyInfo& row : rows) holders += row.configurable == place ? 1 : 0;
    if (holders != 1) return false;
  }
  return true;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> names(const std::array<PropertyInfo, N>& rows) {
  std::array<std::string_view, N> result{};
  for (std::size_t i = 0; i < N; ++i) result[i] = rows[i].name;
  return result;
}

template <std::size_t Count, std::size_t N>
constexpr std::array<std::string_view, Count> configurable_names(
    const std::array<PropertyInfo, N>& rows) {
  std::array<std::string_view, Count> result{};
  for (const PropertyInfo& row : rows) {
    if (row.configurable != 0 && row.configurable <= Count) result[row.configurable - 1] = row.name;
  }
  return result;
}

}  // namespace property_list

// One kind's properties: Row is the enumeration made from its list, kRows the rows made from
// it (both in list order).
template <class RowEnum, const auto& kRows, EmptyName kEmpty>
struct PropertyKind {
  using Row = RowEnum;
  static constexpr std::size_t kCount = kRows.size();
  static constexpr std::size_t kConfigurableCount = property_list::configurable_count(kRows);
  static constexpr EmptyName kEmptyName = kEmpty;
  static constexpr std::array<std::string_view, kCount> kNames = property_list::names(kRows);
  // The configurable properties in the order of their places.
  static constexpr std::array<std::string_view, kConfigurableCount> kConfigurableNames =
      property_list::configurable_names<kConfigurableCount>(kRows);
  static constexpr PropertyTable kTable{kNames};

  static_assert(NamesSortedNoCase(kNames), "property names must be listed in ascending order");
  static_assert(property_list::places_complete(kRows),
                "configurable places must run from 1, each used once");

  static constexpr std::span<const PropertyInfo> Rows() { return kRows; }
  static constexpr const PropertyInfo& Info(Row row) {
    return kRows[static_cast<std::size_t>(row)];
  }
  static constexpr std::string_view Name(Row row) { return Info(row).name; }
};

}  // namespace qlx::server
