// Stand-in for the SCADA host's alarm library: records each alarm text it is sent.
#include <string>
#include <type_traits>

#include "platform/host/host_alarm_api.h"
#include "platform/host/host_call_record.h"

// Nothing is sent on: the arguments become one recorded call, led by the entry point's name, and
// the answer is 0 whether or not the record could be written.
extern "C" __attribute__((visibility("default"))) int16_t alm_send_text(
    const char* message, int16_t kind, const char* node_name, const uint16_t* time_record,
    int16_t count, int16_t option1, int16_t option2) {
  std::string time_text;
  // A null time record leaves this field empty; otherwise eight words are read and joined, as in
  // "0,30,15,8,1,6,2020,1".
  if (time_record != nullptr) {
    for (int i = 0; i < kHostTimeRecordWords; ++i) {
      if (i > 0) time_text += ',';
      time_text += std::to_string(time_record[i]);
    }
  }
  qlx::host::record_call({kAlmSendTextName, message != nullptr ? message : "", std::to_string(kind),
                          node_name != nullptr ? node_name : "", time_text, std::to_string(count),
                          std::to_string(option1), std::to_string(option2)});
  return 0;
}

static_assert(std::is_same_v<decltype(&alm_send_text), AlmSendTextFunction>);
