# Cross toolchain: 64-bit Windows executables from Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TX_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TX_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TX_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TX_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under Wine through a wrapper that keeps Wine's helper
# processes from holding ctest's output pipes open.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
