# Cross-compiles for 64-bit Windows with Debian's mingw-w64: only for the benchmarks, whose Wine runs
# 64-bit code natively here (its i386 side is emulated).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
