# StageMenu.exe: the Windows product, with its layout and pictures embedded.
enable_language(RC)
# Hardening, for the own code and for libjpeg-turbo alike: stack canaries in every
# function with an array or an address-taken local, and the checked forms of the
# C library's copying functions where the sizes are known at compile time.
set(hardening_compile_options -fstack-protector-strong -D_FORTIFY_SOURCE=2)
list(JOIN hardening_compile_options " " hardening_compile_text)
include(${CMAKE_CURRENT_LIST_DIR}/libjpeg-turbo.cmake)
target_link_libraries(forms_core PUBLIC jpeg::static)

set(win32_defines UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_compile_definitions(forms_core PUBLIC ${win32_defines})
# Size matters more than speed in code that runs once: optimise for size and let
# the linker drop every function nothing calls.
target_compile_options(forms_core PUBLIC -Os -ffunction-sections -fdata-sections ${hardening_compile_options})
# Nothing of the own code throws, and an exception from the C++ library cannot
# pass through it: the fatal handlers end the program first (forms/core/fatal.h).
# So on i386 it has no unwind tables, which the linker would keep, each with the
# function it describes, used or not. (64-bit code needs them to unwind at all.)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  target_compile_options(forms_core PUBLIC -fno-exceptions -fno-asynchronous-unwind-tables)
  # The terminate handler looks at the exception in flight: it needs them.
  set_source_files_properties(forms/core/fatal.cpp PROPERTIES COMPILE_OPTIONS "-fexceptions")
endif()
# Whatever links the hardened code links the stack protector's runtime (libssp).
target_link_options(forms_core INTERFACE -fstack-protector-strong)

# The pictures are the ones the layout names; each must be a baseline JFIF file
# of the size its control expects, or the build stops naming the file.
file(STRINGS "${STAGEMENU_LAYOUT}" picture_lines REGEX "^ *Picture = \"[^\"]+\"")
set(pictures "")
set(picture_rc "")
# Each is stored under its own file name: the resource compiler keeps string names
# in upper case and Windows looks them up ignoring case, so the program asks for
# the name the layout gives. A resource name has no room for spaces or quotes.
foreach(line IN LISTS picture_lines)
  string(REGEX REPLACE "^ *Picture = \"([^\"]+)\".*" "\\1" file "${line}")
  if(NOT file MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "${STAGEMENU_LAYOUT}: picture \"${file}\": a picture's file name may hold only letters, digits, '.', '_' and '-'")
  endif()
  list(APPEND pictures "${STAGEMENU_PICTURES_DIR}/${file}")
  string(APPEND picture_rc "${file} RCDATA \"${STAGEMENU_PICTURES_DIR}/${file}\"\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${STAGEMENU_LAYOUT}")
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/embedded.rc" CONTENT
  "// The stored layout and the pictures it names.\nTFORM1 RCDATA \"${STAGEMENU_LAYOUT}\"\n${picture_rc}")

find_program(PYTHON_DEBIAN NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/pictures.checked"
  COMMAND "${PYTHON_DEBIAN}" "${STAGEMENU_PICTURES_DIR}/check_jpeg.py" --all "${STAGEMENU_PICTURES_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/pictures.checked"
  DEPENDS ${pictures} "${STAGEMENU_PICTURES_DIR}/check_jpeg.py"
  COMMENT "Checking the pictures' format and size")
add_custom_target(check_pictures DEPENDS "${CMAKE_BINARY_DIR}/pictures.checked")

# The layout is checked by loading it with the real loader, built natively for
# this machine in a side build of the same sources.
include(ExternalProject)
ExternalProject_Add(host_tools
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/host-tools"
  CMAKE_ARGS -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target layout_check
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${CMAKE_BINARY_DIR}/host-tools/layout_check")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/layout.checked"
  COMMAND "${CMAKE_BINARY_DIR}/host-tools/layout_check" "${STAGEMENU_LAYOUT}" "${STAGEMENU_PICTURES_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/layout.checked"
  DEPENDS "${STAGEMENU_LAYOUT}" ${pictures} host_tools
  COMMENT "Checking the stored layout")
add_custom_target(check_layout DEPENDS "${CMAKE_BINARY_DIR}/layout.checked")

add_executable(StageMenu WIN32
  src/StageMenu.cpp
  forms/win32/application.cpp
  forms/win32/entry.cpp
  forms/win32/failure_report.cpp
  forms/win32/desktop.cpp
  forms/win32/dpi.cpp
  forms/win32/form_window.cpp
  forms/win32/gdi_fonts.cpp
  forms/win32/gdi_painter.cpp
  forms/win32/stretched_pictures.cpp
  forms/win32/resources.cpp
  forms/win32/system_library.cpp
  forms/win32/win32_text.cpp
  "${CMAKE_BINARY_DIR}/embedded.rc"
  resources/StageMenu.rc)
set_source_files_properties("${CMAKE_BINARY_DIR}/embedded.rc" PROPERTIES OBJECT_DEPENDS "${STAGEMENU_LAYOUT};${pictures}")
set_source_files_properties(resources/StageMenu.rc PROPERTIES OBJECT_DEPENDS
  "${PROJECT_SOURCE_DIR}/resources/StageMenu.manifest;${PROJECT_SOURCE_DIR}/resources/StageMenu.ico")
