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

# -O2 rather than -O3: GCC 12 at -O3 and -Os reports false -Wrestrict and -Wmaybe-uninitialized
# warnings inside libstdc++'s string and optional code, which break warnings-as-errors builds.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")

# Tests of the cross build run under wine, in a prefix inside the build folder.
get_filename_component(orvante_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${orvante_source_dir}/scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
