# Cross-builds the 64-bit Windows program on Linux with mingw-w64's POSIX-threads compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Fully static: otherwise every program needs libwinpthread-1.dll and the C++ runtime beside it,
# and wine exits with status 53 without a word when they are missing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Sized for a small download: -Os (GCC 12's false -Wmaybe-uninitialized there is turned off in
# cmake/warnings.cmake). -flto would save less and GCC 12 crashes with it at -Os.
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of release builds")

# GNU ld keeps every .pdata entry, and with it every function of the static C++ runtime that has
# unwind data, so its --gc-sections removes almost nothing. lld drops a function together with
# its unwind data: about 270 KB less. The compiler was built for GNU ld; a driver option file
# written into the build folder points it at lld instead.
find_program(ORVANTE_MINGW_LLD ld.lld)
if(ORVANTE_MINGW_LLD)
  set(orvante_lld_specs "${CMAKE_BINARY_DIR}/mingw-lld.specs")
  file(WRITE "${orvante_lld_specs}" "*linker:\n${ORVANTE_MINGW_LLD}\n\n")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " \"-specs=${orvante_lld_specs}\" -Wl,--gc-sections")
else()
  message(STATUS "ld.lld not found (Debian package lld): linking with GNU ld, which makes "
                 "orvante.exe about 280 KB larger")
endif()

# Tests of the cross build run under wine, in a prefix inside the build folder.
get_filename_component(orvante_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${orvante_source_dir}/scripts/wine-test.sh;${CMAKE_BINARY_DIR}/wine")
