# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which has std::thread), everything linked statically so the programs
# need no DLL beyond Windows' own. ctest and test discovery run the programs
# under wine through scripts/lib/wine-run (a private prefix, no debug output).
#
#   cmake -S . -B build/windows-build -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
#     -DVESK_BUILD_BENCH=OFF -DVESK_GTEST_SOURCE=/usr/src/googletest
#
# raylib (RGFW platform) and libpng for this target are built by
# scripts/setup windows into the user's cache; zlib is libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(VESK_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/vesk/windows")
else()
  set(VESK_WINDOWS_PREFIX "$ENV{HOME}/.cache/vesk/windows")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${VESK_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(PNG_LIBRARY_RELEASE "${VESK_WINDOWS_PREFIX}/lib/libpng16.a" CACHE FILEPATH "static libpng for Windows" FORCE)
set(PNG_PNG_INCLUDE_DIR "${VESK_WINDOWS_PREFIX}/include" CACHE PATH "libpng's headers for Windows" FORCE)
set(ZLIB_LIBRARY_RELEASE /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "static zlib for Windows" FORCE)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-run")
