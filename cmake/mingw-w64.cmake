# Cross-building the Windows program on Debian: the mingw-w64 compiler with POSIX threads
# (std::thread and friends need them), libraries from the mingw sysroot, and wine to run what
# was built (test discovery and CTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRIPLETE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRIPLETE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRIPLETE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TRIPLETE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLETE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELMORA_WINE NAMES wine wine64)
if(VELMORA_WINE)
  # In a UTF-8 locale whatever the caller's: wine needs one to map non-ASCII names to files.
  set(CMAKE_CROSSCOMPILING_EMULATOR env LC_ALL=C.UTF-8 ${VELMORA_WINE})
endif()
