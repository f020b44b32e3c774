// Stand-in for the SCADA host's node-name library. The node name is QLX_HMX_NODE_NAME (default
// "HMXNODE"); QLX_HMX_NODE_STATUS, when set, is the status answered (a failure leaves the name
// unwritten).
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/host/host_alarm_api.h"
#include "platform/host/host_call_record.h"

extern "C" __attribute__((visibility("default"))) void noh_get_myname(int16_t* status,
                                                                      char* node_name) {
  const char* status_text = std::getenv("QLX_HMX_NODE_STATUS");
  const int16_t result =
      status_text != nullptr ? static_cast<int16_t>(std::strtol(status_text, nullptr, 10)) : 0;
  const char* name = std::getenv("QLX_HMX_NODE_NAME");
  const std::string node = std::string(name != nullptr ? name : "HMXNODE")
                               .substr(0, static_cast<size_t>(kHostNodeNameSize - 1));
  if (status != nullptr) *status = result;
  if (result == 0 && node_name != nullptr) {
    std::memcpy(node_name, node.c_str(), node.size() + 1);
  }
  qlx::host::record_call({kNohGetMynameName, std::to_string(result), result == 0 ? node : ""});
}

static_assert(std::is_same_v<decltype(&noh_get_myname), NohGetMynameFunction>);
