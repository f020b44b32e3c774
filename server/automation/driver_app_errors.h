#pragma once
// How the server object's automation methods fail: SetComError leaves an error object with the
// source "Kelvrad.QLXDrv", the interface IDriver and the catalogue's text of the code; a method
// that throws logs "<prefix>::<method>():  Exception generated" at the error level and answers
// QLX_E_EXCEPTION. Crashes cannot be caught this way: methods check their pointers and handles
// themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

class CServerMsg;

namespace qlx::server {

inline constexpr std::string_view kServerProgId = "Kelvrad.QLXDrv";

// Where the server's failures are reported: the message log (and its catalogue for the texts),
// and the document's last error code, which every SetComError clears.
struct ComErrorSink {
  CServerMsg* log = nullptr;
  std::function<void(uint32_t)> set_last_error;
};

// The process's sink (set by start-up; the default logs nothing and has no texts).
void SetComErrorSink(ComErrorSink sink);
ComErrorSink GetComErrorSink();

// The catalogue's text of `hr`; empty when it has none.
std::string ServerErrorText(HRESULT hr);

// The log text of an exception caught in `method` ("IDriver::get_Name():  Exception generated").
std::string ExceptionLogText(std::string_view method);

// Runs `body`; an exception is logged with `method`'s text and answers
// SetComError(QLX_E_EXCEPTION).
HRESULT GuardedCall(std::string_view method, const std::function<HRESULT()>& body);
// The same with the log text given whole.
HRESULT GuardedCallLogging(const std::string& log_text, const std::function<HRESULT()>& body);

}  // namespace qlx::server

// Sets the calling thread's error object for `hr` and answers `hr` unchanged.
HRESULT SetComError(HRESULT hr);
