// Functions of Windows' own DLLs that the program looks up at run time: ones
// that older systems lack, and ones only some clicks need, so that start-up
// does not load their DLL. DLLs come from the system folder by full path,
// never from the program's folder or the current one.
#pragma once

#include <windows.h>

namespace forms::win32 {

// Null when the DLL or the function does not exist on this system.
FARPROC SystemProcedure(const wchar_t* module, const char* name);

template <class Fn>
Fn SystemFunction(const wchar_t* module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(SystemProcedure(module, name)));
}

}  // namespace forms::win32
