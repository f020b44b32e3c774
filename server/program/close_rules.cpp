/*
 * Decides a close request in order: permission first, then the user's answer, then refusal.
 */
#include "server/program/close_rules.h"

#include "server/log/server_msg.h"

CloseAction DecideClose(bool may_shut_down, bool visible, qlx::os::UiPrompt& prompt,
                        CServerMsg* log) {
  if (may_shut_down) return CloseAction::kClose;
  if (visible) {
    const int answer =
        prompt.message_box(kShutdownQuestion, "QLXDrv", MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES) return CloseAction::kClose;
    if (answer == IDNO) return CloseAction::kHide;
  }
  // Cancel, like any answer but Yes or No, ends here too and is logged as denied.
  if (log) log->Log(CServerMsg::kInformation, kShutdownDenied, false, 0, {});
  return CloseAction::kDenied;
}
