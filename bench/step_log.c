/* The bench builds' start-up step log (forms/win32/startup_steps.h). Marks cost one counter read;
 * the file is written once, so that timing the steps changes them little. With
 * STAGEMENU_STEP_MEMORY set, each mark also reads the working set (which costs a
 * system call, so timings are taken without it). */
#include "forms/win32/startup_steps.h"

#include <windows.h>
#include <psapi.h>
#include <stdio.h>

#define MAX_STEPS 32

static struct {
  const char* name;
  LONGLONG qpc;
  SIZE_T working_set;
} steps[MAX_STEPS];
static int step_count;
static int written;
static int with_memory = -1;

void step_log_mark(const char* name) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (with_memory < 0) with_memory = GetEnvironmentVariableA("STAGEMENU_STEP_MEMORY", NULL, 0) > 0;
  if (step_count < MAX_STEPS) {
    PROCESS_MEMORY_COUNTERS memory = {0};
    if (with_memory) K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    steps[step_count].name = name;
    steps[step_count].qpc = now.QuadPart;
    steps[step_count].working_set = memory.WorkingSetSize;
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
    used += snprintf(text + used, sizeof text - used, "%lld %llu %s\n", (long long)steps[i].qpc,
                     (unsigned long long)steps[i].working_set, steps[i].name);
  DWORD done;
  WriteFile(file, text, (DWORD)used, &done, NULL);
  CloseHandle(file);
}
