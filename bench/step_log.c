/* The bench builds' start-up step log (step_log.h). Marks cost one counter read;
 * the file is written once, so that timing the steps changes them little. */
#include "step_log.h"

#include <windows.h>
#include <stdio.h>

#define MAX_STEPS 32

static struct {
  const char* name;
  LONGLONG qpc;
} steps[MAX_STEPS];
static int step_count;
static int written;

void step_log_mark(const char* name) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (step_count < MAX_STEPS) {
    steps[step_count].name = name;
    steps[step_count].qpc = now.QuadPart;
    step_count++;
  }
}

void step_log_write(void) {
  char path[MAX_PATH];
  if (written || !GetEnvironmentVariableA("STAGEMENU_STEP_LOG", path, sizeof path)) return;
  written = 1;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  static char text[MAX_STEPS * 96];
  int used = 0;
  for (int i = 0; i < step_count; i++)
    used += snprintf(text + used, sizeof text - used, "%lld %s\n", (long long)steps[i].qpc, steps[i].name);
  DWORD done;
  WriteFile(file, text, (DWORD)used, &done, NULL);
  CloseHandle(file);
}
