# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu.
# The programs run under qemu-user: CMAKE_CROSSCOMPILING_EMULATOR lets CTest
# and gtest_discover_tests start them through qemu-aarch64, with the target's
# libraries from /usr/aarch64-linux-gnu.
#
# GCC fuses multiply-adds by default on aarch64; the project's own
# -ffp-contract=off (cmake/FloatingPoint.cmake) forbids it, and nothing here
# may add a flag that allows it again.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(MARL_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Target libraries for qemu-aarch64 -L")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${MARL_AARCH64_SYSROOT})

# Look for programs on the host, for libraries and headers in the target tree
# and in the cross build's own prefixes (a GoogleTest built for the target).
set(CMAKE_FIND_ROOT_PATH ${MARL_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
