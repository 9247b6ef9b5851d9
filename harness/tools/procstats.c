/* Prints the memory and kernel handle counts of a process as one JSON line:
 *
 *   procstats.exe PID
 *
 * Handles are counted in the system's handle table (NtQuerySystemInformation's
 * SystemHandleInformation, which Wine answers from its server), because Wine's
 * GetProcessHandleCount answers 0. GDI and USER objects cannot be read from
 * outside under Wine (GetGuiResources is a stub): StageMenu_faults.exe counts
 * its own (tests/e2e/fault/object_counts.cpp). */
#include <windows.h>
#include <winternl.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

/* The layout of SystemHandleInformation's entries (class 16). */
typedef struct {
  ULONG OwnerPid;
  BYTE ObjectType, HandleFlags;
  USHORT HandleValue;
  PVOID ObjectPointer;
  ULONG AccessMask;
} HandleEntry;

typedef struct {
  ULONG Count;
  HandleEntry Handles[1];
} HandleTable;

static long handles_of(DWORD pid) {
  ULONG size = 1 << 20;
  for (int tries = 0; tries < 4; tries++, size *= 4) { /* the table grows while we look */
    HandleTable* table = malloc(size);
    ULONG needed = 0;
    NTSTATUS status = table ? NtQuerySystemInformation(16, table, size, &needed) : -1;
    if (status == 0) {
      long count = 0;
      for (ULONG i = 0; i < table->Count; i++) count += table->Handles[i].OwnerPid == pid;
      free(table);
      return count;
    }
    free(table);
    if (status != (NTSTATUS)0xC0000004 /* STATUS_INFO_LENGTH_MISMATCH */) break;
  }
  return -1;
}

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
  const long handles = handles_of(pid);
  PROCESS_MEMORY_COUNTERS_EX memory = {0};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&memory, sizeof memory);
  CloseHandle(process);
  if (handles < 0) {
    printf("{\"ok\": false, \"error\": \"NtQuerySystemInformation(SystemHandleInformation)\"}\n");
    return 1;
  }
  printf("{\"ok\": true, \"working_set\": %llu, \"peak_working_set\": %llu, \"private_bytes\": %llu, "
         "\"handles\": %ld}\n",
         (unsigned long long)memory.WorkingSetSize, (unsigned long long)memory.PeakWorkingSetSize,
         (unsigned long long)memory.PrivateUsage, handles);
  return 0;
}
