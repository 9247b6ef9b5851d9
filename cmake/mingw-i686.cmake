# Cross-compiles for 32-bit Windows with Debian's mingw-w64; ctest runs the .exe under Wine.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
