// Where the program keeps its files on this platform.
#pragma once

#include <filesystem>
#include <string_view>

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

// Writes `bytes` as the whole of `file` (mode 0600, its folders made
// private): first to a file beside it, synced, then renamed into place, so
// that whenever the program is killed the file is either as it was or
// complete. False when it could not be written.
bool write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace lq::base
