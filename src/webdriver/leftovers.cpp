/*
 * Records driver processes on disk so that a later run can clean up after one that died.
 * note_driver writes a JSON note named after the driver's pid, forget_driver deletes it, and
 * clear_leftover_browsers goes through the notes that remain, ending drivers and deleting profile
 * folders whose owner is gone. A second pass over the private temporary folder finds profile
 * folders by name, for those no note led to. Pids are reused, so the notes pair each pid with its
 * process start time.
 */
#include "webdriver/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "webdriver/driver_process.h"
#include "webdriver/error.h"

namespace lq::webdriver {
namespace {

namespace fs = std::filesystem;

const char* kProfilePrefix = "browser-profile-";

fs::path notes_dir() { return base::private_temp_dir() / "drivers"; }

// Whether the process `pid` that started at `start` (clock ticks) still runs.
bool same_process_alive(pid_t pid, long long start) {
  if (pid <= 0) return false;
  const long long now = process_start_time(pid);
  // The test for now >= 0 keeps a failed read (-1) from matching a note that itself recorded -1.
  return now >= 0 && now == start;
}

struct Note {
  pid_t owner = 0;
  long long owner_start = -1;
  pid_t driver = 0;
  long long driver_start = -1;
  std::string profile;
};

// Parsing without exceptions turns an empty or cut-off file into a value that is not an object; a
// missing or wrongly typed field throws below. Both give nullopt, and the caller then just deletes
// the note.
std::optional<Note> read_note(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    Note n;
    n.owner = j.at("owner").get<pid_t>();
    n.owner_start = j.at("owner_start").get<long long>();
    n.driver = j.at("driver").get<pid_t>();
    n.driver_start = j.at("driver_start").get<long long>();
    n.profile = j.value("profile", "");
    return n;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The driver's group (it leads it): TERM, then KILL what is left.
void end_group(pid_t pgid) {
  ::kill(-pgid, SIGTERM);
  // 50 checks 20 ms apart give the group about one second to end by itself.
  for (int i = 0; i < 50; ++i) {
    if (!group_has_live_members(pgid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pgid, SIGKILL);
}

void remove_folder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The program that made a profile folder, from its name; 0 when the name
// has no pid (a folder of an older run).
pid_t profile_owner(const std::string& name) {
  // The name must start with the prefix, which the caller checks. "browser-profile-123-abcdef"
  // leaves "123-abcdef" and yields 123; "browser-profile-abcdef" has no further dash and yields 0.
  const std::string rest = name.substr(std::string(kProfilePrefix).size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return 0;
  for (size_t i = 0; i < dash; ++i)
    if (rest[i] < '0' || rest[i] > '9') return 0;
  return static_cast<pid_t>(std::atol(rest.substr(0, dash).c_str()));
}

}  // namespace

long long process_start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  // The command name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last closing one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // Fields after the command: state is field 3; the start time is field 22.
  for (int i = 3; i < 22; ++i)
    if (!(rest >> field)) return -1;
  long long start = -1;
  rest >> start;
  return start;
}

fs::path make_profile_folder() {
  std::string tmpl = (base::private_temp_dir() / (kProfilePrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    throw WebDriverError(ErrorKind::driver_failed, "cannot create a browser profile folder under " +
                                                       base::private_temp_dir().string());
  return tmpl;
}

void note_driver(pid_t driver, const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(notes_dir(), ec);
  const pid_t me = ::getpid();
  nlohmann::json j = {{"owner", me},
                      {"owner_start", process_start_time(me)},
                      {"driver", driver},
                      {"driver_start", process_start_time(driver)},
                      {"profile", profile.string()}};
  std::ofstream(notes_dir() / std::to_string(driver)) << j.dump();
}

void forget_driver(pid_t driver) {
  std::error_code ec;
  fs::remove(notes_dir() / std::to_string(driver), ec);
}

Leftovers clear_leftover_browsers() {
  Leftovers done;
  std::error_code ec;
  // With the error code passed, a notes folder that does not exist gives an empty loop instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(notes_dir(), ec)) {
    const auto note = read_note(entry.path());
    if (note && same_process_alive(note->owner, note->owner_start)) continue;  // its program still runs
    if (note && same_process_alive(note->driver, note->driver_start)) {
      end_group(note->driver);
      ++done.drivers_ended;
    }
    // A noted path is removed when it lies directly in the private temporary folder; one that
    // points elsewhere is left.
    if (note && !note->profile.empty() &&
        fs::path(note->profile).parent_path() == base::private_temp_dir()) {
      if (fs::exists(note->profile, ec)) ++done.profiles_removed;
      remove_folder(note->profile);
    }
    fs::remove(entry.path(), ec);
  }
  for (const auto& entry : fs::directory_iterator(base::private_temp_dir(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kProfilePrefix, 0) != 0 || !entry.is_directory(ec)) continue;
    // Signal 0 merely probes the pid: success or EPERM means the process exists. An owner of 0
    // skips the probe, so that folder is removed.
    const pid_t owner = profile_owner(name);
    // A folder of a program that runs (this one, or another instance) stays.
    if (owner > 0 && (owner == ::getpid() || (::kill(owner, 0) == 0 || errno == EPERM))) continue;
    remove_folder(entry.path());
    ++done.profiles_removed;
  }
  return done;
}

}  // namespace lq::webdriver
