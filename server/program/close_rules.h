#pragma once
// What the main window does with a request to close: close when the server may shut down;
// otherwise ask when the window is visible (Yes closes, No hides the window, Cancel keeps it),
// and refuse when it is hidden. A refusal is logged "Shutdown request denied".
#include "platform/os/ui_prompt.h"

class CServerMsg;

enum class CloseAction { kClose, kHide, kDenied };

inline constexpr const char* kShutdownQuestion =
    "Shutting down the server will cause unpredictable results with connected clients\n\n"
    "\tClick \"Yes\" to shutdown the server\n"
    "\tClick \"No\" to hide the server window\n"
    "\tClick \"Cancel\" to take no action";
inline constexpr const char* kShutdownDenied = "Shutdown request denied";

CloseAction DecideClose(bool may_shut_down, bool visible, qlx::os::UiPrompt& prompt,
                        CServerMsg* log);
