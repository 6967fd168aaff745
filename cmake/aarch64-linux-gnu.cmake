# Cross-build for 64-bit ARM Linux (a Raspberry Pi station's arm64 package)
# with Debian's aarch64 cross toolchain. zlib comes from the arm64 multiarch
# package (zlib1g-dev:arm64), which puts its library in
# /usr/lib/aarch64-linux-gnu rather than under the toolchain's own root, so
# both are searched, and only for the aarch64 library directory.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
# Libraries only from those two roots, so that the host's amd64 libz.so is
# never taken; zlib's headers are the same for every architecture and come
# from /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Built programs run here under qemu (qemu-user-static), for tests.
find_program(SKYRELAY_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(SKYRELAY_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SKYRELAY_QEMU_AARCH64})
endif()
