/* Loaded into the program by the start-up smoke test (LD_PRELOAD). At the
 * very end of a normal exit, after main has returned and every static
 * object is gone, it writes to the file named by LQ_EXIT_PROBE how many
 * threads the process still has, and the names of those besides the main
 * thread. A thread that was joined a moment ago may take a few
 * milliseconds to leave /proc, so the count is taken again for a short
 * while before it is reported. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int count_threads(char* names, size_t size) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  pid_t self = getpid();
  if (names && size) names[0] = '\0';
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    ++n;
    if (!names || atoi(e->d_name) == self) continue;
    char path[320], comm[32] = "";
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    FILE* f = fopen(path, "r");
    if (f) {
      if (!fgets(comm, sizeof comm, f)) comm[0] = '\0';
      fclose(f);
    }
    comm[strcspn(comm, "\n")] = '\0';
    size_t used = strlen(names);
    snprintf(names + used, size - used, " %s", comm);
  }
  closedir(d);
  return n;
}

__attribute__((destructor)) static void report_threads(void) {
  const char* out = getenv("LQ_EXIT_PROBE");
  if (!out) return;
  char names[1024];
  int n = count_threads(NULL, 0);
  for (int i = 0; i < 200 && n > 1; ++i) {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, NULL);
    n = count_threads(NULL, 0);
  }
  n = count_threads(names, sizeof names);
  FILE* f = fopen(out, "w");
  if (!f) return;
  fprintf(f, "%d%s\n", n, names);
  fclose(f);
}
