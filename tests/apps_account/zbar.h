// Decodes a picture file with zbarimg (Debian's zbar-tools): the texts of
// the QR codes found, one per line, or nothing.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace apps_account_test {

// Runs zbarimg as a child process with its standard output sent to a file beside the picture, then
// returns that file's text.
inline std::string zbar_decode(const std::filesystem::path& png) {
  std::filesystem::path out = png;
  // Appended, not substituted: a.png gives a.png.txt.
  out += ".txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // A named string, so the characters argv points to stay alive through the spawn.
  std::string file = png.string();
  char* argv[] = {const_cast<char*>("zbarimg"), const_cast<char*>("-q"), const_cast<char*>("--raw"),
                  const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  int status = -1;
  // Waits before the read below, as the child may write until it exits.
  if (posix_spawnp(&pid, "zbarimg", &fa, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Drops only the last line feed: "A\nB\n" becomes "A\nB".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace apps_account_test
