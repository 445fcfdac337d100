# Debian's cross compiler for 64-bit ARM; the tests run under qemu's user-mode emulator with
# the arm64 libraries of the multiarch installation (scripts/cross-aarch64.sh installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
# Linked statically: dynamically linked programs that start threads hang under the
# emulator of Debian 12 on current kernels (thread creation never returns).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(pugixml_DIR "${CMAKE_CURRENT_LIST_DIR}/pugixml" CACHE PATH "pugixml's static library for the static link")
