# Cross toolchain: 32-bit Windows libraries from Debian's mingw-w64 (posix
# threads), for the 32-bit shell-extension companion.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TX_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TX_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TX_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TX_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
