# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu,
# statically linked, so that qemu-aarch64-static runs the programs without an
# Arm root file system. The project's own flags (-ffp-contract=off above all:
# Arm compilers fuse a * b + c by default) apply unchanged.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
#     -DVESK_BUILD_SHELL=OFF -DVESK_BUILD_BENCH=OFF -DVESK_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries and packages for the target only; programs from the host. The C
# library comes with the cross compiler; libpng and zlib are Debian's arm64
# packages (multiarch, under /usr/lib/aarch64-linux-gnu), taken as static
# libraries like everything else here.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(PNG_LIBRARY_RELEASE /usr/lib/aarch64-linux-gnu/libpng.a CACHE FILEPATH "static libpng for arm64" FORCE)
set(ZLIB_LIBRARY_RELEASE /usr/lib/aarch64-linux-gnu/libz.a CACHE FILEPATH "static zlib for arm64" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run the programs through the emulator.
find_program(VESK_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_QEMU_AARCH64})
