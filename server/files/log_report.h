#pragma once
// The message-log report ("*.LOG"): a title with the time of the report, a column header, a
// rule, then one row per message of the log, newest first, each message cut to 47 characters.
// Lines end with CR LF.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/log/server_msg.h"

namespace qlx::server {

// The report's text; nothing when a row's level is not one of the log's seven.
std::optional<std::string> FormatLogReport(std::string_view acronym,
                                           const std::vector<CServerMsg::Row>& rows,
                                           const std::tm& local_time);

}  // namespace qlx::server
