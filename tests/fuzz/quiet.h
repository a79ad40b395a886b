// The parsers print diagnostic lines on standard output; a fuzzing run
// calls them millions of times, so their output goes nowhere.
#pragma once

#include <fcntl.h>
#include <unistd.h>

inline void quiet_stdout() {
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
}