add_dependencies(StageMenu check_pictures check_layout)
target_link_libraries(StageMenu PRIVATE stagemenu_unit1 forms_core ole32 gdi32 user32)
target_compile_options(StageMenu PRIVATE -Wall -Wextra)
# Static runtime: the exe imports only system DLLs. Stripped. Address space
# layout randomisation and no-execute data, as Windows expects of a program.
# Subsystem version 6.0: Windows Vista and later then end the process on heap
# corruption instead of going on; 6.0 is Vista's own version, so Vista and 7
# still load it (6.1 would shut out Vista). --tsaware: it keeps no per-user files
# in the Windows folder, so Terminal Server need not redirect any for it.
# No time stamp (0; Windows does not read it): one commit always builds the same
# bytes, checksum included (tests/build/reproducible.sh).
target_link_options(StageMenu PRIVATE -municode -static -s -Wl,--gc-sections -Wl,--dynamicbase,--nxcompat
  -Wl,--tsaware -Wl,--major-subsystem-version,6,--minor-subsystem-version,0 -Wl,--no-insert-timestamp)
# On i386 nothing in the image registers a structured exception handler (C++
# exceptions unwind by DWARF tables, crashes reach the top-level filter), so it
# says so and the system calls none in it. (64-bit code unwinds through SEH.)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  target_link_options(StageMenu PRIVATE -Wl,--no-seh)
endif()

# Benchmarks (bench/run.sh): the bare-window floor, and the painter timed alone.
add_executable(bench_bare_window WIN32 bench/bare_window.c)
target_link_options(bench_bare_window PRIVATE -municode -static -s)
add_executable(bench_repaint bench/repaint.cpp forms/win32/gdi_fonts.cpp forms/win32/gdi_painter.cpp
  forms/win32/stretched_pictures.cpp forms/win32/resources.cpp forms/win32/win32_text.cpp
  "${CMAKE_BINARY_DIR}/embedded.rc")
target_link_libraries(bench_repaint PRIVATE stagemenu_unit1 forms_core gdi32 user32)
target_link_options(bench_repaint PRIVATE -municode -static)
add_dependencies(bench_repaint check_pictures check_layout)

if(BUILD_TESTING)
  # The product with an allocation that fails on demand, for the end-to-end test
  # of what a start-up without memory shows.
  add_executable(StageMenu_faults WIN32 $<TARGET_PROPERTY:StageMenu,SOURCES>
    tests/unit/failing_allocation.cpp tests/e2e/fault/faults_from_environment.cpp tests/e2e/fault/object_counts.cpp)
  target_include_directories(StageMenu_faults PRIVATE tests/unit)
  set_source_files_properties(tests/unit/failing_allocation.cpp PROPERTIES COMPILE_OPTIONS "-fexceptions")
  target_link_libraries(StageMenu_faults PRIVATE stagemenu_unit1 forms_core ole32 gdi32 user32)
  target_link_options(StageMenu_faults PRIVATE $<TARGET_PROPERTY:StageMenu,LINK_OPTIONS>)
  add_dependencies(StageMenu_faults check_pictures check_layout)

  add_test(NAME executable_resources
    COMMAND "${PYTHON_DEBIAN}" -m pytest -q -p no:cacheprovider "${PROJECT_SOURCE_DIR}/tests/pe")
  set_tests_properties(executable_resources PROPERTIES ENVIRONMENT "STAGEMENU_EXE=$<TARGET_FILE:StageMenu>")
  add_subdirectory(tests/e2e)
endif()

# The product and the bare window with start-up step timestamps (forms/win32/startup_steps.h),
# for bench/report.py's step table; the timed figures use the builds without them.
add_executable(StageMenu_steps WIN32 $<TARGET_PROPERTY:StageMenu,SOURCES> bench/step_log.c)
target_compile_definitions(StageMenu_steps PRIVATE STAGEMENU_STEP_LOG)
target_link_libraries(StageMenu_steps PRIVATE stagemenu_unit1 forms_core ole32 gdi32 user32)
target_link_options(StageMenu_steps PRIVATE $<TARGET_PROPERTY:StageMenu,LINK_OPTIONS>)
add_dependencies(StageMenu_steps check_pictures check_layout)
add_executable(bench_bare_window_steps WIN32 bench/bare_window.c bench/step_log.c)
target_compile_definitions(bench_bare_window_steps PRIVATE STAGEMENU_STEP_LOG)
target_link_options(bench_bare_window_steps PRIVATE -municode -static -s)

# The bare window with one of StageMenu's ingredients each (bench/bare_window.c).
foreach(variant com text manifest)
  add_executable(bench_bare_${variant} WIN32 bench/bare_window.c)
  target_link_options(bench_bare_${variant} PRIVATE -municode -static -s)
endforeach()
target_compile_definitions(bench_bare_com PRIVATE BARE_WITH_COM)
target_link_libraries(bench_bare_com PRIVATE ole32)
target_compile_definitions(bench_bare_text PRIVATE BARE_WITH_TEXT)
target_sources(bench_bare_manifest PRIVATE bench/bare_manifest.rc)
foreach(bare bench_bare_window bench_bare_window_steps bench_bare_com bench_bare_text bench_bare_manifest)
  target_include_directories(${bare} PRIVATE "${PROJECT_SOURCE_DIR}")  # for the step marks' header
endforeach()
