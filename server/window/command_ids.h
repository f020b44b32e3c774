#pragma once
// Command ids of the main window's menus and toolbar (the toolbar uses the menus' ids).
namespace qlx::server::window {

// File menu.
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_SAVE_AS = 57604;
inline constexpr int ID_FILE_MRU_FILE1 = 57616;  // the recent files: 57616 to 57619
inline constexpr int ID_APP_EXIT = 57665;
// View menu.
inline constexpr int ID_VIEW_TOOLBAR = 59392;
inline constexpr int ID_VIEW_STATUS_BAR = 59393;
inline constexpr int ID_LOG_ERRORS = 32777;
inline constexpr int ID_LOG_WARNINGS = 32778;
inline constexpr int ID_LOG_INFORMATION = 32779;
inline constexpr int ID_LOG_DEBUG1 = 32780;
inline constexpr int ID_LOG_DEBUG2 = 32781;
inline constexpr int ID_LOG_DEBUG3 = 32782;
// Server menu.
inline constexpr int ID_DRIVER_START = 32776;
inline constexpr int ID_DRIVER_STOP = 32771;
inline constexpr int ID_CLEAR_LOG = 32783;
inline constexpr int ID_SAVE_ON_HMX_EXIT = 32784;
// Help menu and toolbar.
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_HELP_FINDER = 57667;
inline constexpr int ID_CONTEXT_HELP = 57669;

}  // namespace qlx::server::window
