# libjpeg-turbo built as a static library from the upstream tarball in Debian's
# source package (scripts/setup.sh fetches it). For the Windows target (Debian ships
# no mingw build of it) with SIMD required; for the fuzz targets natively, with the
# fuzzer's instrumentation, so that it sees inside the decoder. Defines the imported
# target jpeg::static.
include(ExternalProject)

if(STAGEMENU_FUZZ)
  set(jpeg_target_args -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DWITH_SIMD=OFF)
  set(jpeg_target_flags "${sanitizers_text} -g")
else()
  # The i686 linker keeps every .eh_frame, and with it every function one
  # describes, so C code that no exception passes through (errors leave the
  # decoder by longjmp) gets no unwind tables. The C runtime's own snprintf
  # formats the messages (mingw's C99 one is 25 KB).
  set(jpeg_target_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DWITH_SIMD=ON -DREQUIRE_SIMD=ON)
  set(jpeg_target_flags "-fno-asynchronous-unwind-tables -D__USE_MINGW_ANSI_STDIO=0 ${hardening_compile_text}")
endif()

set(LIBJPEG_TARBALL "${PROJECT_SOURCE_DIR}/third_party/src/libjpeg-turbo_2.1.5.orig.tar.gz")
if(NOT EXISTS "${LIBJPEG_TARBALL}")
  message(FATAL_ERROR "${LIBJPEG_TARBALL} is missing: run scripts/setup.sh first")
endif()

set(jpeg_prefix "${CMAKE_BINARY_DIR}/libjpeg-turbo")
set(jpeg_build "${jpeg_prefix}/src/libjpeg-turbo-build")
set(jpeg_source "${jpeg_prefix}/src/libjpeg-turbo")
set(jpeg_install "${jpeg_prefix}/install")
set(jpeg_library "${jpeg_install}/lib/libjpeg.a")

ExternalProject_Add(libjpeg-turbo
  PREFIX "${jpeg_prefix}"
  URL "${LIBJPEG_TARBALL}"
  URL_HASH SHA256=254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PATCH_COMMAND ${CMAKE_COMMAND} -P "${CMAKE_CURRENT_LIST_DIR}/libjpeg-trim.cmake"
  CMAKE_ARGS
    ${jpeg_target_args}
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DCMAKE_INSTALL_PREFIX=${jpeg_install}
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF
    # Only Huffman-coded pictures are embedded.
    -DWITH_ARITH_ENC=OFF -DWITH_ARITH_DEC=OFF
    # Each function in its own section, so that the linker keeps just the
    # decoder's. NO_GETENV: no environment variable changes how the pictures
    # are decoded (NO_PUTENV goes with it: only libjpeg's own tests set any).
    "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections -DNO_GETENV -DNO_PUTENV ${jpeg_target_flags}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target jpeg-static
  # Only the decoder library and its four public headers are needed.
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${jpeg_install}/lib ${jpeg_install}/include
    COMMAND ${CMAKE_COMMAND} -E copy ${jpeg_build}/libjpeg.a ${jpeg_install}/lib/
    COMMAND ${CMAKE_COMMAND} -E copy ${jpeg_build}/jconfig.h ${jpeg_source}/jpeglib.h
            ${jpeg_source}/jmorecfg.h ${jpeg_source}/jerror.h ${jpeg_install}/include/
  BUILD_BYPRODUCTS "${jpeg_library}"
)

file(MAKE_DIRECTORY "${jpeg_install}/include")
add_library(jpeg::static STATIC IMPORTED GLOBAL)
set_target_properties(jpeg::static PROPERTIES
  IMPORTED_LOCATION "${jpeg_library}"
  INTERFACE_INCLUDE_DIRECTORIES "${jpeg_install}/include")
add_dependencies(jpeg::static libjpeg-turbo)
