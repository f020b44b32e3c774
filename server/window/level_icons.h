#pragma once
// The seven 16 x 16 images of the message levels, in level order, so that a row's image index
// is its level: information, warning, error, fatal, debug 1, debug 2, debug 3. Drawn at run
// time (a coloured badge with a letter), so the program carries no image files. Needs a
// QGuiApplication.
#include <QIcon>
#include <array>

#include "server/log/server_msg.h"

namespace qlx::server::window {

using LevelIcons = std::array<QIcon, CServerMsg::kLevelCount>;

LevelIcons MakeLevelIcons();

}  // namespace qlx::server::window
