/*
 * Turns failures of the automation methods into COM errors and log entries. A method runs its body
 * through GuardedCall, which catches whatever is thrown, logs a line naming the method and returns
 * QLX_E_EXCEPTION, so no exception crosses the COM boundary. SetComError attaches the message text
 * to a code and returns that code. Both reach the log through one process-wide sink guarded by a
 * mutex; until it is set, texts are empty and nothing is logged.
 */
#include "server/automation/driver_app_errors.h"

#include <array>
#include <mutex>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/error_info.h"
#include "server/log/server_msg.h"

namespace qlx::server {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

ComErrorSink& sink_storage() {
  static ComErrorSink sink;
  return sink;
}

}  // namespace

void SetComErrorSink(ComErrorSink sink) {
  std::lock_guard lock(sink_mutex());
  sink_storage() = std::move(sink);
}

// Returns a copy, so the lock is not held while the sink is used.
ComErrorSink GetComErrorSink() {
  std::lock_guard lock(sink_mutex());
  return sink_storage();
}

std::string ServerErrorText(HRESULT hr) {
  const ComErrorSink sink = GetComErrorSink();
  if (!sink.log || !sink.log->event_log_writer()) return {};
  std::array<char, std::size_t{CServerMsg::kMessageTextSize} * 4> text{};
  if (sink.log->event_log_writer()->GetMessageText(static_cast<uint32_t>(hr), text.data(),
                                                   static_cast<uint32_t>(text.size())) != 0) {
    return {};
  }
  return std::string(text.data());
}

std::string ExceptionLogText(std::string_view method) {
  struct Prefix {
    std::string_view method;
    std::string_view prefix;
  };
  static constexpr Prefix kPrefixes[] = {
      {"RegisterException", "IQLXDriver::"},
      {"GetRawDataBlockContent", "IQLXDriver::"},
      {"ReadData", "IDrvDataBlock::"},
      {"WriteData", "IDrvDataBlock::"},
      {"SetPropertyData2", ""},
      {"GetPropertyData2", ""},
  };
  // Methods not in the table get this prefix: "Stop" gives "IDriver::Stop():  Exception
  // generated", "ReadData" gives "IDrvDataBlock::ReadData():  Exception generated".
  std::string_view prefix = "IDriver::";
  for (const Prefix& p : kPrefixes) {
    if (p.method == method) prefix = p.prefix;
  }
  std::string text(prefix);
  text += method;
  text += "():  Exception generated";
  return text;
}

namespace {

HRESULT exception_caught(const std::string& log_text) {
  if (CServerMsg* log = GetComErrorSink().log) log->Log(CServerMsg::kError, log_text, false, 0, {});
  return SetComError(QLX_E_EXCEPTION);
}

}  // namespace

HRESULT GuardedCallLogging(const std::string& log_text, const std::function<HRESULT()>& body) {
  try {
    return body();
  } catch (...) {
    return exception_caught(log_text);
  }
}

HRESULT GuardedCall(std::string_view method, const std::function<HRESULT()>& body) {
  try {
    return body();
  } catch (...) {
    return exception_caught(ExceptionLogText(method));
  }
}

}  // namespace qlx::server

HRESULT SetComError(HRESULT hr) {
  const std::string text = qlx::server::ServerErrorText(hr);
  qlx::com::set_error_info(IID_IDriver, qlx::server::kServerProgId, text);
  const auto sink = qlx::server::GetComErrorSink();
  if (sink.set_last_error) sink.set_last_error(0);
  return hr;
}
