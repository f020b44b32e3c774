#pragma once
// Filling the VARIANT arrays through which the tree hands out its lists: the handles and names
// of an object's children, and the names of a property table.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"

namespace qlx::server {

// Element i (counted from the array's lower bound) of each array becomes the i-th child's
// handle (VT_I4) and name (VT_BSTR). QLX_E_ARRAY_STORE when an element cannot be stored.
HRESULT PutHandlesAndNames(SAFEARRAY* handles, SAFEARRAY* names,
                           const std::vector<std::pair<uint32_t, std::string>>& children);
// Element i becomes names[i] (VT_BSTR). QLX_E_ARRAY_STORE when an element cannot be stored.
HRESULT PutNames(SAFEARRAY* array, std::span<const std::string_view> names);

}  // namespace qlx::server
