/* Prints the memory and GUI object counts of a process as one JSON line:
 *
 *   procstats.exe PID
 *
 * Under Wine, GetGuiResources is a stub that answers 0; the counts are still
 * printed so that a real Windows run of the same test gets them. */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    printf("{\"ok\": false, \"error\": \"usage: PID\"}\n");
    return 1;
  }
  const DWORD pid = (DWORD)_wtoi(argv[1]);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) {
    printf("{\"ok\": false, \"error\": \"OpenProcess\", \"code\": %lu}\n", GetLastError());
    return 1;
  }
  DWORD handles = 0;
  GetProcessHandleCount(process, &handles);
  PROCESS_MEMORY_COUNTERS_EX memory = {0};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&memory, sizeof memory);
  printf("{\"ok\": true, \"working_set\": %llu, \"peak_working_set\": %llu, \"private_bytes\": %llu, "
         "\"gdi_objects\": %lu, \"user_objects\": %lu, \"handles\": %lu}\n",
         (unsigned long long)memory.WorkingSetSize, (unsigned long long)memory.PeakWorkingSetSize,
         (unsigned long long)memory.PrivateUsage, GetGuiResources(process, GR_GDIOBJECTS),
         GetGuiResources(process, GR_USEROBJECTS), handles);
  CloseHandle(process);
  return 0;
}
