// What a killed run of this program leaves behind of its browsers: driver
// processes still running (with the browsers they started, in their process
// group) and browser profile folders, which hold the web consoles' session
// cookies.
//
// Every driver the program starts is noted in the private temporary folder
// (drivers/<driver pid>: the program's pid and start time, the driver's start
// time, its profile folder) until it is stopped. Profile folders are named
// after the program that made them ("browser-profile-<pid>-XXXXXX").
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lq::webdriver {

// A new browser's profile folder, named after this program (0700).
std::filesystem::path make_profile_folder();

void note_driver(pid_t driver, const std::filesystem::path& profile);
void forget_driver(pid_t driver);

struct Leftovers {
  int drivers_ended = 0;
  int profiles_removed = 0;
};

// Ends the drivers noted by a run of this program that is no longer running
// (only the very process that was noted: its start time must match), with
// their process groups, and removes their notes and the profile folders of
// runs that are gone. Notes and folders of a run still going (another
// instance, another test) are left alone.
Leftovers clear_leftover_browsers();

// A process's start time in clock ticks since boot (/proc/<pid>/stat), or
// -1 when there is no such process.
long long process_start_time(pid_t pid);

}  // namespace lq::webdriver
