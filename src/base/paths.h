// Where the program keeps its files on this platform.
#pragma once

#include <filesystem>

namespace lq::base {

// The per-user data folder: $XDG_DATA_HOME/lanqi/lanqiAI (default
// ~/.local/share/lanqi/lanqiAI), created with mode 0700 when missing. It holds
// data/data.txt, data/log, data/temp_img, data/db/chatlog.db, data/my_gust.db.
std::filesystem::path user_data_dir();

// A private per-user folder for temporary pictures and screenshots
// ($XDG_RUNTIME_DIR or the system temporary folder, then lanqiAI-<uid>),
// created with mode 0700.
std::filesystem::path private_temp_dir();

// The user's desktop and downloads folders (XDG user dirs, falling back to
// ~/Desktop and ~/Downloads).
std::filesystem::path desktop_dir();
std::filesystem::path downloads_dir();

// Creates a folder and its parents with the given mode for new levels.
void make_private_dirs(const std::filesystem::path& p);

}  // namespace lq::base
